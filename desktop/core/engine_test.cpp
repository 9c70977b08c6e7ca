/*
 * Checks the Command that an Engine builds for a call, and the place where Engine::locate looks
 * for the program. No process is started: the inherited environment is passed in as a list, and
 * the tests read the resulting variables, arguments and working folder from the Command.
 */
#include "core/engine.hpp"

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

struct EnvCase {
  const char* name;
  std::string dir;
  std::optional<std::string> path;  // inherited PATH
  // The call's own temporary folder; without one the child keeps the inherited TMPDIR.
  std::optional<std::string> tmp;
  // No value means that the child gets no PATH at all, which is not the same as an empty one.
  std::optional<std::string> want_path;
  std::string want_tmpdir;  // TMPDIR the child gets
};

// The engine's folder goes in front of the inherited PATH. A folder with a colon in its name would
// be read as two entries, so it is left out and PATH stays as inherited, even if that means unset.
TEST(EngineCommand, SetsSearchPathAndTemporaryFolder) {
  const EnvCase cases[] = {
      {"engine folder first", "/opt/lv/engine", "/usr/bin:/bin", std::nullopt, "/opt/lv/engine:/usr/bin:/bin",
       "/inherited"},
      {"unset PATH", "/opt/lv/engine", std::nullopt, std::nullopt, "/opt/lv/engine:", "/inherited"},
      {"empty PATH", "/opt/lv/engine", "", std::nullopt, "/opt/lv/engine:", "/inherited"},
      {"colon in folder", "/opt/a:b/engine", "/usr/bin", std::nullopt, "/usr/bin", "/inherited"},
      {"colon in folder, unset PATH", "/opt/a:b/engine", std::nullopt, std::nullopt, std::nullopt, "/inherited"},
      {"job temporary folder", "/opt/lv/engine", "/bin", "/cache/jobs/x/tmp", "/opt/lv/engine:/bin",
       "/cache/jobs/x/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine{c.dir + "/larkvane-engine", {"--first"}, c.dir, {}};
    Environment inherited{{"HOME", "/root"}, {"TMPDIR", "/inherited"}};
    if (c.path) inherited.emplace_back("PATH", *c.path);
    const Command command =
        engine.command({"--info"}, c.tmp ? std::optional<fs::path>(*c.tmp) : std::nullopt, inherited);
    const std::string* path = find_variable(command.env, "PATH");
    EXPECT_EQ(path ? std::optional<std::string>(*path) : std::nullopt, c.want_path);
    EXPECT_EQ(*find_variable(command.env, "TMPDIR"), c.want_tmpdir);
    if (c.tmp) {
      EXPECT_EQ(*find_variable(command.env, "TMP"), *c.tmp);
      EXPECT_EQ(*find_variable(command.env, "TEMP"), *c.tmp);
    } else {
      EXPECT_EQ(find_variable(command.env, "TMP"), nullptr);
    }
    // The engine's fixed arguments come before those of the call.
    EXPECT_EQ(command.args, (std::vector<std::string>{"--first", "--info"}));
    EXPECT_EQ(command.cwd, fs::path(c.dir));
  }
}

// The engine's own variables win over both the inherited ones and those that command() sets: PATH
// ends as "/only", without "/e" in front.
TEST(EngineCommand, EngineVariablesComeLast) {
  Engine engine{"/e/larkvane-engine", {}, "/e", {{"PATH", "/only"}, {"EXTRA", "1"}}};
  const Command command = engine.command({}, fs::path("/t"), {{"PATH", "/bin"}});
  EXPECT_EQ(*find_variable(command.env, "PATH"), "/only");
  EXPECT_EQ(*find_variable(command.env, "EXTRA"), "1");
}

// Without a resource folder the engine's folder is the relative path "engine".
TEST(EngineLocate, FindsTheEngineInTheResourceFolder) {
  EXPECT_EQ(Engine::locate(fs::path("/app/res")).program, fs::path("/app/res/engine/larkvane-engine"));
  EXPECT_EQ(Engine::locate(std::nullopt).dir, fs::path("engine"));
}

}  // namespace
}  // namespace larkvane::desktop
