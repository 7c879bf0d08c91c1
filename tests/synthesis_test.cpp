// SPDX-License-Identifier: Apache-2.0
// The band synthesis: which entries become which bins, the energy scale, an
// empty band, and bit for bit against the literal form.
#include "spectral/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/spectral_reference.h"

namespace quendrel {
namespace {

using testing::same_bits;

constexpr double pi = 3.141592653589793;
constexpr double sentinel = -0x1.5555p+77;

struct band {
  int nfft;
  double dt;
  std::vector<double> omega, amplitude, phase;
  band(int n, double step)
      : nfft(n), dt(step), omega(n + 1), amplitude(n + 1, 0.0), phase(n + 1, 0.0) {
    const double dw = (pi + pi) * (0.5 / step / (n / 2));
    for (int m = 0; m <= n; ++m) omega[m] = static_cast<double>(m - n / 2) * dw;
  }
  double dw() const { return omega[1] - omega[0]; }
};

// The signal, with a few entries past nfft to show they stay untouched. The
// band's lines are every entry, handed on as one run.
std::vector<double> synthesised(const band& b) {
  std::vector<double> signal(b.nfft + 8, sentinel);
  const line_run all[] = {{0, b.nfft + 1}};
  getifft(b.dt, b.omega.data(), b.amplitude.data(), b.phase.data(), all, b.nfft,
          {signal.data(), static_cast<std::size_t>(b.nfft)});
  for (int j = b.nfft; j < b.nfft + 8; ++j) EXPECT_EQ(signal[j], sentinel) << "entry " << j;
  signal.resize(b.nfft);
  return signal;
}

double energy(const std::vector<double>& s, double dt) {
  double sum = 0;
  for (double v : s) sum += v * v;
  return dt * sum;
}

// Lines at +-k dw with amplitude a and phases +-phi make a cosine of that
// frequency and phase, whose energy is the pair's 2 a^2 / (2 pi) * dw.
TEST(Synthesis, MirrorPairGivesACosine) {
  const struct {
    int nfft, k;
    double a, phi, dt;
  } rows[] = {
      {16384, 40, 1.0, 0.3, 0.01}, {16384, 1, 2.5, -2.0, 0.02}, {32768, 5000, 0.01, pi / 2, 0.005}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "nfft " << r.nfft << ", k " << r.k);
    band b(r.nfft, r.dt);
    const int h = r.nfft / 2;
    b.amplitude[h + r.k] = b.amplitude[h - r.k] = r.a;
    b.phase[h + r.k] = r.phi;
    b.phase[h - r.k] = -r.phi;
    const auto s = synthesised(b);
    const double want_energy = 2 * r.a * r.a / (2 * pi) * b.dw();
    EXPECT_NEAR(energy(s, r.dt) / want_energy, 1.0, 1e-12);
    const double peak = std::sqrt(2 * want_energy / (r.dt * r.nfft));
    for (int j = 0; j < r.nfft; ++j) {
      ASSERT_NEAR(s[j], peak * std::cos(2 * pi * r.k * j / r.nfft + r.phi), 1e-10 * peak) << j;
    }
  }
}

// Both ends carry the Nyquist line; only entry nfft is used. Alone it gives
// +-c alternating; entry 0 alone leaves the transform empty while the band's
// energy is not zero, which scales the zeros to NaN.
TEST(Synthesis, NyquistLineComesFromTheLastEntry) {
  band last(16384, 0.01);
  last.amplitude[16384] = 3.0;
  const auto s = synthesised(last);
  for (int j = 0; j < 16384; ++j) ASSERT_EQ(s[j], j % 2 ? -s[0] : s[0]) << j;
  EXPECT_GT(s[0], 0.0);
  EXPECT_NEAR(energy(s, 0.01) / (9.0 / (2 * pi) * last.dw()), 1.0, 1e-12);

  band first(16384, 0.01);
  first.amplitude[0] = 3.0;
  for (double v : synthesised(first)) ASSERT_TRUE(std::isnan(v));
}

TEST(Synthesis, EmptyBandGivesNaNUpToNfftOnly) {
  for (int n : {16384, 131072}) {
    SCOPED_TRACE(n);
    for (double v : synthesised(band(n, 0.01))) ASSERT_TRUE(std::isnan(v));
  }
}

// A band of random lines where zeros carry every sign and phase that can
// turn them into a signed zero; the time step's sign must not matter.
TEST(Synthesis, BitForBitAsTheLiteralForm) {
  for (int n : {16384, 65536, 131072}) {
    for (double dt : {0.01, -0.01, 0.003}) {
      SCOPED_TRACE(::testing::Message() << "nfft " << n << ", dt " << dt);
      band b(n, dt);
      const auto amp = testing::random_values(n + 1, 17);
      const auto ph = testing::random_values(n + 1, 18);
      const double odd_phases[] = {-0.0, pi, -pi, 0.0, 1.0};
      for (int m = 0; m <= n; ++m) {
        if (m % 7 == 0) {
          b.amplitude[m] = m % 2 ? -0.0 : 0.0;
          b.phase[m] = odd_phases[(m / 7) % 5];
        } else if (m % 3 == 0) {
          b.amplitude[m] = amp[m];
          b.phase[m] = m % 2 ? 0.0 : -0.0;
        } else {
          b.amplitude[m] = amp[m];
          b.phase[m] = pi * ph[m];
        }
      }
      reference::column literal{b.amplitude, b.phase};
      const auto want = reference::synthesis(dt, b.omega, literal);
      EXPECT_TRUE(same_bits(want.data(), synthesised(b).data(), n));
    }
  }
}

// The band split hands on runs of entries over the whole spectrum: whatever
// stands outside them is not the band's and counts as 0.0, entry 0 (the
// Nyquist line's copy) included when a run holds it. Only the entries the
// caller keeps are written, with the scale of the whole transform.
TEST(Synthesis, OnlyTheRunsAreTheBand) {
  const int n = 16384;
  band b(n, 0.01);
  b.amplitude = testing::random_values(n + 1, 21);
  b.phase = testing::random_values(n + 1, 22);
  const line_run runs[] = {{0, 3}, {n / 2 - 700, 90}, {n / 2 + 611, 90}, {n - 2, 3}};
  reference::column literal{std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0)};
  for (const line_run& r : runs) {
    for (int m = r.first; m < r.first + r.count; ++m) {
      literal.amplitude[m] = b.amplitude[m];
      literal.phase[m] = b.phase[m];
    }
  }
  const auto want = reference::synthesis(b.dt, b.omega, literal);
  for (int keep : {n, 8000, 0}) {
    SCOPED_TRACE(keep);
    std::vector<double> got(n + 8, sentinel);
    getifft(b.dt, b.omega.data(), b.amplitude.data(), b.phase.data(), runs, n,
            {got.data(), static_cast<std::size_t>(keep)});
    for (int j = keep; j < n + 8; ++j) ASSERT_EQ(got[j], sentinel) << "entry " << j;
    EXPECT_TRUE(same_bits(want.data(), got.data(), keep));
  }
}

