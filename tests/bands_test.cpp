// SPDX-License-Identifier: Apache-2.0
// The band split: the edges, which lines land in which band (shared edges,
// the zero line, NaN, the ends of the range), on synthetic and real axes.
#include "spectral/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "driver/storage.h"
#include "spectral/spectrum.h"
#include "tests/spectral_reference.h"

namespace quendrel {
namespace {

using testing::same_bits;

constexpr double pi = 3.141592653589793;

// The tables the split fills, as a run's workspace holds them.
band_table band_amplitude;
band_table band_phase;

double lo(int band) { return band_edge[band - 1].lo; }
double hi(int band) { return band_edge[band - 1].hi; }

// A centred spectrum with the axis laid out as the forward spectrum does and
// amplitudes and phases that tell the entries apart.
struct centred {
  int nfft;
  std::vector<double> omega, amplitude, phase;
  centred(int n, double dw) : nfft(n), omega(n + 1), amplitude(n + 1), phase(n + 1) {
    for (int m = 0; m <= n; ++m) {
      omega[m] = static_cast<double>(m - n / 2) * dw;
      amplitude[m] = m + 1.0;
      phase[m] = -(m + 1.0) / 1024;
    }
  }
};

// Column `band` of the tables as the synthesis sees it, entries 0 ... nfft:
// the values at the entries of the band's runs, 0.0 everywhere else. Both
// tables hold the same runs, one below the zero line and one above it.
struct column {
  std::vector<double> amplitude, phase;
};
column handed_on(int band, int n) {
  column c{std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0)};
  const band_lines& lines = band_amplitude.lines[band - 1];
  const band_lines& same = band_phase.lines[band - 1];
  EXPECT_TRUE(lines.below.first == same.below.first && lines.below.count == same.below.count &&
              lines.above.first == same.above.first && lines.above.count == same.above.count)
      << "band " << band;
  EXPECT_LE(lines.below.first + lines.below.count, n / 2) << "band " << band;
  EXPECT_GT(lines.above.first, n / 2) << "band " << band;
  for (const line_run& r : {lines.below, lines.above}) {
    for (int m = r.first; m < r.first + r.count; ++m) {
      c.amplitude[m] = band_amplitude.values[m];
      c.phase[m] = band_phase.values[m];
    }
  }
  return c;
}

void split(const centred& s) {
  fft_decom(s.amplitude.data(), s.phase.data(), s.omega.data(), s.nfft, band_amplitude, band_phase);
}

centred split_real(const reference::spectrum& want) {
  centred s(want.nfft, 0.0);
  s.omega = want.omega;
  s.amplitude = want.amplitude;
  s.phase = want.phase;
  split(s);
  return s;
}

// The bands whose column holds entry m, checked to hold it with its own
// amplitude and phase.
std::set<int> bands_holding(const centred& s, int m) {
  std::set<int> in;
  for (int b = 1; b <= nbands; ++b) {
    const column c = handed_on(b, s.nfft);
    if (c.amplitude[m] != 0.0) {
      EXPECT_EQ(c.amplitude[m], s.amplitude[m]) << "band " << b << " entry " << m;
      EXPECT_EQ(c.phase[m], s.phase[m]) << "band " << b << " entry " << m;
      in.insert(b);
    }
  }
  return in;
}

TEST(BandEdges, SameAsTheExtendedPrecisionPowersOfR) {
  for (int b = 1; b <= nbands; ++b) {
    SCOPED_TRACE(b);
    const reference::edges want = reference::band_edges(b);
    EXPECT_TRUE(same_bits(&want.lo, &band_edge[b - 1].lo, 1));
    EXPECT_TRUE(same_bits(&want.hi, &band_edge[b - 1].hi, 1));
  }
  EXPECT_EQ(lo(22), pi);
  EXPECT_EQ(hi(23), pi);
}

TEST(BandEdges, NeighboursMeetOrOverlapByOneUnit) {
  const std::set<int> below = {3,  5,  13, 14, 18,
                               19, 21, 23, 25, 31};  // lo_b one ulp under hi_(b+1)
  const std::set<int> above = {6, 20, 30};           // lo_b one ulp over hi_(b+1)
  for (int b = 1; b < nbands; ++b) {
    SCOPED_TRACE(b);
    const double upper_of_next = hi(b + 1);
    if (below.count(b)) {
      EXPECT_EQ(lo(b), std::nextafter(upper_of_next, 0.0));
    } else if (above.count(b)) {
      EXPECT_EQ(lo(b), std::nextafter(upper_of_next, 1e9));
    } else {
      EXPECT_EQ(lo(b), upper_of_next);
    }
  }
}

// A line at |omega| = w: the axis step is w, so entries h - 1 and h + 1 sit at
// -w and +w exactly. Flipping the axis (a negative time step) changes nothing.
TEST(BandSplit, LinesOnAndNearTheEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    double w;
    std::set<int> bands;
  } rows[] = {
      {"pi rad/s: bands 22 and 23 meet exactly", pi, {22, 23}},
      {"shared edge 1/2", lo(1), {1, 2}},
      {"hi_4, one ulp above lo_3", hi(4), {3, 4}},
      {"lo_3, one ulp below hi_4", lo(3), {3, 4}},
      {"hi_7, one ulp below lo_6", hi(7), {7}},
      {"lo_6, one ulp above hi_7", lo(6), {6}},
      {"inside band 18", 6.85, {18}},
      {"top edge of band 1", hi(1), {1}},
      {"just above band 1", std::nextafter(hi(1), inf), {}},
      {"bottom edge of band 32", lo(32), {32}},
      {"just below band 32", std::nextafter(lo(32), 0.0), {}},
  };
  for (const auto& r : rows) {
    for (double sign : {1.0, -1.0}) {
      SCOPED_TRACE(::testing::Message() << r.what << ", axis sign " << sign);
      const centred s(8, sign * r.w);
      split(s);
      EXPECT_EQ(bands_holding(s, 3), r.bands);
      EXPECT_EQ(bands_holding(s, 5), r.bands);
      EXPECT_EQ(bands_holding(s, 4), std::set<int>{}) << "the zero line";
    }
  }
}

