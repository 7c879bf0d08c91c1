// SPDX-License-Identifier: Apache-2.0
// The two plain forms users already have: values in time order, one or
// several to a line (the interval given with --dt, or by a first line "npts
// dt"), and rows of "time value" (the interval taken from the times, which
// must step evenly; a first line "npts dt" is passed over).
#include <cmath>
#include <cstdio>
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

// Recognition looks at this many lines from the top; reading checks them all.
constexpr std::size_t lines_looked_at = 50;

// A time step may be off the mean step by this share of it: times written
// from single precision are off by up to a few parts in 10^7 of the time
// itself (2e-6 s at 20 s), which is 2e-4 of a step of 0.01 s.
constexpr double step_tolerance = 0.01;

// The first line that holds anything, from `from` on; 0 if none.
std::size_t first_filled(const source_file& f, std::size_t from = 1) {
  for (std::size_t n = from; n <= f.line_count(); ++n) {
    if (!trim(f.line(n)).empty()) return n;
  }
  return 0;
}

// A first line "npts dt" (an integer count and an interval), as some
// programs write above the values or the rows of time and value.
struct count_header {
  std::size_t line = 0;  // 0: none
  std::int64_t npts = 0;
  std::string_view dt;
};

count_header find_count_header(const source_file& f) {
  const std::size_t n = first_filled(f);
  if (n == 0) return {};
  const auto w = words(f.line(n));
  std::int64_t npts = 0;
  double dt = 0.0;
  if (w.size() != 2 || !read_integer(w[0], npts) || npts < 1 || !read_number(w[1], dt) ||
      !(dt > 0.0) || w[0].find('.') != std::string_view::npos) {
    return {};
  }
  return {n, npts, w[1]};
}

