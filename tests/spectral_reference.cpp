// SPDX-License-Identifier: Apache-2.0
#include "tests/spectral_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "driver/storage.h"

namespace quendrel::reference {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double ln2 = 0.6931471805599453;
constexpr double r = 1.189207115002721;

// Stops the build where long double lacks a 64-bit mantissa: band_edges does its products in long
// double and rounds them once to double, so another precision would move the edges' bits.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the band edges are defined by 64-bit-mantissa arithmetic");

}  // namespace

// In-place radix-2 transform of n = 2^m complex values stored interleaved (x[2k] real, x[2k+1]
// imaginary). Direction 1 divides by n first and uses negative-sine twiddles; any other direction
// is unscaled with positive sines.
void fft(double* x, int m, int n, int direction) {
  if (direction == 1) {
    for (int k = 0; k < n; ++k) {
      x[2 * k] = x[2 * k] / n;
      x[2 * k + 1] = x[2 * k + 1] / n;
    }
  }
  // Bit-reversal reordering: j holds the bit-reversed i, advanced by the carry loop from the top
  // bit down. For n = 8, at i = 1 the carry gives j = 4, so entries 1 and 4 swap. The last index
  // reverses to itself, so the loop stops at n - 2.
  int j = 0;
  for (int i = 0; i <= n - 2; ++i) {
    if (i < j) {
      std::swap(x[2 * i], x[2 * j]);
      std::swap(x[2 * i + 1], x[2 * j + 1]);
    }
    int k = n / 2;
    while (k <= j) {
      j = j - k;
      k = k / 2;
    }
    j = j + k;
  }
  // Stage l merges pairs of length-half transforms into length le. The twiddle u starts at 1 and
  // is rotated by w = (wr, wi) once per jj, so each stage takes one cosine and one sine and the
  // rounding of this recurrence is part of the bits the engine must match.
  for (int l = 1; l <= m; ++l) {
    const int le = 1 << l;
    const int half = le / 2;
    const double wr = std::cos(pi / half);
    const double wi = direction == 1 ? -std::sin(pi / half) : std::sin(pi / half);
    double ur = 1.0;
    double ui = 0.0;
    for (int jj = 0; jj < half; ++jj) {
      // Butterfly: partner p = i + half, t = u·x[p], then x[p] = x[i] - t and x[i] = x[i] + t.
      // x[p] is written first because both results need the old x[i].
      for (int i = jj; i < n; i += le) {
        const int p = i + half;
        const double tr = x[2 * p] * ur - x[2 * p + 1] * ui;
        const double ti = x[2 * p] * ui + x[2 * p + 1] * ur;
        x[2 * p] = x[2 * i] - tr;
        x[2 * p + 1] = x[2 * i + 1] - ti;
        x[2 * i] = x[2 * i] + tr;
        x[2 * i + 1] = x[2 * i + 1] + ti;
      }
      // Complex product u·w; both temporaries are needed because each new part uses both old
      // parts.
      const double ur2 = wr * ur - wi * ui;
      const double ui2 = wi * ur + wr * ui;
      ur = ur2;
      ui = ui2;
    }
  }
}

