/*
 * Runs the `protect` and `cancel` commands through a Backend whose engine is a small shell script,
 * then checks the answer, the relayed events, the files on disk and the job table. The fixture
 * writes an input file and builds script and Backend; a test that needs other engine behaviour
 * swaps both with use_engine before it makes its calls. Scripts speak to the backend in JSON
 * lines, and files in the engine folder tell the test what ran. Calls that end by themselves go
 * through call; those that must overlap with a cancel or another job go through PendingCall and
 * are collected with get.
 */
#include "core/protect.hpp"

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

// Lower case matters: the same id in capitals is used below as one that must be refused.
const std::string kJob = "0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10";
// For a job beside or after kJob, since a second call under a running job's id is refused.
const std::string kOtherJob = "7d444840-9dc0-41d1-b245-00c7a5f9e6de";

const char* kImageJob =
    "printf 'png' > \"$out/protected.png\"\n"
    "printf 'jpg' > \"$out/thumb.jpg\"\n"
    "echo '{\"event\": \"progress\", \"progress\": 5, \"message\": \"decoding\"}'\n"
    "echo 'diagnostic noise'\n"
    "echo '{\"event\": \"done\", \"output\": \"protected.png\", \"engine\": \"standard\", "
    "\"metrics\": {\"PSNR (dB)\": 41.25, \"L\\u221e\": null}, \"warnings\": []}'\n";

// Prints one event, then waits until it is killed; a leftover shares its group.
const char* kHangingJob =
    "printf 'png' > \"$out/protected.png\"\n"
    "sleep 30 & echo $! > \"$here/leftover\"\n"
    "echo '{\"event\": \"progress\", \"progress\": 1, \"message\": \"working\"}'\n"
    "sleep 30\n";

// Each test gets its own temporary folder, host and backend, so job ids can be reused from test to
// test.
class ProtectTest : public ::testing::Test {
 protected:
  // Replaces the engine and the backend together. Collect pending calls first, because they were
  // made on the backend that is destroyed here.
  void use_engine(const std::string& body, std::size_t running_jobs = default_running_limit()) {
    // The old backend goes before the script it was built with is replaced.
    backend_.reset();
    engine_ = fake_engine(root_.path(), body);
    backend_ = std::make_unique<Backend>(host_, engine_, root_ / "addon", default_addon_root(), running_jobs);
  }

  // Reads input_ and out_dir_ at the time of the call, so a test that changes them must do so
  // before calling this. Null options stand for the default image options and are never sent as
  // null.
  Json args(const std::string& job = kJob, Json options = nullptr) const {
    if (options.is_null())
      options = {
          {"type", "image"}, {"methods", {"glaze"}}, {"intensity", 0.05}, {"target", ""}, {"format", "original"}};
    // Every job built here reports to the one channel "events", so with two jobs running its
    // messages add up.
    return {{"job", job},
            {"input", input_.string()},
            {"outDir", out_dir_.string()},
            {"onEvent", "events"},
            {"options", options}};
  }

  // Files in the engine's folder, which outlives the job folder and so can still be read after the
  // call has answered.
  fs::path engine_file(const char* name) const { return root_ / "engine" / name; }
  fs::path job_folder(const std::string& job = kJob) const { return root_ / "cache" / "jobs" / job; }
  // A folder that was never made counts as empty, because it is created only once there is a
  // result to place.
  bool out_dir_empty() const { return !fs::exists(out_dir_) || fs::is_empty(out_dir_); }

  void SetUp() override {
    write_file(input_, "input bytes");
    use_engine(kImageJob);
  }

  // Declaration order matters: host_, input_ and out_dir_ are built from root_, and backend_,
  // declared after host_ and engine_, is destroyed before them.
  TempFolder root_;
  FakeHost host_{root_ / "cache"};
  Engine engine_;
  std::unique_ptr<Backend> backend_;
  fs::path input_ = root_ / "in" / "photo.png";
  // Two levels that do not exist yet, so a saved result also shows that missing parent folders are
  // made.
  fs::path out_dir_ = root_ / "saved" / "nested";
};

