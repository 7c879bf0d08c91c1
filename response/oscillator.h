// SPDX-License-Identifier: Apache-2.0
// The linear single-degree-of-freedom oscillator under a ground
// acceleration taken as piecewise linear between its samples, solved
// exactly for that excitation.
//
// The equation is  u'' + 2 zeta omega u' + omega^2 u = -a(t)  with u the
// displacement relative to the ground, omega = 2 pi / period, and a(t) the
// straight line between samples a[i] and a[i + 1] over each step dt. The
// oscillator starts at rest (u = u' = 0) at the first sample. Over one step
// the state moves by the exact solution of that linear excitation:
//
//   u[i+1] = (a11 u[i] + a12 v[i]) + (bu0 a[i] + bu1 a[i+1])
//   v[i+1] = (a21 u[i] + a22 v[i]) + (bv0 a[i] + bv1 a[i+1])
//
// evaluated as bracketed, in IEEE double (no fused multiply-add): the
// excitation's bracket does not wait for the state, so a step costs one
// product and two sums of latency. The absolute acceleration is
// u'' + a = -(2 zeta omega v[i] + omega^2 u[i]), in that order.
//
// The step's coefficients are computed once per oscillator and time step:
// by the closed form where omega dt > 1, by the Taylor series of the
// impulse response below it, where the closed form loses digits to
// cancellation (at omega dt = 0.003, a 10 s oscillator under a 200 Hz
// record, its excitation coefficients are 1e-9 off; the series' 1e-13).
//
// No period is treated apart: however short against dt, the oscillator
// answers the piecewise-linear record exactly (at periods much shorter than
// dt it follows the ground, and its peak absolute acceleration tends to the
// record's peak, by the solution and not by substitution).
//
// Units are those of the record: a record in m/s^2 gives SD in m, PSV and
// the peak velocity in m/s, PSA and the peak absolute acceleration in m/s^2.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace quendrel::response {

// The coefficients of one step (see above) and what the acceleration needs.
struct oscillator {
  double period = 0.0;
  double damping = 0.0;
  double omega = 0.0;           // 2 pi / period
  double two_zeta_omega = 0.0;  // 2 damping omega
  double omega_squared = 0.0;   // omega omega
  double a11 = 0.0, a12 = 0.0, a21 = 0.0, a22 = 0.0;
  double bu0 = 0.0, bu1 = 0.0, bv0 = 0.0, bv1 = 0.0;
};

// Empty when an oscillator of this period and damping can be solved on
// this time step; else why not ("the period must be a finite number above
// 0, not -1"). Period > 0 and finite, damping in [0, 1), dt > 0 and finite.
std::string check_oscillator(double period, double damping, double dt);

// The step's coefficients. Requires check_oscillator(...) to be empty.
oscillator make_oscillator(double period, double damping, double dt);

// The peaks over the record's samples of the oscillator's response.
struct peaks {
  double sd = 0.0;  // max |u|, the spectral displacement
  double sv = 0.0;  // max |u'|, the relative velocity
  double sa = 0.0;  // max |u'' + a|, the absolute acceleration
  // Pseudo-velocity and pseudo-acceleration: omega SD and omega^2 SD.
  double psv(const oscillator& o) const { return o.omega * sd; }
  double psa(const oscillator& o) const { return o.omega_squared * sd; }
};

// The histories at the samples: u[i], v[i], acc[i] (the absolute
// acceleration) for i = 0 ... n - 1, from rest at i = 0. Any of the three
// outputs may be null.
void histories(const oscillator& o, const double* a, std::size_t n, double* u, double* v,
               double* acc);

// The displacement histories of every oscillator, oscs[k]'s into u[k * n]
// ... u[k * n + n - 1]: those of histories() to the bit, several
// oscillators stepped side by side.
void displacements(const double* a, std::size_t n, std::span<const oscillator> oscs, double* u);

// The peaks of every oscillator (out[k] for oscs[k]) under the n samples
// of a. Every oscillator is stepped with the same operations in the same
// order as histories() would, several side by side: the peaks are those of
// histories() to the bit. A record that holds a NaN or an infinity gives NaN
// peaks (its response does not exist); n = 0 gives zero peaks.
void peak_responses(const double* a, std::size_t n, std::span<const oscillator> oscs,
                    std::span<peaks> out);

}  // namespace quendrel::response
