// SPDX-License-Identifier: Apache-2.0
// The oscillator solver against closed forms: a step and a ramp of ground
// acceleration (which the piecewise-linear excitation represents exactly),
// the free vibration after a triangular pulse, and a finely sampled sine at
// and off resonance; from 0.2 dt to 1000 dt, without damping and with
// damping up to near critical. The references are evaluated in long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "response/oscillator.h"
#include "response/rotd.h"

namespace quendrel::response {
namespace {

using real = long double;
constexpr real pi_l = std::numbers::pi_v<long double>;

// The free motions of the oscillator: phi11 starts at u = 1, u' = 0; g (the
// impulse response) at u = 0, u' = 1; g_dot is g's velocity.
struct free_motion {
  real w, zeta, wd;
  free_motion(double period, double damping)
      : w(2 * pi_l / period), zeta(damping), wd(w * std::sqrt(1 - zeta * zeta)) {}
  real g(real t) const { return std::exp(-zeta * w * t) * std::sin(wd * t) / wd; }
  real g_dot(real t) const {
    return std::exp(-zeta * w * t) * (std::cos(wd * t) - zeta * w * std::sin(wd * t) / wd);
  }
  real phi11(real t) const { return g_dot(t) + 2 * zeta * w * g(t); }
  // Displacement under a unit step and a unit ramp of force, from rest.
  real step(real t) const { return (1 - phi11(t)) / (w * w); }
  real ramp(real t) const {
    return t / (w * w) - 2 * zeta / (w * w * w) + (2 * zeta / (w * w * w)) * phi11(t) -
           g(t) / (w * w);
  }
};

struct motion {
  std::vector<double> a;        // the ground acceleration at the samples
  std::function<real(real)> u;  // the exact relative displacement
  // The least scale the errors are measured against: an undamped
  // oscillator whose period divides dt is at rest at every sample under a
  // step, and the step's static displacement is the scale that remains.
  real least_scale = 0;
};

// The largest difference of the histories from the exact one over the
// exact one's largest magnitude, and the same for the peak.
struct errors {
  double history = 0.0;
  double peak = 0.0;
};

errors compare(const oscillator& o, const motion& m, double dt) {
  const std::size_t n = m.a.size();
  std::vector<double> u(n);
  histories(o, m.a.data(), n, u.data(), nullptr, nullptr);
  real scale = 0, worst = 0, sampled_peak = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const real exact = m.u(static_cast<real>(i) * dt);
    sampled_peak = std::max(sampled_peak, std::abs(exact));
    worst = std::max(worst, std::abs(u[i] - exact));
  }
  scale = std::max(sampled_peak, m.least_scale);
  peaks p;
  peak_responses(m.a.data(), n, {&o, 1}, {&p, 1});
  return {static_cast<double>(worst / scale),
          static_cast<double>(std::abs(p.sd - sampled_peak) / scale)};
}

const double periods_in_steps[] = {0.2, 0.5, 0.9, 1.0, 1.5, 3.0, 10.0, 57.3, 100.0, 1000.0};
const double dampings[] = {0.0, 0.02, 0.05, 0.2, 0.7, 0.99};

template <typename Make>
void for_every_oscillator(Make make) {
  const double dt = 0.01;
  for (const double steps : periods_in_steps) {
    for (const double zeta : dampings) {
      const double period = steps * dt;
      SCOPED_TRACE(testing::Message() << "period " << steps << " dt, damping " << zeta);
      const oscillator o = make_oscillator(period, zeta, dt);
      // Five periods, and at least 2000 steps.
      const auto n = static_cast<std::size_t>(std::max(2000.0, 5 * steps));
      const errors e = compare(o, make(free_motion(period, zeta), dt, n), dt);
      EXPECT_LT(e.history, 1e-9);
      EXPECT_LT(e.peak, 1e-9);
    }
  }
}

TEST(Oscillator, StepOfAccelerationFromRest) {
  for_every_oscillator([](const free_motion& f, double, std::size_t n) {
    return motion{std::vector<double>(n, 2.5), [f](real t) { return -2.5L * f.step(t); },
                  2.5L / (f.w * f.w)};
  });
}

TEST(Oscillator, RampOfAccelerationFromRest) {
  for_every_oscillator([](const free_motion& f, double dt, std::size_t n) {
    motion m{std::vector<double>(n), [f](real t) { return 0.75L * f.ramp(t); }};
    for (std::size_t i = 0; i < n; ++i) m.a[i] = -0.75 * static_cast<double>(i) * dt;
    return m;
  });
}

// A triangle 0, P, 0 over the first two steps, then nothing: the sum of
// three ramps, whose straight parts cancel, leaving free vibration from 2 dt
// on (and the ramps' own response before).
TEST(Oscillator, FreeVibrationAfterAPulse) {
  for_every_oscillator([](const free_motion& f, double dt, std::size_t n) {
    const real h = dt;
    const real slope = 3.0L / h;
    motion m{std::vector<double>(n, 0.0), [f, h, slope](real t) {
               if (t < h * 0.5L) return -slope * f.ramp(t);
               if (t < h * 1.5L) return -slope * (f.ramp(t) - 2 * f.ramp(t - h));
               const real w3 = f.w * f.w * f.w;
               const real oscillating =
                   (2 * f.zeta / w3) * (f.phi11(t) - 2 * f.phi11(t - h) + f.phi11(t - 2 * h)) -
                   (f.g(t) - 2 * f.g(t - h) + f.g(t - 2 * h)) / (f.w * f.w);
               return -slope * oscillating;
             }};
    m.a[1] = 3.0;
    return m;
  });
}

// u'' + 2 zeta w u' + w^2 u = -A sin(W t) from rest: the steady part C sin
// + D cos and the free motion that starts it at rest. Sampled at 100000
// points per cycle of the sine, the straight lines between samples differ
// from it by less than 1e-9 of its response.
TEST(Oscillator, FinelySampledSineAtAndOffResonance) {
  const double period = 1.0;
  for (const double ratio : {1.0, 0.5, 2.0}) {  // forcing period over oscillator period
    for (const double zeta : {0.0, 0.05, 0.3}) {
      SCOPED_TRACE(testing::Message() << "forcing period " << ratio << " T, damping " << zeta);
      const double forcing_period = ratio * period;
      const double dt = forcing_period / 100000;
      const std::size_t n = 3 * 100000 + 1;
      const free_motion f(period, zeta);
      const real W = 2 * pi_l / forcing_period;
      const real w = f.w;
      std::function<real(real)> u;
      if (zeta == 0.0 && ratio == 1.0) {
        u = [w](real t) { return -(std::sin(w * t) - w * t * std::cos(w * t)) / (2 * w * w); };
      } else {
        // (w^2 - W^2) C - 2 zeta w W D = -1, 2 zeta w W C + (w^2 - W^2) D = 0.
        const real k = w * w - W * W, c = 2 * f.zeta * w * W, det = k * k + c * c;
        const real C = -k / det, D = c / det;
        u = [f, C, D, W](real t) {
          return C * std::sin(W * t) + D * std::cos(W * t) - D * f.phi11(t) - C * W * f.g(t);
        };
      }
      motion m{std::vector<double>(n), u};
      for (std::size_t i = 0; i < n; ++i) {
        m.a[i] = static_cast<double>(std::sin(W * static_cast<real>(i) * static_cast<real>(dt)));
      }
      const errors e = compare(make_oscillator(period, zeta, dt), m, dt);
      EXPECT_LT(e.history, 1e-9);
      EXPECT_LT(e.peak, 1e-9);
    }
  }
}

// The peaks and displacements of many oscillators at once are those of the
// histories, bit for bit, whichever lane an oscillator lands in.
TEST(Oscillator, PeaksSideBySideAreThePeaksOfTheHistories) {
  const double dt = 0.005;
  std::vector<double> a(3001);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double t = static_cast<double>(i) * dt;
    a[i] = std::sin(7.0 * t) * std::exp(-0.3 * t) + 0.3 * std::cos(41.0 * t + 0.2 * t * t);
  }
  for (const std::size_t count : {1, 7, 8, 9, 17}) {
    std::vector<oscillator> oscs;
    for (std::size_t k = 0; k < count; ++k) {
      oscs.push_back(make_oscillator(0.001 * std::pow(1.6, static_cast<double>(k)),
                                     0.01 * static_cast<double>(k % 5), dt));
    }
    std::vector<peaks> out(count);
    peak_responses(a.data(), a.size(), oscs, out);
    std::vector<double> side_by_side(count * a.size());
    displacements(a.data(), a.size(), oscs, side_by_side.data());
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<double> u(a.size()), v(a.size()), acc(a.size());
      histories(oscs[k], a.data(), a.size(), u.data(), v.data(), acc.data());
      EXPECT_TRUE(std::equal(u.begin(), u.end(),
                             side_by_side.begin() + static_cast<std::ptrdiff_t>(k * a.size())))
          << count << " oscillators, number " << k;
      double pu = 0, pv = 0, pa = 0;
      for (std::size_t i = 0; i < a.size(); ++i) {
        pu = std::max(pu, std::abs(u[i]));
        pv = std::max(pv, std::abs(v[i]));
        pa = std::max(pa, std::abs(acc[i]));
      }
      EXPECT_EQ(out[k].sd, pu) << count << " oscillators, number " << k;
      EXPECT_EQ(out[k].sv, pv) << count << " oscillators, number " << k;
      EXPECT_EQ(out[k].sa, pa) << count << " oscillators, number " << k;
    }
  }
}