TEST_F(ProtectTest, RelaysEveryEventAndPlacesTheResult) {
  const Answer answer = call(*backend_, "protect", args());
  ASSERT_TRUE(answer.ok) << answer.error;
  // The stem comes from the input and the extension from the engine's output: photo.png and
  // protected.png give photo-protected.png.
  const std::string saved = (out_dir_ / "photo-protected.png").string();
  // The thumbnail is kept under the job id outside the job folder, so it survives that folder's
  // removal.
  const std::string thumb = (root_ / "cache" / "thumbs" / (kJob + ".jpg")).string();
  EXPECT_EQ(compact(answer.value), Json({{"output", saved}, {"thumb", thumb}}).dump());
  EXPECT_EQ(read_file(saved), "png");
  EXPECT_EQ(read_file(thumb), "jpg");
  EXPECT_EQ(host_.messages("events"),
            (std::vector<std::string>{
                R"({"event":"progress","message":"decoding","progress":5})",
                "{\"engine\":\"standard\",\"event\":\"done\",\"metrics\":{\"L\xE2\x88\x9E\":null,\"PSNR (dB)\":41.25},"
                "\"output\":\"protected.png\",\"warnings\":[]}"}));
  // The host is given exactly the two files of the answer, neither their folders nor the input.
  EXPECT_EQ(host_.allowed(), (std::set<std::string>{saved, thumb}));
  EXPECT_FALSE(fs::exists(job_folder()));
  EXPECT_TRUE(backend_->jobs().empty());
}

TEST_F(ProtectTest, WritesTheJobOptionsAsEngineArguments) {
  // The methods must keep their order, vanish before glaze, while the intensities come out sorted
  // by key, glaze before nightshade. Whole numbers in the regions are written without a fraction:
  // 1 stays 1, not 1.0. The target begins with a dash to show that it stays joined to its option,
  // as --target=-x, and cannot be taken for an option itself.
  const Json options = {{"type", "video"},
                        {"methods", {"vanish", "glaze"}},
                        {"intensity", 0.05},
                        {"intensities", {{"nightshade", 0.08}, {"glaze", 0.1}}},
                        {"regions", {{0.1, 0.2, 0.3, 0.25}, {0, 0, 1, 0.5}}},
                        {"target", "-x"},
                        {"format", "lossless"}};
  ASSERT_TRUE(call(*backend_, "protect", args(kJob, options)).ok);
  const std::string out = (job_folder() / "out").string();
  EXPECT_EQ(
      read_lines(engine_file("args")),
      (std::vector<std::string>{"--input", input_.string(), "--out", out, "--job-id=" + kJob, "--type=video",
                                "--methods=vanish,glaze", "--intensity=0.05", "--intensities=glaze=0.1,nightshade=0.08",
                                "--regions=[[0.1,0.2,0.3,0.25],[0,0,1,0.5]]", "--target=-x", "--format=lossless"}));
  const auto env = read_lines(engine_file("env"));
  const std::string tmp = (job_folder() / "tmp").string();
  // All three names are checked, since programs differ in which one they read; temporary files
  // then vanish with the job folder.
  for (const char* name : {"TMP=", "TEMP=", "TMPDIR="})
    EXPECT_NE(std::find(env.begin(), env.end(), name + tmp), env.end()) << name;
  EXPECT_EQ(read_lines(engine_file("cwd")), std::vector<std::string>{(root_ / "engine").string()});
}

