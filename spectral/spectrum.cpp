// SPDX-License-Identifier: Apache-2.0
#include "spectral/spectrum.h"

#include <bit>
#include <cassert>
#include <cmath>

#include "spectral/fft.h"
#include "spectral/large_pages.h"

namespace quendrel {

namespace {

constexpr double pi = 3.141592653589793;
constexpr int min_exponent = 14;

}  // namespace

int transform_exponent(int points) {
  assert(points >= 1 && points <= max_nfft);
  int e = min_exponent;
  while ((1 << e) < points) ++e;
  return e;
}

int transform_length(int npts) { return 1 << transform_exponent(npts + 1); }

void getfft(const double* samples, const double& dt, int& count, double* omega, double* amplitude,
            double* phase, int& nfft) {
  getfft(engine_scratch(), samples, dt, count, omega, amplitude, phase, nfft);
}

void getfft(transform_scratch& scratch, const double* samples, const double& dt, int& count,
            double* omega, double* amplitude, double* phase, int& nfft) {
  nfft = transform_length(count);
  ++count;
  const int points = count;
  const int e = std::countr_zero(static_cast<unsigned>(nfft));
  const int h = nfft / 2;

  // The zero-padded record, already divided by nfft and in bit-reversed
  // order: the transform's own first two steps, done while the sequence is
  // built. The padding and the imaginary parts are 0.0 / nfft = 0.0.
  assert(nfft <= scratch.points);
  double* const sequence = scratch.work;
  prefer_large_pages(sequence, sequence + 2 * nfft);
  const double dn = nfft;
  for (int i = 0; i < nfft; ++i) {
    const int j = reverse_bits(i, e);
    sequence[2 * i] = j < points ? samples[j] / dn : 0.0;
    sequence[2 * i + 1] = 0.0;
  }
  fft_stages(scratch, sequence, e, nfft, 1);

  // Centred entry m takes bin (m - h) mod nfft. The unscaled magnitudes go
  // into amplitude first and are scaled in place below.
  //
  // Two sums run alongside, each in its own order: that of the squared
  // magnitudes in centred order, both Nyquist entries counted (entry nfft,
  // the copy of entry 0, comes last), and that of the squared samples. Each
  // is a chain of dependent additions that would otherwise wait on itself;
  // here the magnitudes and phases hide it.
  double line_sum = 0.0;
  double record_sum = 0.0;
  for (int m = 0; m < nfft; ++m) {
    const int bin = m < h ? m + h : m - h;
    const double re = sequence[2 * bin];
    const double im = sequence[2 * bin + 1];
    const double a = std::hypot(re, im);
    amplitude[m] = a;
    phase[m] = std::atan2(im, re);
    line_sum += a * a;
    if (m < points) record_sum += samples[m] * samples[m];
  }
  amplitude[nfft] = amplitude[0];
  phase[nfft] = phase[0];
  line_sum += amplitude[nfft] * amplitude[nfft];
  const double record_energy = dt * record_sum;

  const double nyquist = 0.5 / dt;
  const double df = nyquist / static_cast<double>(h);
  const double dw = (pi + pi) * df;
  const double spectrum_energy = line_sum / (pi + pi) * dw;

  const double root = std::sqrt(spectrum_energy / record_energy);
  for (int m = 0; m <= nfft; ++m) amplitude[m] = amplitude[m] / root;

  for (int m = 0; m <= nfft; ++m) omega[m] = static_cast<double>(m - h) * dw;
}

}  // namespace quendrel
