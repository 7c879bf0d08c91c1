// SPDX-License-Identifier: Apache-2.0
// K-NET and KiK-net ASCII files (NIED, Japan): one component per file, named
// by the file's extension (.EW .NS .UD; KiK-net .EW1 ... .UD2).
//
// 17 header lines, a label in columns 1 to 18 and the value after it:
// "Station Code", "Sampling Freq(Hz)" (100Hz), "Duration Time(s)", "Dir.",
// "Scale Factor" (3920(gal)/6182761), "Max. Acc. (gal)", ... "Memo.". Then
// the samples as counts: 8 values of 9 characters to a line (8 for the
// integer, right aligned, then a blank), the last line short. No count is
// stated: duration times rate gives it.
//
// A sample is count x numerator / denominator, evaluated left to right in
// double and written as the shortest text that reads back as that double.
// "Max. Acc." is the peak after the mean of the record is removed, so it is
// below the largest scaled count (the counts carry an offset).
#include <charconv>
#include <cmath>
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

constexpr std::size_t label_width = 18;
constexpr std::size_t header_lines = 17;
constexpr fixed_layout count_layout{8, 9, 8};

// The value of the header line labelled `label`, and its line number.
std::string_view value_of(const source_file& f, std::string_view label,
                          std::size_t* number = nullptr) {
  for (std::size_t n = 1; n <= header_lines && n <= f.line_count(); ++n) {
    const std::string_view line = f.line(n);
    if (starts_with(line, label)) {
      if (number != nullptr) *number = n;
      return line.size() > label_width ? trim(line.substr(label_width)) : std::string_view();
    }
  }
  return {};
}

class knet final : public format {
 public:
  std::string_view name() const override { return "knet"; }
  std::string_view description() const override {
    return "K-NET and KiK-net ASCII (.EW .NS .UD, .EW1 ... .UD2)";
  }

  bool recognises(const source_file& f) const override {
    return starts_with(f.line(1), "Origin Time") && !value_of(f, "Scale Factor").empty() &&
           !value_of(f, "Sampling Freq(Hz)").empty();
  }

  bool channel_in_folder_name() const override { return true; }

  std::vector<std::string> channels(const source_file& f) const override {
    const std::string& name = f.name();
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) return {name.substr(dot + 1)};
    return {std::string(value_of(f, "Dir."))};
  }

  channel_data read(const source_file& f, std::size_t, const read_options&) const override {
    channel_data d;
    header_facts& h = d.facts;
    std::size_t rate_line = 0;
    std::string_view rate = value_of(f, "Sampling Freq(Hz)", &rate_line);
    const std::string_view stated_rate = rate;
    if (rate.size() > 2 && find_nocase(rate.substr(rate.size() - 2), "Hz") == 0)
      rate.remove_suffix(2);
    d.dt_text = interval_of_rate(rate, rate_line);
    h.dt_source = "Sampling Freq(Hz): " + std::string(stated_rate);

    std::size_t duration_line = 0;
    const std::string_view duration = value_of(f, "Duration Time(s)", &duration_line);
    double seconds = 0.0;
    double per_second = 0.0;
    read_number(rate, per_second);
    if (!read_number(duration, seconds) || seconds < 0.0) {
      throw import_error("Duration Time(s) states no duration, so no count of samples",
                         duration_line);
    }
    const double count = seconds * per_second;
    if (count != std::floor(count) || count > 1e12) {
      throw import_error("Duration Time(s) x rate (" + std::string(duration) + " x " +
                             std::string(rate) + ") is not a whole number of samples",
                         duration_line);
    }
    d.npts_stated = static_cast<std::int64_t>(count);

    std::size_t scale_line = 0;
    const std::string_view scale = value_of(f, "Scale Factor", &scale_line);
    const std::size_t open = scale.find('(');
    const std::size_t close = scale.find(')');
    const std::size_t slash = scale.find('/', close == std::string_view::npos ? 0 : close);
    double numerator = 0.0;
    double denominator = 0.0;
    if (open == std::string_view::npos || close == std::string_view::npos ||
        slash == std::string_view::npos || !read_number(trim(scale.substr(0, open)), numerator) ||
        !read_number(trim(scale.substr(slash + 1)), denominator) || denominator == 0.0) {
      throw import_error("the Scale Factor '" + std::string(scale) + "' is not NUMBER(UNIT)/NUMBER",
                         scale_line);
    }
    h.units = std::string(scale.substr(open + 1, close - open - 1));
    h.units_normalised = normalise_units(h.units);
    h.station = std::string(value_of(f, "Station Code"));
    h.event = std::string(value_of(f, "Origin Time"));
    const std::string_view magnitude = value_of(f, "Mag.");
    if (!magnitude.empty()) h.event += ", M" + std::string(magnitude);
    h.peak = std::string(value_of(f, "Max. Acc. (gal)"));

    std::size_t memo = 0;
    value_of(f, "Memo.", &memo);
    if (memo == 0) throw import_error("no 'Memo.' line ends the header");

    sample_list counts;
    read_fixed_to_end(f, memo + 1, count_layout, counts);
    // The physical values: texts made here, so they live in `storage`.
    std::vector<std::size_t> ends;
    ends.reserve(counts.size());
    // Never fewer bytes than a string holds in itself, so that the views
    // into `storage` stay valid when the channel is moved.
    d.samples.storage.reserve(counts.size() * 20 + 64);
    d.samples.values.reserve(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
      std::int64_t c = 0;
      if (!read_integer(counts.texts[i], c)) {
        throw import_error("'" + std::string(counts.texts[i]) + "' is not a whole count",
                           counts.lines[i]);
      }
      const double value = static_cast<double>(c) * numerator / denominator;
      char buffer[64];
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
      (void)ec;
      d.samples.storage.append(buffer, end);
      ends.push_back(d.samples.storage.size());
      d.samples.values.push_back(value);
      d.samples.lines.push_back(counts.lines[i]);
    }
    const std::string_view all(d.samples.storage);
    d.samples.texts.reserve(ends.size());
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      d.samples.texts.push_back(all.substr(begin, end - begin));
      begin = end;
    }
    return d;
  }
};

}  // namespace

const format& knet_format() {
  static const knet instance;
  return instance;
}

}  // namespace quendrel::import