TEST_F(ProtectTest, OmitsEmptyOverridesAndRegions) {
  // An empty object and a null must both leave the option out, rather than send it with an empty
  // value.
  Json options = {
      {"type", "audio"},    {"methods", {"harmony"}}, {"intensity", 0.2},    {"intensities", Json::object()},
      {"regions", nullptr}, {"target", "my song"},    {"format", "original"}};
  ASSERT_TRUE(call(*backend_, "protect", args(kJob, options)).ok);
  const auto sent = read_lines(engine_file("args"));
  // Skips the five arguments already covered above: --input and its path, --out and its path, and
  // --job-id. The target with a space must arrive as one argument.
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 5, sent.end()),
            (std::vector<std::string>{"--type=audio", "--methods=harmony", "--intensity=0.2", "--target=my song",
                                      "--format=original"}));
}

// Every case changes one argument of an otherwise valid call, so the error text can come only from
// that argument's check.
TEST_F(ProtectTest, RefusesBadArgumentsBeforeAnyEngineRuns) {
  write_file(root_ / "a-file", "x");
  fs::create_directories(root_ / "a-folder");
  fs::create_symlink(root_ / "a-folder", root_ / "link-to-folder");
  // Far longer than a path may be on Linux, so looking it up fails with an error instead of
  // answering "not there". The caller must still get the ordinary text.
  const std::string huge = "/" + std::string(100000, 'a');
  Json no_type = args()["options"];
  no_type.erase("type");
  Json methods_text = args()["options"];
  methods_text["methods"] = "glaze";
  Json nul_target = args()["options"];
  // The length is passed because the string would otherwise end at the NUL and hold just "a".
  nul_target["target"] = std::string("a\0b", 3);

  // An empty key stands for a request without `job`; otherwise the value replaces the argument of
  // that name.
  const struct {
    const char* name;
    std::string key;
    Json value;
    std::string error;
  } cases[] = {
      {"upper-case id", "job", "0B5CBBD2-3A2E-4E7C-9D65-0F9B1D7C3A10", "invalid job id"},
      {"short id", "job", kJob.substr(1), "invalid job id"},
      {"id with NUL", "job", std::string(kJob).replace(3, 1, std::string(1, '\0')), "invalid job id"},
      {"relative input", "input", "in/photo.png", "input file not found"},
      {"dotted relative input", "input", "../in/photo.png", "input file not found"},
      {"missing input", "input", (root_ / "in" / "none.png").string(), "input file not found"},
      {"folder input", "input", (root_ / "a-folder").string(), "input file not found"},
      {"link to a folder", "input", (root_ / "link-to-folder").string(), "input file not found"},
      {"input with NUL", "input", input_.string() + std::string(1, '\0') + "x", "input file not found"},
      {"huge input", "input", huge, "input file not found"},
      {"relative output folder", "outDir", "saved", "output folder not found"},
      {"output folder is a file", "outDir", (root_ / "a-file").string(), "output folder not found"},
      {"output folder below a file", "outDir", (root_ / "a-file" / "x").string(), "output folder not found"},
      {"huge output folder", "outDir", huge, "output folder not found"},
      {"missing job", "", nullptr,
       "invalid args `job` for command `protect`: command protect missing required key job"},
      {"number job", "job", 7, "invalid args `job` for command `protect`: invalid type: number, expected a string"},
      {"number channel", "onEvent", 7, "invalid args `onEvent` for command `protect`: expected a channel"},
      {"options without type", "options", no_type,
       "invalid args `options` for command `protect`: missing field `type`"},
      {"methods as text", "options", methods_text,
       "invalid args `options` for command `protect`: invalid type: string, expected a sequence"},
      {"options as text", "options", "glaze",
       "invalid args `options` for command `protect`: invalid type: string, expected struct JobOptions"},
      {"NUL in the target", "options", nul_target, "invalid arguments: the options hold a NUL character"},
  };
  for (const auto& c : cases) {
    Json request = args();
    if (c.key.empty())
      request.erase("job");
    else
      request[c.key] = c.value;
    EXPECT_EQ(shown(call(*backend_, "protect", request)), "error: " + c.error) << c.name;
    // The script records its arguments when it runs, so a missing file means no engine was started
    // by this case or those before it.
    EXPECT_FALSE(fs::exists(engine_file("args"))) << c.name << ": the engine ran";
  }
  // Checked after all the cases: a refused call leaves no job folder, no output folder and no
  // entry in the table.
  EXPECT_FALSE(fs::exists(root_ / "cache" / "jobs"));
  EXPECT_FALSE(fs::exists(out_dir_)) << "a refused call made the output folder";
  EXPECT_TRUE(backend_->jobs().empty());
}

