// SPDX-License-Identifier: Apache-2.0
#include "response/oscillator.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <numbers>

namespace quendrel::response {

namespace {

std::string shortest(double x) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, x);
  return std::string(text, r.ptr);
}

// Below this omega dt the step's coefficients come from the series: the
// closed form subtracts nearly equal numbers there (1 - a11 is about
// (omega dt)^2 / 2, the ramp term about (omega dt)^3 / 6 of its parts).
// Above it the series would add terms of alternating sign larger than its
// sum.
constexpr double series_limit = 1.0;

// Terms of the series summed, always all of them, so the coefficients do
// not depend on where a test of smallness stops. With omega dt <= 1 the
// k-th term is below 2^k / k! of the first (the critically damped worst
// case), under 1e-19 of it by k = 30.
constexpr int series_terms = 40;

// The coefficients from the Taylor series of the impulse response g (g'' +
// 2 zeta omega g' + omega^2 g = 0, g(0) = 0, g'(0) = 1) in t / dt:
// g(t) = dt sum e_k (t / dt)^k, e_0 = 0, e_1 = 1,
// e_{k+2} = -(p (k + 1) e_{k+1} + q e_k) / ((k + 2)(k + 1)), p = 2 zeta
// omega dt, q = (omega dt)^2. At t = dt, with G1 = int_0^dt g and G2 =
// int_0^dt t g:
//   g = dt S0,  g' = S1,  G1 / dt = dt T1,  G2 / dt = dt^2 T2
// where S0 = sum e_k, S1 = sum k e_k, T1 = sum e_k / (k + 1), T2 = sum e_k /
// (k + 2); G1 - G2 / dt = dt^2 sum e_k / ((k + 1)(k + 2)) and g - G1 / dt =
// dt sum e_k k / (k + 1) are summed as such, without a difference.
void series_coefficients(oscillator& o, double dt) {
  const double p = o.two_zeta_omega * dt;
  const double q = o.omega_squared * dt * dt;
  double s0 = 0.0, s1 = 0.0, t1 = 0.0, t2 = 0.0, r12 = 0.0, rk = 0.0;
  double e_prev = 0.0, e = 1.0;  // e_0, e_1
  for (int k = 1; k < series_terms; ++k) {
    const double kd = k;
    s0 += e;
    s1 += kd * e;
    t1 += e / (kd + 1.0);
    t2 += e / (kd + 2.0);
    r12 += e / ((kd + 1.0) * (kd + 2.0));
    rk += e * kd / (kd + 1.0);
    const double next = -(p * kd * e + q * e_prev) / ((kd + 1.0) * kd);
    e_prev = e;
    e = next;
  }
  const double g = dt * s0;
  const double g_dot = s1;
  // f = -a: u gains f_i G2 / dt + f_{i+1} (G1 - G2 / dt), v gains f_i (g -
  // G1 / dt) + f_{i+1} G1 / dt.
  o.a11 = g_dot + o.two_zeta_omega * g;
  o.a12 = g;
  o.a21 = -(o.omega_squared * g);
  o.a22 = g_dot;
  o.bu0 = -(dt * dt * t2);
  o.bu1 = -(dt * dt * r12);
  o.bv0 = -(dt * rk);
  o.bv1 = -(dt * t1);
}

// The closed form: omega_d = omega sqrt(1 - zeta^2), E = exp(-zeta omega
// dt), g = E sin(omega_d dt) / omega_d, g' = E (cos - zeta omega sin /
// omega_d). The response R to a unit ramp of force from rest is dt /
// omega^2 - 2 zeta / omega^3 + (2 zeta / omega^3) a11 - g / omega^2 (the
// particular solution t / omega^2 - 2 zeta / omega^3 plus the free motion
// that starts it at rest); G1 = (1 - a11) / omega^2, G2 = dt G1 - R.
void closed_coefficients(oscillator& o, double dt) {
  const double zeta = o.damping;
  const double w = o.omega;
  const double wd = w * std::sqrt(1.0 - zeta * zeta);
  const double decay = std::exp(-(zeta * w * dt));
  const double s = std::sin(wd * dt);
  const double c = std::cos(wd * dt);
  const double g = decay * s / wd;
  const double g_dot = decay * (c - zeta * w * s / wd);
  const double a11 = g_dot + o.two_zeta_omega * g;
  const double w2 = o.omega_squared;
  const double g1 = (1.0 - a11) / w2;
  const double ramp_over_dt = 1.0 / w2 - (2.0 * zeta / (w2 * w * dt)) * (1.0 - a11) - g / (w2 * dt);
  o.a11 = a11;
  o.a12 = g;
  o.a21 = -(w2 * g);
  o.a22 = g_dot;
  o.bu0 = ramp_over_dt - g1;  // -G2 / dt
  o.bu1 = -ramp_over_dt;      // -(G1 - G2 / dt)
  o.bv0 = g1 / dt - g;        // -(g - G1 / dt)
  o.bv1 = -(g1 / dt);         // -G1 / dt
}

}  // namespace

std::string check_oscillator(double period, double damping, double dt) {
  if (!(period > 0.0) || !std::isfinite(period)) {
    return "the period must be a finite number above 0, not " + shortest(period);
  }
  if (!(damping >= 0.0 && damping < 1.0)) {
    return "the damping ratio must be at least 0 and below 1, not " + shortest(damping);
  }
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    return "the time step must be a finite number above 0, not " + shortest(dt);
  }
  const double omega = 2.0 * std::numbers::pi / period;
  if (!std::isfinite(omega * omega * dt * dt)) {
    return "the period " + shortest(period) + " s is too short for the time step";
  }
  return {};
}

oscillator make_oscillator(double period, double damping, double dt) {
  assert(check_oscillator(period, damping, dt).empty());
  oscillator o;
  o.period = period;
  o.damping = damping;
  o.omega = 2.0 * std::numbers::pi / period;
  o.two_zeta_omega = 2.0 * damping * o.omega;
  o.omega_squared = o.omega * o.omega;
  if (o.omega * dt <= series_limit) {
    series_coefficients(o, dt);
  } else {
    closed_coefficients(o, dt);
  }
  return o;
}

void histories(const oscillator& o, const double* a, std::size_t n, double* u, double* v,
               double* acc) {
  double x = 0.0, y = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      const double f0 = a[i - 1], f1 = a[i];
      const double x1 = (o.a11 * x + o.a12 * y) + (o.bu0 * f0 + o.bu1 * f1);
      const double y1 = (o.a21 * x + o.a22 * y) + (o.bv0 * f0 + o.bv1 * f1);
      x = x1;
      y = y1;
    }
    if (u != nullptr) u[i] = x;
    if (v != nullptr) v[i] = y;
    if (acc != nullptr) acc[i] = -(o.two_zeta_omega * y + o.omega_squared * x);
  }
}

}  // namespace quendrel::response
