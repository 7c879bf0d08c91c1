// SPDX-License-Identifier: Apache-2.0
// The two plain forms users already have: one value per line (the interval
// given with --dt), and rows of "time value" (the interval taken from the
// times, which must step evenly).
#include <cmath>
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

// Recognition looks at this many lines from the top; reading checks them all.
constexpr std::size_t lines_looked_at = 50;

// Whether the first lines that hold anything hold `columns` numbers each.
bool rows_of(const source_file& f, std::size_t columns) {
  std::size_t rows = 0;
  for (std::size_t n = 1; n <= f.line_count() && rows < lines_looked_at; ++n) {
    const auto w = words(f.line(n));
    if (w.empty()) continue;
    if (w.size() != columns) return false;
    for (const auto t : w) {
      double v = 0.0;
      if (!read_number(t, v)) return false;
    }
    ++rows;
  }
  return rows > 0;
}

class one_column final : public format {
 public:
  std::string_view name() const override { return "column"; }
  std::string_view description() const override { return "one value per line; the interval given with --dt"; }
  bool recognises(const source_file& f) const override { return rows_of(f, 1); }
  std::vector<std::string> channels(const source_file&) const override { return {"1"}; }

  channel_data read(const source_file& f, std::size_t, const read_options& options) const override {
    if (options.dt.empty()) throw import_error("one value per line states no interval: give it with --dt TEXT");
    channel_data d;
    d.dt_text = options.dt;
    d.facts.dt_source = "--dt";
    read_word_column(f, 1, 1, 0, d.samples, true);
    return d;
  }
};

class time_value final : public format {
 public:
  std::string_view name() const override { return "time-value"; }
  std::string_view description() const override { return "rows of time and value; the interval from the times"; }
  bool recognises(const source_file& f) const override { return rows_of(f, 2); }
  std::vector<std::string> channels(const source_file&) const override { return {"1"}; }

  channel_data read(const source_file& f, std::size_t, const read_options&) const override {
    channel_data d;
    sample_list times;
    read_word_column(f, 1, 2, 0, times, true);
    read_word_column(f, 1, 2, 1, d.samples, true);
    const std::size_t n = times.size();
    if (n < 2) throw import_error("one row gives no interval");
    const double dt = (times.values[n - 1] - times.values[0]) / static_cast<double>(n - 1);
    if (!(dt > 0.0) || !std::isfinite(dt)) throw import_error("the times do not increase", times.lines[n - 1]);
    // Every step within a millionth of the mean step.
    for (std::size_t i = 1; i < n; ++i) {
      const double step = times.values[i] - times.values[i - 1];
      if (std::fabs(step - dt) > 1e-6 * dt) {
        throw import_error("uneven time step: " + std::string(times.texts[i - 1]) + " to " +
                               std::string(times.texts[i]) + " against the mean step " + shortest_text(dt),
                           times.lines[i]);
      }
    }
    d.dt_text = shortest_text(dt);
    d.facts.dt_source = "(t_last - t_first) / (n - 1) of the time column";
    return d;
  }
};

}  // namespace

const format& one_column_format() {
  static const one_column instance;
  return instance;
}

const format& time_value_format() {
  static const time_value instance;
  return instance;
}

}  // namespace quendrel::import
