// SPDX-License-Identifier: Apache-2.0
// The spectral part of a run on the driver's storage: what the 32 band
// signals of known records look like, and the whole pass bit for bit
// against the literal routines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/run.h"
#include "driver/storage.h"
#include "tests/spectral_reference.h"

namespace quendrel {
namespace {

using testing::load_record;
using testing::same_bits;

constexpr double pi = 3.141592653589793;

double rms(const double* x, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / n);
}

std::vector<double> sine(int n, double hz, double dt) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = std::sin(2 * pi * hz * i * dt);
  return x;
}

// 1.09 Hz lies inside band 18 (1.0 to 1.19 Hz).
TEST(Decompose, SineAt109HzGoesToBand18) {
  const int n = 8000;
  const auto x = sine(n, 1.09, 0.01);
  load_record(0.01, x);
  decompose();
  EXPECT_NEAR(rms(x.data(), n), 0.707, 0.001);
  EXPECT_NEAR(rms(band_signal_row(17), n), 0.700, 0.003);
  for (int b = 0; b < nbands; ++b) {
    if (b < 14 || b > 20) {
      EXPECT_LT(rms(band_signal_row(b), n), 0.02) << "band " << b + 1;
    }
  }
  // The cut-off sine's onset leaks into the neighbours with opposite signs.
  EXPECT_NEAR(std::fabs(band_signal_row(16)[0]), 0.17, 0.03);
  EXPECT_NEAR(std::fabs(band_signal_row(18)[0]), 0.17, 0.03);
  EXPECT_LT(band_signal_row(16)[0] * band_signal_row(18)[0], 0.0);
  std::vector<double> rest(n);
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int b = 0; b < nbands; ++b) sum += band_signal_row(b)[i];
    rest[i] = sum - x[i];
  }
  EXPECT_LT(rms(rest.data(), n), 0.01 * rms(x.data(), n));
}

TEST(Decompose, NegativeTimeStepGivesTheSameBands) {
  const auto x = testing::random_values(3000, 41);
  load_record(0.01, x);
  decompose();
  const std::vector<double> positive(band_signal, band_signal + nbands * 3000);
  load_record(-0.01, x);
  decompose();
  for (int b = 0; b < nbands; ++b) {
    SCOPED_TRACE(b + 1);
    EXPECT_TRUE(same_bits(&positive[b * 3000], band_signal_row(b), 3000));
  }
}

TEST(Decompose, NoSpectrumGivesNaNInEveryBand) {
  const struct {
    const char* what;
    double dt;
    std::vector<double> x;
  } rows[] = {{"zero time step", 0.0, sine(500, 1.0, 0.01)},
              {"NaN time step", std::nan(""), sine(500, 1.0, 0.01)},
              {"all-zero record", 0.01, std::vector<double>(500, 0.0)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    load_record(r.dt, r.x);
    decompose();
    for (int b = 0; b < nbands; ++b) {
      for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(std::isnan(band_signal_row(b)[i])) << b + 1 << ", " << i;
    }
  }
}

// Every band of every length class, including the longest record, a value
// stored after the last sample, and time steps that empty some bands.
TEST(Decompose, BitForBitAsTheLiteralRoutines) {
  const struct {
    int npts;
    double dt, after;
  } rows[] = {{100000, 0.01, 0.0}, {5000, 0.005, 0.75}, {20000, 0.001, 0.0}, {700, 0.05, 0.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "npts " << r.npts << ", dt " << r.dt);
    auto record = testing::random_values(r.npts + 1, 99);
    record.back() = r.after;
    load_record(r.dt, std::vector<double>(record.begin(), record.end() - 1), r.after);
    decompose();
    const auto want = reference::decompose(record, r.dt);
    for (int b = 0; b < nbands; ++b) {
      SCOPED_TRACE(b + 1);
      EXPECT_TRUE(same_bits(want[b].data(), band_signal_row(b), r.npts));
    }
  }
}

}  // namespace
}  // namespace quendrel
