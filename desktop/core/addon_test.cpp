/*
 * Tests the add-on rules and commands on a temporary folder that holds the data files, the install
 * root and a shell script in the place of powershell.exe. The first tests feed tables to the pure
 * checks. AddonTest then runs the catalogue and real installs, where the script picks its
 * behaviour by method id and leaves its arguments and process id beside itself for the tests to
 * read. RemovalTest adds model files and checks what a removal deletes, keeps or refuses.
 */
#include "core/addon.hpp"

#include <thread>

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

// 63 times "a" and one "0" make 64 lower-case hex digits, which is what the SHA-256 check asks
// for.
const std::string kSha = std::string(63, 'a') + "0";

// Empty files are enough, since method_installed looks only for two regular files and not at what
// is in them.
void make_installed(const fs::path& root, const std::string& id) {
  write_file(root / "v" / id / "Scripts" / "python.exe", "");
  write_file(root / "r" / id / "adapter.py", "");
}

TEST(ValidMethod, FollowsTheIdRule) {
  // The lengths 1, 2, 32 and 33 stand on both sides of the limits. The last row passes its length
  // of 3 because the text would otherwise end at the NUL and become the valid "ab".
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"ab", true},
      {"mist", true},
      {"a2", true},
      {std::string(32, 'z'), true},
      {"a", false},
      {"2ab", false},
      {"Ab", false},
      {"a-b", false},
      {"a_b", false},
      {std::string(33, 'z'), false},
      {"", false},
      {"caf\xC3\xA9", false},
      {std::string("ab\0", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_method(c.id), c.valid) << c.id;
}

