// SPDX-License-Identifier: Apache-2.0
#include "response/spectrum.h"

#include <algorithm>
#include <cmath>

namespace quendrel::response {

std::vector<double> default_periods() { return log_spaced_periods(0.01, 10.0, 100); }

// Interior periods only: first and last are pushed exactly as given, so pow's rounding never moves
// the ends.
std::vector<double> log_spaced_periods(double first, double last, int count) {
  std::vector<double> out;
  if (count < 1) return out;
  out.reserve(static_cast<std::size_t>(count));
  out.push_back(first);
  if (count == 1) return out;
  const double ratio = last / first;
  for (int k = 1; k + 1 < count; ++k) {
    // With 0.01, 10 and count 100, k = 33 gives 0.01 * 1000^(33/99) = 0.1.
    out.push_back(first * std::pow(ratio, static_cast<double>(k) / static_cast<double>(count - 1)));
  }
  out.push_back(last);
  return out;
}

std::vector<oscillator> oscillators(std::span<const double> periods, double damping, double dt,
                                    std::string& error) {
  std::vector<oscillator> out;
  // Cleared first, so a success leaves error empty.
  error.clear();
  for (const double period : periods) {
    error = check_oscillator(period, damping, dt);
    // The first period that fails discards every oscillator made so far and leaves its reason in
    // error.
    if (!error.empty()) return {};
    out.push_back(make_oscillator(period, damping, dt));
  }
  return out;
}

std::vector<peaks> spectrum(const double* a, std::size_t n, std::span<const oscillator> oscs) {
  std::vector<peaks> out(oscs.size());
  peak_responses(a, n, oscs, out);
  return out;
}

void rank(std::span<const double> values, std::vector<int>& order, std::span<double> share) {
  order.clear();
  double sum = 0.0;
  // Order is filled in ascending index, so the stable sort keeps equal values lower index first.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) continue;
    order.push_back(static_cast<int>(i));
    sum += values[i];
  }
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    return values[static_cast<std::size_t>(x)] > values[static_cast<std::size_t>(y)];
  });
  // Shares beyond values.size() are left untouched. For {2, NaN, 6}: order {2, 0}, sum 8, shares
  // {0.25, NaN, 0.75}.
  for (std::size_t i = 0; i < values.size() && i < share.size(); ++i) {
    share[i] = std::isnan(values[i]) || !(sum > 0.0) ? std::nan("") : values[i] / sum;
  }
}

}  // namespace quendrel::response
