// SPDX-License-Identifier: Apache-2.0
// In-place radix-2 decimation-in-time transform of n = 2^m complex values.
//
// Layout: x holds the n values as (re, im) pairs, 2n doubles, index 0 first.
// Sign and scale:
//   direction 1 (forward):           X[k] = (1/n) sum_j x[j] e^(-2 pi i jk/n)
//   any other direction (inverse):   X[k] =       sum_j x[j] e^(+2 pi i jk/n)
// so forward then inverse gives the input back. Bin 0 is the zero frequency
// and bin n/2 the Nyquist line; the output is in natural order.
//
// Range: the caller guarantees n == 2^m with 0 <= m <= 30 (n = 1 leaves x as
// it is). Lengths up to max_nfft take the fast path; longer ones are
// transformed with the same bits, only more slowly.
//
// The results are fixed to the bit by the order of the operations: the
// forward scaling (a division by n) before the permutation, one cosine and
// one sine per stage with the twiddle factors made from them by a running
// product, and the butterfly in plain real arithmetic. Allocates nothing.
#pragma once

#include <span>

namespace quendrel {

// Longest transform the engine is built for: records of up to 100000 samples
// pad to 131072 points.
inline constexpr int max_nfft = 131072;

void fft(double* x, int m, int n, int direction);

// The engine's transform scratch: room for two sequences of up to max_nfft
// points, (re, im) pairs, or for more shorter ones side by side. The forward
// spectrum uses the start of it, and the band synthesis then transforms a
// group of bands here at a time (see spectral/synthesis.h); sharing the
// array spares the first touch of further megabytes. It belongs to the
// engine, which alone uses it, and whoever lays out a sequence in it asks
// for the span to be backed by large pages (see spectral/large_pages.h).
inline constexpr int transform_work_points = 2 * max_nfft;
extern double transform_work[2 * transform_work_points];

// The transform without its first two steps, for callers that build the
// sequence themselves: x must already hold the input in bit-reversed order
// (entry i at reverse_bits(i, m)) and, for the forward direction, divided by
// n. Then fft_stages gives the bits fft gives on the natural-order input,
// as scaling element by element and moving elements involve no rounding
// that depends on where an element sits.
void fft_stages(double* x, int m, int n, int direction);

// fft_stages for a prepared sequence that is mostly (+0.0, +0.0), as a band
// of the synthesis is: positions lists every position that may hold anything
// else (a position may be listed more than once, and listing more is
// allowed), and live is scratch of n / 2 bytes. A butterfly whose two inputs are both
// (+0.0, +0.0) gives (+0.0, +0.0) again (the product with the factor is a
// zero of either sign, and +0.0 plus or minus such a zero is +0.0), so the
// early stages pass over every block that holds nothing else, and the
// result has the bits of fft_stages.
void fft_stages(double* x, int m, int n, int direction, std::span<const int> positions,
                unsigned char* live);

// i with its m lowest bits in reverse order; requires 0 <= i < 2^m.
int reverse_bits(int i, int m);

}  // namespace quendrel