spectrum forward(const std::vector<double>& record, double dt) {
  const int big_n = static_cast<int>(record.size());
  const double nyquist = 0.5 / dt;
  // Exponent is ceil(log2 N) taken through natural logarithms, with an exact integer quotient kept
  // as is and a minimum of 14. N = 3001 gives about 11.55, so 12, raised to 14 and nfft = 16384.
  const double big_l = std::log(static_cast<double>(big_n)) / ln2;
  int e = big_l == std::floor(big_l) ? static_cast<int>(big_l) : static_cast<int>(std::ceil(big_l));
  if (e <= 13) e = 14;
  spectrum s;
  s.nfft = 1 << e;
  const int nfft = s.nfft;
  const int h = nfft / 2;
  std::vector<double> x(nfft, 0.0);
  std::copy(record.begin(), record.end(), x.begin());
  std::vector<double> c(2 * nfft);
  for (int j = 0; j < nfft; ++j) {
    c[2 * j] = x[j];
    c[2 * j + 1] = 0.0;
  }
  fft(c.data(), e, nfft, 1);
  std::vector<double> a(nfft);
  for (int k = 0; k < nfft; ++k) a[k] = std::hypot(c[2 * k], c[2 * k + 1]);
  std::vector<double> b(nfft + 1);
  s.phase.resize(nfft + 1);
  // Centring: entry m holds FFT bin m - h. Entries 1 to h-1 come from bins h+1 to nfft-1 (the
  // negative frequencies), entry h from bin 0, and both ends 0 and nfft from the Nyquist bin h.
  // With h = 8192, m = 1 reads bin 8193.
  for (int m = 0; m <= nfft; ++m) {
    int bin;
    if (m == 0 || m == nfft) {
      bin = h;
    } else if (m < h) {
      bin = m + h;
    } else if (m == h) {
      bin = 0;
    } else {
      bin = m - h;
    }
    b[m] = a[bin];
    s.phase[m] = std::atan2(c[2 * bin + 1], c[2 * bin]);
  }
  // Energy scaling: e_t = dt·Σx² over the record's entries, dw = 2π/(nfft·dt), e_f = Σb²·dw/(2π).
  // Dividing by sqrt(e_f/e_t) makes the lines' energy equal e_t. An all-zero record gives 0/0, so
  // every amplitude is NaN.
  double sum_t = 0.0;
  for (int j = 0; j < big_n; ++j) sum_t = sum_t + x[j] * x[j];
  const double e_t = dt * sum_t;
  const double df = nyquist / static_cast<double>(h);
  const double dw = (pi + pi) * df;
  double sum_f = 0.0;
  for (int m = 0; m <= nfft; ++m) sum_f = sum_f + b[m] * b[m];
  const double e_f = sum_f / (pi + pi) * dw;
  const double ratio = e_f / e_t;
  s.amplitude.resize(nfft + 1);
  s.omega.resize(nfft + 1);
  for (int m = 0; m <= nfft; ++m) s.amplitude[m] = b[m] / std::sqrt(ratio);
  // omega[h] is 0 and the ends are ∓h·dw = ∓π/dt.
  for (int m = 0; m <= nfft; ++m) s.omega[m] = static_cast<double>(m - h) * dw;
  return s;
}

// a = r^k with k = band - 22, found by square-and-multiply on |k| in long double: for |k| = 5
// (binary 101) y = r·r⁴. Band 22 covers [π, π·r]. Each higher band number divides both edges by
// one more factor r.
edges band_edges(int band) {
  const int k = band - 22;
  const int mag = k < 0 ? -k : k;
  long double factor = r;
  long double y = (mag & 1) ? static_cast<long double>(r) : 1.0L;
  for (int rest = mag >> 1; rest != 0; rest >>= 1) {
    factor = factor * factor;
    if (rest & 1) y = y * factor;
  }
  const double a = static_cast<double>(k < 0 ? 1.0L / y : y);
  const double hi = static_cast<double>(static_cast<long double>(pi) * r / a);
  const double lo = static_cast<double>(static_cast<long double>(pi) / a);
  return {lo, hi};
}

// Keeps every line with lo ≤ |omega| ≤ hi and zeroes the rest, phase included. The absolute value
// takes a frequency and its negative together.
column band_column(const spectrum& s, int band) {
  const edges edge = band_edges(band);
  column c;
  c.amplitude.assign(s.nfft + 1, 0.0);
  c.phase.assign(s.nfft + 1, 0.0);
  for (int m = 0; m <= s.nfft; ++m) {
    if (edge.hi >= std::fabs(s.omega[m]) && std::fabs(s.omega[m]) >= edge.lo) {
      c.amplitude[m] = s.amplitude[m];
      c.phase[m] = s.phase[m];
    }
  }
  return c;
}