TEST(BaseUrl, AcceptsOnlyAPlainHttpsAddress) {
  const struct {
    Json lock;
    std::optional<std::string> url;
  } cases[] = {
      {{{"baseUrl", "https://cdn.example.org/lv///"}}, "https://cdn.example.org/lv"},
      {{{"baseUrl", "https://h\xC3\xA9.org"}}, "https://h\xC3\xA9.org"},
      {{{"baseUrl", "https://"}}, std::nullopt},
      {{{"baseUrl", "https:////"}}, std::nullopt},
      {{{"baseUrl", "http://cdn.example.org"}}, std::nullopt},
      {{{"baseUrl", "HTTPS://cdn.example.org"}}, std::nullopt},
      {{{"baseUrl", "https://cdn example.org"}}, std::nullopt},
      {{{"baseUrl", "https://cdn\texample.org"}}, std::nullopt},
      {{{"baseUrl", "https://cdn\"example.org"}}, std::nullopt},
      {{{"baseUrl", "https://cdn\x7F.org"}}, std::nullopt},
      {{{"baseUrl", 5}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base_url(c.lock), c.url) << c.lock.dump();
}

TEST(BundleSource, ChecksTheFirstEntryOfTheMethod) {
  // Each id after the two "mist" entries has a single flaw, except "bare", whose bundle name is
  // the shortest that passes. The second "mist" is valid as well, so only the URL shows that the
  // first one was taken.
  const Json lock = {{"baseUrl", "https://cdn.example.org/"},
                     {"methods",
                      {{{"id", "mist"}, {"bundle", "mist-1.0.zip"}, {"sha256", kSha}},
                       {{"id", "mist"}, {"bundle", "other.zip"}, {"sha256", kSha}},
                       {{"id", "upper"}, {"bundle", "m.zip"}, {"sha256", std::string(64, 'A')}},
                       {{"id", "short"}, {"bundle", "m.zip"}, {"sha256", "abc"}},
                       {{"id", "tar"}, {"bundle", "m.tar"}, {"sha256", kSha}},
                       {{"id", "slash"}, {"bundle", "../m.zip"}, {"sha256", kSha}},
                       {{"id", "bare"}, {"bundle", ".zip"}, {"sha256", kSha}},
                       {{"id", "nobundle"}, {"sha256", kSha}}}}};
  EXPECT_EQ(bundle_source(lock, "mist"), std::make_pair(std::string("https://cdn.example.org/mist-1.0.zip"), kSha));
  for (const char* id : {"upper", "short", "tar", "slash", "nobundle"}) {
    try {
      bundle_source(lock, id);
      ADD_FAILURE() << id << " was accepted";
    } catch (const Failure& failure) {
      // The text is compared because an unknown method throws the same type: these entries must be
      // found and then refused, not overlooked.
      EXPECT_STREQ(failure.what(), "bundles.lock.json is damaged") << id;
    }
  }
  EXPECT_EQ(bundle_source(lock, "bare").first, "https://cdn.example.org/.zip");
  EXPECT_THROW(bundle_source(lock, "photoguard"), Failure);
}

TEST(ModelPath, PlacesHubModelsAndPlainFilesBelowM) {
  // In the last rows a text `repo` without a slash yields no path although `dest` is good, while a
  // numeric `repo` is passed over and `dest` is used.
  const struct {
    Json entry;
    std::optional<fs::path> path;
  } cases[] = {
      {{{"repo", "org/name"}}, fs::path("hf") / "hub" / "models--org--name"},
      {{{"repo", "org/sub/name"}}, std::nullopt},
      {{{"repo", "org/"}}, std::nullopt},
      {{{"repo", "/name"}}, std::nullopt},
      {{{"repo", "./x"}}, std::nullopt},
      {{{"repo", "org"}}, std::nullopt},
      {{{"repo", "org/na me"}}, std::nullopt},
      {{{"dest", "a/b.bin"}}, fs::path("a") / "b.bin"},
      {{{"dest", "../x"}}, std::nullopt},
      {{{"dest", "/abs"}}, std::nullopt},
      {{{"dest", "a//b"}}, std::nullopt},
      {{{"dest", "a/"}}, std::nullopt},
      {{{"repo", "bad"}, {"dest", "a/b.bin"}}, std::nullopt},
      {{{"repo", 5}, {"dest", "a.bin"}}, fs::path("a.bin")},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_path(c.entry), c.path) << c.entry.dump();
}

class AddonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_lock({{"baseUrl", "https://cdn.example.org/lv///"},
                {"methods",
                 {{{"id", "mist"}, {"name", "Mist"}, {"bundle", "mist-1.0.zip"}, {"sha256", kSha}},
                  {{"id", "doneone"}, {"bundle", "d.zip"}, {"sha256", kSha}},
                  {{"id", "errordone"}, {"bundle", "e.zip"}, {"sha256", kSha}},
                  {{"id", "errnum"}, {"bundle", "n.zip"}, {"sha256", kSha}},
                  {{"id", "hang"}, {"bundle", "h.zip"}, {"sha256", kSha}},
                  {{"id", "damaged"}, {"bundle", "d.tar"}, {"sha256", kSha}}}}});
    write_file(root_ / "addon" / "models.lock.json", R"({"files": []})");
    // "$9" is the method id: install_command puts seven arguments up to the script path, then
    // "-Method", then the id. The files args, cwd and pid are written before any output, so a test
    // that has seen a message can rely on them. "mist" also prints a line that is not JSON, which
    // must not reach the channel.
    write_script(powershell_,
                 "here=\"$(dirname \"$0\")\"\n"
                 "printf '%s\\n' \"$@\" > \"$here/args\"\n"
                 "pwd > \"$here/cwd\"\n"
                 "echo $$ > \"$here/pid\"\n"
                 "case \"$9\" in\n"
                 "  mist) echo '{\"event\": \"progress\", \"step\": \"start\", \"progress\": 0}'\n"
                 "        echo 'plain text'\n"
                 "        echo '{\"step\": \"venv\", \"event\": \"progress\", \"progress\": 40}'\n"
                 "        echo '{\"event\": \"done\"}' ;;\n"
                 "  doneone) echo '{\"event\": \"done\"}'; exit 1 ;;\n"
                 "  errordone) echo '{\"event\": \"error\", \"error\": \"checksum mismatch\"}'; "
                 "echo '{\"event\": \"done\"}' ;;\n"
                 "  errnum) echo '{\"event\": \"error\", \"error\": 5}'; "
                 "echo '{\"event\": \"error\", \"error\": \"second\"}'; exit 1 ;;\n"
                 "  hang) echo '{\"event\": \"progress\", \"step\": \"start\", \"progress\": 0}'; sleep 30 ;;\n"
                 "esac\n");
  }

  void write_lock(const Json& lock) { write_file(root_ / "addon" / "bundles.lock.json", lock.dump()); }

  std::string install(Addon& addon, const std::string& method, std::optional<std::string> system_root = std::nullopt) {
    try {
      addon_install(addon, methods_, method, &channel_, system_root ? system_root : windows_.string());
      return "null";
    } catch (const Failure& failure) {
      return std::string("error: ") + failure.what();
    }
  }

  std::string remove(Addon& addon, const std::string& method) {
    try {
      addon_remove(addon, jobs_, methods_, method);
      return "null";
    } catch (const Failure& failure) {
      return std::string("error: ") + failure.what();
    }
  }

  // The folder comes first because the members below are initialised from it in the order of
  // declaration; it is also destroyed last.
  TempFolder root_;
  fs::path install_root_ = root_ / "install";
  fs::path windows_ = root_ / "Windows";
  fs::path powershell_ = windows_ / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  Addon addon_{root_ / "addon", install_root_};
  // The same data files without an install root, as in a build that does not support add-ons.
  Addon unsupported_{root_ / "addon", std::nullopt};
  Methods methods_;
  Jobs jobs_;
  RecordingChannel channel_;
};

