/*
 * Turns a 64-bit seed into a repeatable stream of random numbers. The seed is hashed into a small
 * pool, the pool is expanded into four 64-bit words, and these set the 128-bit state and
 * increment. Draws take their bits from next_uint64(), which first advances the state, so the kind
 * and order of earlier calls decide later values. Narrow integer draws also share a buffered half
 * word, which other draws leave in place.
 */
#include "modules/random.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "modules/errors.hpp"
#include "modules/ziggurat_tables.hpp"

namespace larkvane {
namespace {

// SeedSequence's hash constants (32-bit words, pool of 4 words).
constexpr std::uint32_t kInitA = 0x43b0d7e5u;
constexpr std::uint32_t kMultA = 0x931e8875u;
constexpr std::uint32_t kInitB = 0x8b51f9ddu;
constexpr std::uint32_t kMultB = 0x58f38dedu;
constexpr std::uint32_t kMixMultL = 0xca01f9ddu;
constexpr std::uint32_t kMixMultR = 0x4973f715u;
constexpr int kXShift = 16;
constexpr int kPoolSize = 4;

// hash_const is changed for the caller too, so equal values hash differently on successive calls
// and the order of calls is part of the result.
std::uint32_t hashmix(std::uint32_t value, std::uint32_t& hash_const) {
  value ^= hash_const;
  hash_const *= kMultA;
  value *= hash_const;
  value ^= value >> kXShift;
  return value;
}

std::uint32_t mix(std::uint32_t x, std::uint32_t y) {
  std::uint32_t result = kMixMultL * x - kMixMultR * y;
  result ^= result >> kXShift;
  return result;
}

// The entropy pool of SeedSequence(seed) without spawn key: the seed as 32-bit
// words, least significant first (0 is one word), mixed into four words.
std::array<std::uint32_t, kPoolSize> seed_pool(std::uint64_t seed) {
  std::vector<std::uint32_t> entropy{static_cast<std::uint32_t>(seed)};
  // Seed 4294967296 gives the words 0 and 1. Pool positions without a word are hashed as 0 below.
  if (seed >> 32) entropy.push_back(static_cast<std::uint32_t>(seed >> 32));

  std::array<std::uint32_t, kPoolSize> pool{};
  std::uint32_t hash_const = kInitA;
  for (std::size_t i = 0; i < pool.size(); ++i)
    pool[i] = hashmix(i < entropy.size() ? entropy[i] : 0u, hash_const);
  // Each word is mixed into the other three in place, so later sources already carry earlier ones.
  // hash_const runs on from the loop above and must not be reset.
  for (std::size_t src = 0; src < pool.size(); ++src)
    for (std::size_t dst = 0; dst < pool.size(); ++dst)
      if (src != dst) pool[dst] = mix(pool[dst], hashmix(pool[src], hash_const));
  return pool;
}

// SeedSequence.generate_state(n, uint64): 2n 32-bit words paired low word first.
template <std::size_t N>
std::array<std::uint64_t, N> generate_state(const std::array<std::uint32_t, kPoolSize>& pool) {
  std::array<std::uint32_t, 2 * N> words{};
  std::uint32_t hash_const = kInitB;
  // For N = 4 the eight words go round the pool twice; the changing hash_const makes the second
  // round differ from the first.
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint32_t value = pool[i % pool.size()];
    value ^= hash_const;
    hash_const *= kMultB;
    value *= hash_const;
    value ^= value >> kXShift;
    words[i] = value;
  }
  std::array<std::uint64_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = std::uint64_t(words[2 * i]) | (std::uint64_t(words[2 * i + 1]) << 32);
  return out;
}

constexpr unsigned __int128 kPcgMultiplier =
    (static_cast<unsigned __int128>(2549297995355413924ULL) << 64) | 4865540595714422341ULL;

double next_double(Generator& g) { return g.random(); }

}  // namespace

Generator::Generator(std::uint64_t seed) {
  const auto words = generate_state<4>(seed_pool(seed));
  const unsigned __int128 initstate = (static_cast<unsigned __int128>(words[0]) << 64) | words[1];
  const unsigned __int128 initseq = (static_cast<unsigned __int128>(words[2]) << 64) | words[3];
  state_ = 0;
  // The low bit is forced to 1 because the generator reaches its full period only with an odd
  // increment.
  inc_ = (initseq << 1) | 1u;
  // From state 0 this step leaves just inc_. The seed is then added and stepped once more; another
  // order would give another stream.
  step();
  state_ += initstate;
  step();
}

void Generator::step() { state_ = state_ * kPcgMultiplier + inc_; }

// XSL-RR output of the advanced state.
std::uint64_t Generator::next_uint64() {
  step();
  const auto hi = static_cast<std::uint64_t>(state_ >> 64);
  const auto lo = static_cast<std::uint64_t>(state_);
  // The top six bits give a rotation of 0 to 63. For 0, the mask in the return line turns a left
  // shift by 64, which is undefined, into a shift by 0.
  const unsigned rot = static_cast<unsigned>(state_ >> 122);
  const std::uint64_t x = hi ^ lo;
  return (x >> rot) | (x << ((64u - rot) & 63u));
}

