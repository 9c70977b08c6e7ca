#include "shell/page_messages.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

namespace larkvane::shell {
namespace {

namespace fs = std::filesystem;

using desktop::compact;

// Values as the backend holds them: engine events parsed from a line, results
// it built, texts that need escapes or hold bytes that are not UTF-8.
std::vector<Json> sample_values() {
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
    EXPECT_EQ(channel_message(7, value),
              as_one_document({{"kind", "channel"}, {"channel", 7}, {"message", value}}));
    EXPECT_EQ(answer_message(-3, Answer{true, value, {}}),
              as_one_document({{"kind", "answer"}, {"id", -3}, {"ok", true}, {"value", value}}));
  }
  for (const std::string error : {"file not found", "could not open: \"x\" \\ \n", "bad \xc3"}) {
    SCOPED_TRACE(error);
    EXPECT_EQ(answer_message(12, Answer{false, nullptr, error}),
              as_one_document({{"kind", "answer"}, {"id", 12}, {"ok", false}, {"error", error}}));
  }
  EXPECT_EQ(drag_message(true), R"({"kind":"drag","over":true})");
  EXPECT_EQ(drag_message(false), R"({"kind":"drag","over":false})");
  EXPECT_EQ(drop_message({"/a b/\xc3\xa9.png", "/x\"y"}),
            R"({"folders":[],"kind":"drop","paths":["/a b/é.png","/x\"y"]})");
  EXPECT_EQ(drop_message({}), R"({"folders":[],"kind":"drop","paths":[]})");
}

TEST(PageMessages, DropNamesTheFoldersAmongTheDroppedPaths) {
  char pattern[] = "/tmp/lv-drop-XXXXXX";
  const fs::path root(::mkdtemp(pattern));
  fs::create_directory(root / "Album");
  std::ofstream(root / "coffee.png") << "x";
  fs::create_directory_symlink(root / "Album", root / "link-to-album");
  const std::vector<std::string> paths{(root / "coffee.png").string(), (root / "Album").string(),
                                       (root / "link-to-album").string(), (root / "gone.png").string()};

  const Json message = Json::parse(drop_message(paths));
  fs::remove_all(root);

  EXPECT_EQ(message["paths"], Json(paths)) << "every path, in order, unfiltered";
  EXPECT_EQ(message["folders"], Json({paths[1], paths[2]})) << "a file and a missing path are no folders";
}

TEST(ReadPageCall, ReadsEachMessageOnceAndAnswersEveryCallThatHasAnId) {
  using Kind = PageCall::Kind;
  struct Case {
    std::string text;
    bool read;
    Kind kind;
    long id;
    std::string name;
    std::string args;
  } cases[] = {
      {R"({"kind":"invoke","id":4,"command":"probe","args":{"paths":["/a"]}})", true, Kind::Invoke, 4, "probe",
       R"({"paths":["/a"]})"},
      {R"({"kind":"shell","id":5,"op":"reveal","args":{"path":"/a"},"command":"probe"})", true, Kind::Shell, 5,
       "reveal", R"({"path":"/a"})"},
      {R"({"kind":"invoke","id":6,"command":"app_info"})", true, Kind::Invoke, 6, "app_info", "{}"},
      {R"({"kind":"invoke","id":6,"command":"probe","args":[1]})", true, Kind::Invoke, 6, "probe", "{}"},
      // Members of the wrong type are answered, never thrown out of the handler.
      {R"({"kind":"invoke","id":8,"command":5})", true, Kind::Invoke, 8, "", "{}"},
      {R"({"kind":"shell","id":8,"op":["open_url"]})", true, Kind::Shell, 8, "", "{}"},
      {R"({"kind":7,"id":9})", true, Kind::Unknown, 9, "", "{}"},
      {R"({"kind":"Invoke","id":9,"command":"probe"})", true, Kind::Unknown, 9, "", "{}"},
      {R"({"id":10})", true, Kind::Unknown, 10, "", "{}"},
      // Nothing to answer without an integer id.
      {R"({"kind":"invoke","command":"probe"})", false, {}, 0, "", ""},
      {R"({"kind":"invoke","id":"4","command":"probe"})", false, {}, 0, "", ""},
      {R"({"kind":"invoke","id":4.5,"command":"probe"})", false, {}, 0, "", ""},
      {R"([{"id":1}])", false, {}, 0, "", ""},
      {"null", false, {}, 0, "", ""},
      {"{\"id\":1", false, {}, 0, "", ""},
      {"", false, {}, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<PageCall> call = read_page_call(c.text);
    ASSERT_EQ(call.has_value(), c.read);
    if (!call) continue;
    EXPECT_EQ(call->kind, c.kind);
    EXPECT_EQ(call->id, c.id);
    EXPECT_EQ(call->name, c.name);
    EXPECT_EQ(compact(call->args), c.args);
  }
}

}  // namespace
}  // namespace larkvane::shell
