/*
 * Runs small shell scripts as real children of run_json_lines and compares what it delivers with
 * what each script did. Most tests go through run_script, which collects the result, the objects
 * and the process group in a ChildRun. The process tests have the script print or store its pid,
 * so that the test can look at that process from outside. Long sleeps stand for children that
 * would not end in time by themselves.
 */
#include "core/process.hpp"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

// `group` keeps a share of the process group after the run, so its last release comes only when
// the ChildRun goes.
struct ChildRun {
  RunResult result;
  std::vector<std::string> lines;
  GroupRef group;
};

// `extra` runs inside the callback while the child may still be alive. `group` is already set by
// then, because on_spawn comes before the first line, but `result` is filled only after the run
// has ended.
ChildRun run_script(const TempFolder& folder, const std::string& body,
                    const std::function<void(const Json&, ChildRun&)>& extra = nullptr) {
  write_script(folder / "child", body);
  Command command{folder / "child", {}, folder.path(), inherited_environment()};
  ChildRun run;
  run.result = run_json_lines(
      "engine", command, [&](const GroupRef& group) { run.group = group; },
      [&](const Json& object) {
        run.lines.push_back(compact(object));
        if (extra) extra(object, run);
      });
  return run;
}

// Refused are an array, an empty line, plain text, two objects on one line, a bare string and an
// object with an invalid UTF-8 byte. A carriage return and surrounding blanks do no harm. The last
// object has no newline and so arrives through the check of `pending` after the output has ended.
// Its keys come back sorted and its escape as the two bytes of the character.
TEST(RunJsonLines, DeliversEveryLineThatIsOneObject) {
  TempFolder folder;
  const std::string big(20000, 'x');
  const ChildRun run = run_script(folder,
                                  "echo '[1, 2]'\n"
                                  "echo ''\n"
                                  "echo 'plain text'\n"
                                  "echo '{\"a\": 1} {\"b\": 2}'\n"
                                  "echo '\"just a text\"'\n"
                                  "printf '{\"s\": \"\\377\"}\\n'\n"
                                  "printf '{\"event\": \"x\", \"n\": 1}\\r\\n'\n"
                                  "echo '{\"big\": \"" +
                                      big +
                                      "\"}'\n"
                                      "printf '  {\"b\": 2.5, \"a\": \"caf\\\\u00e9\"}  '\n");
  ASSERT_TRUE(run.result.status) << run.result.error;
  EXPECT_EQ(run.result.status->text(), "exit status: 0");
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], R"({"event":"x","n":1})");
  EXPECT_EQ(run.lines[1], "{\"big\":\"" + big + "\"}");
  EXPECT_EQ(run.lines[2], "{\"a\":\"caf\xC3\xA9\",\"b\":2.5}");
}

