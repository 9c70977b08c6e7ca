/*
 * Drives a Backend through dispatch as the shell would, with a small shell script standing in for
 * the engine, and compares each answer as one line of text. The fixture's engine answers at once;
 * tests about waiting and killing build a second Backend whose engine sleeps. The last two tests
 * check blocking and compact directly, without a Backend.
 */
#include "core/commands.hpp"

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

class DispatchTest : public ::testing::Test {
 protected:
  // Declaration order matters: the backend is destroyed first, then the host it refers to, and the
  // folder both use goes last.
  TempFolder root_;
  FakeHost host_{root_ / "cache"};
  Backend backend_{host_, fake_engine(root_.path(), "echo '{\"event\": \"info\", \"methods\": [\"glaze\"]}'"),
                   root_ / "addon"};
};

TEST_F(DispatchTest, DeclinesEveryOtherName) {
  // Some names fail on length alone, such as "prob" with 4 characters and "addon_catalogs" with
  // 14. Others, like "app_info2" and "probe " with its trailing blank, pass that check and must
  // fall through every comparison.
  for (const std::string& name :
       std::vector<std::string>{"Probe", "probe ", " probe", "PROTECT", "prob", "app_info2", "", "cancel\n",
                                std::string(100, 'a'), "addon_catalogs", "gpu-info"}) {
    bool replied = false;
    EXPECT_FALSE(backend_.dispatch(name, Json::object(), [&](Answer) { replied = true; })) << name;
    EXPECT_FALSE(replied) << name;
  }
}

TEST_F(DispatchTest, RejectsBadArgumentsOfEveryCommand) {
  const std::string huge(200000, 'a');
  // In these initializers {"mist"} is a one-element array, which is why that addon_remove case
  // reports a sequence. The explicit length 5 keeps the zero byte inside "mi\0st"; without it the
  // string would end at "mi". The last case shows that unknown keys are ignored.
  const struct {
    const char* command;
    Json args;
    std::string answer;
  } cases[] = {
      {"cancel", Json::object(),
       "error: invalid args `job` for command `cancel`: command cancel missing required key job"},
      {"cancel", {{"job", huge}}, "error: invalid job id"},
      {"probe", {{"paths", {"/" + huge}}}, "error: file not found"},
      {"probe", {{"paths", {"../etc/passwd"}}}, "error: file not found"},
      {"addon_install",
       {{"onEvent", "c"}},
       "error: invalid args `method` for command `addon_install`: command addon_install missing required key method"},
      {"addon_install",
       {{"method", "mist"}},
       "error: invalid args `onEvent` for command `addon_install`: command addon_install missing required key onEvent"},
      {"addon_install",
       {{"method", 5}, {"onEvent", "c"}},
       "error: invalid args `method` for command `addon_install`: invalid type: number, expected a string"},
      {"addon_install",
       {{"method", "mist"}, {"onEvent", "c"}},
       "error: GPU methods need Windows with an NVIDIA graphics card."},
      {"addon_install", {{"method", huge}, {"onEvent", "c"}}, "error: unknown method"},
      {"addon_remove", {{"method", std::string("mi\0st", 5)}}, "error: unknown method"},
      {"addon_remove",
       {{"method", {"mist"}}},
       "error: invalid args `method` for command `addon_remove`: invalid type: sequence, expected a string"},
      {"addon_remove", {{"method", "mist"}}, "error: GPU methods need Windows with an NVIDIA graphics card."},
      {"app_info",
       {{"unused", 1}},
       R"({"methods":["glaze"],"os":")" + std::string(build_os()) + "\",\"version\":\"" + LARKVANE_TEST_VERSION +
           "\"}"},
  };
  // The arguments are cut to 80 characters so that a failing case does not print the
  // 200000-character string.
  for (const auto& c : cases)
    EXPECT_EQ(shown(call(backend_, c.command, c.args)), c.answer) << c.command << " " << c.args.dump().substr(0, 80);
}

TEST_F(DispatchTest, AnswersTheQuickCommandsBeforeReturning) {
  write_file(root_ / "addon" / "bundles.lock.json", R"({"methods": [], "baseUrl": ""})");
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"cancel", {{"job", "0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10"}}}, {"addon_catalog", Json::object()}}) {
    // The callback writes to a local, which works because these commands reply before dispatch
    // returns. An answer from another thread would leave it empty at the assertion below.
    std::optional<Answer> answer;
    EXPECT_TRUE(backend_.dispatch(name, args, [&](Answer a) { answer = std::move(a); }));
    ASSERT_TRUE(answer) << name << " did not answer at once";
    // No job with this id was started, so cancelling an unknown job has to count as success.
    EXPECT_TRUE(answer->ok) << name << ": " << answer->error;
  }
}

