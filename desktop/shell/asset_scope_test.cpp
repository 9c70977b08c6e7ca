/*
 * Checks AssetScope against real files and symbolic links in a temporary folder, since its answers
 * depend on how the file system resolves a path. The fixture builds the tree and grants one folder
 * tree and one single file; the tests then open paths inside and outside those grants. One test
 * goes through asset_path_from_uri first, to show that encoded paths meet the same check. The last
 * test needs no files and compares path components only.
 */
#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "shell/asset_request.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;
namespace {

// GoogleTest builds a new fixture for each test, so neither the grants nor the files carry over
// from one to the next.
class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lv-scope-XXXXXX";
    root = fs::path(::mkdtemp(pattern));
    // "cache-other" starts with the text "cache", so a plain prefix comparison would wrongly let
    // it in.
    for (auto dir : {"cache/thumbs", "cache-other", "granted/sub", "outside"}) fs::create_directories(root / dir);
    for (auto file : {"cache/thumbs/a.jpg", "cache-other/x.jpg", "granted/one.png", "granted/two.png",
                      "granted/sub/deep.png", "outside/secret.txt"})
      std::ofstream(root / file) << "x";
    // The two links point in opposite directions across the boundary, which shows that the target
    // decides and not the place of the link.
    fs::create_symlink(root / "outside/secret.txt", root / "cache/link-out.txt");
    fs::create_symlink(root / "cache/thumbs/a.jpg", root / "outside/link-in.jpg");
    scope.allow_tree(root / "cache");
    scope.allow_file(root / "granted/one.png");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  AssetScope scope;
};

TEST_F(AssetScopeTest, ChecksResolvedPathsAtFolderBoundaries) {
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {"cache/thumbs/a.jpg", true},
      {"cache/thumbs/../thumbs/a.jpg", true},
      {"cache/../outside/secret.txt", false},   // ".." leaves the tree
      {"cache-other/x.jpg", false},             // a sibling sharing the text prefix
      {"cache/link-out.txt", false},            // a link inside pointing outside
      {"outside/link-in.jpg", true},            // a link outside pointing inside
      {"granted/one.png", true},
      {"granted/two.png", false},               // only the granted file itself
      {"cache/thumbs", false},                  // folders are never served
      {"cache/missing.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.open(root / c.path).has_value(), c.allowed) << c.path;
  // Refused for being relative, whatever the working directory of the test is.
  EXPECT_FALSE(scope.open("cache/thumbs/a.jpg")) << "relative paths are refused";
}

TEST_F(AssetScopeTest, FolderGrantsAreShallowUnlessRecursive) {
  AssetScope shallow, deep;
  shallow.allow_folder(root / "granted", false);
  deep.allow_folder(root / "granted", true);
  // two.png and deep.png both exist, so a refusal comes from the grant and not from a missing
  // file.
  EXPECT_TRUE(shallow.open(root / "granted/two.png"));
  EXPECT_FALSE(shallow.open(root / "granted/sub/deep.png"));
  EXPECT_TRUE(deep.open(root / "granted/sub/deep.png"));
  AssetScope dropped;
  dropped.allow_path(root / "granted/sub/deep.png");  // a dropped file grants only itself
  EXPECT_TRUE(dropped.open(root / "granted/sub/deep.png"));
  EXPECT_FALSE(dropped.open(root / "granted/two.png"));
}

TEST_F(AssetScopeTest, EncodedSeparatorsAndDotsStillMeetTheScope) {
  auto encoded = [&](const std::string& rel) {
    std::string text = (root / rel).string(), out;
    // Only slashes are encoded, so the "%2E" in a test path stays as written and is decoded once.
    for (char c : text) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return "asset://localhost/" + out;
  };
  auto path = asset_path_from_uri(encoded("cache/thumbs/a.jpg"));
  ASSERT_TRUE(path);
  EXPECT_TRUE(scope.open(*path));
  // Decodes to "cache/thumbs/../../outside/secret.txt" under the root. The URI parser accepts
  // that, and the scope refuses it after resolving the dots.
  path = asset_path_from_uri(encoded("cache/thumbs/%2E%2E/%2E%2E/outside/secret.txt"));
  ASSERT_TRUE(path);
  EXPECT_FALSE(scope.open(*path));
}

TEST(Within, ComparesWholeComponents) {
  EXPECT_TRUE(within("/a/b/c", "/a/b"));
  EXPECT_TRUE(within("/a/b", "/a/b"));
  // "bc" and "b" differ as components, although "/a/b" is a text prefix of "/a/bc".
  EXPECT_FALSE(within("/a/bc", "/a/b"));
  EXPECT_FALSE(within("/a", "/a/b"));
}

}  // namespace
}  // namespace larkvane::shell
