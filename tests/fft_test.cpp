// SPDX-License-Identifier: Apache-2.0
// The transform against its definition (a naive long-double DFT), its sign
// and scale conventions, and bit for bit against the literal strided form.
#include "spectral/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "tests/spectral_reference.h"

namespace quendrel {
namespace {

using testing::random_values;
using testing::same_bits;

constexpr long double two_pi = 6.283185307179586476925286766559L;

// X[k] = scale * sum_j x[j] e^(sign 2 pi i jk/n), in long double.
std::vector<std::complex<long double>> naive_dft(const std::vector<double>& x, int sign) {
  const int n = static_cast<int>(x.size()) / 2;
  std::vector<std::complex<long double>> w(n);
  for (int t = 0; t < n; ++t) w[t] = std::polar(1.0L, sign * two_pi * t / n);
  std::vector<std::complex<long double>> out(n);
  for (int k = 0; k < n; ++k) {
    std::complex<long double> sum = 0;
    for (int j = 0; j < n; ++j) {
      sum += std::complex<long double>(x[2 * j], x[2 * j + 1]) *
             w[(static_cast<long long>(j) * k) % n];
    }
    out[k] = sign < 0 ? sum / static_cast<long double>(n) : sum;
  }
  return out;
}

std::vector<double> transformed(std::vector<double> x, int direction) {
  const int n = static_cast<int>(x.size()) / 2;
  fft(x.data(), std::countr_zero(static_cast<unsigned>(n)), n, direction);
  return x;
}

TEST(Fft, SignConventionAndScale) {
  constexpr int n = 16;
  constexpr int k0 = 3;
  auto impulse = [](int j) { return std::complex<double>(j == 0 ? 1.0 : 0.0, 0.0); };
  auto constant = [](int) { return std::complex<double>(2.5, 0.0); };
  auto exponential = [](int j) {
    return std::polar(1.0, static_cast<double>(two_pi) * j * k0 / n);
  };
  struct row {
    const char* what;
    std::function<std::complex<double>(int)> input;
    int direction;
    std::function<std::complex<double>(int)> want;
  };
  const row rows[] = {
      {"impulse forward", impulse, 1, [](int) { return std::complex<double>(1.0 / n, 0); }},
      {"impulse inverse", impulse, 0, [](int) { return std::complex<double>(1.0, 0); }},
      {"constant forward", constant, 1,
       [](int k) { return std::complex<double>(k == 0 ? 2.5 : 0, 0); }},
      {"constant inverse", constant, 0,
       [](int k) { return std::complex<double>(k == 0 ? 2.5 * n : 0, 0); }},
      {"e^(+i w j) forward: bin k0", exponential, 1,
       [](int k) { return std::complex<double>(k == k0, 0); }},
      {"e^(+i w j) inverse: bin n-k0", exponential, 0,
       [](int k) { return std::complex<double>(k == n - k0 ? n : 0, 0); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<double> x(2 * n);
    for (int j = 0; j < n; ++j) {
      x[2 * j] = r.input(j).real();
      x[2 * j + 1] = r.input(j).imag();
    }
    const auto got = transformed(x, r.direction);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(got[2 * k], r.want(k).real(), 1e-13) << "bin " << k;
      EXPECT_NEAR(got[2 * k + 1], r.want(k).imag(), 1e-13) << "bin " << k;
    }
  }
}

TEST(Fft, MatchesLongDoubleDft) {
  for (int n = 1; n <= 1024; n *= 2) {
    for (int direction : {1, 0}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", direction " << direction);
      const auto x = random_values(2 * n, 1000 + n);
      const auto want = naive_dft(x, direction == 1 ? -1 : +1);
      const auto got = transformed(x, direction);
      // Radix-2 rounding grows with log2(n); the twiddle recurrence adds
      // about as much again.
      const double scale = direction == 1 ? 1.0 : n;
      const double tol = 1e-15 * scale * (1 + std::log2(n)) * 8;
      for (int k = 0; k < n; ++k) {
        ASSERT_NEAR(got[2 * k], static_cast<double>(want[k].real()), tol) << "bin " << k;
        ASSERT_NEAR(got[2 * k + 1], static_cast<double>(want[k].imag()), tol) << "bin " << k;
      }
    }
  }
}

TEST(Fft, ForwardThenInverseGivesTheInput) {
  for (int n : {2, 64, 16384, 131072}) {
    SCOPED_TRACE(n);
    const auto x = random_values(2 * n, 7);
    const auto back = transformed(transformed(x, 1), 0);
    double worst = 0;
    for (int i = 0; i < 2 * n; ++i) worst = std::max(worst, std::fabs(back[i] - x[i]));
    // The running product drifts by about one rounding per factor, so the
    // error grows with the length of the longest stage, not with log2(n).
    EXPECT_LT(worst, 1e-16 * n + 1e-15) << worst;
  }
}

TEST(Fft, EveryDirectionButOneIsTheInverse) {
  const auto x = random_values(2 * 256, 11);
  const auto inverse = transformed(x, 0);
  for (int direction : {2, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(direction);
    EXPECT_TRUE(same_bits(inverse.data(), transformed(x, direction).data(), 2 * 256));
  }
}

TEST(Fft, LengthOneIsLeftAsItIs) {
  const std::vector<double> x = {0x1.23456789abcdep-3, -0x1.fp+7};
  for (int direction : {1, 0}) {
    EXPECT_TRUE(same_bits(x.data(), transformed(x, direction).data(), 2));
  }
}

// Every length up to one beyond the longest the tool uses (which takes the
// slower path for its two longest stages), both directions, with special
// values mixed in: the fast sweep must give the literal form's bits.
TEST(Fft, BitForBitAsTheStridedForm) {
  for (int m = 0; m <= 18; ++m) {
    const int n = 1 << m;
    for (int direction : {1, 0}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", direction " << direction);
      auto x = random_values(2 * n, 100 + m);
      if (n >= 8) {
        x[3] = -0.0;
        x[4] = 0.0;
        x[9] = 1e-310;
      }
      auto want = x;
      reference::fft(want.data(), m, n, direction);
      EXPECT_TRUE(same_bits(want.data(), transformed(x, direction).data(), 2 * n));
    }
  }
}

// Callers that build their sequence bit-reversed (and divided by n for the
// forward direction) call the stages alone and must get fft's bits.
TEST(Fft, StagesOnAPreparedSequenceGiveTheSameBits) {
  for (int m : {0, 1, 2, 5, 14, 17}) {
    const int n = 1 << m;
    for (int direction : {1, 0}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", direction " << direction);
      const auto x = random_values(2 * n, 300 + m);
      std::vector<double> prepared(2 * n);
      for (int i = 0; i < n; ++i) {
        const int j = reverse_bits(i, m);
        ASSERT_EQ(reverse_bits(j, m), i);
        prepared[2 * i] = direction == 1 ? x[2 * j] / n : x[2 * j];
        prepared[2 * i + 1] = direction == 1 ? x[2 * j + 1] / n : x[2 * j + 1];
      }
      fft_stages(prepared.data(), m, n, direction);
      EXPECT_TRUE(same_bits(transformed(x, direction).data(), prepared.data(), 2 * n));
    }
  }
  EXPECT_EQ(reverse_bits(1, 17), 65536);
  EXPECT_EQ(reverse_bits(0b110, 3), 0b011);
}

// Inputs shaped like a band of the synthesis, mostly (+0.0, +0.0), through
// the stages that pass over empty blocks: the literal form's bits for every
// length the tool uses, with lines that are themselves zeros of either sign.
TEST(Fft, SparseInputBitForBitAsTheStridedForm) {
  struct line {
    int bin;
    double re, im;
  };
  auto band = [](int n) {
    // Two mirrored runs of bins, as a band's lines below and above the zero line.
    std::vector<line> lines;
    const int first = n / 16 + 1;
    const int count = std::max(1, n / 64);
    const auto v = random_values(4 * count, 500 + n);
    for (int k = 0; k < count; ++k) {
      lines.push_back({first + k, v[4 * k], v[4 * k + 1]});
      lines.push_back({n - first - k, v[4 * k + 2], -v[4 * k + 1]});
    }
    lines[0].re = -0.0;
    lines[1] = {lines[1].bin, 0.0, 0.0};
    return lines;
  };
  const struct {
    const char* what;
    std::function<std::vector<line>(int)> lines;
  } rows[] = {
      {"two mirrored runs", band},
      {"a single line",
       [](int n) {
         return std::vector<line>{{n / 2 + 3, 0.75, -1.25}};
       }},
      {"the zero line alone",
       [](int) {
         return std::vector<line>{{0, 2.0, 0.0}};
       }},
      {"a line of (+0.0, -0.0)",
       [](int n) {
         return std::vector<line>{{n - 1, 0.0, -0.0}};
       }},
      {"nothing", [](int) { return std::vector<line>{}; }},
  };
  for (int m = 4; m <= 17; ++m) {
    const int n = 1 << m;
    for (const auto& r : rows) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", " << r.what);
      std::vector<double> natural(2 * n, 0.0);
      std::vector<double> prepared(2 * n, 0.0);
      std::vector<int> positions;
      std::vector<unsigned char> live(n / 2);
      for (const line& l : r.lines(n)) {
        const int p = reverse_bits(l.bin, m);
        natural[2 * l.bin] = prepared[2 * p] = l.re;
        natural[2 * l.bin + 1] = prepared[2 * p + 1] = l.im;
        positions.push_back(p);
      }
      reference::fft(natural.data(), m, n, 0);
      fft_stages(prepared.data(), m, n, 0, positions, live.data());
      EXPECT_TRUE(same_bits(natural.data(), prepared.data(), 2 * n));
    }
  }
}

}  // namespace
}  // namespace quendrel
