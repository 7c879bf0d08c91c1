// SPDX-License-Identifier: Apache-2.0
#include "response/rotd.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "response/lanes.h"

namespace quendrel::response {

namespace {

struct rotation {
  double c[rotation_angles];
  double s[rotation_angles];
  rotation() {
    for (int j = 0; j < rotation_angles; ++j) {
      const double theta = static_cast<double>(j) * std::numbers::pi / 180.0;
      // Exact at 0 and 90 degrees, so that the components themselves are
      // among the rotations.
      c[j] = j == 90 ? 0.0 : std::cos(theta);
      s[j] = j == 0 ? 0.0 : std::sin(theta);
    }
  }
};

const rotation& angles() {
  static const rotation r;
  return r;
}

bool all_finite(const double* a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(a[i])) return false;
  }
  return true;
}

// The rotation's cosines and sines, and the peaks, as vectors of lanes.
template <typename V, int lanes>
struct angle_vectors {
  static constexpr int count = rotation_angles / lanes;
  static_assert(rotation_angles % lanes == 0);
  V c[count], s[count], peak[count];
};

// The peak over time at every angle. A step whose magnitude is not above
// the least peak so far cannot raise any of them, and is passed over
// without changing a result: |u_x c + u_y s| as computed is at most
// sqrt(u_x^2 + u_y^2) (c^2 + s^2 = 1) times 1 + 5e-16 for the roundings,
// and the computed magnitude with its own roundings, times 1 + 1e-15, is
// above that. (Below 1e-150, where the squares would lose digits, the
// looser |u_x| + |u_y| bounds it: |c|, |s| <= 1 and rounding keeps order.)
template <typename V, int lanes>
__attribute__((always_inline)) inline void peaks_over_angles(const double* ux, const double* uy,
                                                             std::size_t n,
                                                             double (&peak)[rotation_angles]) {
  const rotation& r = angles();
  angle_vectors<V, lanes> w;
  for (int j = 0; j < rotation_angles; ++j) {
    w.c[j / lanes][j % lanes] = r.c[j];
    w.s[j / lanes][j % lanes] = r.s[j];
    w.peak[j / lanes][j % lanes] = 0.0;
  }
  double least = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = ux[i], y = uy[i];
    const double ax = std::abs(x), ay = std::abs(y);
    const double bound =
        ax < 1e-150 && ay < 1e-150 ? ax + ay : std::sqrt(x * x + y * y) * (1.0 + 1e-15);
    if (!(bound > least)) continue;
    for (int j = 0; j < w.count; ++j) {
      const V value = x * w.c[j] + y * w.s[j];
      const V size = value < 0.0 ? -value : value;
      w.peak[j] = size > w.peak[j] ? size : w.peak[j];
    }
    V low = w.peak[0];
    for (int j = 1; j < w.count; ++j) low = w.peak[j] < low ? w.peak[j] : low;
    least = low[0];
    for (int l = 1; l < lanes; ++l) least = low[l] < least ? low[l] : least;
  }
  for (int j = 0; j < rotation_angles; ++j) peak[j] = w.peak[j / lanes][j % lanes];
}

void peaks_two(const double* ux, const double* uy, std::size_t n, double (&peak)[rotation_angles]) {
  peaks_over_angles<two_lanes, 2>(ux, uy, n, peak);
}

#if defined(QUENDREL_RESPONSE_AVX2)
__attribute__((target("avx2"))) void peaks_four(const double* ux, const double* uy, std::size_t n,
                                                double (&peak)[rotation_angles]) {
  peaks_over_angles<four_lanes, 4>(ux, uy, n, peak);
}
#endif

void peaks_of_pair(const double* ux, const double* uy, std::size_t n,
                   double (&peak)[rotation_angles]) {
#if defined(QUENDREL_RESPONSE_AVX2)
  if (have_avx2()) {
    peaks_four(ux, uy, n, peak);
    return;
  }
#endif
  peaks_two(ux, uy, n, peak);
}

}  // namespace

void rotd(const double* a_x, const double* a_y, std::size_t n, std::span<const oscillator> oscs,
          std::span<rotd_peaks> out) {
  const std::size_t count = std::min(oscs.size(), out.size());
  if (!all_finite(a_x, n) || !all_finite(a_y, n)) {
    const double nan = std::nan("");
    for (std::size_t k = 0; k < count; ++k) out[k] = {nan, nan, 0};
    return;
  }
  // The displacements of a few oscillators at a time, side by side.
  constexpr std::size_t group = 8;
  std::vector<double> ux(group * n), uy(group * n);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t in_group = k % group;
    if (in_group == 0) {
      const std::span<const oscillator> these = oscs.subspan(k, std::min(group, count - k));
      displacements(a_x, n, these, ux.data());
      displacements(a_y, n, these, uy.data());
    }
    double peak[rotation_angles];
    peaks_of_pair(ux.data() + in_group * n, uy.data() + in_group * n, n, peak);
    const double* largest = std::max_element(std::begin(peak), std::end(peak));
    double sorted[rotation_angles];
    std::copy(std::begin(peak), std::end(peak), std::begin(sorted));
    std::sort(std::begin(sorted), std::end(sorted));
    constexpr int middle = rotation_angles / 2;
    out[k] = {(sorted[middle - 1] + sorted[middle]) / 2.0, *largest,
              static_cast<int>(largest - peak)};
  }
}

}  // namespace quendrel::response
