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

#include <cstddef>
#include <span>

namespace quendrel {

struct transform_scratch;

// Longest transform the engine is built for: records of up to 100000 samples
// pad to 131072 points.
inline constexpr int max_nfft = 131072;

void fft(double* x, int m, int n, int direction);
void fft(transform_scratch& scratch, double* x, int m, int n, int direction);

// The transform scratch of one decomposition at a time: room for two
// sequences of up to max_nfft points, (re, im) pairs, or for more shorter
// ones side by side (work); the inverse stages' factors, kept from one
// transform to the next, and the twiddle table behind them (factors); and
// what the band synthesis marks per band (written, live). The forward
// spectrum uses the start of work, and the band synthesis then transforms a
// group of bands there at a time (see spectral/synthesis.h); sharing the
// array spares the first touch of further megabytes. Whoever lays out a
// sequence in it asks for the span to be backed by large pages (see
// spectral/large_pages.h), and the scratch remembers how far it has asked.
//
// A scratch serves one caller at a time; several scratches may be used on
// different threads at once. The routines that take none use the process's
// own (engine_scratch), on static arrays.
inline constexpr int transform_work_points = 2 * max_nfft;

// The sizes of a scratch for transforms of up to `points` points (a power of
// two up to max_nfft), in entries; the arrays of work and factors start on a
// large-page boundary and hold whole large pages.
std::size_t scratch_work_size(int points);
std::size_t scratch_factor_size(int points);
inline std::size_t scratch_written_size(int points) { return static_cast<std::size_t>(points) + 1; }
inline std::size_t scratch_live_size(int points) { return static_cast<std::size_t>(points) / 2; }

struct transform_scratch {
  int points = 0;  // the longest transform it takes
  double* work = nullptr;
  double* factors = nullptr;
  int* written = nullptr;
  unsigned char* live = nullptr;
  // The inverse stages whose factors are kept (bit l: stage l), where the
  // twiddle table now lies, and how far each array was advised.
  unsigned long stages_kept = 0;
  double* twiddle = nullptr;
  const double* factors_advised_to = nullptr;
  const double* work_advised_to = nullptr;
};

// The process's own scratch, for transforms up to max_nfft (longer ones too,
// the slow way): what the tool, and every routine not given one, uses.
transform_scratch& engine_scratch();

// The transform without its first two steps, for callers that build the
// sequence themselves: x must already hold the input in bit-reversed order
// (entry i at reverse_bits(i, m)) and, for the forward direction, divided by
// n. Then fft_stages gives the bits fft gives on the natural-order input,
// as scaling element by element and moving elements involve no rounding
// that depends on where an element sits.
void fft_stages(double* x, int m, int n, int direction);
void fft_stages(transform_scratch& scratch, double* x, int m, int n, int direction);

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

// A sum a caller wants made while the stages run: sum += x[2k] * x[2k] for
// k = next ... end - 1, in that order (the real parts of another sequence of
// (re, im) pairs, which the stages do not touch). The stages that pass over
// the whole sequence add a few of its terms at each step, so that its chain
// of additions, each waiting for the one before, overlaps their work
// instead of running alone; finish() adds the terms they left.
struct running_sum {
  static constexpr int terms_per_step = 3;
  const double* x = nullptr;
  std::size_t next = 0;
  std::size_t end = 0;
  double sum = 0.0;

  double finish() {
    for (; next < end; ++next) sum += x[2 * next] * x[2 * next];
    return sum;
  }
};

// The sparse fft_stages in `scratch`; an inverse transform advances
// `beside`, if given, meanwhile.
void fft_stages(transform_scratch& scratch, double* x, int m, int n, int direction,
                std::span<const int> positions, unsigned char* live, running_sum* beside = nullptr);

// i with its m lowest bits in reverse order; requires 0 <= i < 2^m.
int reverse_bits(int i, int m);

}  // namespace quendrel
