// The engine program's contract as its callers see it: exit status, event
// lines on standard output, diagnostics on standard error only.

#include "cli/entry.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include "cli/job_runner.hpp"
#include "modules/audio_shield/test_fixtures.hpp"
#include "base/child_process.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/pending_output.hpp"
#include "modules/temp_dir.hpp"
#include "modules/video_shield/video_test_support.hpp"

namespace larkvane::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Runs the engine program to its end and captures standard output and standard error apart, so
// that a test can demand silence on one of them. Without LARKVANE_ENGINE it throws, which fails
// the test with a clear reason.
Captured engine(const Args& args) {
  const char* program = std::getenv("LARKVANE_ENGINE");
  if (program == nullptr) throw std::runtime_error("LARKVANE_ENGINE is not set");
  Args argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.err = Stdio::Pipe;
  options.search_path = false;
  return run_captured(argv, options);
}

// Only the start of the usage event is fixed here; the options named after it are looked for one
// by one.
const std::string USAGE_START = "{\"event\": \"error\", \"error\": \"invalid arguments: usage: ";

// A complete, valid job line. The intensity lies within the accepted 0.01 to 0.20, and the input
// stays at index 1, which the file-size test uses as its label.
Args job(const fs::path& input, const fs::path& out, const std::string& type, const std::string& methods,
         const std::string& format = "lossless") {
  return {"--input",  input.string(), "--out", out.string(), "--job-id=0f8fad5b-d9cb-469f-a165-70867728950e",
          "--type=" + type, "--methods=" + methods, "--intensity=0.05", "--format=" + format};
}

