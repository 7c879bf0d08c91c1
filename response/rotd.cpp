// SPDX-License-Identifier: Apache-2.0
#include "response/rotd.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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

// The peak over time at every angle. A step whose |u_x| + |u_y| is not above
// the least peak so far cannot raise any of them: |u_x c + u_y s| as
// computed never exceeds |u_x| + |u_y| as computed (|c|, |s| <= 1, and
// rounding keeps order), so it is passed over without changing a result.
void peaks_over_angles(const double* ux, const double* uy, std::size_t n, double (&peak)[rotation_angles]) {
  const rotation& r = angles();
  std::fill(std::begin(peak), std::end(peak), 0.0);
  double least = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = ux[i], y = uy[i];
    if (!(std::abs(x) + std::abs(y) > least)) continue;
    for (int j = 0; j < rotation_angles; ++j) {
      const double value = std::abs(x * r.c[j] + y * r.s[j]);
      peak[j] = value > peak[j] ? value : peak[j];
    }
    least = *std::min_element(std::begin(peak), std::end(peak));
  }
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
  std::vector<double> ux(n), uy(n);
  for (std::size_t k = 0; k < count; ++k) {
    histories(oscs[k], a_x, n, ux.data(), nullptr, nullptr);
    histories(oscs[k], a_y, n, uy.data(), nullptr, nullptr);
    double peak[rotation_angles];
    peaks_over_angles(ux.data(), uy.data(), n, peak);
    const double* largest = std::max_element(std::begin(peak), std::end(peak));
    double sorted[rotation_angles];
    std::copy(std::begin(peak), std::end(peak), std::begin(sorted));
    std::sort(std::begin(sorted), std::end(sorted));
    constexpr int middle = rotation_angles / 2;
    out[k] = {(sorted[middle - 1] + sorted[middle]) / 2.0, *largest, static_cast<int>(largest - peak)};
  }
}

}  // namespace quendrel::response
