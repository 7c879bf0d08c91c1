// SPDX-License-Identifier: Apache-2.0
// The vectors the oscillators and the rotation angles are stepped in: two
// doubles, which every x86-64 and ARMv8 processor has, and four where the
// processor has AVX2 (chosen when the program runs). Only plain products,
// sums, negations, comparisons and selections are used on them, each lane's
// as IEEE double on its own, so the width never changes a result.
//
// Built with -DQUENDREL_RESPONSE_NO_AVX2, or with the transform's own
// -DQUENDREL_FFT_NO_AVX2 (the fft-sse2 preset), only the two-wide form is
// built: its tests then run it on a machine that has AVX2.
#pragma once

namespace quendrel::response {

typedef double two_lanes __attribute__((vector_size(16)));
typedef double four_lanes __attribute__((vector_size(32)));

#if defined(__x86_64__) && !defined(QUENDREL_RESPONSE_NO_AVX2) && !defined(QUENDREL_FFT_NO_AVX2)
#define QUENDREL_RESPONSE_AVX2 1
inline bool have_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace quendrel::response