TEST_F(DispatchTest, AnswersGpuInfoWithoutSupportOnThisBuild) {
  EXPECT_EQ(shown(call(backend_, "gpu_info")), R"({"gpus":[],"supported":false})");
}

TEST_F(DispatchTest, ALongJobDoesNotHoldUpOtherCalls) {
  // One progress line, then a 30-second sleep: the line proves that the engine is running, and the
  // sleep keeps the job unfinished until kill_all.
  Backend hanging(host_, fake_engine(root_.path(), "echo '{\"event\": \"progress\"}'\nsleep 30"), root_ / "addon");
  write_file(root_ / "in.png", "x");
  PendingCall job(
      hanging, "protect",
      {{"job", "0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10"},
       {"input", (root_ / "in.png").string()},
       {"outDir", (root_ / "out").string()},
       {"onEvent", "events"},
       {"options",
        {{"type", "image"}, {"methods", {"glaze"}}, {"intensity", 0.05}, {"target", ""}, {"format", "original"}}}});
  // Waiting for the first event makes sure the later kill meets a running engine and not a job
  // still being checked.
  ASSERT_TRUE(eventually([&] { return !host_.messages("events").empty(); }));
  // Filling the cache lets app_info answer without the engine, which would sleep here too. The
  // empty list also shows in the answer, whose first 14 characters are {"methods":[], exactly.
  hanging.methods().store(Json::array());
  EXPECT_EQ(shown(call(hanging, "app_info")).substr(0, 14), R"({"methods":[],)");
  hanging.kill_all();
  EXPECT_EQ(shown(job.get()), "error: cancelled");
}

TEST_F(DispatchTest, KillAllAlsoStopsProbes) {
  Backend hanging(host_, fake_engine(root_.path(), "sleep 30"), root_ / "addon");
  write_file(root_ / "in.png", "x");
  PendingCall probe(hanging, "probe", {{"paths", {(root_ / "in.png").string()}}});
  // The pid file appears once the script runs; killing earlier could miss the process this test is
  // about.
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "engine" / "pid"); }));
  const pid_t engine = pid_in(root_ / "engine" / "pid");
  hanging.kill_all();
  // A probe has no job to cancel, so its answer describes how the engine ended and does not say
  // "cancelled".
  EXPECT_EQ(shown(probe.get()), "error: the engine failed (signal: 9 (SIGKILL))");
  EXPECT_FALSE(process_alive(engine));
}

// Three ways out of blocking: a Failure keeps its text, a std::exception gets a prefix, and a
// thrown int, which has no text to show, leaves the bare sentence.
TEST(Blocking, TurnsAFailedTaskIntoItsDescription) {
  EXPECT_EQ(blocking([] { return 4; }), 4);
  const struct {
    const char* name;
    std::function<int()> work;
    const char* text;
  } cases[] = {
      {"own failure", []() -> int { throw Failure("cancelled"); }, "cancelled"},
      {"exception", []() -> int { throw std::runtime_error("boom"); }, "the task failed: boom"},
      {"anything else", []() -> int { throw 5; }, "the task failed"},
  };
  for (const auto& c : cases) {
    try {
      blocking(c.work);
      // Reached only when blocking returns normally, which no case here may do.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), c.text) << c.name;
    }
  }
}

TEST(Compact, WritesSortedKeysWithoutBlanks) {
  // The line break inside the raw string is plain JSON white space. The big number does not fit in
  // 32 bits and must still come out as an integer; the escaped é becomes its two UTF-8 bytes,
  // while quotes, backslash and newline stay escaped.
  const Json object = Json::parse(R"({"os": "linux", "version": "0.1.0", "methods": ["glaze"],
      "n": 0.05, "i": 3, "big": 12345678901234, "text": "caf\u00e9 \"q\" \\ \n"})");
  EXPECT_EQ(compact(object),
            "{\"big\":12345678901234,\"i\":3,\"methods\":[\"glaze\"],\"n\":0.05,\"os\":\"linux\","
            "\"text\":\"caf\xC3\xA9 \\\"q\\\" \\\\ \\n\",\"version\":\"0.1.0\"}");
}

}  // namespace
}  // namespace larkvane::desktop
