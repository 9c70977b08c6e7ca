/*
 * Builds a home folder with Documents in it and two folders outside, fills them with files whose
 * names and contents often disagree, and asks path_to_open about each. Real files are needed
 * because links are resolved and types are read from the bytes. The expected types come from GIO's
 * guess, which relies on the system's MIME database.
 */
#include "shell/opener_rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace larkvane::shell {
namespace fs = std::filesystem;
namespace {

// A 1 x 1 PNG.
const char PNG[] =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDAT\x08\xd7"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\xd6\xa4\xe4\0\0\0\0IEND\xae" "B`\x82";

TEST(PathToOpen, OnlyFoldersAndMediaByTheirContentInsideTheScopes) {
  char pattern[] = "/tmp/lv-open-XXXXXX";
  fs::path root(::mkdtemp(pattern));
  fs::path home = root / "home", docs = home / "Documents", outside = root / "elsewhere";
  fs::create_directories(docs / "Larkvane");
  fs::create_directories(outside);
  const auto write = [](const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  };
  // The length is given because the picture contains zero bytes; the 1 taken off is the literal's
  // terminator.
  const std::string png(PNG, sizeof PNG - 1);
  write(docs / "Larkvane/song-protected.flac", "fLaC\0\0\0\x22");
  write(docs / "Larkvane/photo-protected.png", png);
  write(docs / "Larkvane/photo-named-oddly.jnlp", png);
  // Lies inside the home folder, so only its content can get it refused.
  write(home / "notes.txt", "x");
  write(outside / "photo.png", png);
  write(docs / "launcher.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  // The odd ending hides the extension from a check by name, while the content stays that of a
  // launcher.
  write(docs / "launcher.desktop. ", "[Desktop Entry]\nExec=rm -rf ~\n");
  write(docs / "start.jnlp", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\"><application-desc/></jnlp>\n");
  write(docs / "app.deb", "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n");
  write(docs / "app.flatpakref", "[Flatpak Ref]\nName=org.example.App\nUrl=https://example.org/repo\n");
  // The explicit length 10 keeps the zero bytes; without it the text would end after the first
  // five.
  write(docs / "addon.xpi", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + "manifest.json");
  // Its type begins with "image/", so it is refused only by the separate SVG rule.
  write(docs / "picture.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
  // A script under a picture's name, the reverse of the PNG named .jnlp above.
  write(docs / "run-me.png.", "#!/bin/sh\necho hi\n");
  // The link itself lies in Documents, so only resolving it shows that the picture is outside.
  fs::create_symlink(outside / "photo.png", docs / "link-out.png");
  fs::create_directories(root / "homely");
  write(root / "homely" / "photo.png", png);
  ::mkfifo((docs / "pipe.png").c_str(), 0600);

  // `type` is the content type expected; nullopt means that the path must be refused.
  struct Case {
    fs::path path;
    std::optional<std::string> type;
  } cases[] = {
      {docs / "Larkvane/song-protected.flac", "audio/flac"},
      {docs / "Larkvane/photo-protected.png", "image/png"},
      {docs / "Larkvane/photo-named-oddly.jnlp", "image/png"},  // the bytes decide
      {docs / "Larkvane", "inode/directory"},
      {home / "notes.txt", std::nullopt},
      {outside / "photo.png", std::nullopt},
      {docs / "link-out.png", std::nullopt},  // resolved outside the scopes
      {docs / "launcher.desktop", std::nullopt},
      {docs / "launcher.desktop. ", std::nullopt},
      {docs / "start.jnlp", std::nullopt},
      {docs / "app.deb", std::nullopt},
      {docs / "app.flatpakref", std::nullopt},
      {docs / "addon.xpi", std::nullopt},
      {docs / "picture.svg", std::nullopt},
      {docs / "run-me.png.", std::nullopt},
      {docs / "pipe.png", std::nullopt},
      {docs / "missing.png", std::nullopt},
      {root / "homely" / "photo.png", std::nullopt},  // shares the text prefix of "home"
      {"relative/path", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto target = path_to_open(c.path.string(), docs, home, error);
    // One comparison covers both outcomes, since a refusal becomes nullopt as well.
    EXPECT_EQ(target ? std::optional<std::string>(target->type) : std::nullopt, c.type) << c.path;
    if (!target) {
      EXPECT_FALSE(error.empty()) << c.path;
    }
  }
  // EXPECT failures do not end the test, so the folder is removed even after a failed case.
  fs::remove_all(root);
}

}  // namespace
}  // namespace larkvane::shell
