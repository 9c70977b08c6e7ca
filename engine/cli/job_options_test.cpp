/*
 * Checks the option parsing from both sides: what a valid job turns into, and which complaint a
 * bad one gets. complaint() reduces a parse_args call to its text, so that a table of arguments
 * and expected texts covers many refusals; the two value parsers are called directly, with texts
 * on either side of their limits. Since the first complaint wins, the cases also fix the order of
 * the checks.
 */
#include "cli/job_options.hpp"

#include <gtest/gtest.h>

#include "modules/errors.hpp"

namespace larkvane::cli {
namespace {

using Args = std::vector<std::string>;

// The 4 that opens the third group is the version and the a that opens the fourth the variant; two
// cases below change just one of them, to 1 and to c.
const std::string ID = "--job-id=0f8fad5b-d9cb-469f-a165-70867728950e";

// Only BadArgs is turned into text; another exception escapes and fails the test.
std::string complaint(const Args& args) {
  try {
    parse_args(args);
  } catch (const BadArgs& bad) {
    return bad.what();
  }
  return "(accepted)";
}

Args image_job(Args extra) {
  Args args = {ID, "--type=image", "--methods=glaze", "--intensity=0.05"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(ParseArgs, ReadsAWholeVideoJob) {
  const JobOptions options =
      parse_args({ID, "--type=video", "--methods=vanish,harmony,glaze", "--intensity=0.2",
                  "--intensities=glaze=0.08,harmony=0.1,glaze=0.12", "--regions=[[0.5, 0, 0.5, 1], [0,0,1,1]]",
                  "--target=  -a cat\t", "--format=original"});
  EXPECT_EQ(options.job_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(options.type, "video");
  // Given as vanish,harmony,glaze; the result is in stage order.
  EXPECT_EQ(options.methods, (Args{"glaze", "harmony", "vanish"}));
  EXPECT_EQ(options.intensity, 0.2);
  // glaze is given twice: it keeps the place of its first mention and the value of its second,
  // 0.12 over 0.08.
  const std::vector<std::pair<std::string, double>> overrides = {{"glaze", 0.12}, {"harmony", 0.1}};
  EXPECT_EQ(options.intensities, overrides);
  const std::vector<Region> regions = {{0.5, 0.0, 0.5, 1.0}, {0.0, 0.0, 1.0, 1.0}};
  EXPECT_EQ(options.regions, regions);
  EXPECT_EQ(options.target, "-a cat");
  EXPECT_EQ(options.format, "original");
}

// A shortened name is taken when only one option starts with it. --intensity also begins
// --intensities, but as a full name it is no abbreviation; --intensiti fits only the longer one.
TEST(ParseArgs, DefaultsAndAbbreviations) {
  const JobOptions options = parse_args({"--job=0f8fad5b-d9cb-469f-a165-70867728950e", "--ty=audio",
                                         "--me=harmony", "--intensity=0.01", "--intensiti=harmony=0.2"});
  EXPECT_EQ(options.type, "audio");
  EXPECT_EQ(options.intensity, 0.01);
  EXPECT_EQ(options.intensities.size(), 1u);
  EXPECT_TRUE(options.regions.empty());
  EXPECT_EQ(options.target, "");
  EXPECT_EQ(options.format, "lossless");
  // The bytes e3 80 80 are U+3000, the ideographic space: the stripping covers more than ASCII
  // blanks, and nothing is left of this target.
  EXPECT_EQ(parse_args(image_job({"--target= \x1c\xe3\x80\x80 "})).target, "");
}

// Complaints of the parser itself come first, then the checks of parse_args in their order. With
// --intensity=0.201 and an empty --methods the intensity is named, because the methods are
// resolved after it.
TEST(ParseArgs, ComplaintsInStepOrder) {
  const struct {
    Args args;
    const char* text;
  } cases[] = {
      {{"--type=image", "--methods=glaze"}, "the following arguments are required: --job-id, --intensity"},
      {image_job({"--int=0.1"}), "ambiguous option: --int=0.1 could match --intensity, --intensities"},
      {image_job({"--intensity=abc"}), "argument --intensity: invalid float value: 'abc'"},
      {image_job({"--format=webp"}), "argument --format: invalid choice: 'webp' (choose from 'lossless', 'original')"},
      {image_job({"--input=a.png"}), "unrecognized arguments: --input=a.png"},
      // a bad id wins over a bad intensity and bad methods
      {{"--job-id=0F8FAD5B-D9CB-469F-A165-70867728950E", "--type=image", "--methods=", "--intensity=9"},
       "--job-id must be a lowercase UUIDv4"},
      {{"--job-id=0f8fad5b-d9cb-169f-a165-70867728950e", "--type=image", "--methods=glaze", "--intensity=0.1"},
       "--job-id must be a lowercase UUIDv4"},
      {{"--job-id=0f8fad5b-d9cb-469f-c165-70867728950e", "--type=image", "--methods=glaze", "--intensity=0.1"},
       "--job-id must be a lowercase UUIDv4"},
      {{ID + "\n", "--type=image", "--methods=glaze", "--intensity=0.1"}, "--job-id must be a lowercase UUIDv4"},
      {{"--job-id={0f8fad5b-d9cb-469f-a165-70867728950e}", "--type=image", "--methods=glaze", "--intensity=0.1"},
       "--job-id must be a lowercase UUIDv4"},
      {{ID, "--type=image", "--methods=", "--intensity=0.201"}, "--intensity must be between 0.01 and 0.20"},
      {{ID, "--type=image", "--methods=glaze", "--intensity=nan"}, "--intensity must be between 0.01 and 0.20"},
      {{ID, "--type=image", "--methods=glaze", "--intensity=inf"}, "--intensity must be between 0.01 and 0.20"},
      {{ID, "--type=image", "--methods=glaze", "--intensity=0.0099"}, "--intensity must be between 0.01 and 0.20"},
      {{ID, "--type=image", "--methods=glaze,harmony", "--intensity=0.1"}, "method 'harmony' can't be used on image"},
      {{ID, "--type=image", "--methods=glaze,", "--intensity=0.1"},
       "--methods must be a non-empty comma-separated list"},
  };
  for (const auto& c : cases) EXPECT_EQ(complaint(c.args), c.text) << ::testing::PrintToString(c.args);
}

// Blanks around the number and exponent notation are read as well, not just the two bounds.
TEST(ParseArgs, AcceptsTheIntensityBounds) {
  for (const char* value : {"--intensity=0.2", "--intensity=0.01", "--intensity= 0.1 ", "--intensity=1e-1"}) {
    Args args = {ID, "--type=image", "--methods=glaze", value};
    EXPECT_EQ(complaint(args), "(accepted)") << value;
  }
}

// Names match exactly, so Glaze and ' glaze' are refused, while a blank before the number is fine,
// as nightshade= 0.2 shows below. A stray comma at the start, the end or in the middle leaves an
// empty piece.
TEST(ParseIntensities, RefusesAnythingButChosenMethodPairsInRange) {
  const std::string complaint_text =
      "--intensities must be method=value pairs between 0.01 and 0.20 for selected methods";
  const Args methods = {"glaze", "nightshade"};
  for (const char* text : {"harmony=0.1", "glaze=0.5", "glaze", "glaze=0.1,", ",glaze=0.1", "glaze=0.1,,nightshade=0.1",
                           "Glaze=0.1", " glaze=0.1", "glaze=abc", "glaze=", "glaze=nan", "=0.1"}) {
    try {
      parse_intensities(text, methods);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const BadArgs& bad) {
      EXPECT_EQ(bad.what(), complaint_text) << text;
    }
  }
  EXPECT_TRUE(parse_intensities("", methods).empty());
  const std::vector<std::pair<std::string, double>> expected = {{"nightshade", 0.2}, {"glaze", 0.01}};
  EXPECT_EQ(parse_intensities("nightshade=0.03,glaze=0.01,nightshade= 0.2", methods), expected);
}

// The limits are tried from both sides: eight boxes and nine, sums just within and just past the
// tolerance, and a width or height of zero. The two long bracket runs must be turned down with the
// same BadArgs as the short texts.
TEST(ParseRegions, AcceptsOnlyOneToEightBoxesInsideTheFrame) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"[[0.5, 0, 0.5, 1]]", true},
      {"[[0, 0, 1, 1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1]]", true},
      {"[[0.5, 0, 0.5000000005, 1]]", true},  // within the tolerance above 1
      {"[[0, 0, 1, 1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1]]", false},
      {"[]", false},
      {"[[0.6, 0, 0.5, 1]]", false},
      {"[[0, 0.5, 1, 0.500000002]]", false},
      {"[[0, 0, 0, 1]]", false},
      {"[[0, 0, 1, 0]]", false},
      {"[[-0.1, 0, 0.5, 1]]", false},
      {"[[0, 0, 1, 1.5]]", false},
      {"[[true, 0, 1, 1]]", false},
      {"[[NaN, 0, 1, 1]]", false},
      {"[[0, 0, Infinity, 1]]", false},
      {"[[0, 0, 1e400, 1]]", false},
      {"[[0, 0, 1]]", false},
      {"[[0, 0, 1, 1, 1]]", false},
      {"[0, 0, 1, 1]", false},
      {"[[\"0\", 0, 1, 1]]", false},
      {"{\"a\": [0, 0, 1, 1]}", false},
      {"[[0, 0, 1, 1]", false},
      {"[[0, 0, 1, 1]] x", false},
      {"[[[0], 0, 1, 1]]", false},
      {std::string(100000, '['), false},
      {std::string(100000, '[') + std::string(100000, ']'), false},
  };
  for (const auto& c : cases) {
    // The bracket runs are 100000 and 200000 bytes long; a failure message shows the first 40 and
    // the size.
    const std::string name = c.text.size() > 80 ? c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " bytes)" : c.text;
    try {
      const auto boxes = parse_regions(c.text);
      EXPECT_TRUE(c.accepted) << "accepted " << name;
    } catch (const BadArgs& bad) {
      EXPECT_FALSE(c.accepted) << "refused " << name;
      // Both sides are C strings, so their characters must be compared, not their pointers.
      EXPECT_STREQ(bad.what(), "--regions must be 1-8 [x,y,w,h] boxes inside the frame (0-1)") << name;
    }
  }
  EXPECT_TRUE(parse_regions("").empty());
}

// An empty --regions= counts as none marked. The harmony case is turned down while the methods are
// parsed, before the regions rules are reached, hence its different text.
TEST(ParseArgs, RegionsBelongToAVideoWithVanish) {
  const struct {
    Args args;
    const char* text;
  } cases[] = {
      {image_job({"--regions=[[0,0,1,1]]"}), "--regions needs the vanish method on a video"},
      {{ID, "--type=video", "--methods=glaze", "--intensity=0.1", "--regions=[[0,0,1,1]]"},
       "--regions needs the vanish method on a video"},
      {{ID, "--type=video", "--methods=vanish", "--intensity=0.1"}, "text removal needs at least one marked region"},
      {{ID, "--type=video", "--methods=vanish", "--intensity=0.1", "--regions="},
       "text removal needs at least one marked region"},
      {{ID, "--type=video", "--methods=harmony", "--intensity=0.1"}, "video needs glaze, nightshade or vanish"},
  };
  for (const auto& c : cases) EXPECT_EQ(complaint(c.args), c.text) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace larkvane::cli
