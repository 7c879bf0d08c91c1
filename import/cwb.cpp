// SPDX-License-Identifier: Apache-2.0
// Taiwan CWB ASCII files: three components side by side.
//
// About 22 header lines starting with "#" (one blank among them):
// "#StationCode: EAS", "#RecordLength(sec): 120", "#SampleRate(Hz): 50",
// "#AmplitudeUnit:  gal. DCoffset(corr)", "#AmplitudeMAX. U:    0.658~
// -0.837" (maximum and minimum per component), "#DataSequence: Time U(+);
// N(+); E(+)", "#Data: 4F10.3" (4 values of 10 characters); then one row per
// sample: the time and the components. No count is stated: record length
// times rate gives it.
#include <cmath>
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

constexpr std::size_t max_header_lines = 60;

std::size_t first_data_line(const source_file& f) {
  for (std::size_t n = 1; n <= f.line_count() && n <= max_header_lines; ++n) {
    const std::string_view line = trim(f.line(n));
    if (!line.empty() && line[0] != '#') return n;
  }
  return 0;
}

std::string_view value_of(const source_file& f, std::string_view key,
                          std::size_t* number = nullptr) {
  for (std::size_t n = 1; n <= f.line_count() && n <= max_header_lines; ++n) {
    const std::string_view line = f.line(n);
    if (starts_with(line, key)) {
      if (number != nullptr) *number = n;
      return trim(line.substr(key.size()));
    }
  }
  return {};
}

class cwb final : public format {
 public:
  std::string_view name() const override { return "cwb"; }
  std::string_view description() const override { return "Taiwan CWB ASCII"; }

  bool recognises(const source_file& f) const override {
    return starts_with(f.line(1), "#") && !value_of(f, "#SampleRate(Hz):").empty() &&
           !value_of(f, "#Data:").empty() && !value_of(f, "#DataSequence:").empty();
  }

  std::vector<std::string> channels(const source_file& f) const override {
    // "Time U(+); N(+); E(+)": the components after the time.
    std::string_view sequence = value_of(f, "#DataSequence:");
    if (!starts_with_nocase(sequence, "Time"))
      throw import_error("#DataSequence does not begin with Time");
    sequence.remove_prefix(4);
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= sequence.size()) {
      const std::size_t semicolon = sequence.find(';', start);
      std::string_view item = trim(sequence.substr(
          start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
      item = item.substr(0, item.find('('));
      if (!item.empty()) names.emplace_back(item);
      if (semicolon == std::string_view::npos) break;
      start = semicolon + 1;
    }
    return names;
  }

  channel_data read(const source_file& f, std::size_t index, const read_options&) const override {
    const std::vector<std::string> names = channels(f);
    channel_data d;
    header_facts& h = d.facts;
    std::size_t rate_line = 0;
    const std::string_view rate = value_of(f, "#SampleRate(Hz):", &rate_line);
    d.dt_text = interval_of_rate(rate, rate_line);
    h.dt_source = "#SampleRate(Hz): " + std::string(rate);
    std::size_t length_line = 0;
    const std::string_view length = value_of(f, "#RecordLength(sec):", &length_line);
    double seconds = 0.0;
    double per_second = 0.0;
    read_number(rate, per_second);
    const bool stated = read_number(length, seconds);
    const double count = seconds * per_second;
    // A count past what a record could ever state (up to infinity, which
    // floor leaves whole) is no count either.
    if (!stated || seconds < 0.0 || count != std::floor(count) || count > 1e12) {
      throw import_error("#RecordLength(sec) x #SampleRate(Hz) gives no whole count of samples",
                         length_line);
    }
    d.npts_stated = static_cast<std::int64_t>(count);

    const auto unit = words(value_of(f, "#AmplitudeUnit:"));
    if (!unit.empty()) {
      h.units = std::string(unit.front());
      while (!h.units.empty() && h.units.back() == '.') h.units.pop_back();
    }
    h.units_normalised = normalise_units(h.units);
    h.station = std::string(value_of(f, "#StationCode:"));
    const std::string_view station_name = value_of(f, "#StationName:");
    if (!station_name.empty()) h.station += ", " + std::string(station_name);
    h.event = std::string(value_of(f, "#Origin Time(GMT+08):"));
    const std::string_view magnitude = value_of(f, "#Magnitude(Ml):");
    if (!magnitude.empty()) h.event += ", ML " + std::string(magnitude);
    // "#AmplitudeMAX. U:    0.658~   -0.837": the larger in size is the peak.
    const std::string_view extremes = value_of(f, "#AmplitudeMAX. " + names.at(index) + ":");
    const std::size_t tilde = extremes.find('~');
    if (tilde != std::string_view::npos) {
      const std::string_view high = trim(extremes.substr(0, tilde));
      const std::string_view low = trim(extremes.substr(tilde + 1));
      double a = 0.0;
      double b = 0.0;
      if (read_number(high, a) && read_number(low, b))
        h.peak = std::string(std::fabs(b) > std::fabs(a) ? low : high);
    }

    std::size_t layout_line = 0;
    const std::optional<fixed_layout> layout = parse_layout(value_of(f, "#Data:", &layout_line));
    if (!layout) throw import_error("#Data states no layout such as 4F10.3", layout_line);
    if (index + 1 >= layout->per_line)
      throw import_error("the rows hold no column for " + names[index]);
    const std::size_t first = first_data_line(f);
    if (first == 0) throw import_error("no data rows after the header");
    read_fixed_column(f, first, *layout, index + 1, d.samples);
    return d;
  }
};

}  // namespace

const format& cwb_format() {
  static const cwb instance;
  return instance;
}

}  // namespace quendrel::import