// Whether the lines that hold anything, from `from` on, hold `columns`
// numbers each (0: any count, the same on every line but the last).
bool rows_of(const source_file& f, std::size_t columns, std::size_t from = 1) {
  std::size_t rows = 0;
  for (std::size_t n = from; n <= f.line_count() && rows < lines_looked_at; ++n) {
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

// Whether the first lines from `from` on hold only numbers.
bool numbers_only(const source_file& f, std::size_t from) {
  std::size_t rows = 0;
  for (std::size_t n = from; n <= f.line_count() && rows < lines_looked_at; ++n) {
    const auto w = words(f.line(n));
    if (w.empty()) continue;
    for (const auto t : w) {
      double v = 0.0;
      if (!read_number(t, v)) return false;
    }
    ++rows;
  }
  return rows > 0;
}

// Whether the rows count the samples that follow the count header: its
// count of rows (time and value) or of values.
std::size_t rows_after(const source_file& f, std::size_t from, std::size_t& values) {
  std::size_t rows = 0;
  values = 0;
  for (std::size_t n = from; n <= f.line_count(); ++n) {
    const auto w = words(f.line(n));
    if (w.empty()) continue;
    ++rows;
    values += w.size();
  }
  return rows;
}

class one_column final : public format {
 public:
  std::string_view name() const override { return "column"; }
  std::string_view description() const override {
    return "values in time order, one or several to a line; the interval given with --dt or by a "
           "first line "
           "'npts dt'";
  }
  bool recognises(const source_file& f) const override {
    const count_header c = find_count_header(f);
    std::size_t values = 0;
    if (c.line != 0 && numbers_only(f, c.line + 1) &&
        (rows_of(f, 1, c.line + 1) ||
         (rows_after(f, c.line + 1, values) > 0 && values == static_cast<std::size_t>(c.npts)))) {
      return true;
    }
    return rows_of(f, 1);
  }
  std::vector<std::string> channels(const source_file&) const override { return {"1"}; }

  channel_data read(const source_file& f, std::size_t, const read_options& options) const override {
    channel_data d;
    std::size_t first = 1;
    const count_header c = find_count_header(f);
    std::size_t values = 0;
    if (c.line != 0 && rows_after(f, c.line + 1, values) > 0 &&
        (values == static_cast<std::size_t>(c.npts) || rows_of(f, 1, c.line + 1))) {
      first = c.line + 1;
      d.npts_stated = c.npts;
      if (options.dt.empty()) {
        d.dt_text = interval_text(c.dt);
        d.facts.dt_source = "line " + std::to_string(c.line) + ": " + std::string(c.dt);
      }
    }
    if (d.dt_text.empty()) {
      if (options.dt.empty())
        throw import_error("one value per line states no interval: give it with --dt TEXT");
      d.dt_text = options.dt;
      d.facts.dt_source = "--dt";
    }
    // Rows of exactly two values whose first steps up evenly are time and
    // value, which one series would interleave.
    if (first == 1 && rows_of(f, 2) && looks_like_times(f)) {
      throw import_error(
          "the rows are (time, value) pairs, not one series: --format time-value reads them");
    }
    read_words_to_end(f, first, d.samples);
    return d;
  }

 private:
  static bool looks_like_times(const source_file& f) {
    sample_list t;
    try {
      read_word_column(f, 1, 2, 0, t, true);
    } catch (const import_error&) {
      return false;
    }
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (!(t.values[i] > t.values[i - 1])) return false;
    }
    return t.size() >= 2;
  }
};

class time_value final : public format {
 public:
  std::string_view name() const override { return "time-value"; }
  std::string_view description() const override {
    return "rows of time and value (a first line 'npts dt' allowed); the interval from the times";
  }
  bool recognises(const source_file& f) const override {
    const count_header c = find_count_header(f);
    if (c.line != 0 && rows_of(f, 2, c.line + 1)) return true;
    return rows_of(f, 2);
  }
  std::vector<std::string> channels(const source_file&) const override { return {"1"}; }

  channel_data read(const source_file& f, std::size_t, const read_options&) const override {
    channel_data d;
    std::size_t first = 1;
    const count_header c = find_count_header(f);
    std::size_t values = 0;
    // "npts dt" above the rows: a first row whose time is not followed by
    // later ones, and a count equal to the rows after it.
    if (c.line != 0 && rows_after(f, c.line + 1, values) == static_cast<std::size_t>(c.npts)) {
      first = c.line + 1;
      d.npts_stated = c.npts;
    }
    sample_list times;
    read_word_column(f, first, 2, 0, times, true);
    read_word_column(f, first, 2, 1, d.samples, true);
    const std::size_t n = times.size();
    if (n < 2) throw import_error("one row gives no interval");
    const double dt = (times.values[n - 1] - times.values[0]) / static_cast<double>(n - 1);
    if (!(dt > 0.0) || !std::isfinite(dt))
      throw import_error("the times do not increase", times.lines[n - 1]);
    // Every step within step_tolerance of the mean step.
    for (std::size_t i = 1; i < n; ++i) {
      const double step = times.values[i] - times.values[i - 1];
      if (std::fabs(step - dt) > step_tolerance * dt) {
        throw import_error(
            "uneven time step: " + std::string(times.texts[i - 1]) + " to " +
                std::string(times.texts[i]) + " against the mean step " + shortest_text(dt) +
                " (steps may differ from it by 1 %); samples at uneven times, as digitised "
                "records hold, need resampling, which this program does not do",
            times.lines[i]);
      }
    }
    d.dt_text = interval_of_mean_step(dt);
    d.facts.dt_source = "(t_last - t_first) / (n - 1) of the time column";
    if (first != 1) {
      // The stated interval must agree with the times.
      double stated = 0.0;
      read_number(c.dt, stated);
      if (std::fabs(stated - dt) > step_tolerance * dt) {
        throw import_error("line " + std::to_string(c.line) + " states the interval " +
                               std::string(c.dt) + "; the times step by " + shortest_text(dt),
                           c.line);
      }
    }
    return d;
  }
};

}  // namespace

// The mean step as the shortest decimal within 1e-7 of it (times written in
// single precision, or as decimals that doubles do not hold exactly, make
// the mean step a hair off the interval they were written from: 0.01, not
// 0.009999999776482582).
std::string interval_of_mean_step(double dt) {
  for (int digits = 1; digits <= 17; ++digits) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, dt);
    double back = 0.0;
    if (read_number(buffer, back) && std::fabs(back - dt) <= 1e-7 * dt) {
      std::string text = buffer;
      // %g writes 1e-05 for a tiny step; the shortest round trip of the
      // same double is as good a text.
      return text.find('e') == std::string::npos ? text : shortest_text(back);
    }
  }
  return shortest_text(dt);
}

const format& one_column_format() {
  static const one_column instance;
  return instance;
}

const format& time_value_format() {
  static const time_value instance;
  return instance;
}

}  // namespace quendrel::import