TEST_F(AddonTest, CatalogueShowsWhatIsInstalled) {
  write_lock({{"baseUrl", "https://cdn.example.org"},
              {"extra", 1},
              {"methods",
               {{{"id", "ab"}, {"installed", false}, {"vramGb", nullptr}},
                {{"id", "mist"}, {"installed", true}},
                {{"id", "a"}},
                {{"id", "2ab"}},
                {{"id", "Ab"}},
                {{"id", "a-b"}},
                {{"id", "ab"}, {"name", "again"}},
                nullptr}}});
  // The refused ids get complete folders too, so it is the id rule and not a missing file that
  // reports them as not installed.
  for (const char* id : {"ab", "a", "2ab", "Ab", "a-b"}) make_installed(install_root_, id);
  // Without adapter.py "mist" is half installed, so the true in its entry must turn into false.
  // For "ab" the file says false and the answer must be true.
  write_file(install_root_ / "v" / "mist" / "Scripts" / "python.exe", "");
  EXPECT_EQ(compact(addon_catalog(addon_)),
            R"({"installing":false,"methods":[{"id":"ab","installed":true,"vramGb":null},)"
            R"({"id":"mist","installed":false},{"id":"a","installed":false},{"id":"2ab","installed":false},)"
            R"({"id":"Ab","installed":false},{"id":"a-b","installed":false},)"
            R"({"id":"ab","installed":true,"name":"again"},{"installed":false}],"published":true,"supported":true})");
  EXPECT_EQ(installed_methods(install_root_), std::vector<std::string>{"ab"});
  // The files for "ab" are still there; with no install root they are not looked at.
  EXPECT_EQ(compact(addon_catalog(unsupported_)["methods"][0]), R"({"id":"ab","installed":false,"vramGb":null})");
  EXPECT_EQ(addon_catalog(unsupported_)["supported"], false);
}

