// SPDX-License-Identifier: Apache-2.0
// The forward spectrum: transform length, centring, energy scale and axis,
// and bit for bit against the literal form.
#include "spectral/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/storage.h"
#include "spectral/fft.h"
#include "tests/spectral_reference.h"

namespace quendrel {
namespace {

using testing::random_values;
using testing::same_bits;

constexpr double pi = 3.141592653589793;

struct centred {
  int nfft = 0;
  int count = 0;
  std::vector<double> omega = std::vector<double>(spectrum_size);
  std::vector<double> amplitude = std::vector<double>(spectrum_size);
  std::vector<double> phase = std::vector<double>(spectrum_size);
};

// record holds the samples and the entry after them.
centred spectrum_of(const std::vector<double>& record, double dt) {
  centred s;
  std::vector<double> padded(capacity + 1, 0.0);
  std::copy(record.begin(), record.end(), padded.begin());
  s.count = static_cast<int>(record.size()) - 1;
  getfft(padded.data(), dt, s.count, s.omega.data(), s.amplitude.data(), s.phase.data(), s.nfft);
  return s;
}

// The exponent as the logarithm rule gives it, for every record length the
// tool can meet and up to the longest transform.
TEST(TransformLength, SameAsTheLogarithmRule) {
  for (int points = 1; points <= max_nfft; ++points) {
    const double l = std::log(static_cast<double>(points)) / 0.6931471805599453;
    int e = l == std::floor(l) ? static_cast<int>(l) : static_cast<int>(std::ceil(l));
    if (e <= 13) e = 14;
    ASSERT_EQ(transform_exponent(points), e) << "points " << points;
  }
}

TEST(TransformLength, ChosenFromTheCountAndHandedBackOneLarger) {
  const struct {
    int npts, nfft;
  } rows[] = {{0, 16384},     {1, 16384},     {16382, 16384},  {16383, 16384},
              {16384, 32768}, {65535, 65536}, {65536, 131072}, {100000, 131072}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.npts);
    const centred s = spectrum_of(std::vector<double>(r.npts + 1, 0.5), 0.01);
    EXPECT_EQ(s.nfft, r.nfft);
    EXPECT_EQ(s.count, r.npts + 1);
  }
}

TEST(Spectrum, EnergyEqualsTheRecordsIncludingTheEntryAfterIt) {
  for (double dt : {0.01, 0.005, -0.02}) {
    SCOPED_TRACE(dt);
    auto record = random_values(3001, 5);
    record.back() = 7.0;  // a value stored after the last counted sample
    const centred s = spectrum_of(record, dt);
    double lines = 0;
    for (int m = 0; m <= s.nfft; ++m) lines += s.amplitude[m] * s.amplitude[m];
    const double dw = s.omega[1] - s.omega[0];
    double samples = 0;
    for (double x : record) samples += x * x;
    EXPECT_NEAR(dw / (2 * pi) * lines / (dt * samples), 1.0, 1e-12);
  }
}

TEST(Spectrum, CentredLayoutOfARealRecord) {
  const centred s = spectrum_of(random_values(5000, 9), 0.01);
  const int n = s.nfft;
  const int h = n / 2;
  EXPECT_TRUE(same_bits(&s.amplitude[0], &s.amplitude[n], 1));
  EXPECT_TRUE(same_bits(&s.phase[0], &s.phase[n], 1));
  // Zero frequency and Nyquist have an imaginary part of exactly +0.0.
  for (int m : {0, h, n}) {
    EXPECT_TRUE(s.phase[m] == 0.0 || s.phase[m] == pi) << m << ": " << testing::hex(s.phase[m]);
  }
  EXPECT_EQ(testing::bits(s.omega[h]), 0u);
  EXPECT_EQ(s.omega[0], -s.omega[n]);
  EXPECT_NEAR(s.omega[n], pi / 0.01, 1e-9);
  // Entry m holds bin m - h: a cosine at bin 100 shows at h + 100 and h - 100
  // (n - 1 samples and the entry after them fill the transform exactly).
  std::vector<double> cosine(n);
  for (int j = 0; j < n; ++j) cosine[j] = std::cos(2 * pi * 100 * j / n);
  const centred c = spectrum_of(cosine, 0.01);
  ASSERT_EQ(c.nfft, n);
  for (int m = 0; m <= n; ++m) {
    if (m == h + 100 || m == h - 100) {
      ASSERT_GT(c.amplitude[m], 1.0) << m;
    } else {
      ASSERT_LT(c.amplitude[m], 1e-9 * c.amplitude[h + 100]) << m;
    }
  }
}

TEST(Spectrum, ZeroEnergyGivesNaNAmplitudesOnAnAxisAsUsual) {
  const struct {
    const char* what;
    std::vector<double> record;
  } rows[] = {{"no samples", {0.0}}, {"all zeros", std::vector<double>(101, 0.0)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const centred s = spectrum_of(r.record, 0.01);
    for (int m = 0; m <= s.nfft; ++m) {
      ASSERT_TRUE(std::isnan(s.amplitude[m])) << m;
      ASSERT_EQ(s.phase[m], 0.0) << m;
      ASSERT_TRUE(std::isfinite(s.omega[m])) << m;
    }
  }
}

// Lengths that use every transform size and odd time steps: each output
// array must carry the literal form's bits.
TEST(Spectrum, BitForBitAsTheLiteralForm) {
  const struct {
    int npts;
    double dt;
    double after;
  } rows[] = {{0, 0.01, 0.0},     {1000, 0.01, 0.0},   {16383, 0.005, -3.5},
              {40000, 0.02, 0.0}, {100000, 0.01, 0.0}, {2000, -0.01, 0.0},
              {2000, 0.0, 0.0},   {2000, 1e-310, 0.0}, {2000, NAN, 0.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "npts " << r.npts << ", dt " << r.dt);
    auto record = random_values(r.npts + 1, 21);
    record.back() = r.after;
    const reference::spectrum want = reference::forward(record, r.dt);
    const centred got = spectrum_of(record, r.dt);
    ASSERT_EQ(got.nfft, want.nfft);
    EXPECT_TRUE(same_bits(want.omega.data(), got.omega.data(), want.nfft + 1));
    EXPECT_TRUE(same_bits(want.amplitude.data(), got.amplitude.data(), want.nfft + 1));
    EXPECT_TRUE(same_bits(want.phase.data(), got.phase.data(), want.nfft + 1));
  }
}

}  // namespace
}  // namespace quendrel
