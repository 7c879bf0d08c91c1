// In-place radix-2 decimation-in-time transform of n = 2^m complex values.
//
// Layout: x holds the n values as (re, im) pairs, 2n doubles, index 0 first.
// Sign and scale:
//   direction 1 (forward):           X[k] = (1/n) sum_j x[j] e^(-2 pi i jk/n)
//   any other direction (inverse):   X[k] =       sum_j x[j] e^(+2 pi i jk/n)
// so forward then inverse gives the input back. Bin 0 is the zero frequency
// and bin n/2 the Nyquist line; there is no reordering of the output.
//
// Range: the caller guarantees n == 2^m with m >= 0 (n = 1 leaves x as it
// is). Every length is transformed correctly; lengths up to max_fft_length
// use the block-ordered butterfly sweep, longer ones a slower strided one
// that gives the same bits.
//
// The results are fixed to the bit by the order of the operations: forward
// scaling before the permutation, one cosine and one sine per stage with the
// twiddle factors produced by a running product, and the butterfly in plain
// real arithmetic. Allocates nothing; keeps no state between calls.
#pragma once

namespace quendrel {

// Longest transform the tool asks for: records of up to 100000 samples pad to
// 131072 points.
inline constexpr int max_fft_length = 131072;

void fft(double* x, int m, int n, int direction);

}  // namespace quendrel
