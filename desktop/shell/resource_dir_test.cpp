/*
 * Checks the choice of resource folder against small trees built in a temporary directory. One
 * test varies the folders around a program path that is never created as a file; the other gives
 * an override while candidate folders exist.
 */
#include "shell/resource_dir.hpp"

#include <gtest/gtest.h>
#include <cstdlib>

#include <fstream>
#include <vector>

namespace larkvane::shell {
namespace fs = std::filesystem;
namespace {

TEST(ResourceDir, BuildTreeThenInstalledTreeThenNone) {
  char pattern[] = "/tmp/lv-resources-XXXXXX";
  const fs::path root(::mkdtemp(pattern));

  struct Case {
    const char* name;
    std::vector<const char*> folders;  // made under the case's own prefix
    const char* file = nullptr;        // a plain file where a folder could be
    const char* expected;              // relative to the prefix; "" for none
  };
  const Case cases[] = {
      {"build tree", {"bin/resources"}, nullptr, "bin/resources"},
      {"installed tree", {"bin", "lib/larkvane"}, nullptr, "lib/larkvane"},
      {"both: the build tree wins", {"bin/resources", "lib/larkvane"}, nullptr, "bin/resources"},
      {"neither", {"bin", "lib"}, nullptr, ""},
      {"a file is no folder", {"bin", "lib"}, "lib/larkvane", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own numbered prefix: the first one's bin/resources would otherwise be
    // found by the cases after it.
    const fs::path prefix = root / std::to_string(n++);
    for (const char* folder : c.folders) fs::create_directories(prefix / folder);
    // The stream creates the file but not its parent, so lib must already be among the case's
    // folders.
    if (c.file) std::ofstream(prefix / c.file) << "x";
    // An empty expectation must become an empty path, since joining "" to the prefix would still
    // name the prefix.
    const fs::path expected = *c.expected ? prefix / c.expected : fs::path();
    EXPECT_EQ(resource_dir_of(prefix / "bin/larkvane", nullptr), expected) << c.name;
    // An override that is set but empty must give the same result as none.
    EXPECT_EQ(resource_dir_of(prefix / "bin/larkvane", ""), expected) << c.name << ", empty override";
  }
  fs::remove_all(root);
}

TEST(ResourceDir, OverrideWinsEvenWhenMissing) {
  char pattern[] = "/tmp/lv-resources-XXXXXX";
  const fs::path root(::mkdtemp(pattern));
  fs::create_directories(root / "bin/resources");
  fs::create_directories(root / "lib/larkvane");
  EXPECT_EQ(resource_dir_of(root / "bin/larkvane", "/elsewhere/res"), fs::path("/elsewhere/res"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace larkvane::shell