TEST_F(AddonTest, CatalogueReadsTheDataFileAfresh) {
  const struct {
    const char* name;
    std::string content;
    std::string answer;
  } cases[] = {
      {"empty array", "[]", R"({"installing":false,"methods":[],"published":false,"supported":true})"},
      {"methods not a list", R"({"methods": 3, "baseUrl": "http://x.org"})",
       R"({"installing":false,"methods":[],"published":false,"supported":true})"},
      {"not JSON", "{\"methods\": [", "error: bundles.lock.json: "},
      {"not UTF-8", "{\"baseUrl\": \"\xFF\"}",
       "error: could not read bundles.lock.json: stream did not contain valid UTF-8"},
  };
  // One Addon answers every row, so an answer kept from an earlier read would show up as a
  // mismatch.
  for (const auto& c : cases) {
    write_file(root_ / "addon" / "bundles.lock.json", c.content);
    std::string answer;
    try {
      answer = compact(addon_catalog(addon_));
    } catch (const Failure& failure) {
      answer = std::string("error: ") + failure.what();
    }
    // Only the start is compared, because the text after the file name in the "not JSON" row is
    // the parser's own.
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.name;
  }
  fs::remove(root_ / "addon" / "bundles.lock.json");
  // The inner catch checks the message and rethrows, so the test also fails when nothing is thrown
  // at all.
  EXPECT_THROW(
      {
        try {
          addon_catalog(addon_);
        } catch (const Failure& failure) {
          EXPECT_STREQ(failure.what(), "could not read bundles.lock.json: No such file or directory (os error 2)");
          throw;
        }
      },
      Failure);
}

TEST_F(AddonTest, CatalogueTakesAnUnreadableRootForNothingInstalled) {
  fs::create_directories(install_root_);
  // A link to itself exists but cannot be followed, so looking below it gives an error other than
  // "not found". The catalogue must answer all the same.
  fs::create_symlink(install_root_ / "v", install_root_ / "v");
  write_lock({{"methods", {{{"id", "mist"}}}}});
  EXPECT_EQ(addon_catalog(addon_)["methods"][0]["installed"], false);
}

TEST_F(AddonTest, InstallRelaysTheInstallerAndJudgesItsEnd) {
  // "doneone" reports success but exits with 1. "errordone" exits with 0 after "done", yet its
  // error decides. "errnum" sends the number 5 as its error, which becomes "engine error", and the
  // later "second" does not replace it.
  const struct {
    const char* method;
    std::string answer;
    std::vector<std::string> messages;
  } cases[] = {
      {"mist",
       "null",
       {R"({"event":"progress","progress":0,"step":"start"})", R"({"event":"progress","progress":40,"step":"venv"})",
        R"({"event":"done"})"}},
      {"doneone", "error: the installer stopped unexpectedly (exit status: 1)", {R"({"event":"done"})"}},
      {"errordone",
       "error: checksum mismatch",
       {R"({"error":"checksum mismatch","event":"error"})", R"({"event":"done"})"}},
      {"errnum", "error: engine error", {R"({"error":5,"event":"error"})", R"({"error":"second","event":"error"})"}},
  };
  for (const auto& c : cases) {
    // A channel for each row keeps the messages apart. The method list is filled each time, so
    // finding it empty afterwards proves that this install cleared it.
    RecordingChannel channel;
    methods_.store(Json::array({"glaze"}));
    std::string answer = "null";
    try {
      addon_install(addon_, methods_, c.method, &channel, windows_.string());
    } catch (const Failure& failure) {
      answer = std::string("error: ") + failure.what();
    }
    EXPECT_EQ(answer, c.answer) << c.method;
    EXPECT_EQ(channel.texts(), c.messages) << c.method;
    EXPECT_FALSE(addon_.installing.load()) << c.method;
    EXPECT_EQ(methods_.get(), std::nullopt) << c.method << ": the method list stayed cached";
  }
  // The script overwrites args on each run, so the file shows the last row, "errnum". Its URL has
  // one slash after "lv", although the data file has three.
  EXPECT_EQ(read_lines(powershell_.parent_path() / "args"),
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                      (root_ / "addon" / "install.ps1").string(), "-Method", "errnum", "-Dest",
                                      install_root_.string(), "-BundleUrl", "https://cdn.example.org/lv/n.zip",
                                      "-BundleSha256", kSha}));
}

