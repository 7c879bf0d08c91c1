// SPDX-License-Identifier: Apache-2.0
// Tables with a header row: a first line of column names, then one row per
// sample, the fields separated by commas, semicolons, tabs or blanks. Each
// column is a channel, named by its head; a first column whose head names a
// time ("time", "t", "Time (s)", "time_s") gives the interval, as rows of
// time and value do, and is no channel; without one the interval comes with
// --dt. A unit in the head ("EW (g)", "NS [cm/s^2]") is the channel's unit.
#include <cmath>
#include <cstdio>
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

// Only the first 50 non-blank rows under the head are checked for recognition. Later rows are
// checked when a channel is read.
constexpr std::size_t lines_looked_at = 50;
// As for rows of time and value: a step within 1 % of the mean step.
constexpr double step_tolerance = 0.01;

// Separators are tried in a fixed order, so a line holding both ';' and ',' is split at commas. A
// line without any of ',', ';' or tab splits at blanks.
char separator_of(std::string_view line) {
  if (line.find(',') != std::string_view::npos) return ',';
  if (line.find(';') != std::string_view::npos) return ';';
  if (line.find('\t') != std::string_view::npos) return '\t';
  return ' ';
}

// The fields of a line, trimmed, quotes around a field dropped.
std::vector<std::string_view> fields(std::string_view line, char separator) {
  // Blank separation goes through words(), so a run of blanks counts as one separator and empty
  // fields cannot occur. Other separators keep empty fields: "1,,2" gives three fields, the middle
  // one empty.
  if (separator == ' ') return words(line);
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    std::string_view f = trim(
        line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Quotes are dropped only when they enclose the field at both ends.
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
    out.push_back(f);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

struct table_shape {
  // head is the 1-based line number of the header row; names are views into the source's bytes and
  // last only as long as the source does.
  std::size_t head = 0;  // 0: not a table
  char separator = ' ';
  std::vector<std::string_view> names;
  bool time_first = false;
};

bool is_time_name(std::string_view name) {
  std::string n;
  for (const char c : name) {
    // Letters are lower-cased and blanks dropped, and reading stops at a bracket, so "Time (s)"
    // becomes "time". A trailing '_' or '-' is then removed, so "time_" becomes "time".
    if (c == '(' || c == '[') break;
    if (!is_blank(c)) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  while (!n.empty() && (n.back() == '_' || n.back() == '-')) n.pop_back();
  return n == "time" || n == "t" || n == "time_s" || n == "times" || n == "time(s)" || n == "t_s" ||
         n == "sec" || n == "seconds";
}

table_shape shape_of(const source_file& f) {
  table_shape t;
  std::size_t n = 1;
  while (n <= f.line_count() && trim(f.line(n)).empty()) ++n;
  if (n > f.line_count()) return t;
  const std::string_view head = f.line(n);
  t.separator = separator_of(head);
  t.names = fields(head, t.separator);
  // A header needs at least two fields, none empty, and at least one that is not a number. Without
  // that last rule, a first row of numbers would pass as a header.
  if (t.names.size() < 2) return t;
  bool any_word = false;
  for (const auto name : t.names) {
    double v = 0.0;
    if (name.empty()) return t;
    if (!read_number(name, v)) any_word = true;
  }
  if (!any_word) return t;
  std::size_t rows = 0;
  // Each checked row must have as many fields as the header, all of them numbers. At least one
  // such row must exist for the file to count as a table.
  for (std::size_t k = n + 1; k <= f.line_count() && rows < lines_looked_at; ++k) {
    if (trim(f.line(k)).empty()) continue;
    const auto values = fields(f.line(k), t.separator);
    if (values.size() != t.names.size()) return t;
    for (const auto v : values) {
      double x = 0.0;
      if (!read_number(v, x)) return t;
    }
    ++rows;
  }
  if (rows == 0) return t;
  t.head = n;
  t.time_first = is_time_name(t.names[0]);
  return t;
}

class table final : public format {
 public:
  std::string_view name() const override { return "table"; }
  std::string_view description() const override {
    return "a header row of column names, then rows (CSV and the like); a time column or --dt";
  }
  bool recognises(const source_file& f) const override { return shape_of(f).head != 0; }

  std::vector<std::string> channels(const source_file& f) const override {
    const table_shape t = shape_of(f);
    if (t.head == 0) throw import_error("no header row of column names above rows of numbers");
    // The head without its unit.
    std::vector<std::string> out;
    // Channel i is column i + 1 when a time column comes first; read() uses the same mapping.
    for (std::size_t i = t.time_first ? 1 : 0; i < t.names.size(); ++i) {
      const std::string_view head = t.names[i];
      // The unit is cut at the first bracket: "EW (g)" becomes "EW". A head that is only a unit,
      // such as "(g)", is kept whole so the name is not empty.
      const std::string_view bare = trim(head.substr(0, head.find_first_of("([")));
      out.emplace_back(bare.empty() ? head : bare);
    }
    return out;
  }

  channel_data read(const source_file& f, std::size_t index,
                    const read_options& options) const override {
    const table_shape t = shape_of(f);
    if (t.head == 0) throw import_error("no header row of column names above rows of numbers");
    const std::size_t column = index + (t.time_first ? 1 : 0);
    channel_data d;
    header_facts& h = d.facts;
    const std::string_view name = t.names.at(column);
    // The text between the first opening and the next closing bracket becomes the unit: "NS
    // [cm/s^2]" gives "cm/s^2". Without a closing bracket, the rest of the head is taken.
    const std::size_t open = name.find_first_of("([");
    if (open != std::string_view::npos) {
      const std::size_t close = name.find_first_of(")]", open);
      h.units = std::string(
          trim(name.substr(open + 1, close == std::string_view::npos ? close : close - open - 1)));
      h.units_normalised = normalise_units(h.units);
    }
    sample_list times;
    std::size_t last = f.line_count();
    while (last > t.head && trim(f.line(last)).empty()) --last;
    for (std::size_t n = t.head + 1; n <= last; ++n) {
      if (trim(f.line(n)).empty()) continue;
      const auto values = fields(f.line(n), t.separator);
      // Every row is checked here, including rows past the 50 that shape_of looked at.
      if (values.size() != t.names.size()) {
        throw import_error("the row holds " + std::to_string(values.size()) +
                               " fields where the header names " + std::to_string(t.names.size()),
                           n);
      }
      double v = 0.0;
      if (!read_number(values[column], v)) throw import_error(not_a_number(values[column]), n);
      // Each sample keeps its text and line number beside its value, for later messages.
      d.samples.add(values[column], v, n);
      if (t.time_first) {
        if (!read_number(values[0], v)) throw import_error(not_a_number(values[0]), n);
        times.add(values[0], v, n);
      }
    }
    if (!t.time_first) {
      if (options.dt.empty()) {
        throw import_error("no time column (the first column's head is '" +
                           std::string(t.names[0]) + "'): give the interval with --dt TEXT");
      }
      d.dt_text = options.dt;
      h.dt_source = "--dt";
      return d;
    }
    // A time column and --dt together are refused rather than one overriding the other.
    if (!options.dt.empty()) throw import_error("the file has a time column: --dt is not for it");
    const std::size_t n = times.size();
    if (n < 2) throw import_error("one row gives no interval");
    // The mean step over all rows. Times 0, 0.01, 0.02 and 0.03 give dt = 0.03 / 3 = 0.01, and
    // then each step must lie within 0.0001 of it.
    const double dt = (times.values[n - 1] - times.values[0]) / static_cast<double>(n - 1);
    // The negated comparison also catches NaN, as well as equal or falling times.
    if (!(dt > 0.0) || !std::isfinite(dt))
      throw import_error("the times do not increase", times.lines[n - 1]);
    for (std::size_t i = 1; i < n; ++i) {
      const double step = times.values[i] - times.values[i - 1];
      if (std::fabs(step - dt) > step_tolerance * dt) {
        throw import_error("uneven time step: " + std::string(times.texts[i - 1]) + " to " +
                               std::string(times.texts[i]) + " against the mean step " +
                               shortest_text(dt) + " (steps may differ from it by 1 %)",
                           times.lines[i]);
      }
    }
    d.dt_text = interval_of_mean_step(dt);
    h.dt_source = "(t_last - t_first) / (n - 1) of column '" + std::string(t.names[0]) + "'";
    return d;
  }
};

}  // namespace

const format& table_format() {
  // A function-local static: one shared instance, built on the first call.
  static const table instance;
  return instance;
}

}  // namespace quendrel::import
