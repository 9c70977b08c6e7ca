#pragma once
// LARKVANE_AVX2_CLONES before a function builds it twice, for AVX2 and for
// the baseline processor, and picks one when the program loads. The clones
// run the same IEEE operations on more lanes at once (no fused multiply-add),
// so their results are the baseline's bit for bit. GCC on x86-64 only: Clang
// cannot clone templates, and other processors have no such choice.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LARKVANE_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LARKVANE_AVX2_CLONES
#endif
