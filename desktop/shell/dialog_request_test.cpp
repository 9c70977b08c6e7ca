/*
 * Parses JSON texts, some of them malformed as requests, and checks the flags, filter names and
 * patterns that dialog_request returns.
 */
#include "shell/dialog_request.hpp"

#include <gtest/gtest.h>

namespace larkvane::shell {
namespace {

using desktop::Json;

TEST(DialogRequest, OffersEachExtensionInBothCases) {
  const DialogRequest request = dialog_request(Json::parse(R"({"multiple": true, "filters": [
      {"name": "Media", "extensions": ["png", "JPG", 5, "tar.gz"]},
      {"extensions": ["wav"]},
      {"name": "No list", "extensions": "png"},
      "not a filter"]})"));
  EXPECT_FALSE(request.directory);
  EXPECT_TRUE(request.multiple);
  // Of the four entries, the third has a text in place of its list and the fourth is no object, so
  // two remain.
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].name, "Media");
  // The 5 is skipped, and "JPG" appears twice because its upper-case form is not checked for being
  // a duplicate.
  EXPECT_EQ(request.filters[0].patterns,
            (std::vector<std::string>{"*.png", "*.PNG", "*.JPG", "*.JPG", "*.tar.gz", "*.TAR.GZ"}));
  EXPECT_EQ(request.filters[1].name, "Files");
  EXPECT_EQ(request.filters[1].patterns, (std::vector<std::string>{"*.wav", "*.WAV"}));
}

TEST(DialogRequest, ReadsMembersOfTheWrongTypeAsNotGiven) {
  for (const char* text : {R"({})", R"({"directory": "yes", "multiple": 1, "filters": {"name": "x"}})",
                           R"({"directory": null, "filters": [{"name": 3, "extensions": []}]})"}) {
    const DialogRequest request = dialog_request(Json::parse(text));
    EXPECT_FALSE(request.directory) << text;
    EXPECT_FALSE(request.multiple) << text;
    // Only the third text yields a filter: its empty list is still a list, and its name 3 gives
    // way to "Files".
    for (const auto& filter : request.filters) EXPECT_EQ(filter.name, "Files") << text;
  }
}

}  // namespace
}  // namespace larkvane::shell