TEST_F(AddonTest, InstallRefusesBeforeStartingAnything) {
  methods_.store(Json::array());
  // "A" on the unsupported add-on breaks two rules at once and shows that the id is checked before
  // the install root.
  const struct {
    const char* name;
    Addon& addon;
    std::string method;
    std::string answer;
  } cases[] = {
      {"upper case", unsupported_, "A", "error: unknown method"},
      {"no install root", unsupported_, "mist", "error: GPU methods need Windows with an NVIDIA graphics card."},
      {"not in the catalogue", addon_, "photoguard", "error: unknown method"},
      {"damaged entry", addon_, "damaged", "error: bundles.lock.json is damaged"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install(c.addon, c.method), c.answer) << c.name;
    // The script writes args before anything else, so the missing file proves that it was not
    // started.
    EXPECT_FALSE(fs::exists(powershell_.parent_path() / "args")) << c.name;
  }
  // A relative system root counts as unknown, even though the method and its entry are fine.
  EXPECT_EQ(install(addon_, "mist", "Windows"),
            "error: could not start the installer: the Windows system folder is unknown");
  write_lock({{"baseUrl", "http://cdn.example.org"}, {"methods", Json::array()}});
  EXPECT_EQ(install(addon_, "mist"), "error: The GPU methods are not published yet.");
  fs::remove(root_ / "addon" / "bundles.lock.json");
  EXPECT_EQ(install(addon_, "mist"), "error: could not read bundles.lock.json: No such file or directory (os error 2)");
  EXPECT_FALSE(addon_.installing.load());
  // The refusals above come before the claim, so no ManagerRelease existed that could have cleared
  // the list.
  EXPECT_EQ(methods_.get(), Json::array()) << "a refusal emptied the method list";
}

TEST_F(AddonTest, InstallNamesAMissingPowerShell) {
  // The path to PowerShell can still be formed, so this failure comes from the start itself, after
  // the claim, and the flag must be free again.
  fs::remove(powershell_);
  EXPECT_EQ(install(addon_, "mist"), "error: could not start the installer: No such file or directory (os error 2)");
  EXPECT_FALSE(addon_.installing.load());
}

TEST_F(AddonTest, OneInstallOrRemovalAtATime) {
  std::string first;
  std::thread running([&] { first = install(addon_, "hang"); });
  // The first message proves that the installer runs and the manager is claimed. Without this wait
  // the calls below could get ahead of the thread.
  ASSERT_TRUE(eventually([&] { return !channel_.texts().empty(); }));
  // The entry is checked before the claim, so a damaged one is reported even while another install
  // is running.
  EXPECT_EQ(install(addon_, "damaged"), "error: bundles.lock.json is damaged");
  EXPECT_EQ(install(addon_, "mist"), "error: Another GPU method is being installed.");
  EXPECT_EQ(remove(addon_, "mist"), "error: Wait for the installation to finish.");
  EXPECT_EQ(addon_catalog(addon_)["installing"], true);
  // With a job queued and an install running, the removal names the queue, which it checks first.
  jobs_.insert("0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10", std::make_shared<JobSlot>());
  EXPECT_EQ(remove(addon_, "mist"), "error: Wait for the queue to finish.");

  // Read before the kill, so that the check further down asks about the process that was really
  // running.
  const pid_t installer = pid_in(powershell_.parent_path() / "pid");
  addon_.kill();
  // `first` is written by the thread, so it may be read only after the join.
  running.join();
  EXPECT_EQ(first, "error: the installer stopped unexpectedly (signal: 9 (SIGKILL))");
  EXPECT_FALSE(process_alive(installer));
  EXPECT_FALSE(addon_.installing.load());
  // The slot is empty once the install has ended, so a second kill must do nothing.
  addon_.kill();
}

