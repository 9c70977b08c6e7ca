// The backend with the real engine. These tests skip while the engine of this
// build cannot yet list its methods, or a job meets a part that is not built.

#include <sys/wait.h>

#include <cstdlib>
#include <system_error>

#include "core/protect.hpp"
#include "core/smoke.hpp"
#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

// Finds the engine through LARKVANE_ENGINE and tries it once. It counts as usable only if --info
// both exits with success and prints an `info` event; otherwise the result is empty and the tests
// skip.
std::optional<Engine> real_engine() {
  const char* path = std::getenv("LARKVANE_ENGINE");
  if (path == nullptr || !fs::is_regular_file(path)) return std::nullopt;
  // The engine's working folder is the one its program file lies in.
  Engine engine{path, {}, fs::path(path).parent_path(), {}};
  bool info = false;
  // The group callback does nothing, as this short run is never cancelled.
  const RunResult run = run_json_lines(
      "engine", engine.command({"--info"}, std::nullopt), [](const GroupRef&) {},
      [&](const Json& object) { info = info || object.value("event", "") == "info"; });
  if (!run.status || !run.status->success() || !info) return std::nullopt;
  return engine;
}

// Needs both words, in any position, so it does not depend on the exact wording. Callers turn a
// match into a skip, and any other error stays a failure.
bool missing_part(const std::string& text) {
  return text.find("component") != std::string::npos && text.find("missing") != std::string::npos;
}

// Makes a media file with ffmpeg; false when ffmpeg is not there.
bool make_media(const std::vector<std::string>& args, const fs::path& out) {
  // The lavfi format makes the `-i` that follows name a generated source instead of a file, so the
  // tests need no sample media.
  std::vector<std::string> all{"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out.string());
  ChildOptions options;
  options.err = Stdio::Null;
  // The program is given by its full path, so PATH plays no part.
  options.search_path = false;
  try {
    // A successful exit is not enough; the file must be there too.
    return run_captured(all, options).status.success() && fs::is_regular_file(out);
  } catch (const std::system_error&) {
    // Thrown when ffmpeg cannot be started, which the callers treat as a reason to skip.
    return false;
  }
}

// Processes whose process group is `pgid`, zombies left out.
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The process name stands in parentheses and may itself hold spaces or a `)`, so the fields
    // are counted from the last one.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Skips the parenthesis and the space after it: "812 (ffmpeg) S 800 800" leaves state S,
    // parent 800 and group 800.
    std::istringstream fields(stat.substr(close + 2));
    std::string state, ppid, group;
    fields >> state >> ppid >> group;
    // A zombie has already ended and only waits to be collected, so it does not count as running.
    if (state != "Z" && group == std::to_string(pgid)) members.push_back(std::stoi(name));
  }
  return members;
}

// The process whose command line holds `text`, or -1.
pid_t process_with(const std::string& text) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Arguments are separated by NUL bytes in cmdline, so `text` must lie within a single
    // argument, as "--job-id=..." does.
    if (read_file(entry.path() / "cmdline").find(text) != std::string::npos) return std::stoi(name);
  }
  return -1;
}

class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = real_engine();
    // A skip in SetUp also keeps the test body from running, so the tests may use backend_ without
    // checking it.
    if (!engine) GTEST_SKIP() << "the engine does not answer --info yet";
    backend_ = std::make_unique<Backend>(host_, *engine, root_ / "addon");
    // Kept for the tests that run the engine without the backend.
    engine_ = *engine;
  }

  // The job id doubles as the channel name, so each job's events can be read separately.
  Json job(const std::string& id, const fs::path& input, const std::string& type, const Json& methods) const {
    return {{"job", id},
            {"input", input.string()},
            {"outDir", (root_ / "saved").string()},
            {"onEvent", id},
            {"options",
             {{"type", type}, {"methods", methods}, {"intensity", 0.05}, {"target", ""}, {"format", "original"}}}};
  }

  TempFolder root_;
  FakeHost host_{root_ / "cache"};
  Engine engine_;
  std::unique_ptr<Backend> backend_;
};

