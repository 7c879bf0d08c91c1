// SPDX-License-Identifier: Apache-2.0
// GeoNet (New Zealand) Volume 1 (.V1A, uncorrected) and Volume 2 (.V2A,
// corrected) files.
//
// Three components one after another, each a header of 26 lines:
//   16 text lines: line 1 "Uncorrected accelerogram ..." or "Corrected
//   accelerogram ...", line 2 "Site WTMC ...", line 3 the site name, lines
//   7-8 the event, line 10 "Number of points  65536 ...", line 11 the
//   interval ("... at intervals of 0.005 s", "... data at 0.020 sec
//   intervals"), line 12 the filter, line 13 "Component N28W", line 14
//   "Acceleration:  Peak -11026.2 mm/s/s at  44.87 s ...";
//   4 lines of integers and 6 of reals (10 values of 8 characters);
// then the data: 10 values of 8 characters to a line. Volume 1 has one block
// (acceleration); Volume 2 has three (acceleration, velocity, displacement),
// each starting on a new line. Negative values of five integer digits are
// written without their point ("  -11026").
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

constexpr std::size_t header_lines = 26;
constexpr fixed_layout data_layout{10, 8, 8};

bool is_header_start(const source_file& f, std::size_t n) {
  const std::string_view line = f.line(n);
  return (starts_with(line, "Uncorrected accelerogram") ||
          starts_with(line, "Corrected accelerogram")) &&
         starts_with(trim(f.line(n + 9)), "Number of points");
}

std::vector<std::size_t> header_starts(const source_file& f) {
  std::vector<std::size_t> out;
  for (std::size_t n = 1; n <= f.line_count(); ++n) {
    if (is_header_start(f, n)) out.push_back(n);
  }
  return out;
}

class geonet final : public format {
 public:
  std::string_view name() const override { return "geonet"; }
  std::string_view description() const override { return "GeoNet Volume 1 .V1A and Volume 2 .V2A"; }

  bool recognises(const source_file& f) const override { return is_header_start(f, 1); }

  std::vector<std::string> channels(const source_file& f) const override {
    std::vector<std::string> names;
    for (const std::size_t start : header_starts(f)) {
      names.emplace_back(word_after(f.line(start + 12), "Component").value_or("?"));
    }
    return names;
  }

  channel_data read(const source_file& f, std::size_t index, const read_options&) const override {
    const std::vector<std::size_t> starts = header_starts(f);
    const std::size_t start = starts.at(index);
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : f.line_count() + 1;
    const bool corrected = starts_with(f.line(start), "Corrected");
    channel_data d;
    header_facts& h = d.facts;

    const std::size_t count_line = start + 9;
    const auto npts = word_after(f.line(count_line), "Number of points");
    if (!npts || !read_integer(*npts, d.npts_stated) || d.npts_stated < 0) {
      throw import_error("no number of points stated", count_line);
    }
    const std::size_t interval_line = start + 10;
    const std::string_view interval = f.line(interval_line);
    auto dt = word_after(interval, "intervals of");
    if (!dt) dt = word_after(interval, " at ");
    double v = 0.0;
    if (!dt || !read_number(*dt, v))
      throw import_error("no sampling interval stated", interval_line);
    d.dt_text = interval_text(*dt);
    h.dt_source = "line " + std::to_string(interval_line) + ": " + std::string(*dt);

    h.station = std::string(word_after(f.line(start + 1), "Site").value_or(""));
    const std::string_view site = trim(f.line(start + 2));
    if (!site.empty()) h.station += (h.station.empty() ? "" : ", ") + std::string(site);
    h.event = std::string(trim(f.line(start + 6))) + ", " + std::string(trim(f.line(start + 7)));

    // "... transition bands are .10-.25 Hz and 24.50-25.50 Hz"
    const std::string_view filter = f.line(start + 11);
    if (find_nocase(filter, "band-pass") != std::string_view::npos) {
      h.highpass_hz = std::string(word_after(filter, "bands are").value_or(""));
      h.lowpass_hz = std::string(word_after(filter, "Hz and").value_or(""));
    }
    // "Acceleration:  Peak -11026.2 mm/s/s at  44.87 s"
    const std::string_view peak = f.line(start + 13);
    const std::size_t p = find_nocase(peak, "peak");
    if (starts_with(peak, "Acceleration") && p != std::string_view::npos) {
      const auto w = words(peak.substr(p + 4));
      if (w.size() >= 4 && w[2] == "at") {
        h.peak = std::string(w[0]);
        h.units = std::string(w[1]);
        h.peak_time_s = std::string(w[3]);
      }
    }
    // "Raw readings in units of 1.00 mm/s/s": the readings are stored as
    // they are, whatever the multiplier.
    if (const auto multiplier = word_after(interval, "units of")) {
      double m = 0.0;
      if (read_number(*multiplier, m) && m != 1.0) {
        d.warnings.push_back("the readings are in units of " + std::string(*multiplier) + " " +
                             h.units + "; they are written as stored");
      }
    }
    h.units_normalised = normalise_units(h.units);

    const std::size_t first = start + header_lines;
    read_fixed_block(f, first, d.npts_stated, data_layout, d.samples);
    const auto lines_per_block = static_cast<std::size_t>((d.npts_stated + 9) / 10);
    if (corrected) {
      // Acceleration, velocity and displacement, each on lines of its own.
      if (end - first != 3 * lines_per_block) {
        throw import_error("the three blocks of " + std::to_string(d.npts_stated) +
                               " values need " + std::to_string(3 * lines_per_block) +
                               " lines; the component has " + std::to_string(end - first),
                           first);
      }
    } else {
      d.values_after = count_values_after(f, first, d.npts_stated, data_layout, end);
    }
    return d;
  }
};

}  // namespace

const format& geonet_format() {
  static const geonet instance;
  return instance;
}

}  // namespace quendrel::import