TEST_F(ProtectTest, MakesTheOutputFolderOnlyForAResult) {
  // The event's text is the answer even though the script also exits with status 1.
  use_engine("echo '{\"event\": \"error\", \"error\": \"invalid arguments: unknown method bogus\"}'\nexit 1");
  EXPECT_EQ(shown(call(*backend_, "protect", args())), "error: invalid arguments: unknown method bogus");
  // Looks at the parent of out_dir_, so a half-made path would be noticed too.
  EXPECT_FALSE(fs::exists(root_ / "saved")) << "a job the engine refused made the output folder";

  use_engine(kImageJob);
  ASSERT_TRUE(call(*backend_, "protect", args()).ok);
  EXPECT_TRUE(fs::exists(out_dir_ / "photo-protected.png"));
}

TEST_F(ProtectTest, PassesOnTheCacheResolversFailure) {
  // The call has valid arguments, so the host's own text must come back unchanged.
  host_.cache_failure = "unknown path";
  EXPECT_EQ(shown(call(*backend_, "protect", args())), "error: unknown path");
}

TEST_F(ProtectTest, FollowsALinkToTheInputAndProtectsAFileInsideTheOutputFolder) {
  fs::create_directories(out_dir_);
  write_file(out_dir_ / "photo.png", "in place");
  // The link's name, not its target's, decides the saved name: link.png gives link-protected.png
  // although it leads to photo.png. The target lies in the output folder and must keep its bytes.
  fs::create_symlink(out_dir_ / "photo.png", root_ / "link.png");
  input_ = root_ / "link.png";
  const Answer answer = call(*backend_, "protect", args());
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["output"], (out_dir_ / "link-protected.png").string());
  EXPECT_EQ(read_file(out_dir_ / "photo.png"), "in place");
}

// The cases fix an order of precedence. An error event wins over everything, and the first one
// counts; next comes a bad ending of the process, even after `done`; then the name in `done`; and
// last the placing of the file.
TEST_F(ProtectTest, DecidesTheOutcomeOfEveryEngineEnding) {
  const std::string done_png =
      "printf 'png' > \"$out/protected.png\"\necho '{\"event\": \"done\", \"output\": \"protected.png\"}'\n";
  // In "garbage" the third line is valid JSON but an array, so it is no event and the run ends
  // without a result, despite status 0. In "result never written" the name is accepted and only
  // the move fails, which is why that error carries the system's text.
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"crash", "echo '{\"event\": \"progress\", \"progress\": 3}'\nkill -9 $$",
       "the engine stopped unexpectedly (signal: 9 (SIGKILL))"},
      {"garbage", "echo 'Traceback'\necho '{broken'\necho '[\"done\"]'\nexit 0",
       "the engine stopped unexpectedly (exit status: 0)"},
      {"early exit", "exit 1", "the engine stopped unexpectedly (exit status: 1)"},
      {"done then status 1", done_png + "exit 1", "the engine stopped unexpectedly (exit status: 1)"},
      {"error wins over done", "echo '{\"event\": \"error\", \"error\": \"could not decode image\"}'\n" + done_png,
       "could not decode image"},
      {"first error counts",
       "echo '{\"event\": \"error\", \"error\": \"first\"}'\necho '{\"event\": \"error\", \"error\": "
       "\"second\"}'\nexit 1",
       "first"},
      {"error without text", "echo '{\"event\": \"error\", \"error\": 5}'\nexit 1", "engine error"},
      {"two-part extension", "echo '{\"event\": \"done\", \"output\": \"protected.tar.gz\"}'",
       "the engine returned an invalid output name"},
      {"nothing after the dot", "echo '{\"event\": \"done\", \"output\": \"protected.\"}'",
       "the engine returned an invalid output name"},
      {"capital name", "echo '{\"event\": \"done\", \"output\": \"Protected.png\"}'",
       "the engine returned an invalid output name"},
      {"nine letters", "echo '{\"event\": \"done\", \"output\": \"protected.abcdefghi\"}'",
       "the engine returned an invalid output name"},
      {"name with a slash", "echo '{\"event\": \"done\", \"output\": \"protected.p/g\"}'",
       "the engine returned an invalid output name"},
      {"output not a text", "echo '{\"event\": \"done\", \"output\": 1}'",
       "the engine returned an invalid output name"},
      {"result never written", "echo '{\"event\": \"done\", \"output\": \"protected.png\"}'",
       "could not save the protected file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // A new script and backend for each case, while host_ and its collected messages carry over;
    // that is why no events are compared here.
    use_engine(c.body);
    EXPECT_EQ(shown(call(*backend_, "protect", args())), "error: " + c.error) << c.name;
    EXPECT_FALSE(fs::exists(job_folder())) << c.name;
    // Accepts an empty folder as well as none, since the last case fails as late as the placing of
    // the result.
    EXPECT_TRUE(out_dir_empty()) << c.name;
    EXPECT_TRUE(backend_->jobs().empty()) << c.name;
  }
}

