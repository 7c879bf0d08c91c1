// SPDX-License-Identifier: Apache-2.0
// AFAD, the Turkish national strong-motion network: ASCII files of three
// channels side by side.
//
// 18 header lines: "STRONG GROUND MOTION RECORDS OF TURKIYE", "KEY : value"
// lines (PLACE, EARTHQUAKE DATE, STATION ID, NUMBER OF DATA, SAMPLING
// INTERVAL (sec), RAW PGA VALUES (gal) : (N-S) 13.200332 (E-W) ... unsigned),
// two copyright lines and the column heads "N-S  E-W  U-D"; then one row per
// sample, three blank-separated values. Header text is ISO-8859-9 (Turkish
// letters above 0x7F).
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

constexpr std::size_t max_header_lines = 40;

// ISO-8859-9 is ISO-8859-1 but for six Turkish letters.
std::string latin5_to_utf8(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned code = c;
    switch (c) {
      case 0xD0:
        code = 0x011E;
        break;  // G with breve
      case 0xDD:
        code = 0x0130;
        break;  // I with dot above
      case 0xDE:
        code = 0x015E;
        break;  // S with cedilla
      case 0xF0:
        code = 0x011F;
        break;  // g with breve
      case 0xFD:
        code = 0x0131;
        break;  // dotless i
      case 0xFE:
        code = 0x015F;
        break;  // s with cedilla
      default:
        break;
    }
    if (code < 0x80) {
      out += ch;
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// The line of column heads (words, none a number, "N-S" among them).
std::size_t heads_line(const source_file& f) {
  for (std::size_t n = 2; n <= f.line_count() && n <= max_header_lines; ++n) {
    const auto w = words(f.line(n));
    bool heads = !w.empty();
    bool ns = false;
    for (const auto word : w) {
      double v = 0.0;
      heads &= !read_number(word, v) && word.find(':') == std::string_view::npos;
      ns |= word == "N-S";
    }
    if (heads && ns) return n;
  }
  return 0;
}

std::string_view value_of(const source_file& f, std::size_t last, std::string_view key) {
  for (std::size_t n = 1; n < last; ++n) {
    const std::string_view line = f.line(n);
    if (starts_with(line, key)) return after(line, ':');
  }
  return {};
}

class afad final : public format {
 public:
  std::string_view name() const override { return "afad"; }
  std::string_view description() const override {
    return "AFAD / Turkish national strong-motion network ASCII";
  }

  bool recognises(const source_file& f) const override {
    return starts_with(trim(f.line(1)), "STRONG GROUND MOTION RECORDS OF TURK") &&
           heads_line(f) != 0;
  }

  std::vector<std::string> channels(const source_file& f) const override {
    std::vector<std::string> names;
    for (const auto w : words(f.line(heads_line(f)))) names.emplace_back(w);
    return names;
  }

  channel_data read(const source_file& f, std::size_t index, const read_options&) const override {
    const std::size_t heads = heads_line(f);
    const std::vector<std::string> names = channels(f);
    channel_data d;
    header_facts& h = d.facts;
    const std::string_view dt = value_of(f, heads, "SAMPLING INTERVAL");
    d.dt_text = interval_text(dt);
    h.dt_source = "SAMPLING INTERVAL (sec): " + std::string(dt);
    if (!read_integer(value_of(f, heads, "NUMBER OF DATA"), d.npts_stated) || d.npts_stated < 0) {
      throw import_error("NUMBER OF DATA states no count");
    }
    h.station = latin5_to_utf8(value_of(f, heads, "STATION ID"));
    const std::string place = latin5_to_utf8(value_of(f, heads, "PLACE"));
    if (!place.empty()) h.station += (h.station.empty() ? "" : ", ") + place;
    h.event = latin5_to_utf8(value_of(f, heads, "EARTHQUAKE DATE"));
    const std::string_view magnitude = value_of(f, heads, "EARTHQUAKE MAGNITUDE");
    if (!magnitude.empty()) h.event += ", " + std::string(magnitude);
    // "RAW PGA VALUES (gal)    : (N-S) 13.200332 (E-W) ..."
    for (std::size_t n = 1; n < heads; ++n) {
      const std::string_view line = f.line(n);
      if (!starts_with(line, "RAW PGA VALUES")) continue;
      const std::size_t open = line.find('(');
      const std::size_t close = line.find(')');
      if (open != std::string_view::npos && close != std::string_view::npos &&
          close < line.find(':')) {
        h.units = std::string(line.substr(open + 1, close - open - 1));
      }
      if (const auto peak = word_after(after(line, ':'), "(" + names.at(index) + ")"))
        h.peak = std::string(*peak);
    }
    h.units_normalised = normalise_units(h.units);
    read_word_column(f, heads + 1, names.size(), index, d.samples);
    return d;
  }
};

}  // namespace

const format& afad_format() {
  static const afad instance;
  return instance;
}

}  // namespace quendrel::import
