// SPDX-License-Identifier: Apache-2.0
#include "spectral/synthesis.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>

// The four-wide forms (AVX2, chosen at run time) give the bits of the
// one-at-a-time ones; the builds that test the transform's narrower
// butterflies (QUENDREL_FFT_NO_AVX2, QUENDREL_FFT_SCALAR) leave them out
// here too, so that those run.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(QUENDREL_FFT_NO_AVX2) && !defined(QUENDREL_FFT_SCALAR)
#define QUENDREL_SYNTHESIS_AVX2 1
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
//
// `lines` is cleared first, unless the caller has left it all (+0.0, +0.0).
//
// With `beside`, the transform advances that sum meanwhile.
double transform_band(transform_scratch& scratch, const double* amplitude, const double* phase,
                      std::span<const line_run> runs, int nfft, double* lines, bool cleared = false,
                      running_sum* beside = nullptr) {
  int* const written = scratch.written;
  const int e = std::countr_zero(static_cast<unsigned>(nfft));
  const int h = nfft / 2;
  if (!cleared) std::fill_n(lines, 2 * nfft, 0.0);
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
  const std::span<const int> positions{written, static_cast<std::size_t>(written_count)};
  fft_stages(scratch, lines, e, nfft, 0, positions, scratch.live, beside);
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
#if defined(QUENDREL_SYNTHESIS_AVX2)
// Four real parts of (re, im) pairs from p on.
__attribute__((target("avx2"))) inline __m256d real_parts(const double* p) {
  const __m256d a = _mm256_loadu_pd(p);      // re0 im0 re1 im1
  const __m256d b = _mm256_loadu_pd(p + 4);  // re2 im2 re3 im3
  // re0 re2 re1 re3, then into order: re0 re1 re2 re3.
  return _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8);
}

__attribute__((target("avx2"))) std::size_t divide_four_at_a_time(const double* lines, double root,
                                                                  std::span<double> signal) {
  const __m256d r = _mm256_set1_pd(root);
  std::size_t j = 0;
  for (; j + 4 <= signal.size(); j += 4)
    _mm256_storeu_pd(signal.data() + j, _mm256_div_pd(real_parts(lines + 2 * j), r));
  return j;
}
#endif

void divide_real_parts(const double* lines, double root, std::span<double> signal) {
  std::size_t j = 0;
#if defined(QUENDREL_SYNTHESIS_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) j = divide_four_at_a_time(lines, root, signal);
#endif
  for (; j < signal.size(); ++j) signal[j] = lines[2 * j] / root;
}

// The root that scales a band's transform to its energy.
double energy_root(double dt, double signal_sum, double band_sum, double dw) {
  const double signal_energy = dt * signal_sum;
  const double band_energy = band_sum / (pi + pi) * dw;
  return std::sqrt(signal_energy / band_energy);
}

// The pass that finishes the band in `done`: its real parts divided by its
// root into its signal, and the whole of it cleared to (+0.0, +0.0) for the
// band after the next.
#if defined(QUENDREL_SYNTHESIS_AVX2)

// Four entries at a time (nfft is a multiple of four). The signal goes past
// the cache where it is aligned for that: the signals of a record's 32
// bands are more than the cache holds, and nothing here reads them again.
__attribute__((target("avx2"))) void divide_and_clear_four_at_a_time(double* done, int nfft,
                                                                     double root,
                                                                     std::span<double> signal) {
  const bool aligned = (reinterpret_cast<std::uintptr_t>(signal.data()) & 31) == 0;
  const __m256d r = _mm256_set1_pd(root);
  const __m256d zero = _mm256_setzero_pd();
  for (std::size_t j = 0; j < static_cast<std::size_t>(nfft); j += 4) {
    if (j + 4 <= signal.size()) {
      const __m256d v = _mm256_div_pd(real_parts(done + 2 * j), r);
      if (aligned) {
        _mm256_stream_pd(signal.data() + j, v);
      } else {
        _mm256_storeu_pd(signal.data() + j, v);
      }
    } else {
      for (std::size_t k = j; k < j + 4 && k < signal.size(); ++k) signal[k] = done[2 * k] / root;
    }
    _mm256_storeu_pd(done + 2 * j, zero);
    _mm256_storeu_pd(done + 2 * j + 4, zero);
  }
  _mm_sfence();
}

