/*
 * Builds small RIFF files in memory and checks which of them the chunk walk refuses. The RIFF size
 * field is 0 throughout, as the walk does not look at it.
 */
#include "modules/riff_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkvane {
namespace {

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string le32(std::uint32_t v) {
  return {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
}

TEST(RiffChunksFit, RefusesOnlyChunksThatPointPastTheEnd) {
  const std::string fmt = "fmt " + le32(16) + std::string(16, '\1');
  // In the padded case, a walk that forgot the pad byte would read the next header one byte early,
  // take 0x1020 (4128) as its length and refuse the 48-byte file. The two refused rows claim far
  // more bytes than follow them.
  const struct {
    const char* name;
    std::string file;
    bool fits;
  } cases[] = {
      {"plain WAV", "RIFF" + le32(0) + "WAVE" + fmt + "data" + le32(4) + "abcd", true},
      {"data cut short", "RIFF" + le32(0) + "WAVE" + fmt + "data" + le32(1000) + "ab", true},
      {"data of unknown size", "RIFF" + le32(0) + "WAVE" + fmt + "data" + le32(0xffffffff) + "ab", true},
      {"odd chunk padded", "RIFF" + le32(0) + "WAVE" + "LIST" + le32(3) + "abc" + std::string(1, '\0') + fmt, true},
      {"LIST past the end", "RIFF" + le32(0) + "WAVE" + fmt + "LIST" + le32(0xffff001a) + "INFO", false},
      {"fmt past the end", "RIFF" + le32(0) + "WAVE" + "fmt " + le32(4000) + "x", false},
      {"not a WAV", "fLaC" + std::string(40, 'x'), true},
      {"short file", "RIFF", true},
  };
  for (const auto& c : cases) EXPECT_EQ(riff_chunks_fit(bytes(c.file)), c.fits) << c.name;
}

}  // namespace
}  // namespace larkvane