// The names in a folder, sorted.
Args names_in(const fs::path& folder) {
  Args names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, and the callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Whether some process holds `text` in its command line.
bool process_with(const std::string& text) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // The arguments in cmdline are separated by NUL bytes, so `text` has to lie within one
    // argument. An entry without a readable cmdline, such as a process that has just ended, reads
    // as empty and does not match.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Asks again every 10 ms for about 3 seconds. The last call decides, so a predicate that turns
// true during the final sleep still counts.
bool soon(const std::function<bool()>& predicate) {
  for (int waited = 0; waited < 3000 && !predicate(); waited += 10) ::usleep(10000);
  return predicate();
}

// The engine started with `args`, sent `signal` once it has written an event
// holding `at`; its whole output and how it ended.
std::pair<ExitStatus, std::string> signal_at(const Args& args, const std::string& at, int signal) {
  Args argv = {std::getenv("LARKVANE_ENGINE")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.err = Stdio::Null;
  options.search_path = false;
  ChildProcess child(argv, options);
  std::string out;
  bool sent = false;
  char buffer[4096];
  for (;;) {
    // Reading goes on to the end of the output even after the signal is sent: an engine blocked on
    // a full pipe could not finish, and the wait below would not return.
    const ssize_t n = ::read(child.stdout_fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, std::size_t(n));
    // The search covers all the output so far, because an event may be split over two reads.
    // `sent` is set only when kill succeeds, so the signal goes out once.
    if (!sent && out.find(at) != std::string::npos) sent = ::kill(child.pid(), signal) == 0;
  }
  return {child.wait(), out};
}

// The table fixes how much of the list counts: --info and --self-test must stand alone, --probe
// and --input need only come first, and a shortened mode such as --pro is not accepted.
TEST(ChooseMode, PicksTheModeFromTheWholeList) {
  const struct {
    Args args;
    Mode mode;
  } cases[] = {
      {{"--info"}, Mode::Info},          {{"--info", "x"}, Mode::Usage},
      {{"--info", "--self-test"}, Mode::Usage}, {{"--self-test"}, Mode::SelfTest},
      {{"--self-test", "x"}, Mode::Usage}, {{"--probe"}, Mode::Probe},
      {{"--pro", "a"}, Mode::Usage},       {{"--input"}, Mode::Job},
      {{"--out", "d", "--input", "a"}, Mode::Usage}, {{}, Mode::Usage},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
}

TEST(Engine, UsageErrorsAreOneEventAndStatusOne) {
  for (const Args& args : {Args{}, Args{"--info", "x"}, Args{"--info", "--self-test"}, Args{"--self-test", "x"},
                           Args{"--pro", "a"}}) {
    const Captured run = engine(args);
    const std::string name = ::testing::PrintToString(args);
    EXPECT_EQ(run.status.code, 1) << name;
    // Searching backwards from position 0 can match only there, so this tests how the output
    // starts.
    EXPECT_EQ(run.out.rfind(USAGE_START, 0), 0u) << name << ": " << run.out;
    for (const char* mode : {"--info", "--probe PATH", "--input PATH --out DIR", "--self-test"})
      EXPECT_NE(run.out.find(mode), std::string::npos) << name << " lacks " << mode;
    // One newline means one event line, with nothing before or after it.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

TEST(Engine, InfoListsTheStandardMethods) {
  const Captured run = engine({"--info"});
  EXPECT_TRUE(run.status.success());
  // The whole line is compared, so the spacing and the order of the methods are part of the
  // contract.
  EXPECT_EQ(run.out, "{\"event\": \"info\", \"methods\": [\"glaze\", \"nightshade\", \"harmony\", \"vanish\"]}\n");
  EXPECT_EQ(run.err, "");
}

// A word that starts with a dash, such as -rf, counts as an option and not as a path, which leaves
// --probe without an argument. The same complaint therefore appears as for a bare --probe.
TEST(Engine, ProbeArgumentComplaints) {
  const struct {
    Args args;
    const char* text;
  } cases[] = {
      {{"--probe"}, "argument --probe: expected at least one argument"},
      {{"--probe", "a", "--bogus"}, "unrecognized arguments: --bogus"},
      {{"--probe", "-rf"}, "argument --probe: expected at least one argument"},
  };
  for (const auto& c : cases) {
    const Captured run = engine(c.args);
    EXPECT_EQ(run.status.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, std::string("{\"event\": \"error\", \"error\": \"invalid arguments: ") + c.text + "\"}\n")
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "");
  }
}

// The catalog is loaded before the mode is chosen, so even an empty argument list, otherwise a
// usage event, yields only a diagnostic here.
TEST(Engine, ABadLockFileStopsEveryModeWithoutAnEvent) {
  TempDir research("lv-research-");
  // The stream is a temporary, closed at the end of this statement, so the engine finds the file
  // complete.
  std::ofstream(research.path() / "methods.lock.json") << "[{\"id\": \"mist\"}]";
  setenv("LARKVANE_RESEARCH", research.path().c_str(), 1);
  for (const Args& args : {Args{"--info"}, Args{}, Args{"--probe", "a"}, Args{"--self-test"},
                           Args{"--input", "a", "--out", "b"}}) {
    const Captured run = engine(args);
    EXPECT_EQ(run.status.code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
    EXPECT_NE(run.err, "") << ::testing::PrintToString(args);
  }
  // The variable is inherited by every engine started from this process, so it must be gone before
  // the next test.
  unsetenv("LARKVANE_RESEARCH");
}

TEST(Engine, JobRefusalsAreOneErrorEvent) {
  TempDir root("lv-engine-job-");
  const fs::path out = root.path() / "out";
  fs::create_directory(out);
  // The length is given because the bytes include NULs: read as a C string, the text would end
  // after the first 8 of its 16 bytes. There is only a signature and the start of a header, no
  // image to decode.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::ofstream(root.path() / "in.png", std::ios::binary) << png;
  std::ofstream(out / "in.png", std::ios::binary) << png;
  std::ofstream(out / "protected.png") << "earlier result";
  const std::string outside = (root.path() / "in.png").string(), inside = (out / "in.png").string();
  const std::string job_id = "--job-id=0f8fad5b-d9cb-469f-a165-70867728950e";

  // The second case gives neither --type nor --methods and still expects the folder complaint, so
  // that check has to come before any about missing options. The last one offers the PNG as audio.
  const struct {
    Args args;
    const char* text;
  } cases[] = {
      {{"--input"}, "invalid arguments: argument --input: expected one argument"},
      {{"--input", inside, "--out", out.string(), job_id}, "the input file must not be in the output folder"},
      {{"--input", outside, "--out", out.string(), job_id, "--type=image", "--methods=glaze", "--intensity=0.5"},
       "invalid arguments: --intensity must be between 0.01 and 0.20"},
      {{"--input", outside, job_id, "--type=image", "--methods=glaze", "--int=0.1", "--out=" + out.string()},
       "invalid arguments: ambiguous option: --int=0.1 could match --intensity, --intensities"},
      {{"--input", outside, "--out", out.string(), job_id, "--type=audio", "--methods=harmony", "--intensity=0.1"},
       "the file is not audio"},
  };
  for (const auto& c : cases) {
    const Captured run = engine(c.args);
    EXPECT_EQ(run.status.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, std::string("{\"event\": \"error\", \"error\": \"") + c.text + "\"}\n")
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "") << ::testing::PrintToString(c.args);
  }
  // A refused job must not have cleared the folder: the earlier result is still there after all
  // the cases.
  EXPECT_TRUE(fs::exists(out / "protected.png"));
}

// Stopped by a signal, the engine undoes what it made and ends by that signal;
// killed, it leaves only a temporary file that the next job's clean-up takes,
// and its children die with it.
TEST(Engine, AStoppedJobLeavesNothingBehind) {
  TempDir root("lv-engine-stop-");
  const fs::path tmp = root.path() / "tmp", out = root.path() / "out", bin = root.path() / "bin";
  for (const auto& folder : {tmp, out, bin}) fs::create_directory(folder);
  const fs::path clip = root.path() / "clip.mkv", song = root.path() / "song.wav";
  // Long enough that each job is still at work when the signal comes.
  video_shield::video_test::make_clip(clip, {"-c:v", "mpeg4", "-c:a", "flac"},
                                      "testsrc=size=64x48:rate=25:duration=60");
  video_shield::video_test::make_media({"-f", "lavfi", "-i", "sine=duration=590", song.string()});
  // An encoder that takes no frames and never ends on its own.
  video_shield::video_test::write_script(bin, "ffmpeg",
                                         "for a in \"$@\"; do [ \"$a\" = pipe:0 ] && exec sleep 60; done\nexec " +
                                             video_shield::video_test::find_program("ffmpeg") + " \"$@\"\n");
  // The closing quotes are left out on purpose, since the messages go on after these words.
  const std::string frames = "\"message\": \"Cloaking frames", encoding = "\"message\": \"Encoding";
  const struct {
    const char* name;
    Args args;
    std::string at;
    int signal;
    bool stalled_encoder;
  } cases[] = {
      {"SIGTERM while the frames stream", job(clip, out, "video", "glaze,harmony"), frames, SIGTERM, false},
      {"SIGINT while the frames stream", job(clip, out, "video", "glaze"), frames, SIGINT, false},
      {"SIGTERM while the audio is written", job(song, out, "audio", "harmony"), encoding, SIGTERM, false},
      {"SIGKILL with an encoder that never ends", job(clip, out, "video", "glaze"), frames, SIGKILL, true},
  };
  for (const auto& c : cases) {
    // The engine inherits this process's environment, so its temporary files land in a folder that
    // can be checked afterwards.
    video_shield::video_test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    // With `bin` in front, the script is found before the real ffmpeg. The script itself holds the
    // path that find_program gave before PATH was changed, so it does not call itself.
    const std::string path = c.stalled_encoder ? bin.string() + ":" + std::getenv("PATH") : std::getenv("PATH");
    video_shield::video_test::ScopedEnv search("PATH", path);
    const auto [status, events] = signal_at(c.args, c.at, c.signal);
    // The engine has to end by the signal itself, not with an exit status, so that its parent can
    // tell a stop from a failure.
    EXPECT_EQ(status.signal, c.signal) << c.name << ": " << events;
    EXPECT_EQ(events.find("\"event\": \"error\""), std::string::npos) << c.name;
    EXPECT_EQ(events.find("\"event\": \"done\""), std::string::npos) << c.name;
    // The folder's name is unique to this test, so it marks processes that were given a path below
    // it. They may take a moment to disappear, hence the wait.
    EXPECT_TRUE(soon([&] { return !process_with(root.path().string()); })) << c.name << ": a child is left";
    // SIGKILL cannot be caught, so the engine had no chance to tidy up. Leftovers in the output
    // folder must carry names that pending_final_name recognises; clear then does what the next
    // job would do. The temporary folder is emptied by hand, so that the checks below hold for all
    // cases alike.
    if (c.signal == SIGKILL) {
      for (const auto& name : names_in(out)) EXPECT_TRUE(pending_final_name(name)) << c.name << ": " << name;
      clear(out.string());
      fs::remove_all(tmp);
      fs::create_directory(tmp);
    }
    EXPECT_EQ(names_in(out), Args{}) << c.name;
    EXPECT_EQ(names_in(tmp), Args{}) << c.name;
  }
}

// A write past the file-size limit fails the job with the system's words and
// leaves no file: the limit's signal does not end the engine.
TEST(Engine, AFileSizeLimitFailsTheJobCleanly) {
  TempDir root("lv-engine-fsize-");
  const fs::path out = root.path() / "out", tmp = root.path() / "tmp";
  fs::create_directory(out);
  fs::create_directory(tmp);
  const fs::path clip = root.path() / "clip.mkv", song = root.path() / "song.wav";
  video_shield::video_test::make_clip(clip, {"-c:v", "mpeg4"}, "testsrc=size=64x48:rate=25:duration=2", false);
  video_shield::video_test::make_media({"-f", "lavfi", "-i", "sine=duration=20", song.string()});
  video_shield::video_test::ScopedEnv tmpdir("TMPDIR", tmp.string());
  for (const Args& args : {job(song, out, "audio", "harmony"), job(clip, out, "video", "glaze")}) {
    // The word after the script becomes $0, so "$@" begins with the engine. The shell counts the
    // limit in blocks of 512 bytes, which makes 64 of them 32 KiB, and exec lets the engine take
    // the shell's place, so the status seen is its own.
    Args limited = {"/bin/sh", "-c", "ulimit -f 64 && exec \"$@\"", "sh", std::getenv("LARKVANE_ENGINE")};
    limited.insert(limited.end(), args.begin(), args.end());
    ChildOptions options;
    options.err = Stdio::Null;
    options.search_path = false;
    const Captured run = run_captured(limited, options);
    // Takes the last line with its newline. The search starts before the final newline: in
    // "a\nb\n" it starts at index 2, finds the one at 1 and leaves "b\n". With a single line it
    // finds nothing, and npos + 1 is 0, the whole output.
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    // Status 1 shows an ordinary failure; death by SIGXFSZ would show as a signal instead.
    EXPECT_EQ(run.status.code, 1) << args[1];
    EXPECT_EQ(last, "{\"event\": \"error\", \"error\": \"File too large\"}\n") << args[1];
    EXPECT_EQ(names_in(out), Args{}) << args[1];
    EXPECT_EQ(names_in(tmp), Args{}) << args[1];
  }
}

// A full temporary folder costs the video its soundtrack, and the warning says
// why; when the output folder is just as full, the job fails instead.
TEST(Engine, ATemporaryFolderWithoutRoomForTheSoundtrack) {
  ChildOptions quiet;
  quiet.out = Stdio::Null;
  quiet.err = Stdio::Null;
  // Making a mount namespace needs rights that a build machine or container may not give, so a
  // harmless command tries it first.
  if (!run_captured({"unshare", "-m", "true"}, quiet).status.success())
    GTEST_SKIP() << "no private mount namespace for a small file system here";
  TempDir root("lv-engine-full-");
  const fs::path tmp = root.path() / "tmp", roomy = root.path() / "out", clip = root.path() / "clip.mkv";
  fs::create_directory(tmp);
  fs::create_directory(roomy);
  video_shield::video_test::make_clip(clip, {"-c:v", "mpeg4", "-c:a", "flac"});
  // Both cases have the small temporary folder. In the second the output folder lies on the same
  // small file system, so the video itself finds no room either.
  const struct {
    fs::path out;
    const char* last;  // the final event's start
  } cases[] = {
      {roomy,
       "{\"event\": \"done\", \"output\": \"protected.mkv\", \"engine\": \"standard\", \"metrics\": "},
      {tmp / "out", "{\"event\": \"error\", \"error\": \"No space left on device\"}"},
  };
  for (const auto& c : cases) {
    // The temporary folder becomes a file system of 64 KiB for the engine alone.
    Args argv = {"unshare", "-m", "sh", "-c",
                 "mount -t tmpfs -o size=64k tmpfs \"$0\" && mkdir -p \"$0/out\" && exec \"$@\"", tmp.string(),
                 std::getenv("LARKVANE_ENGINE")};
    // The first word after the script is $0, here the folder to mount on, and "$@" begins with the
    // engine. The mount exists only in the engine's namespace: this process still sees the plain
    // folder, and nothing has to be unmounted.
    for (const auto& arg : job(clip, c.out, "video", "glaze,harmony")) argv.push_back(arg);
    video_shield::video_test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    ChildOptions options;
    options.err = Stdio::Null;
    const Captured run = run_captured(argv, options);
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    // Only the start is compared, because the metrics that follow in the done event are not fixed
    // here.
    EXPECT_EQ(last.rfind(c.last, 0), 0u) << last;
    if (c.out == roomy) {
      EXPECT_NE(last.find("\"warnings\": [\"Soundtrack could not be read: No space left on device; the output has no "
                          "sound.\"]"),
                std::string::npos)
          << last;
      // The warning alone would not prove it: the finished file must really have no audio stream.
      EXPECT_EQ(video_shield::video_test::describe(roomy / "protected.mkv").audio, Json::object());
    }
  }
}

// Two engines writing into one folder: both end in done, and whenever one says
// so, the file it names is a whole output of one of them.
TEST(Engine, TwoJobsIntoOneFolder) {
  TempDir root("lv-engine-two-");
  const fs::path a = root.path() / "a.wav", b = root.path() / "b.wav";
  const fs::path clip_a = root.path() / "a.mkv", clip_b = root.path() / "b.mkv";
  video_shield::video_test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=60", a.string()});
  video_shield::video_test::make_media({"-f", "lavfi", "-i", "sine=frequency=660:duration=60", b.string()});
  video_shield::video_test::make_clip(clip_a, {"-c:v", "mpeg4", "-c:a", "flac"},
                                      "testsrc=size=96x64:rate=25:duration=2");
  video_shield::video_test::make_clip(clip_b, {"-c:v", "mpeg4", "-c:a", "flac"},
                                      "testsrc2=size=96x64:rate=25:duration=2");
  // What a file holds: its decoded streams (Matroska stamps every file with
  // its own date and identifier), or "" when it does not decode whole.
  const auto content = [](const fs::path& file) {
    ChildOptions options;
    options.err = Stdio::Null;
    // With -xerror ffmpeg stops with a failure at the first error, so a truncated file gives ""
    // and not the hash of what could be read.
    const Captured run = run_captured(
        {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-map", "0", "-f", "md5", "-"}, options);
    return run.status.success() ? run.out : std::string();
  };
  // Returns without waiting, so that two engines can run at the same time; the caller must read
  // the output and wait.
  const auto start = [](const Args& args) {
    Args argv = {std::getenv("LARKVANE_ENGINE")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.err = Stdio::Null;
    options.search_path = false;
    return std::make_unique<ChildProcess>(argv, options);
  };
  const struct {
    fs::path first, second;
    const char* type;
    const char* methods;
    const char* output;
  } cases[] = {
      {a, b, "audio", "harmony", "protected.flac"},
      {clip_a, clip_b, "video", "glaze,harmony", "protected.mkv"},
  };
  for (const auto& c : cases) {
    // Each input first runs alone, and what comes out is the measure for the shared runs. The
    // second case uses the folders alone-0 and alone-1 again, which create_directory accepts; its
    // output has another name.
    std::vector<std::string> alone;
    for (const auto& input : {c.first, c.second}) {
      const fs::path own = root.path() / ("alone-" + std::to_string(alone.size()));
      fs::create_directory(own);
      auto run = start(job(input, own, c.type, c.methods));
      // Empties the pipe before waiting, since an engine that cannot write its events would not
      // end.
      read_all(run->stdout_fd());
      ASSERT_TRUE(run->wait().success()) << input;
      alone.push_back(content(own / c.output));
      // An empty reference would be harmful: a broken copy also gives "" and would then pass for a
      // whole output.
      ASSERT_NE(alone.back(), "") << input;
    }
    const fs::path shared = root.path() / "shared";
    for (int round = 0; round < 2; ++round) {
      fs::remove_all(shared);
      fs::create_directory(shared);
      std::unique_ptr<ChildProcess> runs[2] = {start(job(c.first, shared, c.type, c.methods)),
                                               start(job(c.second, shared, c.type, c.methods))};
      std::string events[2];
      bool done[2] = {false, false};
      std::vector<fs::path> seen;  // copies of the output as it was when a job said done
      // Both pipes are read as data arrives, so that neither engine is held up by a full pipe
      // while the other is being read. `open` counts the pipes that have not ended.
      for (int open = 2; open > 0;) {
        pollfd fds[2] = {{runs[0]->stdout_fd(), POLLIN, 0}, {runs[1]->stdout_fd(), POLLIN, 0}};
        ASSERT_GE(::poll(fds, 2, -1), 0);
        for (int k = 0; k < 2; ++k) {
          // poll passes over a negative descriptor, which marks a pipe already closed here. Any
          // other event counts, including a hang-up without data, for which the read below returns
          // 0.
          if (fds[k].fd < 0 || fds[k].revents == 0) continue;
          char buffer[4096];
          const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
          if (n <= 0) {
            runs[k]->close_stdout();
            --open;
            continue;
          }
          events[k].append(buffer, std::size_t(n));
          // The events are searched as a whole because the word may be split over two reads, and
          // `done` keeps the copy from being taken again at each later read.
          if (!done[k] && events[k].find("\"event\": \"done\"") != std::string::npos) {
            done[k] = true;
            // A job that starts late may clear the other's output away before
            // it is seen; only a file that is there can be judged.
            const fs::path copy = root.path() / ("seen-" + std::to_string(seen.size()));
            std::error_code ec;
            // The copy is made at once, before the other job can replace the file. The names
            // repeat in the next round and after a failed copy, so an existing copy is
            // overwritten.
            fs::copy_file(shared / c.output, copy, fs::copy_options::overwrite_existing, ec);
            if (!ec) seen.push_back(copy);
          }
        }
      }
      for (int k = 0; k < 2; ++k) EXPECT_TRUE(runs[k]->wait().success()) << c.type << ": " << events[k];
      for (const auto& copy : seen) {
        const std::string whole = content(copy);
        // Either job may have written last, so both references are accepted, but not a mixture or
        // a part.
        EXPECT_TRUE(whole == alone[0] || whole == alone[1]) << c.type << ": the output is neither job's whole file";
      }
      // With both jobs ended, no unfinished output may be left under its temporary name.
      for (const auto& name : names_in(shared)) EXPECT_FALSE(pending_final_name(name)) << c.type << ": " << name;
    }
  }
}

// libsndfile takes the name "-" for standard input; the engine reads the file.
TEST(Engine, AnAudioFileNamedDash) {
  TempDir root("lv-engine-dash-");
  fs::create_directory(root.path() / "out");
  video_shield::video_test::make_media({"-f", "lavfi", "-i", "sine=duration=1", "-f", "wav", (root.path() / "-").string()});
  ChildOptions options;
  options.err = Stdio::Null;
  options.search_path = false;
  // The bare name only means the file when the engine runs in this folder; a full path would not
  // show the case at all.
  options.cwd = root.path().string();
  const std::string program = std::getenv("LARKVANE_ENGINE");
  // A lone dash is accepted as a path, unlike -rf in the complaints above.
  const Captured probed = run_captured({program, "--probe", "-"}, options);
  EXPECT_EQ(probed.out, "{\"event\": \"probe\", \"path\": \"-\", \"type\": \"audio\", \"ext\": \"wav\", \"size\": " +
                            std::to_string(fs::file_size(root.path() / "-")) + ", \"seconds\": 1.0}\n");
  Args argv = {program};
  // Input and output folder are both relative here, so they resolve against the working folder set
  // above.
  for (const auto& arg : job("-", "out", "audio", "harmony")) argv.push_back(arg);
  const Captured run = run_captured(argv, options);
  EXPECT_TRUE(run.status.success()) << run.out;
  EXPECT_TRUE(fs::exists(root.path() / "out" / "protected.flac"));
}

// A header that states more samples than the audio job's memory holds is
// refused before anything is decoded or cleared.
TEST(Engine, AudioOverTheMemoryBudgetIsALimit) {
  TempDir root("lv-engine-budget-");
  const fs::path out = root.path() / "out", input = root.path() / "silence.flac";
  fs::create_directory(out);
  std::ofstream(out / "protected.flac") << "earlier result";
  // The header states 192000 × 600 samples for each of 8 channels, which is 10:00 and 921,600,000
  // samples in all; the 5:25 in the message comes to 499,200,000. No audio follows the header, so
  // the refusal can rest only on what it states.
  std::ofstream(input, std::ios::binary) << audio_shield::testing::flac_header(192000, 8, 192000 * 600);
  const Captured run = engine(job(input, out, "audio", "harmony"));
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out,
            "{\"event\": \"error\", \"error\": \"Audio up to 5:25 is supported at 8 channels and 192 kHz. This one "
            "is 10:00.\", \"code\": \"limit\", \"scope\": \"engine\"}\n");
  // The limit is checked before the output folder is cleared, so the earlier result survives.
  EXPECT_EQ(names_in(out), Args{"protected.flac"});
}


// The file's bytes, empty when it is missing.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every frame and sample of a video file, as ffmpeg decodes them.
std::string decoded(const fs::path& path) {
  ChildOptions options;
  options.err = Stdio::Null;
  // framemd5 prints a hash for each frame, which leaves out the date and identifier that differ
  // between two Matroska files of the same content.
  return run_captured({"ffmpeg", "-v", "error", "-nostdin", "-i", path.string(), "-map", "0", "-f", "framemd5", "-"},
                      options)
      .out;
}

// Holds the calling thread, and so the children it starts, to the first CPU
// of its affinity mask; gives the mask back whatever happens.
class OnOneCpu {
 public:
  OnOneCpu() {
    ::sched_getaffinity(0, sizeof all_, &all_);
    cpu_set_t one;
    CPU_ZERO(&one);
    // CPU 0 need not be in the mask, in a container for example, and a mask without any permitted
    // CPU is refused; so the first one that is set is taken.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &one);
        break;
      }
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OnOneCpu() { ::sched_setaffinity(0, sizeof all_, &all_); }
  // A copy would set the mask again at its own end, perhaps while another object still holds the
  // thread to one CPU.
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;

 private:
  cpu_set_t all_;
};

// Work spread over threads must not show: the image job's bands, harmony's
// segments of every channel, the video's frame workers and its soundtrack's
// cloak give the same files and events on one CPU as on all of them.
TEST(Engine, OneCpuGivesTheSameJobAsAll) {
  TempDir root("lv-engine-cpus-");
  const int w = 800, h = 600;
  const auto sample = [](int x, int y, int c) {
    // Slopes, a checkerboard of 40 × 30 tiles and a little noise, wrapped to a byte, give the
    // methods varied content. For channel 0 in row 0, x = 39 gives 117 + 0 + 4 = 121 and x = 40
    // gives 120 + 90 + 4 = 214, a tile's edge.
    return std::uint8_t((x * (3 + c) + y * 2 + (x / 40 + y / 30) % 2 * 90 + ((x * 7919 + y * 104729) >> 3) % 9) & 0xff);
  };
  image_shield::encode_png((root.path() / "in.png").string(), {w, h, 4, {}}, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) row[4 * x + c] = sample(x, y, c);
      // The first 100 columns are fully transparent; elsewhere alpha runs from 255 down to 56 and
      // is never 0.
      row[4 * x + 3] = std::uint8_t(x < 100 ? 0 : 255 - y % 200);
    }
  });
  image_shield::encode_jpeg((root.path() / "in.jpg").string(), {w, h, 3, {}}, [&](int y, std::uint8_t* row) {
    // x counts bytes here, not pixels: x / 3 is the pixel and x % 3 its channel.
    for (int x = 0; x < 3 * w; ++x) row[x] = sample(x / 3, y, x % 3);
  }, 90, true);
  // Stereo at 16 kHz for 40 s: several segments of harmony in each channel.
  audio_shield::testing::write_fixture(root.path() / "music.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16000,
                                       640000);
  video_shield::video_test::make_clip(root.path() / "clip.mkv", {"-c:v", "mpeg4", "-c:a", "flac"},
                                      "testsrc=size=96x64:rate=25:duration=1");
  const struct {
    const char* input;
    const char* type;
    const char* methods;
    const char* format;
    const char* output;
    bool thumb;
  } cases[] = {
      {"in.png", "image", "glaze,nightshade", "lossless", "protected.png", true},
      {"in.jpg", "image", "glaze,nightshade", "original", "protected.jpg", true},
      {"music.wav", "audio", "harmony", "lossless", "protected.flac", false},
      {"clip.mkv", "video", "glaze,nightshade,harmony", "lossless", "protected.mkv", true},
  };
  for (const auto& c : cases) {
    // Index 0 holds the run on all CPUs, index 1 the run on one.
    std::string events[2], written[2], thumbs[2];
    for (int one = 0; one < 2; ++one) {
      const fs::path out = root.path() / (std::string(c.input) + (one ? "-one" : "-all"));
      fs::create_directory(out);
      const Args args = job(root.path() / c.input, out, c.type, c.methods, c.format);
      // `held` lives until the engine has ended, and the mask is restored before the next case
      // starts its run on all CPUs.
      const Captured run = one ? [&] { OnOneCpu held; return engine(args); }() : engine(args);
      ASSERT_TRUE(run.status.success()) << c.input << ": " << run.out;
      events[one] = run.out;
      // Video is compared by its decoded frames and samples, because the container differs from
      // file to file; images and audio must match byte for byte.
      written[one] = std::string(c.type) == "video" ? decoded(out / c.output) : bytes_of(out / c.output);
      thumbs[one] = bytes_of(out / "thumb.jpg");
      // Two missing outputs would also compare equal, so each must hold something.
      ASSERT_FALSE(written[one].empty()) << c.input;
      EXPECT_EQ(thumbs[one].empty(), !c.thumb) << c.input;
    }
    EXPECT_NE(events[0].find("\"event\": \"done\""), std::string::npos) << c.input << ": " << events[0];
    // The runs write to folders with different names, so equal events also mean that none of them
    // mentions the folder.
    EXPECT_EQ(events[0], events[1]) << c.input;
    // A plain comparison keeps a failure from printing the whole binary files.
    EXPECT_TRUE(written[0] == written[1]) << c.input << ": the output differs";
    EXPECT_TRUE(thumbs[0] == thumbs[1]) << c.input << ": the previews differ";
  }
}

// Calls main in this process, with standard output replaced by a pipe that nobody reads. The info
// event cannot be written, nor can the error event that should report it, so the exception reaches
// main, which describes it on standard error and returns 1.
TEST(Main, AClosedStandardOutputIsAFailureNotDeath) {
  // What the test program has buffered so far must go out first, or it would end up in the broken
  // pipe.
  std::fflush(stdout);
  const int saved = ::dup(1);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  ::dup2(ends[1], 1);
  ::close(ends[1]);
  ::testing::internal::CaptureStderr();
  // main takes char**, so the arguments are writable arrays and not string literals.
  char program[] = "larkvane-engine", info[] = "--info";
  char* argv[] = {program, info, nullptr};
  const int status = main(2, argv);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The unwritten line is still in the buffer and would appear on the restored output at the next
  // flush; the stream's error mark has to go as well.
  __fpurge(stdout);  // the line that could not be written
  std::clearerr(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(status, 1);
  // These are the system's words for EPIPE. They can appear only because main ignores SIGPIPE,
  // whose default action would have ended the test program.
  EXPECT_NE(err.find("Broken pipe"), std::string::npos) << err;
}

}  // namespace
}  // namespace larkvane::cli