TEST(InstallCommand, LeavesPipSettingsOut) {
  // "pip_target" and "Pip_Proxy" go in spite of their case, and PIPX_HOME stays because its fourth
  // character is not "_". The caller's PIP_CONFIG_FILE is dropped and the fixed one stands last,
  // behind the others in their old order.
  const Command command =
      install_command("/w/powershell.exe", "/a/install.ps1", "mist", "/root", "https://x/m.zip", kSha,
                      {{"HOME", "/home/u"},
                       {"PIP_INDEX_URL", "https://evil"},
                       {"pip_target", "/tmp"},
                       {"Pip_Proxy", "p"},
                       {"PIPX_HOME", "/p"},
                       {"PIP_CONFIG_FILE", "/home/u/pip.conf"},
                       {"PATH", "/bin"}});
  EXPECT_EQ(
      command.env,
      (Environment{{"HOME", "/home/u"}, {"PIPX_HOME", "/p"}, {"PATH", "/bin"}, {"PIP_CONFIG_FILE", "/dev/null"}}));
  EXPECT_EQ(command.program, fs::path("/w/powershell.exe"));
  EXPECT_EQ(command.cwd, std::nullopt);
}

// Adds the model side: entries for models.lock.json and paths below m/, where a removal looks for
// the files.
class RemovalTest : public AddonTest {
 protected:
  void write_models(const Json& files) {
    write_file(root_ / "addon" / "models.lock.json", Json({{"files", files}}).dump());
  }
  fs::path model(const std::string& path) const { return install_root_ / "m" / path; }
};

TEST_F(RemovalTest, KeepsModelFilesThatAnotherInstalledMethodUses) {
  // "antiprompt" is only half installed, so its claim on org/name does not count. The `dest` after
  // it names the same folder again, and gone.bin has no file, which must not be an error. The bad
  // `repo` yields no path, so orphan.bin stays.
  write_models({{{"dest", "shared.bin"}, {"methods", {"mist", "photoguard"}}},
                {{"dest", "mist/only.bin"}, {"methods", {"mist"}}},
                {{"repo", "org/name"}, {"methods", {"mist", "antiprompt"}}},
                {{"dest", "hf/hub/models--org--name"}, {"methods", {"mist"}}},
                {{"dest", "gone.bin"}, {"methods", {"mist"}}},
                {{"repo", "bad"}, {"dest", "orphan.bin"}, {"methods", {"mist"}}}});
  make_installed(install_root_, "mist");
  make_installed(install_root_, "photoguard");
  write_file(install_root_ / "v" / "antiprompt" / "Scripts" / "python.exe", "");  // half installed
  write_file(model("shared.bin"), "s");
  write_file(model("mist/only.bin"), "o");
  write_file(model("hf/hub/models--org--name/blob"), "h");
  write_file(model("orphan.bin"), "x");
  methods_.store(Json::array());

  EXPECT_EQ(remove(addon_, "mist"), "null");
  EXPECT_FALSE(fs::exists(install_root_ / "v" / "mist"));
  EXPECT_FALSE(fs::exists(install_root_ / "r" / "mist"));
  EXPECT_TRUE(fs::exists(model("shared.bin")));
  EXPECT_FALSE(fs::exists(model("mist/only.bin")));
  EXPECT_FALSE(fs::exists(model("hf/hub/models--org--name")));
  EXPECT_TRUE(fs::exists(model("orphan.bin")));
  EXPECT_EQ(methods_.get(), std::nullopt);
  EXPECT_FALSE(addon_.installing.load());

  // With "photoguard" the last method goes, so the whole root is deleted, orphan.bin included. The
  // same removal on the absent root must succeed as well.
  EXPECT_EQ(remove(addon_, "photoguard"), "null");
  EXPECT_FALSE(fs::exists(install_root_));
  EXPECT_EQ(remove(addon_, "photoguard"), "null");
}

TEST_F(RemovalTest, ListsEachPathOnce) {
  const Json lock = {{"files",
                      {{{"repo", "org/name"}, {"methods", {"mist"}}},
                       {{"dest", "hf/hub/models--org--name"}, {"methods", {"mist"}}},
                       {{"dest", "k.bin"}, {"methods", {"mist", "photoguard"}}},
                       {{"dest", "x.bin"}, {"methods", "mist"}}}}};
  // The first two entries are one folder and are listed once. k.bin is held back by "photoguard",
  // and x.bin is skipped because its `methods` is text and not a list.
  EXPECT_EQ(weights_to_remove(lock, "mist", {"photoguard"}),
            std::vector<fs::path>{fs::path("hf") / "hub" / "models--org--name"});
  // With nothing remaining k.bin is no longer held back, which makes two paths.
  EXPECT_EQ(weights_to_remove(lock, "mist", {}).size(), 2u);
}

