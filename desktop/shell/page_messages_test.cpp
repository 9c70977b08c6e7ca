/*
 * Checks the message writers against whole-document serialisation and the readers against tables
 * of good and bad calls. The writers' envelopes are compared as exact text, so key order, escaping
 * and number forms all count. The folder test needs real files and works in a temporary directory
 * that it removes again; the reader tables need nothing but their own texts and numbers.
 */
#include "shell/page_messages.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <limits>

namespace larkvane::shell {
namespace {

namespace fs = std::filesystem;

using desktop::compact;

// Values as the backend holds them: engine events parsed from a line, results
// it built, texts that need escapes or hold bytes that are not UTF-8.
std::vector<Json> sample_values() {
  // The numbers sit at the edges of what JSON text must carry: the largest and smallest 64-bit
  // integers, a negative zero, 5e-324 as the smallest positive double, and a third, which has no
  // finite decimal form.
  return {
      Json::parse(R"({"path": "/a/caf\u00e9 \"q\".png", "event": "probe", "size": 3, "type": "image"})"),
      Json::parse(R"json({"event": "done", "metrics": {"PSNR (dB)": 41.2345, "SSIM": 0.9912, "L\u221e": null},
                      "warnings": ["a\nb\t\u0001"], "percent": -0.0, "big": 1e300, "tiny": 5e-324})json"),
      Json{{"max", std::numeric_limits<std::int64_t>::max()}, {"umax", std::numeric_limits<std::uint64_t>::max()},
           {"min", std::numeric_limits<std::int64_t>::min()}, {"third", 1.0 / 3.0}},
      Json::array({1, 2.5, "x", nullptr, true, Json::object(), Json::array()}),
      Json("not UTF-8: \xff\xfe"),
      nullptr,
  };
}

// What the page receives must be, byte for byte, the envelope object with the
// value inside it written as one JSON document.
std::string as_one_document(const Json& envelope) { return compact(envelope); }

TEST(PageMessages, WriteTheEnvelopeAroundTheValueAsOneDocument) {
  for (const Json& value : sample_values()) {
    SCOPED_TRACE(compact(value));
    // The expected object names its keys in another order than the envelope, and compact sorts
    // them, so a key placed wrongly in the hand-written text shows up as a difference.
    EXPECT_EQ(channel_message(7, value),
              as_one_document({{"kind", "channel"}, {"channel", 7}, {"message", value}}));
    EXPECT_EQ(answer_message(-3, Answer{true, value, {}}),
              as_one_document({{"kind", "answer"}, {"id", -3}, {"ok", true}, {"value", value}}));
  }
  // The last text ends in the first byte of a two-byte UTF-8 sequence, so the error member meets
  // invalid text just as the value member does.
  for (const std::string error : {"file not found", "could not open: \"x\" \\ \n", "bad \xc3"}) {
    SCOPED_TRACE(error);
    EXPECT_EQ(answer_message(12, Answer{false, nullptr, error}),
              as_one_document({{"kind", "answer"}, {"id", 12}, {"ok", false}, {"error", error}}));
  }
  EXPECT_EQ(drag_message(true), R"({"kind":"drag","over":true})");
  EXPECT_EQ(drag_message(false), R"({"kind":"drag","over":false})");
  // These paths are not created here, so folders stays an empty array while both paths are still
  // listed, with the quote escaped.
  EXPECT_EQ(drop_message({"/a b/\xc3\xa9.png", "/x\"y"}),
            R"({"folders":[],"kind":"drop","paths":["/a b/é.png","/x\"y"]})");
  EXPECT_EQ(drop_message({}), R"({"folders":[],"kind":"drop","paths":[]})");
}