TEST_F(RealEngineTest, ProtectsAnImageAndASong) {
  const fs::path image = root_ / "in" / "photo.png", song = root_ / "in" / "song.wav";
  fs::create_directories(root_ / "in");
  if (!make_media({"-i", "testsrc=size=96x64:rate=1", "-frames:v", "1"}, image) ||
      !make_media({"-i", "sine=frequency=440:duration=1", "-ar", "44100"}, song))
    GTEST_SKIP() << "ffmpeg cannot make the fixtures";
  const struct {
    const char* id;
    fs::path input;
    const char* type;
    Json methods;
    const char* saved;  // the name's start: the engine chooses the extension
    bool thumb;
  } cases[] = {
      {"1b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10", image, "image", {"glaze"}, "photo-protected.", true},
      {"2b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10", song, "audio", {"harmony"}, "song-protected.", false},
  };
  std::string missing;
  for (const auto& c : cases) {
    const Answer answer = call(*backend_, "protect", job(c.id, c.input, c.type, c.methods));
    // A missing part is noted and the loop goes on, so one kind of media that cannot be handled
    // yet does not hide a failure in the other.
    if (!answer.ok && missing_part(answer.error)) {
      missing += std::string(c.type) + ": " + answer.error + "; ";
      continue;
    }
    ASSERT_TRUE(answer.ok) << c.type << ": " << answer.error;
    const fs::path saved = answer.value["output"].get<std::string>();
    EXPECT_EQ(saved.parent_path(), root_ / "saved") << c.type;
    // With a start position of 0, rfind returns 0 only when the name begins with the expected
    // text: photo-protected.png begins with "photo-protected.".
    EXPECT_EQ(saved.filename().string().rfind(c.saved, 0), 0u) << saved;
    EXPECT_TRUE(fs::is_regular_file(saved)) << c.type;
    EXPECT_EQ(answer.value["thumb"].is_string(), c.thumb) << c.type;
    const auto messages = host_.messages(c.id);
    ASSERT_FALSE(messages.empty()) << c.type;
    EXPECT_EQ(Json::parse(messages.back())["event"], "done") << c.type;
    EXPECT_FALSE(fs::exists(root_ / "cache" / "jobs" / c.id)) << c.type;
  }
  if (!missing.empty()) GTEST_SKIP() << missing;
}

TEST_F(RealEngineTest, CancelsARunningVideoJob) {
  const fs::path video = root_ / "in" / "clip.mkv";
  fs::create_directories(root_ / "in");
  // Twenty seconds at 25 frames a second make 500 frames, to keep the engine busy long enough for
  // the cancel to meet it at work.
  if (!make_media({"-i", "testsrc=size=640x360:rate=25", "-t", "20", "-c:v", "mpeg4", "-q:v", "5"}, video))
    GTEST_SKIP() << "ffmpeg cannot make the fixture";
  const std::string id = "3b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10";
  PendingCall running(*backend_, "protect", job(id, video, "video", {"glaze"}));
  pid_t engine = -1;
  ASSERT_TRUE(eventually(
      [&] {
        // The pid must be found before the cancel, as afterwards there is no command line left to
        // search.
        if (engine < 0) engine = process_with("--job-id=" + id);
        return running.ready() || (engine > 0 && !host_.messages(id).empty());
      },
      15000));
  // The wait also ends when the job does, so an early answer is sorted here into a skip for a
  // missing part or a failure.
  if (running.ready()) {
    const Answer early = running.get();
    if (!early.ok && missing_part(early.error)) GTEST_SKIP() << early.error;
    FAIL() << "the job ended before it could be cancelled: " << shown(early);
  }
  EXPECT_EQ(shown(call(*backend_, "cancel", {{"job", id}})), "null");
  EXPECT_EQ(shown(running.get()), "error: cancelled");
  // The engine leads its own process group, so its pid names the group, and an empty list means
  // its children are gone too.
  EXPECT_TRUE(group_members(engine).empty());
  EXPECT_FALSE(fs::exists(root_ / "cache" / "jobs" / id));
  EXPECT_TRUE(!fs::exists(root_ / "saved") || fs::is_empty(root_ / "saved"));
}

