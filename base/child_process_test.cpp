/*
 * Runs ChildProcess and its helpers against real programs such as sh, sleep and cat, with scripts
 * and folders made in a TempFolder. Whether a process still runs, and with which signal settings
 * it began, is read from /proc, so the tests need Linux. PATH, signal actions and the signal mask
 * belong to the whole test process, so a test that changes them sets them back itself. Children
 * that sleep for 30 seconds stand against limits of 10, which tells a real kill from a sleep that
 * ran out.
 */
#include "base/child_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace larkvane {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/lv-base-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the path is taken from `pattern`
    // only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // With an error code remove_all reports a failed removal instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_script(const fs::path& path, const std::string& body, bool executable = true) {
  // The temporary stream closes the file at the end of this statement. A script still open for
  // writing could be refused by exec.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// The state letter stands two places after the ")" that closes the command name: in "12 (sleep) S"
// the ")" is at 9 and the state at 11. The last ")" is sought because the name may hold one
// itself. A zombie counts as dead, and so does a missing file, which reads as empty text.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Tries every 10 ms for about 5 seconds, then once more after the last sleep.
template <typename Predicate>
bool eventually(Predicate&& predicate) {
  for (int waited = 0; waited < 5000; waited += 10) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

// Returns 0 when the program started; that child is killed and reaped as it leaves the try block.
int start_error(const std::vector<std::string>& argv, const ChildOptions& options) {
  try {
    ChildProcess child(argv, options);
  } catch (const std::system_error& failure) {
    return failure.code().value();
  }
  return 0;
}

TEST(ChildProcess, AFailedStartCarriesTheSystemsError) {
  TempFolder folder;
  write_script(folder / "plain-file", "", false);
  write_script(folder / "tool", "exit 0");
  ChildOptions by_path;
  by_path.search_path = false;
  ChildOptions elsewhere = by_path;
  elsewhere.cwd = folder / "no-such-folder";
  // The empty argv and the empty program path fail before any fork; the other errors come back
  // from the child. In the `elsewhere` case the tool exists, and ENOENT comes from the change of
  // folder.
  const struct {
    std::vector<std::string> argv;
    ChildOptions options;
    int error;
  } cases[] = {
      {{(folder / "missing").string()}, by_path, ENOENT},
      {{(folder / "plain-file").string()}, by_path, EACCES},
      {{""}, by_path, ENOENT},
      {{"lv-no-such-program"}, {}, ENOENT},
      {{(folder / "tool").string()}, elsewhere, ENOENT},
      {{}, {}, EINVAL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_error(c.argv, c.options), c.error) << (c.argv.empty() ? "(no argv)" : c.argv[0]);

  // Found on PATH only as a file that may not be run.
  const char* path = std::getenv("PATH");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string kept = path ? path : "";
  ::setenv("PATH", folder.path().c_str(), 1);
  // The lookup uses the parent's PATH, now this one folder, so the refused file is the only
  // candidate.
  EXPECT_EQ(start_error({"plain-file"}, {}), EACCES);
  EXPECT_TRUE(on_search_path("tool"));
  EXPECT_FALSE(on_search_path("plain-file"));
  ::setenv("PATH", kept.c_str(), 1);
}

TEST(ChildProcess, StreamsFolderAndEnvironmentAsAsked) {
  TempFolder folder;
  ChildOptions options;
  options.err = Stdio::Pipe;
  options.cwd = folder.path();
  options.env = Environment{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}};
  // Standard input is /dev/null by default, so `read` meets the end of file and returns 1. HOME is
  // unset because `env` replaces the whole environment instead of adding to it.
  const Captured run = run_captured(
      {"sh", "-c", "read line; echo \"read $?\"; pwd; echo \"$ONLY ${HOME-unset}\"; echo to-err >&2; exit 3"},
      options);
  EXPECT_EQ(run.out, "read 1\n" + folder.path().string() + "\nthis unset\n");
  EXPECT_EQ(run.err, "to-err\n");
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 3);
  EXPECT_EQ(run.status.text(), "exit status: 3");

  ::setenv("LV_BASE_TEST", "inherited", 1);
  // No `env` here, so the child gets the variable just set in the parent; the line sent to the
  // null device must not turn up anywhere.
  ChildOptions quiet;
  quiet.err = Stdio::Null;
  EXPECT_EQ(run_captured({"sh", "-c", "echo \"$LV_BASE_TEST\"; echo lost >&2"}, quiet).out, "inherited\n");
  ::unsetenv("LV_BASE_TEST");

  const Captured killed = run_captured({"sh", "-c", "kill -9 $$"}, {});
  EXPECT_FALSE(killed.status.exited);
  EXPECT_EQ(killed.status.signal, SIGKILL);
  EXPECT_EQ(killed.status.text(), "signal: 9 (SIGKILL)");
}

// A program given by a relative path is the parent's, also when the child
// starts in another folder.
TEST(ChildProcess, ARelativeProgramIsTakenFromTheParentsFolder) {
  TempFolder folder;
  fs::create_directory(folder / "work");
  write_script(folder / "tool", "pwd");
  ChildOptions options;
  options.search_path = false;
  options.cwd = folder / "work";
  // The relative path is right only from the test's own folder; resolved after the change to
  // "work" it would miss the tool. The printed folder shows that the change still took place.
  const Captured run = run_captured({fs::relative(folder / "tool").string()}, options);
  EXPECT_TRUE(run.status.success()) << run.status.text();
  EXPECT_EQ(run.out, (folder / "work").string() + "\n");
}

