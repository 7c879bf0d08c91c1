// SPDX-License-Identifier: Apache-2.0
// COSMOS strong-motion format (v01.20): .V0c (raw counts), .V1c
// (uncorrected), .V2c (corrected); several channels one after another, each
// with its whole header:
//   N text lines; line 1 "Corrected acceleration (Format v01.20 with 13 text
//   lines)", line 2 the event, line 5 "Statn No: ... Code:AK-BMR ...",
//   line 9 "Sta Chan  1: 360 deg ...", line 12 the filter ("Record
//   filtered below 0.03 Hz ..., and above 20.0 Hz");
//   " 100 Integer-header values follow on  10 lines, Format= (10I8)" and the lines;
//   " 100 Real-header values follow on  20 lines, Format= (5F15.6)" and the
//   lines: #62 the interval of the series in milliseconds, #64 its peak,
//   #65 the peak's time (s); -999 is unknown;
//   "   6 Comment line(s) follow, ..." and the lines ("|<SCNL>BMR.BNZ.AK.--"
//   names station, channel, network and location);
//   "   42000 acceleration pts, approx 210 secs, units=cm/sec2(04),Format=(1E15.6)"
//   and the values in that layout (1 value of 15 characters to a line here,
//   8 of 9 in other files); then "End-of-data for ...".
// Real header #34 also holds an interval, in seconds; it is not always the
// interval of the series in the file (0.02 s against #62 = 5 ms in one file
// here), so only #62 is used.
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

struct channel_place {
  std::size_t start = 0;     // line 1 of the channel
  std::size_t end = 0;       // line after the channel
  std::size_t reals = 0;     // the line announcing the real header
  std::size_t comments = 0;  // the line announcing the comments
  std::size_t data = 0;      // the line announcing the values
};

bool is_channel_start(std::string_view line) {
  return find_nocase(line, "(Format v") != std::string_view::npos &&
         find_nocase(line, "text lines") != std::string_view::npos;
}