// Far shorter than dt, the oscillator follows the ground: its absolute
// acceleration tends to the record's own, by the solution alone.
TEST(Oscillator, VeryShortPeriodFollowsTheGround) {
  const double dt = 0.01;
  std::vector<double> a(2000);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(0.9 * static_cast<double>(i)) * 2.0;
  double pga = 0;
  for (const double x : a) pga = std::max(pga, std::abs(x));
  const oscillator o = make_oscillator(1e-5, 0.05, dt);
  peaks p;
  peak_responses(a.data(), a.size(), {&o, 1}, {&p, 1});
  EXPECT_NEAR(p.sa / pga, 1.0, 1e-3);
  EXPECT_NEAR(p.psa(o) / pga, 1.0, 1e-3);
}

TEST(Oscillator, ARecordThatHoldsNoNumberHasNoResponse) {
  const oscillator o = make_oscillator(0.5, 0.05, 0.01);
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    std::vector<double> a(100, 1.0);
    a[50] = bad;
    peaks p;
    peak_responses(a.data(), a.size(), {&o, 1}, {&p, 1});
    EXPECT_TRUE(std::isnan(p.sd) && std::isnan(p.sv) && std::isnan(p.sa)) << bad;
  }
}

TEST(Oscillator, RefusesPeriodsDampingsAndStepsItCannotSolve) {
  const struct {
    double period, damping, dt;
    const char* why;
  } rows[] = {
      {0.0, 0.05, 0.01, "the period must be a finite number above 0, not 0"},
      {-1.0, 0.05, 0.01, "the period must be a finite number above 0, not -1"},
      {NAN, 0.05, 0.01, "the period must be a finite number above 0, not nan"},
      {INFINITY, 0.05, 0.01, "the period must be a finite number above 0, not inf"},
      {1.0, 1.0, 0.01, "the damping ratio must be at least 0 and below 1, not 1"},
      {1.0, -0.01, 0.01, "the damping ratio must be at least 0 and below 1, not -0.01"},
      {1.0, NAN, 0.01, "the damping ratio must be at least 0 and below 1, not nan"},
      {1.0, 0.05, 0.0, "the time step must be a finite number above 0, not 0"},
      {1.0, 0.05, -0.01, "the time step must be a finite number above 0, not -0.01"},
      {1e-300, 0.05, 1.0, "the period 1e-300 s is too short for the time step"},
  };
  for (const auto& r : rows) EXPECT_EQ(check_oscillator(r.period, r.damping, r.dt), r.why);
  EXPECT_EQ(check_oscillator(1e-4, 0.0, 0.01), "");
  EXPECT_EQ(check_oscillator(1e4, 0.999, 0.01), "");
}

}  // namespace
}  // namespace quendrel::response

