/*
 * Pins down the parser's accepted forms, its exact complaint texts and the number syntax of
 * read_float. Most tests walk a table of cases against a small set of sample options and print the
 * failing input with each mismatch. Because messages are compared as whole strings, any change of
 * wording, quoting or order in the parser shows up here.
 */
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "modules/errors.hpp"

namespace larkvane::cli {
namespace {

using Args = std::vector<std::string>;

// Three options, one a prefix of another, as the job options have them.
Parser sample_parser(bool allow_abbrev = true) {
  // --level and --levels make both --l and --leve ambiguous, while --na and --mo each fit one
  // name. --levels and --mode have defaults, so their entries exist even when they are not given.
  return Parser(
      {
          {"--name", true, ValueType::Text, std::nullopt, {}, false},
          {"--level", true, ValueType::Float, std::nullopt, {}, false},
          {"--levels", false, ValueType::Text, "", {}, false},
          {"--mode", false, ValueType::Text, "fast", {"fast", "slow"}, false},
      },
      allow_abbrev);
}

// Returns the BadArgs text, or a marker that equals no expected complaint when parsing succeeds.
// Any other exception escapes and fails the test.
std::string complaint(const Parser& parser, const Args& args) {
  try {
    parser.parse(args);
  } catch (const BadArgs& bad) {
    return bad.what();
  }
  return "(accepted)";
}

TEST(Parser, ReadsValuesInEveryForm) {
  // The same kind of text lands differently by type: -5 after --name stays the string "-5", while
  // -.5 after --level becomes the number -0.5.
  const struct {
    Args args;
    std::string name, levels, mode;
    double level;
  } cases[] = {
      {{"--name=a", "--level=0.5"}, "a", "", "fast", 0.5},
      {{"--name", "a", "--level", "0.5"}, "a", "", "fast", 0.5},
      {{"--name=", "--level=1"}, "", "", "fast", 1.0},
      {{"--name=-x=y", "--level=-2"}, "-x=y", "", "fast", -2.0},
      {{"--name", "-5", "--level", "-.5"}, "-5", "", "fast", -0.5},
      {{"--name", "-a b", "--level=2"}, "-a b", "", "fast", 2.0},
      {{"--name", "-", "--level=2"}, "-", "", "fast", 2.0},
      {{"--name", "", "--level=2"}, "", "", "fast", 2.0},
      // exact names win over longer names they begin
      {{"--na=a", "--level=2", "--levels=x", "--mo=slow"}, "a", "x", "slow", 2.0},
      {{"--name=a", "--level=1", "--name=b", "--level=3"}, "b", "", "fast", 3.0},
      {{"--level=2", "--levels", "p", "--name", "n"}, "n", "p", "fast", 2.0},
  };
  for (const auto& c : cases) {
    const std::string joined = ::testing::PrintToString(c.args);
    const ParsedArgs parsed = sample_parser().parse(c.args);
    // at() throws when the entry is absent, so these lines also prove that defaults were stored.
    EXPECT_EQ(parsed.text.at("--name"), c.name) << joined;
    EXPECT_EQ(parsed.text.at("--levels"), c.levels) << joined;
    EXPECT_EQ(parsed.text.at("--mode"), c.mode) << joined;
    EXPECT_EQ(parsed.number.at("--level"), c.level) << joined;
  }
}

TEST(Parser, ComplaintsInArgumentOrder) {
  // Arguments are handled from left to right, so --level=abc is reported although the --name after
  // it lacks a value. In "--name --leve=1" the ambiguous name only ends the search for a value,
  // and the complaint is about --name.
  const struct {
    Args args;
    const char* text;
  } cases[] = {
      {{}, "the following arguments are required: --name, --level"},
      {{"--level=1"}, "the following arguments are required: --name"},
      {{"--leve=1", "--name=a"}, "ambiguous option: --leve=1 could match --level, --levels"},
      {{"--l", "x"}, "ambiguous option: --l could match --level, --levels"},
      {{"--name"}, "argument --name: expected one argument"},
      {{"--name", "--level=1"}, "argument --name: expected one argument"},
      {{"--name", "-x"}, "argument --name: expected one argument"},
      {{"--name", "--leve=1"}, "argument --name: expected one argument"},
      {{"--level=abc", "--name"}, "argument --level: invalid float value: 'abc'"},
      {{"--level", "1,5"}, "argument --level: invalid float value: '1,5'"},
      {{"--level=it's"}, "argument --level: invalid float value: \"it's\""},
      {{"--level=a'b\"c"}, "argument --level: invalid float value: 'a\\'b\"c'"},
      {{"--level=a\\b\tc\x01"}, "argument --level: invalid float value: 'a\\\\b\\tc\\x01'"},
      {{"--mode=medium"}, "argument --mode: invalid choice: 'medium' (choose from 'fast', 'slow')"},
      {{"--name=a", "--level=1", "x", "-y", "--zz=1", "-5", "--levelS=x"},
       "unrecognized arguments: x -y --zz=1 -5 --levelS=x"},
      // required options are reported before stray arguments
      {{"--name=a", "stray"}, "the following arguments are required: --level"},
  };
  for (const auto& c : cases) EXPECT_EQ(complaint(sample_parser(), c.args), c.text) << ::testing::PrintToString(c.args);
}

TEST(Parser, WithoutAbbreviationsOnlyWholeNamesCount) {
  EXPECT_EQ(complaint(sample_parser(false), {"--name=a", "--level=1", "--mo=slow"}),
            "unrecognized arguments: --mo=slow");
  // --na=b goes to rest instead of replacing "a", because prefixes are off. The leftovers keep
  // their order around the options that were taken.
  const ParsedArgs known = sample_parser(false).parse_known({"--x", "--name", "a", "y", "--level=1", "--na=b"});
  EXPECT_EQ(known.text.at("--name"), "a");
  EXPECT_EQ(known.rest, (Args{"--x", "y", "--na=b"}));
}

TEST(Parser, OneOrMoreValuesStopAtTheNextOption) {
  const Parser probe({{"--probe", true, ValueType::Text, std::nullopt, {}, true}}, false);
  // "-1" counts as a negative number, "b c" has a space and "-" is a lone dash, so none of them
  // ends the list.
  EXPECT_EQ(probe.parse({"--probe", "a", "-1", "b c", "-"}).lists.at("--probe"), (Args{"a", "-1", "b c", "-"}));
  EXPECT_EQ(probe.parse({"--probe", "a", "--probe", "b"}).lists.at("--probe"), (Args{"b"}));
  EXPECT_EQ(complaint(probe, {"--probe"}), "argument --probe: expected at least one argument");
  EXPECT_EQ(complaint(probe, {"--probe", "--x"}), "argument --probe: expected at least one argument");
  // -rf ends the list after "a", matches no declared option and is then refused by parse as a
  // leftover.
  EXPECT_EQ(complaint(probe, {"--probe", "a", "-rf"}), "unrecognized arguments: -rf");
}

TEST(ReadFloat, FollowsTheNumberRule) {
  // One literal is split before its 3 because the hex escape would otherwise swallow that digit.
  // Out-of-range exponents still read: 1e400 gives infinity and 1e-400 gives zero.
  const struct {
    const char* text;
    double value;
    bool reads;
  } cases[] = {
      {"0.05", 0.05, true},     {"+1", 1, true},         {"-1.", -1, true},      {".5", 0.5, true},
      {"1e-2", 0.01, true},     {"2E+1", 20, true},      {" \t0.1\n", 0.1, true}, {"\xe3\x80\x80" "3", 3, true},
      {"1e400", INFINITY, true}, {"1e-400", 0, true},     {"InFiNiTy", INFINITY, true}, {"-inf", -INFINITY, true},
      {".", 0, false},          {"", 0, false},          {"1e", 0, false},       {"e5", 0, false},
      {"1_0", 0, false},        {"0x10", 0, false},      {"1.2.3", 0, false},    {"++1", 0, false},
      {"infinit", 0, false},    {"1 2", 0, false},
  };
  for (const auto& c : cases) {
    const auto value = read_float(c.text);
    // Has to be an ASSERT, since going on would dereference an empty optional.
    ASSERT_EQ(value.has_value(), c.reads) << "text '" << c.text << "'";
    if (c.reads) {
      // Exact comparison works because strtod and the literal round 0.05 to the same double, and
      // equal infinities compare equal.
      EXPECT_EQ(*value, c.value) << "text '" << c.text << "'";
    }
  }
  // NaN is unequal even to itself, so these texts cannot share the table's EXPECT_EQ and are
  // checked with isnan.
  for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
    const auto value = read_float(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

}  // namespace
}  // namespace larkvane::cli
