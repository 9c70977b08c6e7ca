/*
 * Runs the adapter runner against fake adapters whose behaviour is a few lines of shell, and
 * checks its two text helpers directly. A test builds a FakeResearch, calls run_adapter, then
 * compares the recorded progress calls, the exception text or the files the script left behind.
 * Stage bounds are lo 60 and span 24 throughout, so a fraction f must be reported as 60 + 24 * f.
 * Two tests point descriptor 2 elsewhere for the length of a run, because the copier writes to
 * that descriptor directly.
 */
#include "modules/stages/adapter.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "modules/errors.hpp"
#include "modules/stages/fake_adapters.hpp"

namespace larkvane::stages {
namespace {

using testing::FakeMethod;
using testing::FakeResearch;
using testing::Reports;

// Turns a run into its failure text, so that a test can compare whole messages. Catching
// std::exception takes in failures to start as well as EngineError, and a run that succeeds gives
// the marker "(no failure)".
std::string run_failure(const std::string& id) {
  Reports reports;
  try {
    run_adapter(id, "/in.png", "/out.png", 0.05, reports.callback(), 60, 24);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(ProgressFraction, ReadsNumbersAndSkipsTheRest) {
  // Out-of-range values are clamped, so 1.5 and "inf" give 1.0, while "nan" has no place in the
  // range and is skipped. The text "0x1p-1" would be 0.5 to strtod, but number_from_text refuses
  // any x.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"{\"progress\": 0.25}", 0.25},
      {"  {\"progress\": 0.25}  ", 0.25},
      {"{\"progress\": 1.5}", 1.0},
      {"{\"progress\": -0.2}", 0.0},
      {"{\"progress\": \"0.5\"}", 0.5},
      {"{\"progress\": \" 0.5 \"}", 0.5},
      {"{\"progress\": true}", 1.0},
      {"{\"progress\": false}", 0.0},
      {"{\"progress\": \"inf\"}", 1.0},
      {"{\"progress\": \"-inf\"}", 0.0},
      {"{\"progress\": \"nan\"}", std::nullopt},
      {"{\"progress\": null}", std::nullopt},
      {"{\"progress\": [0.5]}", std::nullopt},
      {"{\"progress\": {}}", std::nullopt},
      {"{\"progress\": \"half\"}", std::nullopt},
      {"{\"progress\": \"0x1p-1\"}", std::nullopt},
      {"[0.5]", std::nullopt},
      {"{\"done\": 1}", std::nullopt},
      {"working...", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(progress_fraction(line), expected) << line;
}

TEST(EpsilonText, ShortestRoundTrip) {
  EXPECT_EQ(epsilon_text(0.05), "0.05");
  EXPECT_EQ(epsilon_text(0.1), "0.1");
  EXPECT_EQ(epsilon_text(0.2), "0.2");
  EXPECT_EQ(epsilon_text(0.07), "0.07");
  // The shortest text for 1.0 is "1"; without a point, exponent or letter in it, epsilon_text adds
  // ".0".
  EXPECT_EQ(epsilon_text(1.0), "1.0");
}

TEST(RunAdapter, CommandLineAndWorkingFolder) {
  // The child starts in the method's src folder, so "../cwd.txt" lands in the method's own folder,
  // where the test reads it back.
  FakeResearch research({{"mist", "image", "Mist", "pwd > ../cwd.txt\n"}});
  Reports reports;
  run_adapter("mist", "/t/in.png", "/t/out.png", 0.05, reports.callback(), 60, 24);
  const auto python = (research.methods_folder("mist") / "bin" / "python").string();
  const auto script = (research.research() / "mist" / "adapter.py").string();
  EXPECT_EQ(research.argv("mist"), (std::vector<std::string>{python, "-I", script, "--input", "/t/in.png", "--output",
                                                             "/t/out.png", "--epsilon", "0.05"}));
  std::ifstream cwd(research.methods_folder("mist") / "cwd.txt");
  std::string folder;
  std::getline(cwd, folder);
  // Both sides are made canonical because pwd may print a path that differs from the test's by a
  // symbolic link.
  EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(research.src("mist")));
  // Nothing on standard output: the only report is the stage's start.
  EXPECT_EQ(reports.calls, (std::vector<std::pair<double, std::string>>{{60, "Mist \u00b7 0%"}}));
}

TEST(RunAdapter, ReportsEachAcceptedLine) {
  // The script mixes the three line ends "\n", "\r" and "\r\n", and leaves the last line without
  // one; that line must still be reported when the stream ends.
  FakeResearch research({{"mist", "image", "Mist",
                          "printf '{\"progress\": 1.5}\\n{\"progress\": -0.2}\\nhello\\n{\"progress\": null}\\n"
                          "{\"progress\": \"0.5\"}\\r{\"progress\": 0.125}\\r\\n{\"progress\": 0.375}'\n"}});
  Reports reports;
  run_adapter("mist", "/in.png", "/out.png", 0.05, reports.callback(), 60, 24);
  // The fraction 0.125 gives 60 + 24 * 0.125 = 63, and its 12.5 percent rounds to the even 12;
  // 0.375 gives 69, and 37.5 rounds to the even 38. Progress may go backwards: values are passed
  // on in the order they arrive.
  const std::vector<std::pair<double, std::string>> expected = {
      {60, "Mist \u00b7 0%"},  {84, "Mist \u00b7 100%"}, {60, "Mist \u00b7 0%"},
      {72, "Mist \u00b7 50%"}, {63, "Mist \u00b7 12%"},  {69, "Mist \u00b7 38%"},
  };
  EXPECT_EQ(reports.calls, expected);
}

TEST(RunAdapter, FailureTexts) {
  const std::string long_line(500, 'x');
  // The "oom" script ends with blank lines, which must not replace the last line holding text. The
  // "unicode" script prints a two-byte character 301 times, so a limit counted in bytes would cut
  // far too early.
  FakeResearch research({
      {"oom", "image", "Mist", "printf 'loading\\nout of memory\\n\\n  \\n' >&2\nexit 1\n"},
      {"killed", "image", "PhotoGuard", "kill -9 $$\n"},
      {"quiet", "image", "Quiet", "exit 3\n"},
      {"chatty", "image", "Chatty", "printf '%s\\n' " + long_line + " >&2\nexit 2\n"},
      {"unicode", "image", "Uni", "printf '\\303\\251%.0s' $(seq 301) >&2\nexit 1\n"},
      {"fine", "image", "Fine", "echo 'warning only' >&2\n"},
  });
  EXPECT_EQ(run_failure("oom"), "Mist failed: out of memory");
  // A child ended by a signal has no exit code, so the signal number is shown negated: 9 becomes
  // -9.
  EXPECT_EQ(run_failure("killed"), "PhotoGuard failed: exit code -9");
  EXPECT_EQ(run_failure("quiet"), "Quiet failed: exit code 3");
  EXPECT_EQ(run_failure("chatty"), "Chatty failed: " + std::string(300, 'x'));
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  EXPECT_EQ(run_failure("unicode"), "Uni failed: " + accents);
  // Text on standard error does not make a failure by itself; the exit status decides.
  EXPECT_EQ(run_failure("fine"), "(no failure)");
}

TEST(RunAdapter, MissingInterpreterIsAStartFailure) {
  FakeResearch research({{"mist", "image", "Mist", "exit 0\n", false}});
  Reports reports;
  EXPECT_THROW(run_adapter("mist", "/in.png", "/out.png", 0.05, reports.callback(), 60, 24), std::system_error);
  // The child is started before the "0%" report, so a failed start leaves no progress behind.
  EXPECT_TRUE(reports.calls.empty());
}

TEST(RunAdapter, CopiesStandardErrorInOrder) {
  FakeResearch research({{"mist", "image", "Mist", "printf 'a\\n\\nb\\r\\nc' >&2\n"}});
  const auto captured = research.root() / "stderr.txt";
  // Text still buffered for the old standard error is flushed first, or it could end up in the
  // captured file.
  std::fflush(stderr);
  int saved = ::dup(2);
  int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  Reports reports;
  run_adapter("mist", "/in.png", "/out.png", 0.05, reports.callback(), 60, 24);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(captured, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The blank line survives, "\r\n" comes out as "\n", and the unended "c" gains no line end. The
  // file is complete here because run_adapter joins the copier before it returns.
  EXPECT_EQ(text, "a\n\nb\nc");
}

TEST(RunAdapter, UnwritableStandardErrorStillDrainsTheAdapter) {
  // 300 kB on standard error is more than a pipe holds: the copier must keep reading.
  FakeResearch research({{"mist", "image", "Mist", "head -c 300000 /dev/zero | tr '\\0' x >&2\necho >&2\necho done >&2\nexit 4\n"}});
  std::fflush(stderr);
  int saved = ::dup(2);
  // Writing to /dev/full fails with "no space left", which makes the copier give up writing while
  // it goes on reading.
  int full = ::open("/dev/full", O_WRONLY);
  ::dup2(full, 2);
  ::close(full);
  std::string text;
  // The failure is caught here so that standard error is restored before the result is checked.
  try {
    Reports reports;
    run_adapter("mist", "/in.png", "/out.png", 0.05, reports.callback(), 60, 24);
  } catch (const std::exception& e) {
    text = e.what();
  }
  ::dup2(saved, 2);
  ::close(saved);
  // "done" comes after the 300 kB, so it can be the reason only if reading went on after the first
  // failed write.
  EXPECT_EQ(text, "Mist failed: done");
}

TEST(RunAdapter, FailingProgressStopsTheAdapter) {
  // The pid is written before the progress line, so the file exists once the second report throws.
  // With exec, sleep takes over the shell's pid, and killing that pid ends the sleep itself.
  FakeResearch research({{"mist", "image", "Mist",
                          "echo $$ > ../pid.txt\necho '{\"progress\": 0.5}'\nexec sleep 30\n"}});
  int calls = 0;
  Progress failing = [&](double, const std::string&) {
    // The first call is the "0%" report at the start; the second comes from the adapter's own
    // line, while the adapter is still running.
    if (++calls == 2) throw std::runtime_error("stdout closed");
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_adapter("mist", "/in.png", "/out.png", 0.05, failing, 60, 24), std::runtime_error);
  // Well under the 30 seconds of the sleep, so a runner that waited for the adapter to end would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::ifstream in(research.methods_folder("mist") / "pid.txt");
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // Reaped, so the id no longer names a process (not even a zombie).
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace larkvane::stages