namespace quendrel::response {
namespace {

std::vector<double> wiggle(std::size_t n, double dt) {
  std::vector<double> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt;
    a[i] = std::sin(5.0 * t + 0.1 * t * t) * std::exp(-0.2 * t) + 0.4 * std::sin(23.0 * t);
  }
  return a;
}

// Two identical components: the rotated record is (cos + sin) times the
// component, largest at 45 degrees, sqrt 2 times its peak. A component and a
// zero record: the rotated record is cos times the component, largest at 0.
TEST(RotD, IdentitiesOfTwoComponents) {
  const double dt = 0.01;
  const std::vector<double> a = wiggle(2500, dt), zero(2500, 0.0);
  std::vector<oscillator> oscs;
  for (const double period : {0.002, 0.05, 0.3, 1.0, 4.0})
    oscs.push_back(make_oscillator(period, 0.05, dt));
  std::vector<peaks> own(oscs.size());
  peak_responses(a.data(), a.size(), oscs, own);
  std::vector<rotd_peaks> same(oscs.size()), with_zero(oscs.size()), zero_first(oscs.size());
  rotd(a.data(), a.data(), a.size(), oscs, same);
  rotd(a.data(), zero.data(), a.size(), oscs, with_zero);
  rotd(zero.data(), a.data(), a.size(), oscs, zero_first);
  for (std::size_t k = 0; k < oscs.size(); ++k) {
    SCOPED_TRACE(oscs[k].period);
    EXPECT_NEAR(same[k].rotd100 / own[k].sd, std::sqrt(2.0), 1e-12);
    EXPECT_EQ(same[k].angle100, 45);
    EXPECT_LT(same[k].rotd50, same[k].rotd100);
    EXPECT_EQ(with_zero[k].rotd100, own[k].sd);
    EXPECT_EQ(with_zero[k].angle100, 0);
    EXPECT_EQ(zero_first[k].rotd100, own[k].sd);
    EXPECT_EQ(zero_first[k].angle100, 90);
    // |cos| over whole degrees 0 ... 179 is 0 once (90), 1 once (0) and
    // every other value twice (j and 180 - j): the 90th and 91st are both
    // cos 45 degrees.
    EXPECT_NEAR(with_zero[k].rotd50 / own[k].sd, std::sqrt(0.5), 1e-12);
  }
}

TEST(RotD, ARecordThatHoldsNoNumberHasNoRotD) {
  const double dt = 0.01;
  std::vector<double> a = wiggle(500, dt), b = wiggle(500, dt);
  b[100] = std::nan("");
  const oscillator o = make_oscillator(0.5, 0.05, dt);
  rotd_peaks p;
  rotd(a.data(), b.data(), a.size(), {&o, 1}, {&p, 1});
  EXPECT_TRUE(std::isnan(p.rotd50) && std::isnan(p.rotd100));
}

}  // namespace
}  // namespace quendrel::response