TEST_F(ProtectTest, NamesAMissingEngine) {
  // Removed after SetUp built the backend, so the failure arises when the job starts its engine.
  fs::remove(engine_file("larkvane-engine"));
  EXPECT_EQ(shown(call(*backend_, "protect", args())),
            "error: could not start the engine: No such file or directory (os error 2)");
  // The job folder must go even when no engine ever ran in it.
  EXPECT_FALSE(fs::exists(job_folder()));
}

TEST_F(ProtectTest, PlacesTheLastDoneAndKeepsNoThumbnailForAudio) {
  // Only protected.flac is written, so using the first `done` would fail to save. No thumb.jpg is
  // written either, which gives the null thumbnail.
  use_engine(
      "printf 'flac' > \"$out/protected.flac\"\n"
      "echo '{\"event\": \"done\", \"output\": \"protected.wav\"}'\n"
      "echo '{\"event\": \"done\", \"output\": \"protected.flac\"}'\n");
  input_ = root_ / "in" / "song.wav";
  write_file(input_, "wav");
  const Answer answer = call(*backend_, "protect", args());
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(compact(answer.value),
            Json({{"output", (out_dir_ / "song-protected.flac").string()}, {"thumb", nullptr}}).dump());
}

TEST_F(ProtectTest, StartsFromAnEmptyJobFolder) {
  // Plays the remains of an earlier run under the same id. The script's first event lists the out
  // folder, so a leftover would show up as "found":"protected.jpg".
  write_file(job_folder() / "out" / "protected.jpg", "stale");
  use_engine(std::string("echo \"{\\\"event\\\": \\\"progress\\\", \\\"found\\\": \\\"$(ls \"$out\")\\\"}\"\n") +
             kImageJob);
  ASSERT_TRUE(call(*backend_, "protect", args()).ok);
  EXPECT_EQ(host_.messages("events").front(), R"({"event":"progress","found":""})");
  EXPECT_FALSE(fs::exists(job_folder()));
}