// In the script `$$` is the shell's own pid, so the child ends by its own signal. A failing exit
// or a signal is still a status; `error` is kept for runs that the runner itself could not carry
// out.
TEST(RunJsonLines, ReportsHowTheChildEnded) {
  const struct {
    const char* body;
    const char* status;
  } cases[] = {
      {"exit 3", "exit status: 3"},
      {"exit 0", "exit status: 0"},
      {"kill -9 $$", "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const ChildRun run = run_script(folder, c.body);
    ASSERT_TRUE(run.result.status) << c.body << ": " << run.result.error;
    EXPECT_EQ(run.result.status->text(), c.status) << c.body;
    EXPECT_TRUE(run.lines.empty()) << c.body;
    EXPECT_NE(run.group, nullptr) << c.body;
  }
}

// A failed start returns before on_spawn, so the caller never gets a group. The second program
// exists but lacks the execute permission, which gives error 13 instead of 2.
TEST(RunJsonLines, NamesTheChildWhenItCannotStart) {
  TempFolder folder;
  write_file(folder / "not-executable", "#!/bin/sh\n");
  const struct {
    fs::path program;
    const char* error;
  } cases[] = {
      {folder / "missing", "could not start the installer: No such file or directory (os error 2)"},
      {folder / "not-executable", "could not start the installer: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    bool spawned = false;
    const RunResult result = run_json_lines(
        "installer", Command{c.program, {}, std::nullopt, {}}, [&](const GroupRef&) { spawned = true; },
        [](const Json&) {});
    EXPECT_FALSE(result.status) << c.program;
    EXPECT_EQ(result.error, c.error) << c.program;
    EXPECT_FALSE(spawned) << c.program;
  }
}

// `read` returns 1 at the end of input, which the null device reaches at once. The group is looked
// up in the callback, and the closing sleep keeps the child alive for it; after the run the pid
// would be gone. A group leader's pid is also the group's id, so all three numbers must agree.
TEST(RunJsonLines, StartsTheChildInItsOwnGroupWithNullInput) {
  TempFolder folder;
  pid_t group_of_child = 0;
  const ChildRun run = run_script(folder,
                                  "read line; echo \"{\\\"read\\\": $?, \\\"pid\\\": $$}\"\n"
                                  "echo \"{\\\"cwd\\\": \\\"$(pwd)\\\"}\"\n"
                                  "sleep 0.2",
                                  [&](const Json& object, ChildRun&) {
                                    if (object.contains("pid")) group_of_child = ::getpgid(object["pid"].get<pid_t>());
                                  });
  ASSERT_EQ(run.lines.size(), 2u);
  const Json first = Json::parse(run.lines[0]);
  EXPECT_EQ(first["read"], 1) << "standard input is not at its end";
  EXPECT_EQ(group_of_child, first["pid"].get<pid_t>());
  EXPECT_EQ(run.group->pgid(), first["pid"].get<pid_t>());
  EXPECT_EQ(Json::parse(run.lines[1])["cwd"], folder.path().string());
}

TEST(RunJsonLines, KillsWhatTheChildLeavesInItsGroup) {
  // The leftover keeps standard output open, so only the kill ends the run.
  TempFolder folder;
  const auto start = std::chrono::steady_clock::now();
  // `run` holds the group until the end of the test, so the leftover's death must come from the
  // runner when the child exits and not from the last release.
  const ChildRun run = run_script(folder, "sleep 30 &\necho \"{\\\"left\\\": $!}\"\nexit 0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(run.lines.size(), 1u);
  const pid_t left = Json::parse(run.lines[0])["left"].get<pid_t>();
  // A killed process takes a moment to vanish, so this polls instead of checking once.
  EXPECT_TRUE(eventually([&] { return !process_alive(left); }, 2000));
  ASSERT_TRUE(run.result.status);
  EXPECT_EQ(run.result.status->text(), "exit status: 0");
}

TEST(RunJsonLines, TheChildDiesWithTheProgram) {
  TempFolder folder;
  // `exec` keeps the pid, so the number written to child.pid is that of the sleep itself.
  write_script(folder / "child", "echo $$ > child.pid\nexec sleep 30");
  // The program that runs the child, killed the way nothing can clean up after.
  const pid_t program = ::fork();
  if (program == 0) {
    // This runs in the forked copy of the test program, which must leave through _exit and not go
    // on into the remaining tests.
    run_json_lines(
        "engine", Command{folder / "child", {}, folder.path(), inherited_environment()}, [](const GroupRef&) {},
        [](const Json&) {});
    ::_exit(0);
  }
  pid_t child = -1;
  // Waits until the child has written its pid; killing the program earlier could leave no child to
  // look for.
  ASSERT_TRUE(eventually([&] { return (child = pid_in(folder / "child.pid")) > 0; }));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // SIGKILL runs no destructor, so the program never releases the group. The child can end early
  // only through its parent-death signal.
  EXPECT_TRUE(eventually([&] { return !process_alive(child); }, 2000));
}

// The kill comes from inside on_line while the runner is still reading. It must end the output,
// and the run must report the signal as an ordinary status.
TEST(RunJsonLines, AnotherHolderCanKillTheGroup) {
  TempFolder folder;
  const ChildRun run =
      run_script(folder, "echo '{\"started\": true}'\nsleep 30", [](const Json&, ChildRun& run) { run.group->kill(); });
  ASSERT_TRUE(run.result.status);
  EXPECT_EQ(run.result.status->text(), "signal: 9 (SIGKILL)");
}

// Two million bytes are far more than a pipe holds by default. If nobody read standard error, the
// child would block in that write and never reach its echo.
TEST(RunJsonLines, DrainsAFloodOnStandardError) {
  TempFolder folder;
  const ChildRun run = run_script(folder, "head -c 2000000 /dev/zero >&2\necho '{\"after\": 1}'");
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"after":1})");
}

}  // namespace
}  // namespace larkvane::desktop
