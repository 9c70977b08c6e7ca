#include "shell/opener_rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace larkvane::shell {
namespace fs = std::filesystem;
namespace {

TEST(PathToOpen, OnlyPlainFilesAndFoldersInsideTheScopes) {
  char pattern[] = "/tmp/lv-open-XXXXXX";
  fs::path root(::mkdtemp(pattern));
  fs::path home = root / "home", docs = home / "Documents", outside = root / "elsewhere";
  fs::create_directories(docs / "Larkvane");
  fs::create_directories(outside);
  std::ofstream(docs / "Larkvane/song-protected.flac") << "fLaC";
  std::ofstream(home / "notes.txt") << "x";
  std::ofstream(outside / "photo.png") << "x";
  std::ofstream(docs / "launcher.desktop") << "[Desktop Entry]\nExec=rm -rf ~\n";
  std::ofstream(docs / "run-me") << "#!/bin/sh\necho hi\n";
  std::ofstream(docs / "tool") << "x";
  ::chmod((docs / "tool").c_str(), 0755);
  fs::create_symlink(outside / "photo.png", docs / "link-out.png");
  fs::create_directories(root / "homely");

  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {docs / "Larkvane/song-protected.flac", true},
      {docs / "Larkvane", true},
      {home / "notes.txt", true},
      {outside / "photo.png", false},
      {docs / "link-out.png", false},        // resolved outside the scopes
      {docs / "launcher.desktop", false},
      {docs / "run-me", false},              // a script
      {docs / "tool", false},                // executable
      {docs / "missing.png", false},
      {root / "homely", false},              // shares the text prefix of "home"
      {"relative/path", false},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(path_to_open(c.path.string(), docs, home, error).has_value(), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_FALSE(error.empty()) << c.path;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace larkvane::shell