namespace quendrel::response {
namespace {

// The steps passed over cannot change a peak: the whole search, every step
// at every angle, gives the same bits.
TEST(RotD, SameAsEveryStepAtEveryAngle) {
  const double dt = 0.01;
  std::vector<double> x(3000), y(3000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) * dt;
    x[i] = std::sin(4.0 * t) * std::exp(-0.3 * t) + 0.1 * std::cos(31.0 * t);
    y[i] = 0.7 * std::cos(5.5 * t + 0.4) * std::exp(-0.2 * t) - 0.2 * std::sin(13.0 * t);
  }
  for (const double period : {0.03, 0.4, 2.0}) {
    const oscillator o = make_oscillator(period, 0.05, dt);
    rotd_peaks got;
    rotd(x.data(), y.data(), x.size(), {&o, 1}, {&got, 1});
    std::vector<double> ux(x.size()), uy(y.size());
    histories(o, x.data(), x.size(), ux.data(), nullptr, nullptr);
    histories(o, y.data(), y.size(), uy.data(), nullptr, nullptr);
    std::vector<double> peak(rotation_angles, 0.0);
    for (int j = 0; j < rotation_angles; ++j) {
      const double theta = static_cast<double>(j) * std::numbers::pi / 180.0;
      const double c = j == 90 ? 0.0 : std::cos(theta), s = j == 0 ? 0.0 : std::sin(theta);
      for (std::size_t i = 0; i < ux.size(); ++i)
        peak[static_cast<std::size_t>(j)] =
            std::max(peak[static_cast<std::size_t>(j)], std::abs(ux[i] * c + uy[i] * s));
    }
    const auto largest = std::max_element(peak.begin(), peak.end());
    std::vector<double> sorted = peak;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got.rotd100, *largest) << period;
    EXPECT_EQ(got.angle100, largest - peak.begin()) << period;
    EXPECT_EQ(got.rotd50, (sorted[89] + sorted[90]) / 2.0) << period;
  }
}

}  // namespace
}  // namespace quendrel::response