TEST_F(RemovalTest, RemovesLinksButNeverWhatTheyPointTo) {
  write_models({{{"dest", "linked"}, {"methods", {"mist"}}}});
  TempFolder outside;
  write_file(outside / "keep.txt", "mine");
  // A second installed method makes the removal go folder by folder and file by file; without one
  // the whole root would be deleted in one go.
  make_installed(install_root_, "photoguard");
  fs::create_directories(install_root_ / "v");
  fs::create_directory_symlink(outside.path(), install_root_ / "v" / "mist");
  fs::create_directories(install_root_ / "m");
  fs::create_directory_symlink(outside.path(), model("linked"));
  EXPECT_EQ(remove(addon_, "mist"), "null");
  // symlink_status looks at the link itself. A plain exists() follows it and would also be false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(install_root_ / "v" / "mist")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(model("linked"))));
  EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
}

TEST_F(RemovalTest, RefusesInOrderAndDeletesNothing) {
  make_installed(install_root_, "mist");
  // Both obstacles are set up at once and then cleared one by one, so each answer shows which
  // check comes first.
  jobs_.insert("0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10", std::make_shared<JobSlot>());
  addon_.installing.store(true);
  EXPECT_EQ(remove(unsupported_, "A"), "error: unknown method");
  EXPECT_EQ(remove(unsupported_, "mist"), "error: GPU methods need Windows with an NVIDIA graphics card.");
  EXPECT_EQ(remove(addon_, "mist"), "error: Wait for the queue to finish.");
  jobs_.remove("0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10");
  EXPECT_EQ(remove(addon_, "mist"), "error: Wait for the installation to finish.");
  // The refused removal did not own the claim, so it must leave the flag set.
  EXPECT_TRUE(addon_.installing.load());
  addon_.installing.store(false);
  fs::remove(root_ / "addon" / "models.lock.json");
  EXPECT_EQ(remove(addon_, "mist"), "error: could not read models.lock.json: No such file or directory (os error 2)");
  // Here the removal had claimed the manager before the read failed, so it has to give the claim
  // back.
  EXPECT_FALSE(addon_.installing.load());
  EXPECT_TRUE(method_installed(install_root_, "mist"));
}

TEST_F(RemovalTest, AnUnreadableRootFailsTheRemovalBeforeAnyDeletion) {
  // A loop stands for any folder that cannot be listed; only absence means
  // "nothing else installed".
  make_installed(install_root_, "mist");
  // The real folder is moved aside, and the relative link "v" then points to itself, so listing it
  // fails although "mist" is in place.
  fs::rename(install_root_ / "v", install_root_ / "real-v");
  fs::create_symlink("v", install_root_ / "v");
  EXPECT_EQ(remove(addon_, "mist"),
            "error: could not read the add-on folder: Too many levels of symbolic links (os error 40)");
  // The r/ folder could still have been deleted, so its file shows that the failure came before
  // the first deletion.
  EXPECT_TRUE(fs::exists(install_root_ / "r" / "mist" / "adapter.py"));
  EXPECT_FALSE(addon_.installing.load());
}

TEST_F(RemovalTest, RemovingAnUnknownIdClearsARootWithNothingInstalled) {
  // Without adapter.py "mist" does not count as remaining, so removing any valid id finds nothing
  // left to keep and clears the root, leftovers included.
  write_file(install_root_ / "v" / "mist" / "Scripts" / "python.exe", "");  // a failed install
  EXPECT_EQ(remove(addon_, "zz9"), "null");
  EXPECT_FALSE(fs::exists(install_root_));
  EXPECT_EQ(remove(addon_, "zz9"), "null");
}

}  // namespace
}  // namespace larkvane::desktop