#endif

void divide_and_clear(double* done, int nfft, double root, std::span<double> signal) {
#if defined(QUENDREL_SYNTHESIS_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    divide_and_clear_four_at_a_time(done, nfft, root, signal);
    return;
  }
#endif
  divide_real_parts(done, root, signal);
  std::fill_n(done, 2 * nfft, 0.0);
}

// Asks for large pages over the scratch's work up to `end`, as far as not
// yet asked (getfft asked for the first ones).
void advise_work(transform_scratch& scratch, const double* end) {
  if (scratch.work_advised_to == nullptr) scratch.work_advised_to = scratch.work;
  if (end > scratch.work_advised_to) {
    prefer_large_pages(scratch.work, end);
    scratch.work_advised_to = end;
  }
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

  // A group may reach into large pages beyond those getfft asked for.
  double* const transform_work = scratch.work;
  advise_work(scratch, transform_work + 2 * static_cast<std::ptrdiff_t>(nfft) * count);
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
    divide_real_parts(lines[g], energy_root(dt, signal_sum[g], band_sum[g], dw), bands[g].signal);
  }
}

void getifft_pairwise(transform_scratch& scratch, const double& dt, const double* omega,
                      const double* amplitude, const double* phase,
                      std::span<const band_request> bands, const int& nfft) {
  assert(nfft >= 4 && nfft <= scratch.points && std::has_single_bit(static_cast<unsigned>(nfft)));
  if (bands.empty()) return;
  const double dw = omega[1] - omega[0];
  const std::ptrdiff_t span = 2 * static_cast<std::ptrdiff_t>(nfft);
  double* const sequence[2] = {scratch.work, scratch.work + span};
  advise_work(scratch, scratch.work + 2 * span);
  // Band b lies in sequence b % 2. Each of the two is cleared before its
  // first band; after that the pass that finishes a band clears its
  // sequence for the band after the next. The energy sum of band b - 1 is
  // made while band b is transformed, and band b - 1 is finished after.
  double band_sum_before = 0.0;
  for (std::size_t b = 0; b < bands.size(); ++b) {
    assert(bands[b].signal.size() <= static_cast<std::size_t>(nfft));
    assert(in_order(bands[b].runs, nfft));
    double* const lines = sequence[b % 2];
    double* const before = b == 0 ? nullptr : sequence[(b - 1) % 2];
    running_sum signal_sum_before{before, 0, b == 0 ? 0 : static_cast<std::size_t>(nfft)};
    const double band_sum = transform_band(scratch, amplitude, phase, bands[b].runs, nfft, lines,
                                           b >= 2, b == 0 ? nullptr : &signal_sum_before);
    if (b > 0) {
      divide_and_clear(before, nfft,
                       energy_root(dt, signal_sum_before.finish(), band_sum_before, dw),
                       bands[b - 1].signal);
    }
    band_sum_before = band_sum;
  }
  double* const last = sequence[(bands.size() - 1) % 2];
  running_sum signal_sum{last, 0, static_cast<std::size_t>(nfft)};
  divide_real_parts(last, energy_root(dt, signal_sum.finish(), band_sum_before, dw),
                    bands.back().signal);
}

void getifft(const double& dt, const double* omega, const double* amplitude, const double* phase,
             std::span<const line_run> runs, const int& nfft, std::span<double> signal) {
  const band_request band[] = {{runs, signal}};
  getifft_group(dt, omega, amplitude, phase, band, nfft);
}

}  // namespace quendrel