// The number after `label` on a line, 0 when there is none.
std::size_t count_after(std::string_view line, std::string_view label) {
  std::int64_t n = 0;
  const auto w = word_after(line, label);
  return w && read_integer(*w, n) && n >= 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t leading_count(std::string_view line) {
  const auto w = words(line);
  std::int64_t n = 0;
  return !w.empty() && read_integer(w[0], n) && n >= 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<channel_place> places(const source_file& f) {
  std::vector<std::size_t> starts;
  for (std::size_t n = 1; n <= f.line_count(); ++n) {
    if (is_channel_start(f.line(n))) starts.push_back(n);
  }
  std::vector<channel_place> out;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    channel_place p;
    p.start = starts[i];
    p.end = i + 1 < starts.size() ? starts[i + 1] : f.line_count() + 1;
    const std::size_t integers = p.start + count_after(f.line(p.start), "with");
    if (find_nocase(f.line(integers), "Integer-header") == std::string_view::npos) {
      throw import_error("no line announcing the integer header where the text lines end",
                         integers);
    }
    p.reals = integers + 1 + count_after(f.line(integers), "follow on");
    if (find_nocase(f.line(p.reals), "Real-header") == std::string_view::npos) {
      throw import_error("no line announcing the real header where the integer header ends",
                         p.reals);
    }
    p.comments = p.reals + 1 + count_after(f.line(p.reals), "follow on");
    if (find_nocase(f.line(p.comments), "Comment line") == std::string_view::npos) {
      throw import_error("no line announcing the comments where the real header ends", p.comments);
    }
    p.data = p.comments + 1 + leading_count(f.line(p.comments));
    out.push_back(p);
  }
  return out;
}

// The layout after "Format=" (blanks allowed around the "=").
std::optional<fixed_layout> layout_after(std::string_view line, std::string_view label) {
  const std::size_t p = find_nocase(line, label);
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(p + label.size());
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest.remove_prefix(1);
  const std::size_t close = rest.find(')');
  if (close != std::string_view::npos) rest = rest.substr(0, close + 1);
  return parse_layout(rest);
}

class cosmos final : public format {
 public:
  std::string_view name() const override { return "cosmos"; }
  std::string_view description() const override {
    return "COSMOS strong-motion format v01.20 (.V0c .V1c .V2c)";
  }

  bool recognises(const source_file& f) const override { return is_channel_start(f.line(1)); }

  std::vector<std::string> channels(const source_file& f) const override {
    std::vector<std::string> names;
    for (const channel_place& p : places(f)) {
      std::string name;
      for (std::size_t n = p.comments + 1; n < p.data; ++n) {
        const std::string_view line = f.line(n);
        const std::size_t scnl = line.find("<SCNL>");
        if (scnl == std::string_view::npos) continue;
        const auto w = words(line.substr(scnl + 6));
        if (w.empty()) continue;
        const std::string_view code = w.front();
        const std::size_t a = code.find('.');
        const std::size_t b = a == std::string_view::npos ? a : code.find('.', a + 1);
        if (b != std::string_view::npos) name = std::string(code.substr(a + 1, b - a - 1));
      }
      if (name.empty()) {
        // "Sta Chan  1: 360 deg (Rcrdr Chan  1)"
        std::string_view o = after(f.line(p.start + 8), ':');
        const std::size_t deg = find_nocase(o, " deg");
        const std::size_t paren = o.find('(');
        o = trim(o.substr(0, std::min(deg, paren)));
        name = o.empty() ? std::to_string(names.size() + 1) : std::string(o);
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
    if (w.size() < 2 || !read_integer(w[0], d.npts_stated) || d.npts_stated < 0) {
      throw import_error("no line announcing the acceleration values where the comments end",
                         p.data);
    }
    // "42000 acceleration pts", "velocity pts", "displacement pts"; the
    // unit code in parentheses after the units says the same (04 cm/s/s,
    // 05 cm/s, 06 cm).
    if (find_nocase(w[1], "veloc") == 0 || announce.find("(05)") != std::string_view::npos) {
      h.quantity = "velocity";
    } else if (find_nocase(w[1], "displ") == 0 || announce.find("(06)") != std::string_view::npos) {
      h.quantity = "displacement";
    } else if (find_nocase(w[1], "accel") == 0) {
      h.quantity = "acceleration";
    } else if (find_nocase(announce, "counts") == std::string_view::npos) {
      throw import_error("no line announcing the acceleration values where the comments end",
                         p.data);
    }
    h.quantity_source = "line " + std::to_string(p.data) + ": " + std::string(trim(announce));
    const std::optional<fixed_layout> layout = layout_after(announce, "Format");
    if (!layout)
      throw import_error("the line states no layout of the values, such as (8f9.6)", p.data);
    // "units=cm/sec2(04)," or "units=g.     (02)"
    std::size_t u = find_nocase(announce, "units");
    if (u != std::string_view::npos) {
      u += 5;
      while (u < announce.size() && is_blank(announce[u])) ++u;
    }
    if (u != std::string_view::npos && u < announce.size() && announce[u] == '=') {
      std::string_view unit = announce.substr(u + 1);
      unit = unit.substr(0, unit.find_first_of("(,"));
      unit = trim(unit);
      while (!unit.empty() && unit.back() == '.') unit.remove_suffix(1);
      h.units = std::string(unit);
    }
    h.units_normalised = normalise_units(h.units);
    if (find_nocase(f.line(p.start), "counts") != std::string_view::npos)
      h.units_normalised = "counts";

    const std::optional<fixed_layout> real_layout = layout_after(f.line(p.reals), "Format");
    if (!real_layout) throw import_error("the real header states no layout", p.reals);
    const auto reals = header_values(f, p.reals + 1, p.comments - p.reals - 1, *real_layout);
    auto real = [&](std::size_t k) -> std::string_view {
      if (k > reals.size()) return {};
      double v = 0.0;
      const std::string_view t = reals[k - 1];
      return read_number(t, v) && v != -999.0 ? t : std::string_view();
    };
    const std::string_view ms = real(62);
    double milliseconds = 0.0;
    if (ms.empty() || !read_number(ms, milliseconds) || !(milliseconds > 0.0)) {
      throw import_error("real header value #62 (the interval in milliseconds) is not stated",
                         p.reals);
    }
    d.dt_text = shortest_text(milliseconds / 1000.0);
    h.dt_source = "real header #62: " + std::string(ms) + " ms";
    h.peak = std::string(real(64));
    h.peak_time_s = std::string(real(65));

    h.event = collapse_blanks(f.line(p.start + 1));
    const std::string_view statn = f.line(p.start + 4);
    if (starts_with(statn, "Statn No:")) h.station = collapse_blanks(statn.substr(9));
    const std::string_view filter = f.line(p.start + 11);
    if (find_nocase(filter, "filtered below") != std::string_view::npos) {
      h.highpass_hz = std::string(word_after(filter, "below").value_or(""));
      h.lowpass_hz = std::string(word_after(filter, "above").value_or(""));
    }

    read_fixed_block(f, p.data + 1, d.npts_stated, *layout, d.samples);
    d.values_after = count_values_after(f, p.data + 1, d.npts_stated, *layout, p.end);
    return d;
  }
};

}  // namespace

const format& cosmos_format() {
  static const cosmos instance;
  return instance;
}

}  // namespace quendrel::import
