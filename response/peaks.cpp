// SPDX-License-Identifier: Apache-2.0
// The peaks of many oscillators under one record, stepped side by side: the
// recurrence of one oscillator is a chain of dependent products and sums,
// and oscillators of other periods are what fills the wait. Each lane
// performs exactly the operations of histories() on its own oscillator, in
// the same order (plain IEEE products and sums, no fused multiply-add), so
// the peaks are the same to the bit whatever the lanes (response/lanes.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "response/lanes.h"
#include "response/oscillator.h"

namespace quendrel::response {

namespace {

// Vectors in flight at once; more would not stay in the 16 registers.
constexpr int vectors = 2;

template <typename V>
struct block_coefficients {
  V a11[vectors], a12[vectors], a21[vectors], a22[vectors];
  V bu0[vectors], bu1[vectors], bv0[vectors], bv1[vectors];
  V c[vectors], w2[vectors];  // 2 zeta omega, omega^2
};

// One block of vectors * lanes oscillators over the samples: the peaks of
// |u|, |v| and |acc| of each lane, lane by lane into pu, pv, pa.
template <typename V, int lanes>
__attribute__((always_inline)) inline void step_block(const block_coefficients<V>& k,
                                                      const double* a, std::size_t n, double* pu,
                                                      double* pv, double* pa) {
  V u[vectors], v[vectors], peak_u[vectors], peak_v[vectors], peak_a[vectors];
  for (int j = 0; j < vectors; ++j) u[j] = v[j] = peak_u[j] = peak_v[j] = peak_a[j] = V{};
  for (std::size_t i = 1; i < n; ++i) {
    const double f0 = a[i - 1], f1 = a[i];
    for (int j = 0; j < vectors; ++j) {
      const V u1 = (k.a11[j] * u[j] + k.a12[j] * v[j]) + (k.bu0[j] * f0 + k.bu1[j] * f1);
      const V v1 = (k.a21[j] * u[j] + k.a22[j] * v[j]) + (k.bv0[j] * f0 + k.bv1[j] * f1);
      u[j] = u1;
      v[j] = v1;
      const V acc = k.c[j] * v1 + k.w2[j] * u1;
      const V mu = u1 < 0.0 ? -u1 : u1;
      const V mv = v1 < 0.0 ? -v1 : v1;
      const V ma = acc < 0.0 ? -acc : acc;
      peak_u[j] = mu > peak_u[j] ? mu : peak_u[j];
      peak_v[j] = mv > peak_v[j] ? mv : peak_v[j];
      peak_a[j] = ma > peak_a[j] ? ma : peak_a[j];
    }
  }
  for (int j = 0; j < vectors; ++j) {
    for (int l = 0; l < lanes; ++l) {
      pu[j * lanes + l] = peak_u[j][l];
      pv[j * lanes + l] = peak_v[j][l];
      pa[j * lanes + l] = peak_a[j][l];
    }
  }
}

// The coefficients of oscillators first ... first + block - 1 lane by lane;
// past count, the last oscillator again.
template <typename V, int lanes>
__attribute__((always_inline)) inline block_coefficients<V> coefficients_of(
    std::span<const oscillator> oscs, std::size_t first, std::size_t count) {
  block_coefficients<V> k{};
  for (int lane = 0; lane < vectors * lanes; ++lane) {
    const oscillator& o = oscs[std::min(first + static_cast<std::size_t>(lane), count - 1)];
    const int j = lane / lanes, l = lane % lanes;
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
  return k;
}

// The displacements of one block at every sample, lane l into
// u[l * stride + i]: the same steps as step_block.
template <typename V, int lanes>
__attribute__((always_inline)) inline void displace_block(const block_coefficients<V>& k,
                                                          const double* a, std::size_t n,
                                                          double* out, std::size_t stride,
                                                          int used) {
  V u[vectors], v[vectors];
  for (int j = 0; j < vectors; ++j) u[j] = v[j] = V{};
  for (int l = 0; l < used; ++l) {
    if (n > 0) out[static_cast<std::size_t>(l) * stride] = 0.0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const double f0 = a[i - 1], f1 = a[i];
    for (int j = 0; j < vectors; ++j) {
      const V u1 = (k.a11[j] * u[j] + k.a12[j] * v[j]) + (k.bu0[j] * f0 + k.bu1[j] * f1);
      const V v1 = (k.a21[j] * u[j] + k.a22[j] * v[j]) + (k.bv0[j] * f0 + k.bv1[j] * f1);
      u[j] = u1;
      v[j] = v1;
    }
    for (int l = 0; l < used; ++l)
      out[static_cast<std::size_t>(l) * stride + i] = u[l / lanes][l % lanes];
  }
}

// The blocks of oscillators from first on, lanes wide; a short last block
// repeats its last oscillator in the spare lanes.
template <typename V, int lanes>
__attribute__((always_inline)) inline void step_all(const double* a, std::size_t n,
                                                    std::span<const oscillator> oscs,
                                                    std::span<peaks> out) {
  constexpr int block = vectors * lanes;
  const std::size_t count = std::min(oscs.size(), out.size());
  for (std::size_t first = 0; first < count; first += block) {
    const block_coefficients<V> k = coefficients_of<V, lanes>(oscs, first, count);
    double pu[block], pv[block], pa[block];
    step_block<V, lanes>(k, a, n, pu, pv, pa);
    for (int lane = 0; lane < block && first + static_cast<std::size_t>(lane) < count; ++lane) {
      out[first + static_cast<std::size_t>(lane)] = {pu[lane], pv[lane], pa[lane]};
    }
  }
}

template <typename V, int lanes>
__attribute__((always_inline)) inline void displace_all(const double* a, std::size_t n,
                                                        std::span<const oscillator> oscs,
                                                        double* u) {
  constexpr int block = vectors * lanes;
  const std::size_t count = oscs.size();
  for (std::size_t first = 0; first < count; first += block) {
    const block_coefficients<V> k = coefficients_of<V, lanes>(oscs, first, count);
    const int used = static_cast<int>(std::min<std::size_t>(block, count - first));
    displace_block<V, lanes>(k, a, n, u + first * n, n, used);
  }
}

void step_all_two(const double* a, std::size_t n, std::span<const oscillator> oscs,
                  std::span<peaks> out) {
  step_all<two_lanes, 2>(a, n, oscs, out);
}

void displace_all_two(const double* a, std::size_t n, std::span<const oscillator> oscs, double* u) {
  displace_all<two_lanes, 2>(a, n, oscs, u);
}

#if defined(QUENDREL_RESPONSE_AVX2)
__attribute__((target("avx2"))) void step_all_four(const double* a, std::size_t n,
                                                   std::span<const oscillator> oscs,
                                                   std::span<peaks> out) {
  step_all<four_lanes, 4>(a, n, oscs, out);
}

__attribute__((target("avx2"))) void displace_all_four(const double* a, std::size_t n,
                                                       std::span<const oscillator> oscs,
                                                       double* u) {
  displace_all<four_lanes, 4>(a, n, oscs, u);
}

#endif

}  // namespace

void peak_responses(const double* a, std::size_t n, std::span<const oscillator> oscs,
                    std::span<peaks> out) {
  const std::size_t count = std::min(oscs.size(), out.size());
  bool finite = true;
  for (std::size_t i = 0; i < n; ++i) finite = finite && std::isfinite(a[i]);
  if (!finite) {
    const double nan = std::nan("");
    for (std::size_t k = 0; k < count; ++k) out[k] = {nan, nan, nan};
    return;
  }
#if defined(QUENDREL_RESPONSE_AVX2)
  if (have_avx2()) {
    step_all_four(a, n, oscs.first(count), out.first(count));
    return;
  }
#endif
  step_all_two(a, n, oscs.first(count), out.first(count));
}

void displacements(const double* a, std::size_t n, std::span<const oscillator> oscs, double* u) {
#if defined(QUENDREL_RESPONSE_AVX2)
  if (have_avx2()) {
    displace_all_four(a, n, oscs, u);
    return;
  }
#endif
  displace_all_two(a, n, oscs, u);
}

}  // namespace quendrel::response
