// SPDX-License-Identifier: Apache-2.0
// Slow, literal forms of the spectral routines, one statement per step of the
// arithmetic and no shortcuts: the strided butterfly loop, a cosine and a
// sine for every line, full band tables tested line by line, the band edges
// computed in 64-bit-mantissa arithmetic, and the transform exponents taken
// from natural logarithms. The tests hold the engine to these bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quendrel::reference {

void fft(double* x, int m, int n, int direction);

// The centred spectrum of a record (the samples and the entry after them:
// record.size() is npts + 1).
struct spectrum {
  int nfft = 0;
  std::vector<double> omega, amplitude, phase;
};
spectrum forward(const std::vector<double>& record, double dt);

// Band edges computed from r = 2^(1/4) as a running power held in long double.
struct edges {
  double lo, hi;
};
edges band_edges(int band);  // band 1 ... 32

// Column `band` (1 ... 32) of the band tables, entries 0 ... nfft.
struct column {
  std::vector<double> amplitude, phase;
};
column band_column(const spectrum& s, int band);

// One band signal, entries 0 ... nfft-1.
std::vector<double> synthesis(double dt, const std::vector<double>& omega, const column& band);

// All 32 band signals of a record, each cut to npts = record.size() - 1.
std::vector<std::vector<double>> decompose(const std::vector<double>& record, double dt);

}  // namespace quendrel::reference

namespace quendrel::testing {

std::uint64_t bits(double v);
std::string hex(double v);

// Every entry the same bits (so NaNs and signed zeros count), else the first
// difference with both values as hexfloats.
::testing::AssertionResult same_bits(const double* want, const double* got, int count);

// Puts a record into the driver's storage: dt, npts and samples, every other
// sample slot 0.0 except samples[npts] = after.
void load_record(double dt, const std::vector<double>& values, double after = 0.0);

// Random samples, uniform in [-1, 1), from a fixed seed.
std::vector<double> random_values(int count, std::uint32_t seed);

}  // namespace quendrel::testing
