/*
 * Runs asset_path_from_uri, parse_range and range_reply over tables of literal inputs, with no
 * file or server involved. Each test loops over its own rows with EXPECT checks, so one failing
 * row does not hide the later ones, and prints the input beside the failure. The range tables
 * cover the same arithmetic twice: first as inclusive positions, then as the offset and length
 * that are sent.
 */
#include "shell/asset_request.hpp"

#include <gtest/gtest.h>

namespace larkvane::shell {
namespace {

// The second row has no slash left after the prefix is stripped, so it shows the leading one being
// added. The last row leaves an empty path, which counts as nothing.
TEST(AssetPathFromUri, DecodesBothForms) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  } cases[] = {
      {"asset://localhost/%2Fhome%2Fme%2Fa%20b.png", "/home/me/a b.png"},
      {"asset://localhost/home/me/a.png", "/home/me/a.png"},
      {"http://asset.localhost/%2Ftmp%2Fx.mp4?t=1#frag", "/tmp/x.mp4"},
      {"asset://localhost/%2Ftmp%2Fx%00.png", std::nullopt},  // an encoded NUL
      {"asset://localhost/%2Ftmp%2", std::nullopt},           // a cut escape
      {"asset://localhost/%zz", std::nullopt},
      {"asset://evil.example/%2Fetc%2Fpasswd", std::nullopt},  // another host
      {"file:///etc/passwd", std::nullopt},
      {"asset://localhost/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_from_uri(c.uri), c.path) << c.uri;
}

TEST(ParseRange, AnswersWholePartialOrUnsatisfiable) {
  struct Case {
    std::string header;
    std::uint64_t size;
    RangeKind kind;
    // Compared only in the Partial rows; the zeros elsewhere are fillers.
    std::uint64_t first, last;
  } cases[] = {
      {"", 1000, RangeKind::Whole, 0, 0},
      {"bytes=0-", 1000, RangeKind::Partial, 0, 999},
      {"bytes=100-199", 1000, RangeKind::Partial, 100, 199},
      {"bytes=900-5000", 1000, RangeKind::Partial, 900, 999},  // clipped to the end
      {"bytes=-100", 1000, RangeKind::Partial, 900, 999},      // a suffix
      {"bytes=-5000", 1000, RangeKind::Partial, 0, 999},
      {"bytes=1000-", 1000, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=5-2", 1000, RangeKind::Whole, 0, 0},             // malformed: the whole file
      {"bytes=0-1,5-6", 1000, RangeKind::Whole, 0, 0},         // several ranges: the whole file
      {"items=0-1", 1000, RangeKind::Whole, 0, 0},
      {"bytes=x-1", 1000, RangeKind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    RangeAnswer a = parse_range(c.header, c.size);
    EXPECT_EQ(a.kind, c.kind) << c.header;
    if (c.kind == RangeKind::Partial) {
      EXPECT_EQ(a.range.first, c.first) << c.header;
      EXPECT_EQ(a.range.last, c.last) << c.header;
    }
  }
}

// "bytes=999-" of 1000 pins the inclusive end: 999 - 999 + 1 is one byte. An empty file answers
// 200 without a range, but 416 to "bytes=0-", because it has no byte 0.
TEST(RangeReply, GivesTheStatusHeaderAndBytesOfEachAnswer) {
  struct Case {
    std::string header;
    std::uint64_t size;
    int status;
    std::string content_range;
    std::uint64_t offset, length;
  } cases[] = {
      {"", 1000, 200, "", 0, 1000},
      {"bytes=0-1,5-6", 1000, 200, "", 0, 1000},
      {"", 0, 200, "", 0, 0},
      {"bytes=0-", 1000, 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=100-199", 1000, 206, "bytes 100-199/1000", 100, 100},
      {"bytes=999-", 1000, 206, "bytes 999-999/1000", 999, 1},
      {"bytes=-100", 1000, 206, "bytes 900-999/1000", 900, 100},
      {"bytes=1000-", 1000, 416, "bytes */1000", 0, 0},
      {"bytes=0-", 0, 416, "bytes */0", 0, 0},
  };
  for (const auto& c : cases) {
    const RangeReply reply = range_reply(c.header, c.size);
    // The size is printed too, because "bytes=0-" and the empty header each appear with two sizes.
    EXPECT_EQ(reply.status, c.status) << c.header << " of " << c.size;
    EXPECT_EQ(reply.content_range, c.content_range) << c.header << " of " << c.size;
    EXPECT_EQ(reply.offset, c.offset) << c.header << " of " << c.size;
    EXPECT_EQ(reply.length, c.length) << c.header << " of " << c.size;
  }
}

}  // namespace
}  // namespace larkvane::shell