std::uint32_t Generator::next_uint32() {
  if (has_uint32_) {
    has_uint32_ = false;
    return uinteger_;
  }
  // The low half is returned now and the high half by the next call, so two calls use up one
  // 64-bit output.
  const std::uint64_t next = next_uint64();
  has_uint32_ = true;
  uinteger_ = static_cast<std::uint32_t>(next >> 32);
  return static_cast<std::uint32_t>(next);
}

// 9007199254740992 is 2^53, so the largest result is 1 - 2^-53 and 1 is never returned.
double Generator::random() { return static_cast<double>(next_uint64() >> 11) * (1.0 / 9007199254740992.0); }

double Generator::uniform(double low, double high) { return low + (high - low) * random(); }

// Each output gives the level (low 8 bits), the sign (next bit) and a 52-bit
// magnitude; the base level falls back to Marsaglia's exponential tail.
double Generator::standard_normal() {
  using namespace ziggurat;
  for (;;) {
    std::uint64_t r = next_uint64();
    const int idx = static_cast<int>(r & 0xff);
    r >>= 8;
    const bool negative = r & 0x1;
    const std::uint64_t rabs = (r >> 1) & 0x000fffffffffffffULL;
    double x = static_cast<double>(rabs) * kNormalWi[idx];
    if (negative) x = -x;
    // Below this bound the point lies in the part of the level wholly under the curve, so no
    // further draw is needed.
    if (rabs < kNormalKi[idx]) return x;
    // Level 0 must be settled here, since the test further down reads entry idx - 1. The inner
    // loop ends only by returning.
    if (idx == 0) {
      for (;;) {
        // 1 - U keeps log away from 0.
        const double xx = -kNormalInvR * std::log1p(-next_double(*this));
        const double yy = -std::log1p(-next_double(*this));
        // The tail takes its sign from bit 8 of rabs, not from negative.
        if (yy + yy > xx * xx) return ((rabs >> 8) & 0x1) ? -(kNormalR + xx) : kNormalR + xx;
      }
    }
    // Picks a random height between the level's two densities and keeps x if that lies under the
    // curve; otherwise the outer loop starts again with a new output.
    if ((kNormalFi[idx - 1] - kNormalFi[idx]) * next_double(*this) + kNormalFi[idx] < std::exp(-0.5 * x * x))
      return x;
  }
}

// Ranges that fit 32 bits draw from the buffered 32-bit stream, as numpy does.
std::int64_t Generator::integers(std::int64_t low, std::int64_t high) {
  if (low >= high) throw ValueError("low >= high");
  // Unsigned arithmetic keeps wide ranges from overflowing: -3 to 4 gives 6, and INT64_MIN to
  // INT64_MAX gives 2^64 - 2.
  const std::uint64_t rng = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) - 1u;
  const auto off = static_cast<std::uint64_t>(low);
  std::uint64_t value = 0;
  if (rng == 0) {
    // A single possible value uses no random bits, so the stream does not move.
    value = 0;
  } else if (rng <= 0xffffffffULL) {
    // Handled apart because rng32 + 1 would wrap to 0 and then be used as a divisor.
    if (rng == 0xffffffffULL) {
      value = next_uint32();
    } else {
      const auto rng32 = static_cast<std::uint32_t>(rng);
      const std::uint32_t excl = rng32 + 1u;
      // The high word of the product is the result, the low word decides on rejection. For
      // integers(0, 7) excl is 7 and the threshold 4, so low words 0 to 3 are drawn again to keep
      // the values equally likely.
      std::uint64_t m = std::uint64_t(next_uint32()) * excl;
      auto leftover = static_cast<std::uint32_t>(m);
      if (leftover < excl) {
        const std::uint32_t threshold = (0xffffffffu - rng32) % excl;
        while (leftover < threshold) {
          m = std::uint64_t(next_uint32()) * excl;
          leftover = static_cast<std::uint32_t>(m);
        }
      }
      value = m >> 32;
    }
  } else if (rng == ~std::uint64_t{0}) {
    value = next_uint64();
  } else {
    const std::uint64_t excl = rng + 1u;
    // The same method with 64-bit draws and a 128-bit product, used for ranges such as 0 to 2^40.
    unsigned __int128 m = static_cast<unsigned __int128>(next_uint64()) * excl;
    auto leftover = static_cast<std::uint64_t>(m);
    if (leftover < excl) {
      const std::uint64_t threshold = (~std::uint64_t{0} - rng) % excl;
      while (leftover < threshold) {
        m = static_cast<unsigned __int128>(next_uint64()) * excl;
        leftover = static_cast<std::uint64_t>(m);
      }
    }
    value = static_cast<std::uint64_t>(m >> 64);
  }
  // The sum wraps modulo 2^64, which brings negative lows out right: -3 with value 5 gives 2.
  return static_cast<std::int64_t>(off + value);
}

}  // namespace larkvane
