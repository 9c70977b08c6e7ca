/*
 * Drives the `probe` and `app_info` commands through a Backend whose engine is a shell script and
 * whose host is a fake. A test picks the script with use_engine, sends a command with call, and
 * compares the answer as text. It then looks at what the call left behind: the engine folder's
 * `args` and `runs` files, and the set of paths the host has allowed. Those traces show what the
 * answer alone can't, such as whether the engine was started at all or the answer came from the
 * cache.
 */
#include "core/engine_queries.hpp"

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

// One record per path after --probe, keys written out of order; a .txt file
// is refused the way the engine refuses an unknown type.
const char* kProbingEngine =
    "echo run >> \"$here/runs\"\n"
    "shift\n"
    "for p in \"$@\"; do\n"
    "  case \"$p\" in\n"
    "    *.txt) echo \"{\\\"path\\\": \\\"$p\\\", \\\"event\\\": \\\"probe\\\", \\\"error\\\": \\\"unsupported file "
    "type\\\"}\" ;;\n"
    "    *) echo \"{\\\"size\\\": 3, \\\"type\\\": \\\"image\\\", \\\"path\\\": \\\"$p\\\", \\\"event\\\": "
    "\\\"probe\\\"}\" ;;\n"
    "  esac\n"
    "done\n";

class CommandTest : public ::testing::Test {
 protected:
  // May be called again within a test to swap the script. The old backend is destroyed before
  // engine_ changes and a new one is built afterwards, so no backend exists while its engine is
  // being replaced.
  void use_engine(const std::string& body) {
    backend_.reset();
    engine_ = fake_engine(root_.path(), body);
    backend_ = std::make_unique<Backend>(host_, engine_, root_ / "addon");
  }
  // Counts only runs of scripts that append a line to `runs` themselves; other bodies leave the
  // count alone.
  int engine_runs() const { return static_cast<int>(read_lines(root_ / "engine" / "runs").size()); }
  // The `args` file stays once it is written, so this can only show that no engine has run so far
  // in the test.
  bool engine_ran() const { return fs::exists(root_ / "engine" / "args"); }

  // The order of these members matters: host_ is initialised from root_, and backend_ comes last
  // so that it is destroyed before the engine, the host and the folder it works with.
  TempFolder root_;
  FakeHost host_{root_ / "cache"};
  Engine engine_;
  std::unique_ptr<Backend> backend_;
};

class ProbeTest : public CommandTest {
 protected:
  // Both files must exist on disk, because `probe` refuses a path that is not an existing file
  // before it starts the engine.
  void SetUp() override {
    use_engine(kProbingEngine);
    write_file(image_, "png");
    write_file(text_, "txt");
  }
  fs::path image_ = root_ / "files" / "a.png";
  fs::path text_ = root_ / "files" / "notes.txt";
};

