#pragma once
// 8-bit samples as byte / 255 in single precision, the quotients
// unit_values() holds, eight at a time on processors with AVX2 and FMA.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace larkvane::image_shield {

// Without the divider: q = v · fl(1/255) is within an ulp of v / 255, so the
// fused v − q · 255 is the exact remainder (at most 255 ulps of q), and
// q + remainder · fl(1/255) rounds once, to the quotient. A test checks all
// 256 bytes. Here eight bytes held as 32-bit integers.
__attribute__((target("avx2,fma"))) inline __m256 unit_of_bytes32(__m256i bytes) {
  const __m256 v = _mm256_cvtepi32_ps(bytes);
  const __m256 inverse = _mm256_set1_ps(1.0f / 255.0f);
  const __m256 q = _mm256_mul_ps(v, inverse);
  const __m256 remainder = _mm256_fnmadd_ps(q, _mm256_set1_ps(255.0f), v);
  return _mm256_fmadd_ps(remainder, inverse, q);
}

// The same for the low eight bytes.
__attribute__((target("avx2,fma"))) inline __m256 unit8_of(__m128i bytes) {
  return unit_of_bytes32(_mm256_cvtepu8_epi32(bytes));
}

}  // namespace larkvane::image_shield

#endif
