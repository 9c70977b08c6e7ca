/*
 * Creates real files and folders, passes their paths to drop_message and compares the resulting
 * JSON.
 */
#include "shell/drop_message.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace larkvane::shell {
namespace fs = std::filesystem;
namespace {

TEST(DropMessage, NamesTheFoldersAmongTheDroppedPaths) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/lv-drop-XXXXXX";
  const fs::path root(::mkdtemp(pattern));
  fs::create_directory(root / "Album");
  std::ofstream(root / "coffee.png") << "x";
  fs::create_directory_symlink(root / "Album", root / "link-to-album");
  const std::vector<std::string> paths{(root / "coffee.png").string(), (root / "Album").string(),
                                       (root / "link-to-album").string(), (root / "gone.png").string()};

  const nlohmann::json message = drop_message(paths);
  // The message is complete by now, so the folder can go before the checks.
  fs::remove_all(root);

  EXPECT_EQ(message["kind"], "drop");
  EXPECT_EQ(message["paths"], nlohmann::json(paths)) << "every path, in order, unfiltered";
  // The link is listed under its own dropped name, not its target's.
  EXPECT_EQ(message["folders"], nlohmann::json({paths[1], paths[2]})) << "a file and a missing path are no folders";
}

}  // namespace
}  // namespace larkvane::shell
