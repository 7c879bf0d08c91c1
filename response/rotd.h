// SPDX-License-Identifier: Apache-2.0
// Orientation-independent spectra of two horizontal components: the
// oscillator's displacement under the record rotated by theta,
// a(theta) = a_x cos theta + a_y sin theta, is u_x cos theta + u_y sin
// theta (the oscillator is linear), and its peak over time is taken at
// every whole degree from 0 to 179 (180 to 359 repeat them). RotD100 is the
// largest of the 180 peaks, RotD50 their median (the mean of the 90th and
// 91st in order). Both are displacements; times omega^2 they are PSA.
#pragma once

#include <cstddef>
#include <span>

#include "response/oscillator.h"

namespace quendrel::response {

inline constexpr int rotation_angles = 180;

struct rotd_peaks {
  double rotd50 = 0.0;
  double rotd100 = 0.0;
  int angle100 = 0;  // the first whole degree at which RotD100 is reached
};

// For each oscillator, under the n samples of a_x and of a_y (same time
// step). NaN for a pair in which either record holds a NaN or an infinity.
void rotd(const double* a_x, const double* a_y, std::size_t n, std::span<const oscillator> oscs,
          std::span<rotd_peaks> out);

}  // namespace quendrel::response
