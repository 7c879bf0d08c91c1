// SPDX-License-Identifier: Apache-2.0
// USGS SMC ("strong-motion CD") files: one component each.
//
// 11 text lines (line 1 "2 CORRECTED ACCELEROGRAM": the data type first;
// line 3 the station code; line 4 date, time and event; line 6 "station =
// ... component=    360"; line 7 "... pk = 104.4"; "*" marks an empty
// line); 48 integers on 6 lines (8 values of 10 characters; -32768 unknown:
// #16 the number of comment lines, #17 the number of samples); 50 reals on
// 10 lines (5 values of 15 characters; 0.17E+39 unknown: #2 the sampling
// rate, #29/#30 time and value of the maximum, #31/#32 of the minimum); the
// comment lines ("|"); then 8 values of 10 characters to a line, which
// touch ("-2.2223E+0-1.9234E+0"). Units are not written: corrected
// acceleration is in cm/s/s.
#include <algorithm>
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

constexpr std::size_t text_lines = 11;
constexpr fixed_layout integer_layout{8, 10, 10};
constexpr fixed_layout real_layout{5, 15, 15};
constexpr fixed_layout data_layout{8, 10, 10};

class smc final : public format {
 public:
  std::string_view name() const override { return "smc"; }
  std::string_view description() const override {
    return "USGS SMC (strong-motion CD format, .smc)";
  }

  bool recognises(const source_file& f) const override {
    const std::string_view first = f.line(1);
    if (first.size() < 3 || first[0] < '0' || first[0] > '9' || first[1] != ' ') return false;
    const auto ints = header_values(f, text_lines + 1, 1, integer_layout);
    std::int64_t v = 0;
    for (const auto t : ints) {
      if (!read_integer(t, v)) return false;
    }
    return ints.size() == integer_layout.per_line;
  }

  std::vector<std::string> channels(const source_file& f) const override {
    return {std::string(word_after(f.line(6), "component=").value_or("1"))};
  }

  channel_data read(const source_file& f, std::size_t, const read_options&) const override {
    channel_data d;
    header_facts& h = d.facts;
    // The data type: 1 and 2 acceleration (uncorrected, corrected), 3
    // velocity, 4 displacement; the words after it say the same.
    const std::string_view kind = trim(f.line(1));
    if (find_nocase(kind, "ACCELEROGRAM") != std::string_view::npos) {
      h.quantity = "acceleration";
    } else if (find_nocase(kind, "VELOCITY") != std::string_view::npos) {
      h.quantity = "velocity";
    } else if (find_nocase(kind, "DISPLACEMENT") != std::string_view::npos) {
      h.quantity = "displacement";
    } else {
      throw import_error(
          "the file holds '" + std::string(kind) + "', not a time series of acceleration", 1);
    }
    h.quantity_source = "line 1: " + std::string(kind);
    const auto ints = header_values(f, text_lines + 1, 6, integer_layout);
    const auto reals = header_values(f, text_lines + 7, 10, real_layout);
    std::int64_t comments = 0;
    if (ints.size() < 17 || !read_integer(ints[15], comments) || comments < 0 ||
        !read_integer(ints[16], d.npts_stated) || d.npts_stated < 0) {
      throw import_error("integer header #16 and #17 (comment lines, samples) are not stated",
                         text_lines + 2);
    }
    if (reals.size() < 32) throw import_error("the real header is short", text_lines + 7);
    const std::size_t first = text_lines + 6 + 10 + static_cast<std::size_t>(comments) + 1;
    // 0.17E+39 is the format's "no value": digitised analogue records state
    // no rate and hold (time, value) pairs instead of samples.
    double rate = 0.0;
    if (read_number(reals[1], rate) && rate >= 1e38) {
      std::string what = "real header #2, the sampling rate, is " + std::string(reals[1]) +
                         ", the format's mark for no value: the file states no sampling rate";
      sample_list head;
      try {
        read_fixed_block(f, first, std::min<std::int64_t>(d.npts_stated, 16), data_layout, head);
      } catch (const import_error&) {
        head = {};
      }
      bool pairs = head.size() >= 8;
      for (std::size_t i = 2; i < head.size(); i += 2) pairs &= head.values[i] > head.values[i - 2];
      if (pairs) {
        what += "; its values are (time, value) pairs (every other value increases: " +
                std::string(head.texts[0]) + ", " + std::string(head.texts[2]) + ", " +
                std::string(head.texts[4]) +
                " ...), a digitised record, not samples at one interval";
      }
      throw import_error(what, text_lines + 7);
    }
    d.dt_text = interval_of_rate(reals[1], text_lines + 7);
    h.dt_source = "real header #2 (samples/s): " + std::string(reals[1]);
    if (kind[0] == '2') h.units_normalised = "cm/s^2";

    h.station = std::string(trim(f.line(3)));
    const std::string_view station = f.line(6);
    const std::size_t s = find_nocase(station, "station =");
    const std::size_t c = find_nocase(station, "component=");
    if (s != std::string_view::npos) {
      const std::string_view name =
          trim(station.substr(s + 9, c == std::string_view::npos ? c : c - s - 9));
      if (!name.empty()) h.station += (h.station.empty() ? "" : ", ") + std::string(name);
    }
    h.event = collapse_blanks(f.line(4));
    // "pk     =    104.4" or "pk acc = 3.91E+1"
    const std::string_view peak = f.line(7);
    const std::size_t pk = find_nocase(peak, "pk");
    if (pk != std::string_view::npos) {
      const std::size_t eq = peak.find('=', pk);
      const auto w = eq == std::string_view::npos ? std::vector<std::string_view>()
                                                  : words(peak.substr(eq + 1));
      if (!w.empty()) {
        h.peak = std::string(w.front());
        h.peak_time_s = std::string(h.peak[0] == '-' ? reals[30] : reals[28]);
      }
    }

    read_fixed_block(f, first, d.npts_stated, data_layout, d.samples);
    d.values_after = count_values_after(f, first, d.npts_stated, data_layout);
    return d;
  }
};

}  // namespace

const format& smc_format() {
  static const smc instance;
  return instance;
}

}  // namespace quendrel::import
