// SPDX-License-Identifier: Apache-2.0
// PEER strong-motion database files (.AT2), in both header layouts.
//
// A short text header (4 lines, 7 in derived files), whose last line states
// the count and the interval, either as labels then values
//     NPTS=   4096, DT=   .0100 SEC,        (DT may be lower case, SEC absent)
// or as values then labels
//     4096    0.0100    NPTS, DT
// then the samples in time order, 5 to a line. The values usually sit in 15
// columns each with a blank before every one, but derived files write them
// free format ("0.008941     0.009683 "), so the block is split at blanks:
// two values that touched would not read as one number and are refused.
// Line 2 is "event, ..., station, component"; a units line says
// "... IN UNITS OF G" and may add "FILTER POINTS: HP=0.2 Hz LP=15.0 Hz".
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

// The header is never longer than this (the count line is line 4 or 7 in
// most files, further down in some copies with notes of their own).
constexpr std::size_t max_header_lines = 40;

struct count_line {
  std::size_t number = 0;  // 0: not found
  std::string_view npts;
  std::string_view dt;
};

std::string_view strip_commas(std::string_view s) {
  while (!s.empty() && s.back() == ',') s.remove_suffix(1);
  return s;
}

count_line find_count_line(const source_file& f) {
  for (std::size_t n = 1; n <= f.line_count() && n <= max_header_lines; ++n) {
    const std::string_view line = f.line(n);
    if (find_nocase(line, "NPTS") == std::string_view::npos) continue;
    count_line c;
    c.number = n;
    if (find_nocase(line, "NPTS=") != std::string_view::npos) {
      c.npts = strip_commas(word_after(line, "NPTS=").value_or(""));
      c.dt = strip_commas(word_after(line, "DT=").value_or(""));
    } else {
      const auto w = words(line);
      if (w.size() >= 3) {
        c.npts = strip_commas(w[0]);
        c.dt = strip_commas(w[1]);
      }
    }
    return c;
  }
  return {};
}

class peer_at2 final : public format {
 public:
  std::string_view name() const override { return "peer-at2"; }
  std::string_view description() const override { return "PEER strong-motion database / NGA .AT2"; }

  bool recognises(const source_file& f) const override {
    // The count and interval are checked when the file is read, so that a
    // damaged count line gets its own message.
    // The values start on the next line that holds anything.
    const count_line c = find_count_line(f);
    if (c.number == 0 || find_nocase(f.line(c.number), "DT") == std::string_view::npos)
      return false;
    for (std::size_t n = c.number + 1; n <= f.line_count(); ++n) {
      const auto w = words(f.line(n));
      if (w.empty()) continue;
      double v = 0.0;
      return read_number(w.front(), v);
    }
    return true;
  }

  std::vector<std::string> channels(const source_file& f) const override {
    return {std::string(component(f))};
  }

  channel_data read(const source_file& f, std::size_t, const read_options&) const override {
    const count_line c = find_count_line(f);
    if (c.number == 0) throw import_error("no line states NPTS and DT");
    channel_data d;
    if (!read_integer(c.npts, d.npts_stated) || d.npts_stated < 0) {
      throw import_error("the count '" + std::string(c.npts) + "' is not a number of points",
                         c.number);
    }
    if (c.dt.empty()) throw import_error("the line states no interval (DT)", c.number);
    d.dt_text = interval_text(c.dt);
    header_facts& h = d.facts;
    h.dt_source = "line " + std::to_string(c.number) + ": " + std::string(c.dt);

    // Line 2: event, date ..., station, component.
    const std::string_view second = trim(f.line(2));
    const std::size_t last = second.find_last_of(',');
    if (last != std::string_view::npos) {
      const std::string_view before = second.substr(0, last);
      const std::size_t previous = before.find_last_of(',');
      if (previous != std::string_view::npos) {
        h.station = std::string(trim(before.substr(previous + 1)));
        h.event = std::string(trim(before.substr(0, previous)));
      } else {
        h.event = std::string(trim(before));
      }
    }
    for (std::size_t n = 1; n < c.number; ++n) {
      const std::string_view line = f.line(n);
      std::size_t p = find_nocase(line, "UNITS OF");
      if (p != std::string_view::npos) {
        const auto w = words(line.substr(p + 8));
        if (!w.empty()) h.units = std::string(strip_commas(w.front()));
        while (!h.units.empty() && h.units.back() == '.') h.units.pop_back();
      } else if ((p = find_nocase(line, "Acceleration in ")) != std::string_view::npos) {
        h.units = std::string(trim(line.substr(p + 16)));
      }
      if (h.quantity.empty()) {
        for (const char* q : {"ACCELERATION", "VELOCITY", "DISPLACEMENT"}) {
          if (find_nocase(line, q) != std::string_view::npos) {
            h.quantity = q;
            for (char& ch : h.quantity) ch = static_cast<char>(ch - 'A' + 'a');
            h.quantity_source = "line " + std::to_string(n) + ": " + std::string(trim(line));
            break;
          }
        }
      }
      if (const auto hp = word_after(line, "HP=")) h.highpass_hz = std::string(*hp);
      if (const auto lp = word_after(line, "LP=")) h.lowpass_hz = std::string(*lp);
    }
    h.units_normalised = normalise_units(h.units);
    // The stated count, and room for a few values more than stated.
    if (d.npts_stated < 100'000'000) d.samples.reserve(static_cast<std::size_t>(d.npts_stated) + 8);
    read_block(f, c.number + 1, d);
    return d;
  }

 private:
  // The values after the count line, split at blanks. Text after the stated
  // count of values ("*** End Data ***") ends the block; a second header
  // there is a second record.
  static void read_block(const source_file& f, std::size_t first, channel_data& d) {
    const auto stated = static_cast<std::size_t>(d.npts_stated);
    std::vector<std::string_view> w;
    for (std::size_t number = first; number <= f.line_count(); ++number) {
      split_words(f.line(number), w);
      for (const std::string_view text : w) {
        double v = 0.0;
        if (read_number(text, v)) {
          d.samples.add(text, v, number);
          continue;
        }
        if (d.samples.size() < stated) throw import_error(not_a_number(text), number);
        for (std::size_t n = number; n <= f.line_count() && n < number + max_header_lines; ++n) {
          if (find_nocase(f.line(n), "NPTS") != std::string_view::npos) {
            throw import_error("a second record begins here, after the " + std::to_string(stated) +
                                   " values of the first (two files joined into one?); split it",
                               number);
          }
        }
        return;
      }
    }
  }

  // The text after the last comma of line 2.
  static std::string_view component(const source_file& f) {
    const std::string_view second = trim(f.line(2));
    const std::size_t last = second.find_last_of(',');
    return last == std::string_view::npos ? second : trim(second.substr(last + 1));
  }
};

}  // namespace

const format& peer_at2_format() {
  static const peer_at2 instance;
  return instance;
}

}  // namespace quendrel::import
