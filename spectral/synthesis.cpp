// SPDX-License-Identifier: Apache-2.0
#include "spectral/synthesis.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "spectral/fft.h"
#include "spectral/large_pages.h"

namespace quendrel {

namespace {

constexpr double pi = 3.141592653589793;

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

// The group's transforms lie side by side in the scratch's work: as many bands
// as fit, up to max_band_group.
// At the longest transform a group of two would take a further large page
// at the size where memory is tightest, so those bands go one at a time.
int band_group_size(int nfft) {
  if (nfft >= max_nfft) return 1;
  return std::clamp(transform_work_points / nfft, 1, max_band_group);
}

namespace {

// The band's lines into its transform sequence, each stored where the
// transform's bit reversal would move it, then the transform. Returns the
// sum of the squared amplitudes over the runs. The scratch's `written` keeps
// the positions of the transform input that the lines were written to
// (everywhere else the input is (+0.0, +0.0)); its `live` is the
// transform's own.
//
// Centred entry m goes to bin (m - h) mod nfft: m = h is bin 0 and m = nfft
// the Nyquist bin h; entry 0, the same Nyquist line, is not used.
//
// The entries outside the runs would make lines (+0.0, +0.0), which the
// clearing already put there, and add 0.0 * 0.0 = +0.0 to the energy sum,
// which leaves it as it is (the sum is never -0.0): so only the runs are
// visited, in ascending order, as a sum over all entries would meet them.
double transform_band(transform_scratch& scratch, const double* amplitude, const double* phase,
                      std::span<const line_run> runs, int nfft, double* lines) {
  int* const written = scratch.written;
  const int e = std::countr_zero(static_cast<unsigned>(nfft));
  const int h = nfft / 2;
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
  fft_stages(scratch, lines, e, nfft, 0, {written, static_cast<std::size_t>(written_count)},
             scratch.live);
  return band_sum;
}

// The signals' energy sums, all nfft real parts of each in order, the
// bands' additions interleaved.
template <int count>
void signal_sums(const double* const* lines, int nfft, double* sums) {
  double s[count] = {};
  for (int j = 0; j < nfft; ++j) {
    for (int g = 0; g < count; ++g) s[g] += lines[g][2 * j] * lines[g][2 * j];
  }
  for (int g = 0; g < count; ++g) sums[g] = s[g];
}

// signal[j] = lines[2 j] / root: one division per entry, four at a time
// where the processor has 256-bit vectors (a division is the same operation
// at any width), as it is the slowest step left per entry of a band.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) std::size_t divide_four_at_a_time(const double* lines, double root,
                                                                  std::span<double> signal) {
  const __m256d r = _mm256_set1_pd(root);
  std::size_t j = 0;
  for (; j + 4 <= signal.size(); j += 4) {
    const __m256d p = _mm256_loadu_pd(lines + 2 * j);      // re0 im0 re1 im1
    const __m256d q = _mm256_loadu_pd(lines + 2 * j + 4);  // re2 im2 re3 im3
    // re0 re2 re1 re3, then into order: re0 re1 re2 re3.
    const __m256d re = _mm256_permute4x64_pd(_mm256_unpacklo_pd(p, q), 0xD8);
    _mm256_storeu_pd(signal.data() + j, _mm256_div_pd(re, r));
  }
  return j;
}
#endif

void divide_real_parts(const double* lines, double root, std::span<double> signal) {
  std::size_t j = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) j = divide_four_at_a_time(lines, root, signal);
#endif
  for (; j < signal.size(); ++j) signal[j] = lines[2 * j] / root;
}

}  // namespace

void getifft_group(const double& dt, const double* omega, const double* amplitude,
                   const double* phase, std::span<const band_request> bands, const int& nfft) {
  getifft_group(engine_scratch(), dt, omega, amplitude, phase, bands, nfft);
}

void getifft_group(transform_scratch& scratch, const double& dt, const double* omega,
                   const double* amplitude, const double* phase,
                   std::span<const band_request> bands, const int& nfft) {
  assert(nfft >= 2 && nfft <= scratch.points && std::has_single_bit(static_cast<unsigned>(nfft)));
  const int count = static_cast<int>(bands.size());
  assert(count >= 1 && count <= band_group_size(nfft));
  const double dw = omega[1] - omega[0];

  // getfft asked for the first large pages; a group may reach into the next.
  double* const transform_work = scratch.work;
  if (scratch.work_advised_to == nullptr) scratch.work_advised_to = transform_work;
  const double* const group_end = transform_work + 2 * static_cast<std::ptrdiff_t>(nfft) * count;
  if (group_end > scratch.work_advised_to) {
    prefer_large_pages(transform_work, group_end);
    scratch.work_advised_to = group_end;
  }
  const double* lines[max_band_group];
  double band_sum[max_band_group];
  for (int g = 0; g < count; ++g) {
    assert(bands[g].signal.size() <= static_cast<std::size_t>(nfft));
    assert(in_order(bands[g].runs, nfft));
    double* const work = transform_work + 2 * static_cast<std::ptrdiff_t>(nfft) * g;
    band_sum[g] = transform_band(scratch, amplitude, phase, bands[g].runs, nfft, work);
    lines[g] = work;
  }

  // The signal is the real parts; its energy counts all nfft of them.
  double signal_sum[max_band_group];
  switch (count) {
    case 4:
      signal_sums<4>(lines, nfft, signal_sum);
      break;
    case 3:
      signal_sums<3>(lines, nfft, signal_sum);
      break;
    case 2:
      signal_sums<2>(lines, nfft, signal_sum);
      break;
    default:
      signal_sums<1>(lines, nfft, signal_sum);
      break;
  }
  static_assert(max_band_group == 4);

  for (int g = 0; g < count; ++g) {
    const double signal_energy = dt * signal_sum[g];
    const double band_energy = band_sum[g] / (pi + pi) * dw;
    const double root = std::sqrt(signal_energy / band_energy);
    divide_real_parts(lines[g], root, bands[g].signal);
  }
}

void getifft(const double& dt, const double* omega, const double* amplitude, const double* phase,
             std::span<const line_run> runs, const int& nfft, std::span<double> signal) {
  const band_request band[] = {{runs, signal}};
  getifft_group(dt, omega, amplitude, phase, band, nfft);
}

}  // namespace quendrel
