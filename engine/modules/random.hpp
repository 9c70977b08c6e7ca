#pragma once
// numpy's default generator (`numpy.random.default_rng(seed)`) for a 64-bit seed,
// reproduced bit for bit: SeedSequence seeding, the PCG64 bit generator and the
// draws the cloaks use.

#include <cstdint>

namespace larkvane {

class Generator {
 public:
  explicit Generator(std::uint64_t seed);

  std::uint64_t next_uint64();
  std::uint32_t next_uint32();        // numpy's buffered 32-bit draw
  double random();                    // [0, 1) from the top 53 bits of one output
  double uniform(double low, double high);
  double standard_normal();           // 256-level ziggurat
  // One draw of integers(low, high) (high exclusive) for int64 output, by
  // numpy's bounded Lemire method. Throws ValueError when low >= high.
  std::int64_t integers(std::int64_t low, std::int64_t high);

 private:
  // PCG64 state (128-bit) and increment, and the buffered half of a 64-bit output.
  unsigned __int128 state_ = 0;
  unsigned __int128 inc_ = 0;
  bool has_uint32_ = false;
  std::uint32_t uinteger_ = 0;

  void step();
};

}  // namespace larkvane
