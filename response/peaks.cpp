// SPDX-License-Identifier: Apache-2.0
// The peaks of many oscillators under one record, stepped side by side: the
// recurrence of one oscillator is a chain of dependent products and sums,
// and oscillators of other periods are what fills the wait. Each lane
// performs exactly the operations of histories() on its own oscillator, in
// the same order, so the peaks are the same to the bit whatever the lanes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "response/oscillator.h"

namespace quendrel::response {

namespace {

// Two doubles, the width every x86-64 and ARMv8 processor has; the
// compiler uses wider registers where it may.
typedef double lane_pair __attribute__((vector_size(16)));

constexpr int pairs = 4;              // in flight at once: 8 oscillators
constexpr int block = 2 * pairs;

struct block_coefficients {
  lane_pair a11[pairs], a12[pairs], a21[pairs], a22[pairs];
  lane_pair bu0[pairs], bu1[pairs], bv0[pairs], bv1[pairs];
  lane_pair c[pairs], w2[pairs];  // 2 zeta omega, omega^2
};

inline lane_pair magnitude(lane_pair x) { return x < 0.0 ? -x : x; }
inline lane_pair larger(lane_pair x, lane_pair p) { return x > p ? x : p; }

// The block's peaks of |u|, |v| and |acc| over the samples.
void step_block(const block_coefficients& k, const double* a, std::size_t n, lane_pair (&pu)[pairs],
                lane_pair (&pv)[pairs], lane_pair (&pa)[pairs]) {
  lane_pair u[pairs], v[pairs];
  for (int j = 0; j < pairs; ++j) {
    u[j] = v[j] = pu[j] = pv[j] = pa[j] = lane_pair{0.0, 0.0};
  }
  for (std::size_t i = 1; i < n; ++i) {
    const double f0 = a[i - 1], f1 = a[i];
    for (int j = 0; j < pairs; ++j) {
      const lane_pair u1 = (k.a11[j] * u[j] + k.a12[j] * v[j]) + (k.bu0[j] * f0 + k.bu1[j] * f1);
      const lane_pair v1 = (k.a21[j] * u[j] + k.a22[j] * v[j]) + (k.bv0[j] * f0 + k.bv1[j] * f1);
      u[j] = u1;
      v[j] = v1;
      const lane_pair acc = k.c[j] * v1 + k.w2[j] * u1;
      pu[j] = larger(magnitude(u1), pu[j]);
      pv[j] = larger(magnitude(v1), pv[j]);
      pa[j] = larger(magnitude(acc), pa[j]);
    }
  }
}

}  // namespace

void peak_responses(const double* a, std::size_t n, std::span<const oscillator> oscs, std::span<peaks> out) {
  const std::size_t count = std::min(oscs.size(), out.size());
  bool finite = true;
  for (std::size_t i = 0; i < n; ++i) finite = finite && std::isfinite(a[i]);
  if (!finite) {
    const double nan = std::nan("");
    for (std::size_t k = 0; k < count; ++k) out[k] = {nan, nan, nan};
    return;
  }
  for (std::size_t first = 0; first < count; first += block) {
    // A short last block repeats its last oscillator in the spare lanes.
    block_coefficients k;
    for (int lane = 0; lane < block; ++lane) {
      const oscillator& o = oscs[std::min(first + static_cast<std::size_t>(lane), count - 1)];
      const int j = lane / 2, l = lane % 2;
      k.a11[j][l] = o.a11;
      k.a12[j][l] = o.a12;
      k.a21[j][l] = o.a21;
      k.a22[j][l] = o.a22;
      k.bu0[j][l] = o.bu0;
      k.bu1[j][l] = o.bu1;
      k.bv0[j][l] = o.bv0;
      k.bv1[j][l] = o.bv1;
      k.c[j][l] = o.two_zeta_omega;
      k.w2[j][l] = o.omega_squared;
    }
    lane_pair pu[pairs], pv[pairs], pa[pairs];
    step_block(k, a, n, pu, pv, pa);
    for (int lane = 0; lane < block && first + static_cast<std::size_t>(lane) < count; ++lane) {
      const int j = lane / 2, l = lane % 2;
      out[first + static_cast<std::size_t>(lane)] = {pu[j][l], pv[j][l], pa[j][l]};
    }
  }
}

}  // namespace quendrel::response
