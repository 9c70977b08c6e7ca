/*
 * Turns an argument list into ParsedArgs in one left-to-right pass over the declared option rules,
 * then fills in defaults and reports what is missing. Each argument is first matched to an option;
 * a match takes its value from after the '=' or from the arguments that follow, and whatever
 * matches nothing collects in rest. Values are checked as they are taken, so a bad one throws
 * BadArgs before required options are looked at. A Parser keeps no state between calls: all
 * results live in the returned object.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "cli/text.hpp"
#include "modules/errors.hpp"

namespace larkvane::cli {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -5, -0.5 and -.5 are values, not options.
bool negative_number(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::size_t i = 1;
  std::size_t whole = 0;
  while (i < arg.size() && is_digit(arg[i])) ++i, ++whole;
  if (i == arg.size()) return whole > 0;
  if (arg[i] != '.') return false;
  ++i;
  std::size_t fraction = 0;
  while (i < arg.size() && is_digit(arg[i])) ++i, ++fraction;
  // Digits have to follow the point, so -5. is not a number here, and neither is -1e5. Such values
  // can still be given inline, as in --level=-1e5, where this test is not applied.
  return i == arg.size() && fraction > 0;
}

// A lone dash and text with a space count as values, so "-" and "-a b" can follow an option.
bool looks_like_option(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && !negative_number(arg) && arg.find(' ') == std::string::npos;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

[[noreturn]] void argument_error(const OptionRule& option, const std::string& complaint) {
  throw BadArgs("argument " + option.name + ": " + complaint);
}

// Only text is folded, so word has to be given in lower case. The cast keeps tolower defined for
// bytes above 0x7F.
bool equal_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  return true;
}

}  // namespace

// Checks the whole syntax by hand before calling strtod, which alone would also take 0x10 as
// hexadecimal and would stop quietly at the comma in 1,5.
std::optional<double> read_float(const std::string& raw) {
  const std::string text = strip(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view body = std::string_view(text).substr(i);
  // The sign is dropped for nan, so -nan reads as well.
  if (equal_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (equal_ignoring_case(body, "inf") || equal_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // The count covers both sides of the point: "1." and ".5" pass with one digit each, "." has none
  // and fails.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // The text is plain ASCII in the C locale's number syntax here; strtod rounds
  // correctly and gives ±HUGE_VAL or zero past the double range, as wanted.
  return std::strtod(text.c_str(), nullptr);
}

Parser::Parser(std::vector<OptionRule> options, bool allow_abbrev)
    : options_(std::move(options)), allow_abbrev_(allow_abbrev) {}

ParsedArgs Parser::parse(const std::vector<std::string>& args) const { return run(args, false); }
ParsedArgs Parser::parse_known(const std::vector<std::string>& args) const { return run(args, true); }

// Both public methods end here; keep_rest only decides whether leftover arguments throw at the
// end. Ambiguous names and bad values throw either way.
ParsedArgs Parser::run(const std::vector<std::string>& args, bool keep_rest) const {
  ParsedArgs parsed;
  std::vector<bool> seen(options_.size(), false);

  // The declared option that `arg` names, with its inline value; -1 when none.
  const auto match = [&](const std::string& arg, std::optional<std::string>& inline_value) -> int {
    inline_value.reset();
    if (arg.empty() || arg[0] != '-') return -1;
    for (std::size_t k = 0; k < options_.size(); ++k)
      if (options_[k].name == arg) return static_cast<int>(k);
    if (arg.size() == 1) return -1;
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    // Exact names are tried before prefixes, otherwise --level=1 would be ambiguous beside
    // --levels. The split is at the first '=', so --name=-x=y gives the value "-x=y".
    if (eq != std::string::npos) {
      for (std::size_t k = 0; k < options_.size(); ++k)
        if (options_[k].name == name) {
          inline_value = arg.substr(eq + 1);
          return static_cast<int>(k);
        }
    }
    // The prefix is compared without its '=' part: --mo=slow finds --mode alone and yields "slow",
    // while --leve=1 fits both --level and --levels and throws.
    if (allow_abbrev_ && arg.rfind("--", 0) == 0) {
      std::vector<std::size_t> candidates;
      for (std::size_t k = 0; k < options_.size(); ++k)
        if (options_[k].name.rfind(name, 0) == 0) candidates.push_back(k);
      if (candidates.size() > 1) {
        std::vector<std::string> names;
        for (auto k : candidates) names.push_back(options_[k].name);
        throw BadArgs("ambiguous option: " + arg + " could match " + join(names, ", "));
      }
      if (candidates.size() == 1) {
        if (eq != std::string::npos) inline_value = arg.substr(eq + 1);
        return static_cast<int>(candidates[0]);
      }
    }
    return -1;
  };

  // Checks the value when it is taken; a Float option's number is returned.
  const auto convert = [&](const OptionRule& option, const std::string& value) -> double {
    if (option.type == ValueType::Float) {
      const auto number = read_float(value);
      if (!number) argument_error(option, "invalid float value: " + quote_repr(value));
      return *number;
    }
    // Reached by Text options only, since Float returns above; choices therefore have no effect on
    // a Float option.
    if (!option.choices.empty() &&
        std::find(option.choices.begin(), option.choices.end(), value) == option.choices.end()) {
      std::vector<std::string> quoted;
      for (const auto& choice : option.choices) quoted.push_back(quote_repr(choice));
      argument_error(option, "invalid choice: " + quote_repr(value) + " (choose from " + join(quoted, ", ") + ")");
    }
    return 0.0;
  };

  const auto store = [&](const OptionRule& option, const std::string& value) {
    const double number = convert(option, value);
    if (option.type == ValueType::Float)
      parsed.number[option.name] = number;
    else
      parsed.text[option.name] = value;
  };

  // Whether the argument would be taken as a value rather than an option.
  const auto plain_value = [&](const std::string& arg) {
    std::optional<std::string> unused;
    try {
      // match has to be asked as well, because a declared option with a space in its inline value,
      // such as "--name=a b", does not look like an option to the second test.
      return match(arg, unused) < 0 && !looks_like_option(arg);
    } catch (const BadArgs&) {
      return false;  // an ambiguous option name is still an option
    }
  };

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    std::optional<std::string> inline_value;
    const int k = match(arg, inline_value);
    // Steps past the option before its values are read, so args[i] below is the first candidate
    // value.
    ++i;
    if (k < 0) {
      parsed.rest.push_back(arg);
      continue;
    }
    const OptionRule& option = options_[static_cast<std::size_t>(k)];
    seen[static_cast<std::size_t>(k)] = true;
    if (option.many) {
      std::vector<std::string> values;
      // An inline value stands alone: with --probe=a b, the list is just "a" and b is handled as
      // the next argument.
      if (inline_value) {
        values.push_back(*inline_value);
      } else {
        while (i < args.size() && plain_value(args[i])) values.push_back(args[i++]);
      }
      if (values.empty()) argument_error(option, "expected at least one argument");
      // Called only for its check. The list keeps the original text, even for a Float option.
      for (const auto& value : values) convert(option, value);
      // A repeated option replaces the earlier list instead of extending it; store overwrites
      // single values in the same way.
      parsed.lists[option.name] = values;
      continue;
    }
    // Inline values skip plain_value, which lets --name= pass an empty text and --name=-x a
    // leading dash.
    if (inline_value) {
      store(option, *inline_value);
    } else if (i < args.size() && plain_value(args[i])) {
      store(option, args[i++]);
    } else {
      argument_error(option, "expected one argument");
    }
  }

  // Defaults are stored without a check against choices. An absent option with neither a default
  // nor the required flag gets no entry, so has() is false for it.
  std::vector<std::string> missing;
  for (std::size_t k = 0; k < options_.size(); ++k) {
    const OptionRule& option = options_[k];
    if (seen[k]) continue;
    if (option.required)
      missing.push_back(option.name);
    else if (option.default_text)
      parsed.text[option.name] = *option.default_text;
  }
  // Missing options are reported before stray arguments, so "--name=a stray" without --level
  // complains about --level.
  if (!missing.empty()) throw BadArgs("the following arguments are required: " + join(missing, ", "));
  if (!keep_rest && !parsed.rest.empty()) throw BadArgs("unrecognized arguments: " + join(parsed.rest, " "));
  return parsed;
}

}  // namespace larkvane::cli
