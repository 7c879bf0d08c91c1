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

// The engine's transform scratch: room for one sequence of up to max_nfft
// points, (re, im) pairs, or of several shorter ones side by side. The
// forward spectrum and the band synthesis (a group of bands at a time, see
// spectral/synthesis.h) build and transform their sequences here in turn;
// sharing one array spares the first touch of a second 2 MiB. It belongs to
// the engine, which alone uses it: getfft asks for whole large pages from
// the start of the array on (see spectral/large_pages.h), which cover every
// group the syntheses after it lay out, as a group never takes more than
// the array's first large page at lengths below max_nfft.
extern double transform_work[2 * max_nfft];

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
