/*
 * Runs run_smoke end to end, mostly against sh scripts that stand in for the engine, and checks
 * the returned status and the exact bytes of the result file. Where there is a script, fake_engine
 * puts it in the test's own TempFolder, run_smoke starts it, and what it recorded beside itself
 * can be read back afterwards. The last test also repoints the process-wide TMPDIR and has to put
 * it back.
 */
#include "core/smoke.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

TEST(Smoke, WritesTheVerdictOfEveryOutcome) {
  const std::string checks = R"("checks": {"png": "ok", "mkv": "skipped: ffmpeg not found"})";
  const struct {
    const char* name;
    std::string body;
    // What run_smoke must return, not the script's own exit status: in "ok missing" the script
    // exits 0, yet the run counts as failed because passing needs an explicit true.
    int status;
    std::string file;
  } cases[] = {
      {"healthy", "echo '{\"event\": \"selftest\", \"ok\": true, " + checks + "}'", 0,
       R"({"checks":{"mkv":"skipped: ffmpeg not found","png":"ok"},"event":"selftest","ok":true})"},
      {"failed check", "echo '{\"event\": \"selftest\", \"ok\": false, \"checks\": {\"png\": \"error: x\"}}'\nexit 1",
       1, R"({"checks":{"png":"error: x"},"event":"selftest","ok":false})"},
      {"ok but status 1", "echo '{\"event\": \"selftest\", \"ok\": true, \"checks\": {}}'\nexit 1", 1,
       R"({"checks":{},"event":"selftest","ok":false})"},
      {"ok missing", "echo '{\"event\": \"selftest\", \"checks\": {}}'", 1,
       R"({"checks":{},"event":"selftest","ok":false})"},
      {"second self-test wins",
       "echo '{\"event\": \"selftest\", \"ok\": false, \"checks\": {}}'\n"
       "echo '{\"event\": \"selftest\", \"ok\": true, \"checks\": {\"wav\": \"ok\"}}'",
       0, R"({"checks":{"wav":"ok"},"event":"selftest","ok":true})"},
      {"error after the self-test",
       "echo '{\"event\": \"selftest\", \"ok\": true, \"checks\": {}}'\n"
       "echo '{\"event\": \"error\", \"error\": \"missing component: video_shield\"}'\nexit 1",
       1, R"({"error":"missing component: video_shield","ok":false,"status":"exit status: 1"})"},
      {"error without text", "echo '{\"event\": \"error\", \"error\": [1]}'\nexit 1", 1,
       R"({"error":"engine error","ok":false,"status":"exit status: 1"})"},
      {"other objects only", "echo '{\"event\": \"info\"}'\necho 'text'", 1,
       R"({"error":"no result from the engine","ok":false,"status":"exit status: 0"})"},
      {"killed", "kill -9 $$", 1,
       R"x({"error":"no result from the engine","ok":false,"status":"signal: 9 (SIGKILL)"})x"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const Engine engine = fake_engine(folder.path(), c.body);
    EXPECT_EQ(run_smoke(folder / "result.json", engine), c.status) << c.name;
    EXPECT_EQ(read_file(folder / "result.json"), c.file + "\n") << c.name;
    EXPECT_EQ(read_lines(folder / "engine" / "args"), std::vector<std::string>{"--self-test"}) << c.name;
  }
}

// The folder holds no engine program, so the start itself fails; there is no exit status to
// report, and the object therefore has no "status" key.
TEST(Smoke, NamesAMissingEngine) {
  TempFolder folder;
  EXPECT_EQ(run_smoke(folder / "result.json", Engine::locate(folder.path())), 1);
  EXPECT_EQ(read_file(folder / "result.json"),
            "{\"error\":\"could not start the engine: No such file or directory (os error 2)\",\"ok\":false}\n");
}

TEST(Smoke, FailsWhenTheResultCannotBeWritten) {
  TempFolder folder;
  const Engine engine = fake_engine(folder.path(), "echo '{\"event\": \"selftest\", \"ok\": true, \"checks\": {}}'");
  // The self-test itself passes here, but opening the output file does not create its absent
  // parent folder, so the failed write alone turns the result into 1.
  EXPECT_EQ(run_smoke(folder / "missing" / "result.json", engine), 1);
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(Smoke, RunsInAFreshPrivateFolderThatIsGoneAfterwards) {
  TempFolder folder;
  // The script has to take the mode while it runs, because the folder is already removed when
  // run_smoke returns.
  const Engine engine = fake_engine(folder.path(),
                                    "stat -c %a \"$TMPDIR\" > \"$here/mode\"\n"
                                    "echo '{\"event\": \"selftest\", \"ok\": true, \"checks\": {}}'");
  ASSERT_EQ(run_smoke(folder / "result.json", engine), 0);
  std::string tmp;
  for (const auto& line : read_lines(folder / "engine" / "env"))
    if (line.rfind("TMPDIR=", 0) == 0) tmp = line.substr(7);
  const fs::path used(tmp);
  EXPECT_EQ(used.filename().string().rfind("larkvane-smoke-", 0), 0u) << tmp;
  // A name built from the process id could be guessed and made beforehand by another user.
  EXPECT_NE(used.filename().string(), "larkvane-smoke-" + std::to_string(::getpid()));
  EXPECT_EQ(read_lines(folder / "engine" / "mode"), std::vector<std::string>{"700"});
  EXPECT_FALSE(fs::exists(used)) << tmp;
}

// A run killed with the program leaves its folder unlocked; the next start
// removes it, and leaves alone the folder of a run still going.
TEST(Smoke, RemovesOnlyTheFoldersOfRunsThatDied) {
  TempFolder folder;
  const fs::path tmp = folder / "tmp";
  write_file(tmp / "larkvane-smoke-dead01" / "left", "x");
  write_file(tmp / "larkvane-smoke-live01" / "busy", "x");
  write_file(tmp / "larkvane-other" / "keep", "x");
  // flock locks belong to the open file description, so this one conflicts with the one FolderLock
  // opens even though both are in the same process.
  const int held = ::open((tmp / "larkvane-smoke-live01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Copied into a string because setenv may invalidate the pointer getenv returned; an empty value
  // is later restored as unset.
  const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const Engine engine = fake_engine(folder.path(), "echo '{\"event\": \"selftest\", \"ok\": true, \"checks\": {}}'");
  const int status = run_smoke(folder / "result.json", engine);
  saved.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", saved.c_str(), 1);
  ::close(held);
  EXPECT_EQ(status, 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // The dead folder went in the clean-up and the run's own folder at its end; "larkvane-other"
  // lacks the smoke prefix and the live one is locked.
  EXPECT_EQ(left, (std::vector<std::string>{"larkvane-other", "larkvane-smoke-live01"}));
}

}  // namespace
}  // namespace larkvane::desktop