// The program killed in a way that leaves it no clean-up: its engine dies with
// it, and the engine's ffmpeg children with the engine.
TEST_F(RealEngineTest, AKilledProgramTakesTheEngineAndItsChildrenDown) {
  const fs::path video = root_ / "in" / "clip.mkv";
  fs::create_directories(root_ / "in");
  if (!make_media({"-i", "testsrc=size=640x360:rate=25", "-t", "20", "-c:v", "mpeg4", "-q:v", "5"}, video))
    GTEST_SKIP() << "ffmpeg cannot make the fixture";
  // Made by hand, because this test runs the engine without the backend that would otherwise
  // prepare the job folder.
  const fs::path out = root_ / "job" / "out", tmp = root_ / "job" / "tmp";
  fs::create_directories(out);
  fs::create_directories(tmp);
  JobOptions options;
  options.type = "video";
  options.methods = {"glaze"};
  options.intensity = 0.05;
  options.format = "lossless";
  const Command command =
      engine_.command(engine_job_args(video, out, "5b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10", options), tmp);
  // The child plays the program that gets killed. It leaves through _exit, so the copied test
  // process runs no exit handlers and does not go on with the remaining tests.
  const pid_t program = ::fork();
  if (program == 0) {
    run_json_lines("engine", command, [](const GroupRef&) {}, [](const Json&) {});
    ::_exit(0);
  }
  // The encoder, which writes the output's temporary file, is the engine's last child to start.
  const bool encoding = eventually([&] { return process_with((out / "protected.part-").string()) > 0; }, 15000);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // Checked only after the child has been killed and collected, so a failure here does not leave
  // it running.
  ASSERT_TRUE(encoding) << "the engine never started its encoder";
  // The engine and its encoder carry paths below root_ in their command lines, so no match means
  // both are gone. They end shortly after the kill, hence the polling.
  EXPECT_TRUE(eventually([&] { return process_with(root_.path().string()) < 0; }, 3000));
}

TEST_F(RealEngineTest, ProbesAFolderOfMixedFiles) {
  const fs::path folder = root_ / "mixed";
  fs::create_directories(folder);
  if (!make_media({"-i", "testsrc=size=64x48:rate=1", "-frames:v", "1"}, folder / "a.png") ||
      !make_media({"-i", "sine=duration=1"}, folder / "b.wav"))
    GTEST_SKIP() << "ffmpeg cannot make the fixtures";
  write_file(folder / "c.txt", "just some notes\n");
  std::vector<std::string> paths;
  // The order counts, since the records are checked by index below.
  for (const char* name : {"a.png", "b.wav", "c.txt"}) paths.push_back((folder / name).string());
  const Answer answer = call(*backend_, "probe", {{"paths", paths}});
  if (!answer.ok && missing_part(answer.error)) GTEST_SKIP() << answer.error;
  ASSERT_TRUE(answer.ok) << answer.error;
  // A file that cannot be read as media still gets a record, one that holds an error.
  ASSERT_EQ(answer.value.size(), 3u) << compact(answer.value);
  for (const auto& record : answer.value)
    if (record.contains("error") && missing_part(record["error"].get<std::string>())) GTEST_SKIP() << record;
  EXPECT_EQ(answer.value[0]["type"], "image");
  EXPECT_EQ(answer.value[0]["width"], 64);
  EXPECT_EQ(answer.value[1]["type"], "audio");
  EXPECT_TRUE(answer.value[2].contains("error"));
  // Only the two media files are opened to the interface; the text file is not.
  EXPECT_EQ(host_.allowed(), (std::set<std::string>{paths[0], paths[1]}));
}

TEST_F(RealEngineTest, SmokeWithAndWithoutFfmpeg) {
  for (const bool ffmpeg : {true, false}) {
    // A copy, so the changed PATH does not reach another round.
    Engine engine = engine_;
    // Leaves only the engine's own folder to search, which hides an ffmpeg installed elsewhere.
    if (!ffmpeg) engine.env.emplace_back("PATH", engine.dir.string());
    const fs::path result = root_ / (ffmpeg ? "with.json" : "without.json");
    const int status = run_smoke(result, engine);
    const Json verdict = Json::parse(read_file(result));
    if (verdict.contains("error") && missing_part(verdict["error"].get<std::string>())) GTEST_SKIP() << verdict;
    ASSERT_EQ(verdict.value("event", ""), "selftest") << verdict;
    bool all_ok = true;
    for (const auto& [check, outcome] : verdict["checks"].items()) {
      const std::string text = outcome.get<std::string>();
      if (missing_part(text)) GTEST_SKIP() << check << ": " << text;
      // A skipped check counts as passed, so the run without ffmpeg can still succeed as a whole.
      all_ok = all_ok && (text == "ok" || text.rfind("skipped: ", 0) == 0);
    }
    EXPECT_EQ(verdict["ok"], all_ok) << verdict;
    // The exit status must agree with the verdict in the file: 0 when every check passed or was
    // skipped, 1 otherwise.
    EXPECT_EQ(status, all_ok ? 0 : 1) << verdict;
    const bool skipped = verdict["checks"].value("mkv", "") == "skipped: ffmpeg not found";
    // The mkv check must be skipped exactly when ffmpeg is hidden, so the first round needs an
    // ffmpeg that the engine can find.
    EXPECT_EQ(skipped, !ffmpeg) << verdict;
  }
}

}  // namespace
}  // namespace larkvane::desktop
