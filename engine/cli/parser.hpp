#pragma once
// The engine's option parser: long options only, no help option, and every
// complaint raised as BadArgs instead of being printed. Parsing writes nothing.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkvane::cli {

enum class ValueType { Text, Float };

struct OptionRule {
  std::string name;  // "--job-id"
  bool required = false;
  ValueType type = ValueType::Text;
  std::optional<std::string> default_text;  // value when absent (Text options)
  std::vector<std::string> choices;         // empty: any value
  bool many = false;                        // one or more values instead of exactly one
};

struct ParsedArgs {
  std::map<std::string, std::string> text;
  std::map<std::string, double> number;
  std::map<std::string, std::vector<std::string>> lists;
  // Undeclared options and stray values, in the order given.
  std::vector<std::string> rest;

  bool has(const std::string& name) const { return text.count(name) || number.count(name) || lists.count(name); }
};

class Parser {
 public:
  Parser(std::vector<OptionRule> options, bool allow_abbrev);

  // Every declared option's value (or its default), or BadArgs. Arguments that
  // belong to no option are refused as "unrecognized arguments: ...".
  ParsedArgs parse(const std::vector<std::string>& args) const;
  // The same, but arguments that belong to no option are returned in `rest`.
  ParsedArgs parse_known(const std::vector<std::string>& args) const;

 private:
  ParsedArgs run(const std::vector<std::string>& args, bool keep_rest) const;

  std::vector<OptionRule> options_;
  bool allow_abbrev_;
};

// A floating-point number as the command line writes it: optional sign, digits
// with an optional point, optional exponent, white space around; nan, inf and
// infinity in any case. Nothing when the text does not read.
std::optional<double> read_float(const std::string& text);

}  // namespace larkvane::cli
