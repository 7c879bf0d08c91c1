// SPDX-License-Identifier: Apache-2.0
// Response spectra: the peaks of a set of oscillators (periods, one
// damping ratio) under one record, and the ranking of band signals by
// their spectral values.
//
// Sa is the pseudo-spectral acceleration omega^2 SD throughout; the peak
// absolute acceleration is kept beside it (peaks::sa), as it differs from
// PSA where the damping is large.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "response/oscillator.h"

namespace quendrel::response {

// The default periods: 100, log-spaced from 0.01 s to 10 s, both included
// (0.01 s times 10^(3k/99), k = 0 ... 99).
std::vector<double> default_periods();

// count periods log-spaced from first to last, both included: first times
// (last / first)^(k / (count - 1)); count = 1 gives first alone. Requires
// 0 < first, last finite, count >= 1.
std::vector<double> log_spaced_periods(double first, double last, int count);

// The oscillators of these periods and this damping on time step dt. Empty
// when one cannot be solved, with why in `error`.
std::vector<oscillator> oscillators(std::span<const double> periods, double damping, double dt,
                                    std::string& error);

// The peaks of each oscillator under the n samples of a (see
// peak_responses: NaN for a record that holds a NaN or an infinity).
std::vector<peaks> spectrum(const double* a, std::size_t n, std::span<const oscillator> oscs);

// The order of the values from the largest down (equal values by their
// index, the lower first), NaN values left out, and each value's share of
// the sum of those that are not NaN (NaN for a NaN value, and for all when
// the sum is 0). The sum is taken in index order. Peaks of band signals do
// not add up to the peak of their sum: the share ranks the bands, it does
// not split the record's Sa.
void rank(std::span<const double> values, std::vector<int>& order, std::span<double> share);

}  // namespace quendrel::response
