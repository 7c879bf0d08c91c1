#include "spectral/synthesis.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "spectral/fft.h"

namespace quendrel {

namespace {

constexpr double pi = 3.141592653589793;

// The band's lines in transform order as (re, im) pairs, transformed in place.
double lines[2 * max_fft_length];

bool is_positive_zero(double v) { return std::bit_cast<std::uint64_t>(v) == 0; }

// amp * (cos ph, sin ph). Most lines of a band are empty: with amp and ph
// both +0.0 the product is (+0.0, +0.0), so the cosine and sine are not
// needed. Any other zero (ph = -0.0 or +-pi, amp = -0.0) can give a signed
// zero and goes the long way.
inline void line(double amp, double ph, double* z) {
  if (is_positive_zero(amp) && is_positive_zero(ph)) {
    z[0] = 0.0;
    z[1] = 0.0;
    return;
  }
  z[0] = amp * std::cos(ph);
  z[1] = amp * std::sin(ph);
}

}  // namespace

void getifft(const double& dt, const double* omega, const double* band_amp, const double* band_ph,
             const int& nfft, double* signal) {
  assert(nfft >= 2 && nfft <= max_fft_length && std::has_single_bit(static_cast<unsigned>(nfft)));
  const double dw = omega[1] - omega[0];
  // For a power of two the exponent is exact; the two-decimal rounding of
  // ln(nfft)/ln 2 that this replaces gives the same whole number.
  const int e = std::countr_zero(static_cast<unsigned>(nfft));
  const int h = nfft / 2;

  // Centred entry m goes to bin (m - h) mod nfft: m = h is bin 0 and m = nfft
  // the Nyquist bin h.
  for (int m = 1; m <= nfft; ++m) {
    const int bin = m < h ? m + h : m - h;
    line(band_amp[m], band_ph[m], lines + 2 * bin);
  }
  fft(lines, e, nfft, 0);

  double signal_sum = 0.0;
  for (int j = 0; j < nfft; ++j) {
    signal[j] = lines[2 * j];
    signal_sum += signal[j] * signal[j];
  }
  const double signal_energy = dt * signal_sum;

  double band_sum = 0.0;
  for (int m = 0; m <= nfft; ++m) band_sum += band_amp[m] * band_amp[m];
  const double band_energy = band_sum / (pi + pi) * dw;

  const double root = std::sqrt(signal_energy / band_energy);
  for (int j = 0; j < nfft; ++j) signal[j] = signal[j] / root;
}

}  // namespace quendrel
