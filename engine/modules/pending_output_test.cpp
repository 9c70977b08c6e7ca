/*
 * Checks that new output stays away from its final name until commit(), that a temporary name can
 * be mapped back to the final one, and that growth_error() gives a cause only for a file that
 * cannot grow. The file tests work in a TempDir and judge by real contents and directory listings.
 */
#include "modules/pending_output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "modules/temp_dir.hpp"

namespace larkvane {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// directory_iterator gives no fixed order, so comparing the result with a list is reliable only
// for a single expected name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(PendingOutput, TheFinalNameHoldsOnlyWholeFiles) {
  TempDir dir;
  std::ofstream(dir.path() / "protected.png") << "earlier";
  {
    PendingOutput output(dir.path(), "protected.png");
    EXPECT_EQ(pending_final_name(output.path().filename().string()), "protected.png");
    // The unnamed stream closes at the end of the statement, so its bytes are written out before
    // commit() runs.
    std::ofstream(output.path()) << "new";
    EXPECT_EQ(read(dir.path() / "protected.png"), "earlier");
    output.commit();
  }
  EXPECT_EQ(read(dir.path() / "protected.png"), "new");
  {
    // Neither output is committed, so leaving the block must drop "half" and keep the content
    // committed before.
    PendingOutput abandoned(dir.path(), "protected.png");
    PendingOutput beside(dir.path(), "protected.png");
    EXPECT_NE(abandoned.path(), beside.path());
    std::ofstream(abandoned.path()) << "half";
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"protected.png"});
  EXPECT_EQ(read(dir.path() / "protected.png"), "new");
}

TEST(PendingOutput, TemporaryNamesStandForTheirFinalName) {
  // "x7Kq2" is one character short, "x7Kq2-" ends in a dash and the last row has nothing before
  // ".part-", so none stands for a final name.
  const struct {
    const char* name;
    const char* stands_for;  // "" for none
  } cases[] = {
      {"protected.part-x7Kq2b.mkv", "protected.mkv"},
      {"thumb.part-000000.jpg", "thumb.jpg"},
      {"notes.part-abcdef", "notes"},
      {"protected.mkv", ""},
      {"protected.part-x7Kq2.mkv", ""},
      {"protected.part-x7Kq2-.mkv", ""},
      {".part-x7Kq2b.mkv", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pending_final_name(c.name).value_or(""), c.stands_for) << c.name;
}

TEST(GrowthError, NamesTheCauseOnlyWhenTheFileCannotGrow) {
  // On Linux every write to /dev/full fails with ENOSPC.
  EXPECT_EQ(growth_error("/dev/full"), ENOSPC);
  TempDir dir;
  const fs::path file = dir.path() / "a.wav";
  std::ofstream(file) << "abc";
  EXPECT_EQ(growth_error(file), 0);
  // Whatever growth_error() tries, the three bytes must keep their length.
  EXPECT_EQ(fs::file_size(file), 3u);
  EXPECT_EQ(growth_error(dir.path() / "missing"), 0);
}

}  // namespace
}  // namespace larkvane