TEST(PageMessages, DropNamesTheFoldersAmongTheDroppedPaths) {
  // mkdtemp writes the chosen name over the X letters, so the pattern must be a writable array and
  // not a string literal.
  char pattern[] = "/tmp/lv-drop-XXXXXX";
  const fs::path root(::mkdtemp(pattern));
  fs::create_directory(root / "Album");
  std::ofstream(root / "coffee.png") << "x";
  fs::create_directory_symlink(root / "Album", root / "link-to-album");
  const std::vector<std::string> paths{(root / "coffee.png").string(), (root / "Album").string(),
                                       (root / "link-to-album").string(), (root / "gone.png").string()};

  // The message is complete once it is parsed, so the tree can be removed before the checks,
  // whatever they find.
  const Json message = Json::parse(drop_message(paths));
  fs::remove_all(root);

  EXPECT_EQ(message["paths"], Json(paths)) << "every path, in order, unfiltered";
  // The link is expected among the folders because the directory test follows it; the order is
  // that of the dropped paths.
  EXPECT_EQ(message["folders"], Json({paths[1], paths[2]})) << "a file and a missing path are no folders";
}

TEST(ReadPageCall, ReadsEachCallOnceAndAnswersEveryOne) {
  using Kind = PageCall::Kind;
  // Each row gives the text posted and what must come out of it; args is the compact JSON of the
  // arguments, "{}" wherever none were usable.
  struct Case {
    std::string text;
    Kind kind;
    std::string name;
    std::string args;
  } cases[] = {
      {R"({"kind":"invoke","command":"probe","args":{"paths":["/a"]}})", Kind::Invoke, "probe", R"({"paths":["/a"]})"},
      {R"({"kind":"shell","op":"reveal","args":{"path":"/a"},"command":"probe"})", Kind::Shell, "reveal",
       R"({"path":"/a"})"},
      {R"({"kind":"invoke","command":"app_info"})", Kind::Invoke, "app_info", "{}"},
      {R"({"kind":"invoke","command":"probe","args":[1]})", Kind::Invoke, "probe", "{}"},
      // Members of the wrong type are answered, never thrown out of the handler.
      {R"({"kind":"invoke","command":5})", Kind::Invoke, "", "{}"},
      {R"({"kind":"shell","op":["open_url"]})", Kind::Shell, "", "{}"},
      {R"({"kind":7})", Kind::Unknown, "", "{}"},
      {R"({"kind":"Invoke","command":"probe"})", Kind::Unknown, "", "{}"},
      {R"([{"kind":"invoke"}])", Kind::Unknown, "", "{}"},
      {"null", Kind::Unknown, "", "{}"},
      {"{\"kind\":\"invoke\"", Kind::Unknown, "", "{}"},
      {"", Kind::Unknown, "", "{}"},
      // Refused before it is parsed, however well formed.
      {R"({"kind":"invoke","command":"probe","args":{"paths":[")" + std::string(MAX_CALL_TEXT, 'a') + R"("]}})",
       Kind::TooLarge, "", "{}"},
  };
  for (const auto& c : cases) {
    // One row is longer than MAX_CALL_TEXT, so the trace shows just the first 60 characters
    // instead of flooding a failure report with megabytes.
    SCOPED_TRACE(c.text.substr(0, 60));
    const PageCall call = read_page_call(-7, c.text);
    // The id must survive even in calls that could not be read, since it is what ties the error
    // answer to the waiting caller.
    EXPECT_EQ(call.id, -7);
    EXPECT_EQ(call.kind, c.kind);
    EXPECT_EQ(call.name, c.name);
    EXPECT_EQ(compact(call.args), c.args);
  }
}

// Covers zero, both signs, a fraction, values outside the range, the two non-finite forms and the
// upper bound itself, which is still accepted.
TEST(PageCallId, TakesOnlyExactIntegers) {
  const struct {
    double id;
    std::optional<long> read;
  } cases[] = {
      {4, 4},       {-3, -3},          {0, 0},
      {4.5, {}},    {1e300, {}},       {-1e300, {}},
      {NAN, {}},    {INFINITY, {}},    {9007199254740992.0, 9007199254740992L},
  };
  for (const auto& c : cases) EXPECT_EQ(page_call_id(c.id), c.read) << c.id;
}

}  // namespace
}  // namespace larkvane::shell