// A time step of 0 makes the step infinite (and the zero line 0 * inf, a
// NaN); a NaN time step makes every omega NaN. No line lands anywhere.
TEST(BandSplit, InfiniteAndNaNFrequenciesInNoBand) {
  for (double dw : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(dw);
    const centred s(16, dw);
    split(s);
    for (int m = 0; m <= s.nfft; ++m) EXPECT_EQ(bands_holding(s, m), std::set<int>{}) << m;
  }
}

// Every column as the literal line-by-line test fills it, on the axes of odd
// time steps: zero (infinite step, NaN zero line), NaN, negative, tiny and
// huge, subnormal. (The longest transform's axis is checked by the whole
// pass in decompose_test.)
TEST(BandSplit, SameColumnsAsTheLiteralFormOnOddAxes) {
  const struct {
    int npts;
    double dt;
  } rows[] = {{100, 0.0},   {100, std::nan("")}, {100, -0.004}, {100, 1e-300},
              {100, 1e300}, {100, 5e-324},       {100, -0.0},   {40000, 0.02}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "dt " << r.dt << ", npts " << r.npts);
    const reference::spectrum want =
        reference::forward(testing::random_values(r.npts + 1, 8), r.dt);
    const centred s = split_real(want);  // the tables point into s
    for (int b = 1; b <= nbands; ++b) {
      SCOPED_TRACE(b);
      const reference::column literal = reference::band_column(want, b);
      const column got = handed_on(b, want.nfft);
      ASSERT_TRUE(same_bits(literal.amplitude.data(), got.amplitude.data(), want.nfft + 1));
      ASSERT_TRUE(same_bits(literal.phase.data(), got.phase.data(), want.nfft + 1));
    }
  }
}

// Axes of real records (nfft = 16384): which bands stay empty, and every
// column as the literal form fills it, with entries m and nfft - m alike.
TEST(BandSplit, RealAxes) {
  const struct {
    double dt;
    std::set<int> empty;
  } rows[] = {
      {0.01, {}}, {0.05, {1, 2, 3, 4}}, {0.001, {26, 29, 30, 32}}, {0.002, {30}}, {0.0078125, {}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.dt);
    const std::vector<double> record = testing::random_values(1001, 3);
    const reference::spectrum want = reference::forward(record, r.dt);
    const centred s = split_real(want);
    const int n = s.nfft;
    ASSERT_EQ(n, 16384);
    std::set<int> empty;
    for (int b = 1; b <= nbands; ++b) {
      SCOPED_TRACE(b);
      const reference::column literal = reference::band_column(want, b);
      const column got = handed_on(b, n);
      EXPECT_TRUE(same_bits(literal.amplitude.data(), got.amplitude.data(), n + 1));
      EXPECT_TRUE(same_bits(literal.phase.data(), got.phase.data(), n + 1));
      int lines = 0;
      for (int m = 0; m <= n; ++m) {
        ASSERT_EQ(got.amplitude[m] != 0, got.amplitude[n - m] != 0) << m;
        lines += got.amplitude[m] != 0;
      }
      if (lines == 0) empty.insert(b);
      if (r.dt == 0.01 && b == 32) {
        EXPECT_TRUE(lines == 4 || lines == 6) << lines;
      }
    }
    EXPECT_EQ(empty, r.empty);
    if (r.dt == 0.0078125) {
      EXPECT_EQ(s.omega[n / 2 + 64], pi);
      EXPECT_EQ(bands_holding(s, n / 2 + 64), (std::set<int>{22, 23}));
      EXPECT_EQ(bands_holding(s, n / 2 - 64), (std::set<int>{22, 23}));
    }
  }
}

}  // namespace
}  // namespace quendrel