// The script writes `size` first, yet the expected text has its keys sorted, so the comparison
// does not depend on the engine's key order. The refused text file keeps its place in the answer
// with its error, but only the image is granted.
TEST_F(ProbeTest, AnswersEveryRecordInOrderAndGrantsOnlyReadableMedia) {
  const Answer answer = call(*backend_, "probe", {{"paths", {image_.string(), text_.string()}}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(compact(answer.value),
            "[{\"event\":\"probe\",\"path\":\"" + image_.string() + "\",\"size\":3,\"type\":\"image\"}," +
                "{\"error\":\"unsupported file type\",\"event\":\"probe\",\"path\":\"" + text_.string() + "\"}]");
  EXPECT_EQ(host_.allowed(), std::set<std::string>{image_.string()});
  // Both paths go to a single engine run, in the order of the request.
  EXPECT_EQ(read_lines(root_ / "engine" / "args"),
            (std::vector<std::string>{"--probe", image_.string(), text_.string()}));
}

// The engine answers with a path that was not in the request. The call still succeeds, but the
// record's path must not reach the asset protocol.
TEST_F(ProbeTest, NeverGrantsAPathTheEngineWasNotAskedAbout) {
  use_engine("echo '{\"event\": \"probe\", \"path\": \"/etc/shadow\", \"type\": \"image\"}'");
  ASSERT_TRUE(call(*backend_, "probe", {{"paths", {image_.string()}}}).ok);
  EXPECT_TRUE(host_.allowed().empty());
}

// One bad entry refuses the whole list, even when a good path stands before it, and no engine is
// started. An empty list needs no engine either and is answered with an empty array.
TEST_F(ProbeTest, RefusesPathsThatAreNotExistingFiles) {
  fs::create_symlink(image_, root_ / "files" / "link.png");
  const struct {
    const char* name;
    Json paths;
    std::string answer;
  } cases[] = {
      {"no paths", Json::array(), "[]"},
      {"a relative path", {image_.string(), "files/a.png"}, "error: file not found"},
      {"a folder", {(root_ / "files").string()}, "error: file not found"},
      {"a missing file", {(root_ / "files" / "b.png").string()}, "error: file not found"},
      {"a NUL inside", {image_.string() + std::string(1, '\0')}, "error: file not found"},
      {"a text", image_.string(),
       "error: invalid args `paths` for command `probe`: invalid type: string, expected a sequence"},
      {"a number in the list",
       {image_.string(), 1},
       "error: invalid args `paths` for command `probe`: invalid type: number, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(call(*backend_, "probe", {{"paths", c.paths}})), c.answer) << c.name;
    // Holds for each case only because none before it started the engine; a case that does would
    // leave `args` behind and fail those after it.
    EXPECT_FALSE(engine_ran()) << c.name;
    EXPECT_TRUE(host_.allowed().empty()) << c.name;
  }
  // A missing key has a text of its own, different from that of a value with the wrong type.
  EXPECT_EQ(shown(call(*backend_, "probe", Json::object())),
            "error: invalid args `paths` for command `probe`: command probe missing required key paths");
  // A link to an existing file counts as a file. This call comes last because it is the one that
  // runs the engine.
  ASSERT_TRUE(call(*backend_, "probe", {{"paths", {(root_ / "files" / "link.png").string()}}}).ok);
}

// A run without records fails even with status 0, and records followed by status 1 fail as well
// and grant nothing. An error event fails the call whatever the exit status: its text is passed on
// even when empty, and "engine error" stands in only when there is no text at all.
TEST_F(ProbeTest, TurnsAFailedEngineIntoOneText) {
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"killed", "kill -9 $$", "the engine failed (signal: 9 (SIGKILL))"},
      {"silent", "exit 0", "the engine failed (exit status: 0)"},
      {"records then status 1", std::string(kProbingEngine) + "exit 1", "the engine failed (exit status: 1)"},
      {"error event", "echo '{\"event\": \"error\", \"error\": \"invalid arguments: no path\"}'\nexit 1",
       "invalid arguments: no path"},
      {"error with an empty text", "echo '{\"event\": \"error\", \"error\": \"\"}'", ""},
      {"error without a text", "echo '{\"event\": \"error\"}'", "engine error"},
  };
  for (const auto& c : cases) {
    use_engine(c.body);
    EXPECT_EQ(shown(call(*backend_, "probe", {{"paths", {image_.string()}}})), "error: " + c.error) << c.name;
    EXPECT_TRUE(host_.allowed().empty()) << c.name;
  }
}

// When the host can't allow a file, the whole probe fails with the host's own text instead of
// answering with the records.
TEST_F(ProbeTest, PassesOnTheScopesFailure) {
  host_.scope_failure = "path not allowed";
  EXPECT_EQ(shown(call(*backend_, "probe", {{"paths", {image_.string()}}})), "error: path not allowed");
}

// The second call gives the same answer without a second run, so the list came from the cache.
// After clear() the next call has to ask the engine again, which brings the count to 2.
TEST_F(CommandTest, AppInfoCachesTheFirstMethodList) {
  use_engine("echo run >> \"$here/runs\"\necho '{\"methods\": [\"glaze\", \"harmony\"], \"event\": \"info\"}'");
  const std::string want = std::string(R"({"methods":["glaze","harmony"],"os":")") + build_os() + "\",\"version\":\"" +
                           LARKVANE_TEST_VERSION + "\"}";
  EXPECT_EQ(shown(call(*backend_, "app_info")), want);
  EXPECT_EQ(shown(call(*backend_, "app_info")), want);
  EXPECT_EQ(engine_runs(), 1);
  EXPECT_EQ(read_lines(root_ / "engine" / "args"), std::vector<std::string>{"--info"});
  backend_->methods().clear();
  EXPECT_EQ(shown(call(*backend_, "app_info")), want);
  EXPECT_EQ(engine_runs(), 2);
}

// An info record without `methods` is still a success, so null is stored. If null were taken for
// an empty cache, the second call would start the engine again and the count would be 2.
TEST_F(CommandTest, AppInfoCachesAMissingListAsNull) {
  use_engine("echo run >> \"$here/runs\"\necho '{\"event\": \"info\"}'");
  ASSERT_EQ(call(*backend_, "app_info").value["methods"], nullptr);
  ASSERT_EQ(call(*backend_, "app_info").value["methods"], nullptr);
  EXPECT_EQ(engine_runs(), 1);
}

// The first event decides: an info record that comes after an error or another event does not
// rescue the call, and one followed by status 1 is not accepted either. Each case calls twice, and
// two runs prove that the first failure left nothing in the cache.
TEST_F(CommandTest, AppInfoCachesNothingWhenItFails) {
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"info then status 1", "echo '{\"event\": \"info\", \"methods\": []}'\nexit 1", "engine error"},
      {"nothing written", "exit 3", "the engine did not start (exit status: 3)"},
      {"error first", "echo '{\"event\": \"error\", \"error\": \"\"}'\necho '{\"event\": \"info\"}'", ""},
      {"other event first", "echo '{\"event\": \"progress\"}'\necho '{\"event\": \"info\"}'", "engine error"},
  };
  for (const auto& c : cases) {
    use_engine("echo run >> \"$here/runs\"\n" + c.body);
    // Starts each case's count at zero, since the scripts append to the same file.
    fs::remove(root_ / "engine" / "runs");
    EXPECT_EQ(shown(call(*backend_, "app_info")), "error: " + c.error) << c.name;
    EXPECT_EQ(shown(call(*backend_, "app_info")), "error: " + c.error) << c.name;
    EXPECT_EQ(engine_runs(), 2) << c.name << ": a failure was cached";
  }
  // With the program gone the start itself fails, and the answer carries the system's text for
  // error 2.
  fs::remove(root_ / "engine" / "larkvane-engine");
  EXPECT_EQ(shown(call(*backend_, "app_info")),
            "error: could not start the engine: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace larkvane::desktop