// A group gives each band the bits getifft gives it alone, at every group
// size the lengths allow, with bands of different widths side by side (one
// of them without lines) and signals of different lengths.
TEST(Synthesis, AGroupIsItsBandsOneByOne) {
  for (int n : {16384, 32768, 65536}) {
    SCOPED_TRACE(n);
    band b(n, 0.005);
    b.amplitude = testing::random_values(n + 1, 31);
    b.phase = testing::random_values(n + 1, 32);
    const line_run runs[max_band_group][2] = {{{n / 2 - 40, 30}, {n / 2 + 11, 30}},
                                              {{0, 2000}, {n - 1999, 2000}},
                                              {{n / 2 - 3, 0}, {n / 2 + 3, 0}},
                                              {{100, 7}, {n - 106, 7}}};
    const int keep[max_band_group] = {n, 8000, 5, n / 2};
    const int size = band_group_size(n);
    ASSERT_GE(size, 1);
    ASSERT_LE(size, max_band_group);
    for (int count = 1; count <= size; ++count) {
      SCOPED_TRACE(count);
      std::vector<std::vector<double>> got(count, std::vector<double>(n + 8, sentinel));
      band_request requests[max_band_group];
      for (int g = 0; g < count; ++g) {
        requests[g] = {runs[g], {got[g].data(), static_cast<std::size_t>(keep[g])}};
      }
      getifft_group(b.dt, b.omega.data(), b.amplitude.data(), b.phase.data(),
                    {requests, static_cast<std::size_t>(count)}, n);
      for (int g = 0; g < count; ++g) {
        std::vector<double> alone(n + 8, sentinel);
        getifft(b.dt, b.omega.data(), b.amplitude.data(), b.phase.data(), runs[g], n,
                {alone.data(), static_cast<std::size_t>(keep[g])});
        EXPECT_TRUE(same_bits(alone.data(), got[g].data(), n + 8)) << "band " << g;
      }
    }
  }
}

}  // namespace
}  // namespace quendrel
