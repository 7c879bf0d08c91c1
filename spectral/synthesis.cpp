// SPDX-License-Identifier: Apache-2.0
#include "spectral/synthesis.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

#include "spectral/fft.h"

namespace quendrel {

namespace {

constexpr double pi = 3.141592653589793;

// The positions of the transform input that a band's lines were written to;
// everywhere else the input is (+0.0, +0.0). And scratch for the transform.
int written[max_nfft + 1];
unsigned char live_blocks[max_nfft / 2];

// The runs lie within 0 ... nfft, in ascending order, none overlapping.
[[maybe_unused]] bool in_order(std::span<const line_run> runs, int nfft) {
  int next = 0;
  for (const line_run& r : runs) {
    if (r.count < 0 || r.first < next || r.first + r.count > nfft + 1) return false;
    if (r.count > 0) next = r.first + r.count;
  }
  return true;
}

}  // namespace

void getifft(const double& dt, const double* omega, const double* amplitude, const double* phase,
             std::span<const line_run> runs, const int& nfft, std::span<double> signal) {
  assert(nfft >= 2 && nfft <= max_nfft && std::has_single_bit(static_cast<unsigned>(nfft)));
  assert(signal.size() <= static_cast<std::size_t>(nfft));
  assert(in_order(runs, nfft));
  const double dw = omega[1] - omega[0];
  // For a power of two the exponent is exact; the two-decimal rounding of
  // ln(nfft)/ln 2 that this replaces gives the same whole number.
  const int e = std::countr_zero(static_cast<unsigned>(nfft));
  const int h = nfft / 2;

  // Centred entry m goes to bin (m - h) mod nfft: m = h is bin 0 and m = nfft
  // the Nyquist bin h; entry 0, the same Nyquist line, is not used. Each line
  // is stored where the transform's bit-reversal would move it.
  //
  // The entries outside the runs would make lines (+0.0, +0.0), which the
  // clearing already put there, and add 0.0 * 0.0 = +0.0 to the energy sum,
  // which leaves it as it is (the sum is never -0.0): so only the runs are
  // visited, in ascending order, as a sum over all entries would meet them.
  double* const lines = transform_work;
  std::fill_n(lines, 2 * nfft, 0.0);
  int written_count = 0;
  double band_sum = 0.0;
  for (const line_run& r : runs) {
    for (int m = r.first; m < r.first + r.count; ++m) {
      const double amp = amplitude[m];
      band_sum += amp * amp;
      if (m == 0) continue;
      const double ph = phase[m];
      const int bin = m < h ? m + h : m - h;
      const int position = reverse_bits(bin, e);
      written[written_count++] = position;
      double* z = lines + 2 * position;
      z[0] = amp * std::cos(ph);
      z[1] = amp * std::sin(ph);
    }
  }
  // A band's lines are two short runs of bins, which the bit reversal spreads
  // thinly: in the early stages most blocks hold nothing but zeros.
  fft_stages(lines, e, nfft, 0, {written, static_cast<std::size_t>(written_count)}, live_blocks);

  // The signal is the real parts; its energy counts all nfft of them.
  double signal_sum = 0.0;
  for (int j = 0; j < nfft; ++j) signal_sum += lines[2 * j] * lines[2 * j];
  const double signal_energy = dt * signal_sum;
  const double band_energy = band_sum / (pi + pi) * dw;

  const double root = std::sqrt(signal_energy / band_energy);
  const std::size_t keep = signal.size();
  for (std::size_t j = 0; j < keep; ++j) signal[j] = lines[2 * j] / root;
}

}  // namespace quendrel
