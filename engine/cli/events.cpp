/*
 * Turns Json events into single lines of ASCII text on standard output, and exceptions into user
 * text or a diagnostic on standard error. append_value walks the event recursively, passing
 * strings to append_string and doubles to append_float; event_line ends the text with a newline
 * and emit writes it. The whole line is built before its first byte is written, so a ValueError
 * from a deeply nested number leaves standard output untouched. fail goes through emit and can
 * therefore throw instead of returning, whereas report_failure does not consult the stop signal.
 */
#include "cli/events.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "cli/text.hpp"
#include "modules/errors.hpp"
#include "modules/stop_signal.hpp"

namespace larkvane::cli {
namespace {

void append_string(std::string& out, const std::string& text) {
  static const char* const hex = "0123456789abcdef";
  const auto unit = [&](unsigned value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
  };
  out += '"';
  for (const auto& point : decode_utf8(text)) {
    const char32_t cp = point.value;
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        // DEL (0x7F) is ASCII but falls outside this range, so it is escaped like the control
        // characters.
        if (cp >= 0x20 && cp <= 0x7E) {
          out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
          unit(cp);
        } else {
          // JSON escapes hold 16 bits, so larger code points need a surrogate pair: U+1F600 leaves
          // v = 0xF600, whose top bits 0x3D give d83d and low ten bits 0x200 give de00.
          const char32_t v = cp - 0x10000;
          unit(0xD800 + (v >> 10));
          unit(0xDC00 + (v & 0x3FF));
        }
    }
  }
  out += '"';
}

// The shortest digits that read back as the same double, laid out as Python's
// repr does: positional notation for decimal exponents -4 to 15 (with ".0" on
// whole values), else d.ddde+XX with at least two exponent digits.
void append_float(std::string& out, double value) {
  char buffer[64];
  // Without a precision argument to_chars yields the shortest round-trip digits, at most 24
  // characters for a double, so the buffer suffices.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  // The value must be finite, which append_value ensures: "inf" has no 'e', and stoi would throw
  // on it.
  const std::size_t e_pos = text.find('e');
  const int exponent = std::stoi(text.substr(e_pos + 1));
  std::string digits = text.substr(0, e_pos);
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  // The value is now the first digit, a point, the other digits, times ten to the exponent:
  // 0.00012345 gives "12345", exponent -4, count 5.
  const int count = static_cast<int>(digits.size());

  out += sign;
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    // Exponent -4 needs three zeros after the point before the first digit.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent >= count - 1) {
    out += digits;
    // The digits end at or before the units place, so zeros fill the gap: 100.0 has digits "1" and
    // exponent 2, hence two zeros.
    out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
    out += ".0";
  } else {
    // Here exponent + 1 is less than count, so at least one digit remains for after the point:
    // -2.5 splits "25" after one digit.
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
}

void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_string(out, key);
        out += ": ";
        append_value(out, item);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_value(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    // Kept apart from the signed case because values above the int64_t maximum would not survive
    // that conversion.
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // Throwing here abandons the partly built line, which is local to event_line.
      if (!std::isfinite(number)) {
        const char* text = std::isnan(number) ? "nan" : number > 0 ? "inf" : "-inf";
        throw ValueError(std::string("Out of range float values are not JSON compliant: ") + text);
      }
      append_float(out, number);
      break;
    }
    default: out += "null"; break;
  }
}

}  // namespace

std::string event_line(const Json& event) {
  std::string line;
  append_value(line, event);
  // This is the only raw newline in the text, since append_string escapes those inside strings;
  // readers can split on it.
  line += '\n';
  return line;
}

void emit(const Json& event) {
  // A stopping engine writes nothing more: no progress, and no error event for
  // a failure that the stop itself caused.
  throw_if_stopped();
  const std::string line = event_line(event);
  // Flushing per event lets a reader on a pipe see it at once, and brings buffered write errors to
  // light here.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    throw_os_error("standard output");
}

std::string message(const std::exception& failure) {
  std::string text;
  std::string kind = "Exception";
  if (const auto* os = dynamic_cast<const OsError*>(&failure)) {
    text = os->system_text();
    kind = os->kind();
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    // std::filesystem failures name their paths in what(); keep only the system's words.
    text = system->code().message();
    kind = "OSError";
  } else {
    text = failure.what();
    if (const auto* engine = dynamic_cast<const EngineError*>(&failure)) kind = engine->kind();
  }
  return text.empty() ? kind : text;
}

void report_failure(const std::exception& failure) {
  std::string kind = "Exception";
  if (const auto* engine = dynamic_cast<const EngineError*>(&failure)) kind = engine->kind();
  else if (dynamic_cast<const std::system_error*>(&failure)) kind = "OSError";
  // Unlike message, this keeps the full what() text, which may contain paths, so it must stay out
  // of events.
  std::string report = "larkvane-engine: " + kind + ": " + failure.what();
  if (const auto* os = dynamic_cast<const OsError*>(&failure))
    report += " (context: " + os->context() + ", errno " + std::to_string(os->error_number()) + ")";
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

int fail(const std::string& text, const std::vector<std::pair<std::string, std::string>>& extra) {
  Json event = Json::object();
  event["event"] = "error";
  event["error"] = text;
  // Extras follow "error" in the given order; a repeated key, including "event" or "error",
  // replaces the earlier value.
  for (const auto& [key, value] : extra) event[key] = value;
  emit(event);
  return 1;
}

Json missing_package(const std::string& name) {
  // With no dot, find returns npos and substr keeps the whole name; ".hidden" yields an empty
  // component and so "unknown".
  std::string component = name.substr(0, name.find('.'));
  if (component.empty()) component = "unknown";
  Json event = Json::object();
  event["event"] = "error";
  event["error"] = "a component of the engine is missing: " + component;
  return event;
}

}  // namespace larkvane::cli