// Parses lines such as "SigIgn:" followed by a tab and a hexadecimal mask; stoull skips the tab. A
// missing field gives all ones, so a check for a clear bit fails instead of passing by accident.
std::uint64_t signal_mask(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return ~0ull;
}

// Signal 1 is the lowest bit, so SIGPIPE, 13, is 0x1000.
std::uint64_t bit(int signal) { return 1ull << (signal - 1); }

extern "C" void ignore_signal(int) {}

// What the child starts with: the parent's handler and its SIGPIPE ignore
// undone, an ignore it was started with (SIGHUP here) kept, nothing blocked.
TEST(ChildProcess, SignalsStartAsFromAShell) {
  struct sigaction handler {}, old_usr1 {}, old_pipe {}, old_hup {};
  handler.sa_handler = ignore_signal;
  ::sigaction(SIGUSR1, &handler, &old_usr1);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  // Blocked in the parent only so that the empty SigBlk of the child proves something.
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  const Captured run = run_captured({"cat", "/proc/self/status"}, {});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);

  // Checked after the restoring, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(run.status.success());
  const std::uint64_t ignored = signal_mask(run.out, "SigIgn");
  EXPECT_EQ(ignored & bit(SIGPIPE), 0u);
  EXPECT_NE(ignored & bit(SIGHUP), 0u);
  EXPECT_EQ(signal_mask(run.out, "SigCgt") & bit(SIGUSR1), 0u);
  EXPECT_EQ(signal_mask(run.out, "SigBlk"), 0u);
}

// A child without a group of its own is in the parent's group and dies alone
// with its ChildProcess; a leader takes its whole group with it, and any
// holder of the group may kill it.
TEST(ChildProcess, GroupsAndTheirKilling) {
  {
    ChildProcess plain({"sleep", "30"}, {});
    EXPECT_EQ(::getpgid(plain.pid()), ::getpgrp());
    EXPECT_EQ(plain.group(), nullptr);
    const pid_t pid = plain.pid();
    plain.kill();
    // No polling is needed, as kill() has already reaped the child.
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(plain.wait().signal, SIGKILL);
  }

  ChildOptions leader;
  leader.own_group = true;
  pid_t left = -1;
  {
    // The shell prints the pid of its background sleep and then becomes a sleep itself, so the
    // leader keeps its pid and the group has a second member.
    ChildProcess child({"sh", "-c", "sleep 30 & echo $!; exec sleep 30"}, leader);
    ASSERT_NE(child.group(), nullptr);
    EXPECT_EQ(child.group()->pgid(), child.pid());
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    std::string line;
    // Read byte by byte up to the newline: both sleeps hold the pipe open, so an end of file would
    // be 30 seconds away.
    while (line.find('\n') == std::string::npos) {
      char c;
      ASSERT_EQ(::read(child.stdout_fd(), &c, 1), 1);
      line += c;
    }
    left = std::stoi(line);
    EXPECT_TRUE(alive(left));
  }
  // The background sleep is no child of this process and nobody here waits for it, so its end may
  // show a little later.
  EXPECT_TRUE(eventually([&] { return !alive(left); }));

  ChildProcess held({"sleep", "30"}, leader);
  const GroupRef group = held.group();
  // The thread's own reference keeps the group object alive while it signals.
  std::thread([group] { group->kill(); }).join();
  EXPECT_EQ(held.wait().signal, SIGKILL);
}

// The leader's end kills what it left in its group, which would otherwise
// hold the pipe open.
TEST(ChildProcess, ReadingEndsWhenTheLeaderEnds) {
  ChildOptions leader;
  leader.own_group = true;
  ChildProcess child({"sh", "-c", "sleep 30 & echo started"}, leader);
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  // The background sleep inherited the write end, so without the group's kill the reading would
  // last as long as the sleep.
  read_output(child, [&](std::string_view chunk) { out.append(chunk); }, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out, "started\n");
  // The shell had already ended by itself when its group was killed, so its status remains a
  // success.
  EXPECT_TRUE(child.wait().success());
}

TEST(ChildProcess, AnInterruptCutsTheWaitShort) {
  int wake[2];
  ASSERT_EQ(::pipe(wake), 0);
  struct Cut {};
  pid_t pid = -1;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    [[maybe_unused]] const ssize_t n = ::write(wake[1], "x", 1);
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    ChildProcess child({"sleep", "30"}, {});
    pid = child.pid();
    // The check polls with no timeout and leaves the byte unread, so it throws only once the
    // wake-up has been written.
    read_output(child, nullptr, nullptr, {wake[0], [&] {
                                            pollfd fd{wake[0], POLLIN, 0};
                                            if (::poll(&fd, 1, 0) == 1) throw Cut{};
                                          }});
    ADD_FAILURE() << "the wait ended without the interrupt";
  } catch (const Cut&) {
  }
  later.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The exception left the block that held the ChildProcess, whose destructor killed and reaped
  // the sleep.
  EXPECT_FALSE(alive(pid));
  ::close(wake[0]);
  ::close(wake[1]);
}

}  // namespace
}  // namespace larkvane
