// SPDX-License-Identifier: Apache-2.0
// CSMIP / CGS / CDMG Volume 1 (.RAW, .V1: uncorrected) and Volume 2 (.V2:
// corrected) files: several channels one after another, each ending in a
// line "/&  ----------  End of Data for ... Channel   1  ----------".
//
// Volume 1, per channel: 13 text lines (line 5 "Station Id. CCC ..." or
// "Station No. 89146 ...", line 7 "Chan  1:  90 Deg", line 12
// "... Max  =  -.567 g, at   39.410 sec."), 7 lines of integers (16 values
// of 5 characters), 7 of reals (8 values of 10 characters), then
//   35430 Accelerogram points at 100 pts/sec in units of g.   Format: (8f9.6)
// and the values: 8 values of 9 characters to a line. Only a rate is stated.
//
// Volume 2, per channel: the same text header with "Accelerogram bandpass
// filtered with 3 dB pts at .10 and 23.00 cyc/sec" and "Peak acceleration =
// 82.584 cm/sec/sec at 14.840 sec.", integers and reals, then
//   15050 points of accel data equally spaced at  .020 sec, in cm/sec2. (8f10.6)
// and the acceleration values, then the velocity and displacement blocks
// (not read). Channels of one file may differ in count and in layout.
//
// Values fill their fields and touch ("1.171726-12.626200"), so every block
// is cut at the columns its layout states.
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

struct channel_place {
  std::size_t header = 0;  // first line of the channel
  std::size_t data = 0;    // the line that announces the acceleration values
  bool corrected = false;
};

bool announces_acceleration(std::string_view line, bool& corrected) {
  if (find_nocase(line, "Accelerogram points at") != std::string_view::npos) {
    corrected = false;
    return true;
  }
  if (find_nocase(line, "points of accel data") != std::string_view::npos) {
    corrected = true;
    return true;
  }
  return false;
}

std::vector<channel_place> places(const source_file& f) {
  std::vector<channel_place> out;
  channel_place current;
  current.header = 1;
  for (std::size_t n = 1; n <= f.line_count(); ++n) {
    const std::string_view line = f.line(n);
    if (starts_with(line, "/&")) {
      current = channel_place{};
      current.header = n + 1;
      continue;
    }
    bool corrected = false;
    if (current.data == 0 && announces_acceleration(line, corrected)) {
      current.data = n;
      current.corrected = corrected;
      out.push_back(current);
    }
  }
  return out;
}

// The text of a header line up to the first run of three blanks.
std::string first_field(std::string_view line) {
  line = trim(line);
  const std::size_t gap = line.find("   ");
  return std::string(gap == std::string_view::npos ? line : trim(line.substr(0, gap)));
}

class csmip final : public format {
 public:
  std::string_view name() const override { return "csmip"; }
  std::string_view description() const override {
    return "CSMIP / CGS Volume 1 (.RAW, .V1) and Volume 2 (.V2)";
  }

  bool recognises(const source_file& f) const override {
    const std::vector<channel_place> p = places(f);
    return !p.empty() && p.front().data <= 60;
  }

  std::vector<std::string> channels(const source_file& f) const override {
    std::vector<std::string> names;
    for (const channel_place& p : places(f)) {
      std::string name = "?";
      for (std::size_t n = p.header; n < p.data; ++n) {
        const std::string_view line = f.line(n);
        if (starts_with_nocase(line, "Chan")) {
          std::string_view orientation = after(line, ':');
          const std::size_t deg = find_nocase(orientation, " Deg");
          if (deg != std::string_view::npos) orientation = trim(orientation.substr(0, deg));
          name = std::string(orientation);
          break;
        }
      }
      names.push_back(name);
    }
    return names;
  }