TEST_F(ProtectTest, CancelStopsTheEngineAndLeavesNothing) {
  use_engine(kHangingJob);
  PendingCall job(*backend_, "protect", args());
  // The script notes the leftover's pid before it prints its event, so once the event has arrived
  // the file can be read.
  ASSERT_TRUE(eventually([&] { return !host_.messages("events").empty(); }));
  const pid_t engine = pid_in(engine_file("pid"));
  const pid_t leftover = pid_in(engine_file("leftover"));
  EXPECT_TRUE(process_alive(engine));

  // Neither a cancel with a badly formed id nor a second protect under the same id may touch the
  // job that is running.
  const Answer refused = call(*backend_, "cancel", {{"job", "0B5CBBD2-3A2E-4E7C-9D65-0F9B1D7C3A10"}});
  EXPECT_EQ(shown(refused), "error: invalid job id");
  EXPECT_EQ(shown(call(*backend_, "protect", args())), "error: this job is already running");
  EXPECT_TRUE(process_alive(engine)) << "a refused call disturbed the running job";

  EXPECT_EQ(shown(call(*backend_, "cancel", {{"job", kJob}})), "null");
  // A repeated cancel answers null as well, so a caller need not know whether the job is still
  // there.
  EXPECT_EQ(shown(call(*backend_, "cancel", {{"job", kJob}})), "null");
  EXPECT_EQ(shown(job.get()), "error: cancelled");
  EXPECT_FALSE(process_alive(engine));
  // The leftover is the script's child, not this program's, so it can linger briefly after the
  // kill; hence polling instead of a single look.
  EXPECT_TRUE(eventually([&] { return !process_alive(leftover); }, 2000));
  EXPECT_FALSE(fs::exists(job_folder()));
  // The script had already written protected.png in the job folder, yet a cancelled job must not
  // place it.
  EXPECT_TRUE(out_dir_empty());
  EXPECT_TRUE(backend_->jobs().empty());
}

TEST_F(ProtectTest, ACancelAtAnyMomentLeavesEitherTheResultOrNothing) {
  use_engine(
      "echo '{\"event\": \"progress\", \"progress\": 1}'\n"
      "sleep 0.01\n"
      "printf 'png' > \"$out/protected.png\"\n"
      "printf 'jpg' > \"$out/thumb.jpg\"\n"
      "echo '{\"event\": \"done\", \"output\": \"protected.png\"}'\n");
  // Eleven rounds, from 0 to 40 ms in steps of 4. The script sleeps 10 ms before it writes its
  // files, so the cancels are spread over the start, the run and the end of the job.
  for (int delay_ms = 0; delay_ms <= 40; delay_ms += 4) {
    PendingCall job(*backend_, "protect", args());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ASSERT_TRUE(call(*backend_, "cancel", {{"job", kJob}}).ok);
    const Answer answer = job.get();
    const fs::path saved = out_dir_ / "photo-protected.png";
    // Both outcomes are right, but each must be whole: success means the file is there, and it is
    // removed so that the next round starts empty; failure must read "cancelled".
    if (answer.ok) {
      EXPECT_EQ(answer.value["output"], saved.string()) << delay_ms << " ms";
      fs::remove(saved);
    } else {
      EXPECT_EQ(answer.error, "cancelled") << delay_ms << " ms";
    }
    EXPECT_TRUE(out_dir_empty()) << delay_ms << " ms";
    EXPECT_FALSE(fs::exists(job_folder())) << delay_ms << " ms";
    // After a very early cancel the file may still name the engine of an earlier round, which must
    // be gone as well.
    EXPECT_FALSE(process_alive(pid_in(engine_file("pid")))) << delay_ms << " ms";
    EXPECT_TRUE(backend_->jobs().empty()) << delay_ms << " ms";
  }
}

TEST_F(ProtectTest, CancelOfAnIdThatIsNotRunningDoesNothing) {
  // The id is well formed but unknown, so there is nothing to stop and no error; a value of the
  // wrong type is still refused.
  EXPECT_EQ(shown(call(*backend_, "cancel", {{"job", kOtherJob}})), "null");
  EXPECT_EQ(shown(call(*backend_, "cancel", {{"job", 5}})),
            "error: invalid args `job` for command `cancel`: invalid type: number, expected a string");
}

