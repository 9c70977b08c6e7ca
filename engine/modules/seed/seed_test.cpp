/*
 * Pins the seeds of fixed texts, so that a change in hashing or byte order shows.
 */
#include "modules/seed/seed.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace larkvane {
namespace {

TEST(SeedFrom, FirstEightDigestBytesLittleEndian) {
  // The digest of "abc" begins ba 78 16 bf, so its seed ends in bf1678ba.
  const struct {
    std::string text;
    std::uint64_t seed;
  } cases[] = {
      {"", 0x141cfc9842c4b0e3ULL},
      {"abc", 0xeacf018fbf1678baULL},
      {"glaze:default", 0x512eed14480536efULL},
      {"harmony:Caf\xc3\xa9 \xe2\x98\x95", 0x57bc9adc6e1d110bULL},
  };
  for (const auto& c : cases) EXPECT_EQ(seed_from(c.text), c.seed) << "text '" << c.text << "'";
  EXPECT_NE(seed_from("glaze:Cat"), seed_from("glaze:cat"));
}

}  // namespace
}  // namespace larkvane