  channel_data read(const source_file& f, std::size_t index, const read_options&) const override {
    const channel_place p = places(f).at(index);
    channel_data d;
    header_facts& h = d.facts;
    const std::string_view announce = f.line(p.data);
    const auto w = words(announce);
    if (w.empty() || !read_integer(w[0], d.npts_stated) || d.npts_stated < 0) {
      throw import_error("the line states no count of points", p.data);
    }
    if (p.corrected) {
      const auto dt = word_after(announce, "spaced at");
      // "(UNITS: G)" in the pre-1999 layout.
      const std::size_t units = find_nocase(announce, "(UNITS:");
      if (units != std::string_view::npos) {
        std::string_view u = announce.substr(units + 7);
        u = trim(u.substr(0, u.find(')')));
        h.units = std::string(u);
      }
      if (!dt) throw import_error("the line states no interval", p.data);
      d.dt_text = interval_text(*dt);
      h.dt_source = "line " + std::to_string(p.data) + ": " + std::string(*dt) + " sec";
      const auto unit = word_after(announce, " in ");
      if (unit && h.units.empty()) h.units = std::string(*unit);
    } else {
      const auto rate = word_after(announce, "points at");
      if (!rate) throw import_error("the line states no rate", p.data);
      d.dt_text = interval_of_rate(*rate, p.data);
      h.dt_source = "line " + std::to_string(p.data) + ": " + std::string(*rate) + " pts/sec";
      const auto unit = word_after(announce, "units of");
      if (unit) h.units = std::string(*unit);
    }
    while (!h.units.empty() && (h.units.back() == '.' || h.units.back() == ',')) h.units.pop_back();
    h.units_normalised = normalise_units(h.units);

    const std::size_t open = announce.find_last_of('(');
    const std::size_t close = announce.find_last_of(')');
    std::optional<fixed_layout> layout;
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      layout = parse_layout(announce.substr(open, close - open + 1));
    }
    // The pre-1999 layout states none: 8 values to a line, in 9 or 10
    // columns, told apart by where the numbers end.
    if (!layout) layout = guess_layout(f, p.data + 1);
    if (!layout)
      throw import_error("the line states no layout of the values, such as (8f9.6)", p.data);

    for (std::size_t n = p.header; n < p.data; ++n) {
      const std::string_view line = f.line(n);
      if (h.station.empty() &&
          (starts_with_nocase(line, "Station Id.") || starts_with_nocase(line, "Station No."))) {
        const auto code = words(line.substr(11));
        if (!code.empty()) h.station = std::string(code.front());
        const std::string name = first_field(f.line(n + 1));
        if (!name.empty()) h.station += ", " + name;
      }
      if (h.event.empty() &&
          (starts_with_nocase(line, "Rcrd of") || starts_with_nocase(line, "Record of"))) {
        h.event = first_field(line);
      }
      if (!p.corrected && h.peak.empty() &&
          find_nocase(line, "Units of uncor data") != std::string_view::npos) {
        // "Max  =  -.567 g, at   39.410 sec."
        const std::size_t m = find_nocase(line, "Max");
        if (m != std::string_view::npos) peak_from(words(line.substr(m + 3)), h);
      }
      if (p.corrected && starts_with_nocase(line, "Peak acceleration"))
        peak_from(words(line.substr(17)), h);
      const std::size_t pts = find_nocase(line, "3 dB pts at");
      if (p.corrected && pts != std::string_view::npos) {
        const auto c = words(line.substr(pts + 11));
        if (c.size() >= 3 && c[1] == "and") {
          h.highpass_hz = std::string(c[0]);
          h.lowpass_hz = std::string(c[2]);
        }
      }
    }

    read_fixed_block(f, p.data + 1, d.npts_stated, *layout, d.samples);
    d.values_after = count_values_after(f, p.data + 1, d.npts_stated, *layout);
    return d;
  }

 private:
  // 8 values of 9 or 10 columns: the width at which every field of the
  // first full lines ends in a digit (numbers are right aligned).
  static std::optional<fixed_layout> guess_layout(const source_file& f, std::size_t first) {
    for (const std::size_t width : {std::size_t{9}, std::size_t{10}}) {
      const fixed_layout l{8, width, width};
      bool fits = true;
      std::size_t checked = 0;
      for (std::size_t n = first; n < first + 3 && n <= f.line_count() && fits; ++n) {
        std::string_view line = f.line(n);
        while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        if (line.size() < 8 * 9) break;  // a short line: the block ends
        for (std::size_t k = 0; k < 8 && fits; ++k) {
          const std::size_t end = k * width + width - 1;
          double v = 0.0;
          fits = end < line.size() && line[end] >= '0' && line[end] <= '9' &&
                 read_number(trim(line.substr(k * width, width)), v);
        }
        ++checked;
      }
      if (fits && checked > 0) return l;
    }
    return std::nullopt;
  }

  // "= VALUE UNIT at TIME sec."
  static void peak_from(const std::vector<std::string_view>& w, header_facts& h) {
    if (w.size() >= 5 && w[0] == "=") {
      h.peak = std::string(w[1]);
      for (std::size_t i = 2; i + 1 < w.size(); ++i) {
        if (w[i] == "at" || w[i] == "at,") {
          h.peak_time_s = std::string(w[i + 1]);
          break;
        }
      }
    }
  }
};

}  // namespace

const format& csmip_format() {
  static const csmip instance;
  return instance;
}

}  // namespace quendrel::import