TEST_F(ProtectTest, KillAllStopsEveryRunningJob) {
  use_engine(kHangingJob);
  PendingCall first(*backend_, "protect", args(kJob));
  ASSERT_TRUE(eventually([&] { return host_.messages("events").size() == 1; }));
  // Read before the second job starts, because its engine writes its pid to the same file.
  const pid_t first_engine = pid_in(engine_file("pid"));
  PendingCall second(*backend_, "protect", args(kOtherJob));
  // Both jobs share the channel and print one event each, so two messages mean both engines are
  // running.
  ASSERT_TRUE(eventually([&] { return host_.messages("events").size() == 2; }));
  const pid_t second_engine = pid_in(engine_file("pid"));

  backend_->kill_all();
  EXPECT_EQ(shown(first.get()), "error: cancelled");
  EXPECT_EQ(shown(second.get()), "error: cancelled");
  EXPECT_FALSE(process_alive(first_engine));
  EXPECT_FALSE(process_alive(second_engine));
  EXPECT_TRUE(out_dir_empty());
}

TEST_F(ProtectTest, RunsAtMostTheBoundOfEnginesAndQueuesTheRestInCallOrder) {
  // Each engine notes its job id, then waits until it is killed.
  use_engine(
      "for a in \"$@\"; do case \"$a\" in --job-id=*) echo \"${a#--job-id=}\" >> \"$here/started\";; esac; done\n"
      "echo '{\"event\": \"progress\", \"progress\": 1}'\n"
      "sleep 30\n",
      2);
  std::vector<std::string> ids;
  std::vector<std::unique_ptr<PendingCall>> calls;
  // The ids differ in their last digit, 0 to 5, so their index is also the order of the calls.
  for (int i = 0; i < 6; ++i) {
    ids.push_back("0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a1" + std::to_string(i));
    calls.push_back(std::make_unique<PendingCall>(*backend_, "protect", args(ids.back())));
  }
  // The running jobs' engines start in either order.
  const auto started = [&] {
    // Sorts only the first two lines, whose order is left to chance. Later lines keep their order,
    // which is what shows who got a freed turn.
    std::vector<std::string> lines = read_lines(engine_file("started"));
    if (lines.size() >= 2) std::sort(lines.begin(), lines.begin() + 2);
    return lines;
  };
  ASSERT_TRUE(eventually([&] { return started().size() == 2; }));
  // Time for a third engine to show itself if the bound of 2 did not hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(started(), (std::vector<std::string>{ids[0], ids[1]}));

  // Jobs 0 and 1 are running, so job 4 is still in line: its cancel has no engine to wait for.
  ASSERT_TRUE(call(*backend_, "cancel", {{"job", ids[4]}}).ok);
  EXPECT_TRUE(calls[4]->ready()) << "a waiting job answers its cancel at once";
  EXPECT_EQ(shown(calls[4]->get()), "error: cancelled");

  ASSERT_TRUE(call(*backend_, "cancel", {{"job", ids[0]}}).ok);
  EXPECT_EQ(shown(calls[0]->get()), "error: cancelled");
  ASSERT_TRUE(eventually([&] { return started().size() == 3; }));
  // Jobs 2, 3 and 5 were waiting when job 0 ended, so the turn goes to job 2.
  EXPECT_EQ(started().back(), ids[2]) << "the freed turn goes to the first in line";

  backend_->kill_all();
  // Jobs 1 and 2 were running, 3 and 5 still waiting; both kinds get the same answer.
  for (int i : {1, 2, 3, 5}) EXPECT_EQ(shown(calls[i]->get()), "error: cancelled") << ids[i];
  // kill_all is final for this backend: a job that arrives later is turned away as cancelled
  // instead of being started.
  EXPECT_EQ(shown(call(*backend_, "protect", args(kOtherJob))), "error: cancelled") << "a job after the end";
  EXPECT_EQ(started(), (std::vector<std::string>{ids[0], ids[1], ids[2]})) << "no dropped job ever started";
  EXPECT_TRUE(backend_->jobs().empty());
}

}  // namespace
}  // namespace larkvane::desktop