std::vector<double> synthesis(double dt, const std::vector<double>& omega, const column& band) {
  const int nfft = static_cast<int>(omega.size()) - 1;
  const int h = nfft / 2;
  const double dw = omega[1] - omega[0];
  const double big_l = std::log(static_cast<double>(nfft)) / ln2;
  // log2(nfft) is rounded to two decimals before the floor, so a logarithm landing just below an
  // integer, such as 13.9999999, still gives 14.
  const int e = static_cast<int>(std::floor(std::floor(100.0 * big_l + 0.5) / 100.0));
  std::vector<double> z(2 * (nfft + 1));
  for (int m = 0; m <= nfft; ++m) {
    z[2 * m] = band.amplitude[m] * std::cos(band.phase[m]);
    z[2 * m + 1] = band.amplitude[m] * std::sin(band.phase[m]);
  }
  std::vector<double> y(2 * nfft);
  // Undoes forward's centring: FFT bin 0 from entry h, bins 1 to h-1 from entries h+1 to nfft-1,
  // Nyquist bin h from entry nfft, and bins h+1 to nfft-1 from entries 1 to h-1. Entry 0 repeats
  // entry nfft and is not read.
  auto take = [&](int k, int m) {
    y[2 * k] = z[2 * m];
    y[2 * k + 1] = z[2 * m + 1];
  };
  take(0, h);
  for (int k = 1; k <= h - 1; ++k) take(k, k + h);
  take(h, nfft);
  for (int k = h + 1; k <= nfft - 1; ++k) take(k, k - h);
  fft(y.data(), e, nfft, 0);
  std::vector<double> signal(nfft);
  // Only the real part is kept.
  for (int j = 0; j < nfft; ++j) signal[j] = y[2 * j];
  // Rescales so that dt·Σsignal² equals the band's Σamp²·dw/(2π). A band with no lines gives 0/0,
  // and the whole signal becomes NaN.
  double sum_t = 0.0;
  for (int j = 0; j < nfft; ++j) sum_t = sum_t + signal[j] * signal[j];
  const double e_t = dt * sum_t;
  double sum_f = 0.0;
  for (int m = 0; m <= nfft; ++m) sum_f = sum_f + band.amplitude[m] * band.amplitude[m];
  const double e_f = sum_f / (pi + pi) * dw;
  const double ratio = e_t / e_f;
  for (int j = 0; j < nfft; ++j) signal[j] = signal[j] / std::sqrt(ratio);
  return signal;
}

std::vector<std::vector<double>> decompose(const std::vector<double>& record, double dt) {
  // One forward spectrum is shared by all 32 bands.
  const spectrum s = forward(record, dt);
  const int npts = static_cast<int>(record.size()) - 1;
  std::vector<std::vector<double>> bands;
  for (int b = 1; b <= 32; ++b) {
    std::vector<double> signal = synthesis(dt, s.omega, band_column(s, b));
    // Each band signal is cut to npts = record.size() - 1, dropping the trailing entry's slot and
    // the padding.
    signal.resize(npts);
    bands.push_back(std::move(signal));
  }
  return bands;
}

}  // namespace quendrel::reference

namespace quendrel::testing {

std::uint64_t bits(double v) {
  std::uint64_t u;
  // memcpy copies the exact bit pattern, so NaN payloads and the sign of zero survive the
  // comparison.
  std::memcpy(&u, &v, sizeof u);
  return u;
}

std::string hex(double v) {
  char buf[64];
  // %a prints the exact binary value, so two doubles that differ only in their last bit still
  // print differently.
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

::testing::AssertionResult same_bits(const double* want, const double* got, int count) {
  // Returns at the first mismatch. A count of 0 always succeeds.
  for (int i = 0; i < count; ++i) {
    if (bits(want[i]) != bits(got[i])) {
      return ::testing::AssertionFailure() << "entry " << i << " of " << count << ": want "
                                           << hex(want[i]) << ", got " << hex(got[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

void load_record(double step, const std::vector<double>& values, double after) {
  // Clears the whole storage array first so a previous test's samples cannot leak in. Then the
  // value `after` goes into slot npts, just past the counted samples.
  std::fill(std::begin(samples), std::end(samples), 0.0);
  std::copy(values.begin(), values.end(), samples);
  npts = static_cast<int>(values.size());
  samples[npts] = after;
  dt = step;
}

std::vector<double> random_values(int count, std::uint32_t seed) {
  // std::mt19937 yields the same stream for a given seed, so tests get repeatable records.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(count);
  for (double& x : v) x = u(gen);
  return v;
}

}  // namespace quendrel::testing
