// SPDX-License-Identifier: Apache-2.0
// ESM (Engineering Strong Motion database) ASCII files: one component each.
//
// 64 header lines "KEY: value" (the value may be empty): NETWORK,
// STATION_CODE, STREAM (the channel code, HNE), SAMPLING_INTERVAL_S, NDATA,
// UNITS, PGA_CM/S^2 (signed), TIME_PGA_S, LOW_CUT_FREQUENCY_HZ,
// HIGH_CUT_FREQUENCY_HZ, DATA_TYPE, ...; then one value per line, free
// format. The first data line is the first line without a colon.
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

// Reads one ESM component: the header lines before the first line without a colon give the keys,
// and every later word is a sample. first_data_line finds where the header ends, and value_of,
// given that line as its limit, looks keys up only within the header, so recognises, channels and
// read all pass the same limit. read ignores the channel index because each file holds one
// component. The header must end within the first 200 lines, or no data line is found.
constexpr std::size_t max_header_lines = 200;

// A blank line holds no colon either, so it too counts as the first data line; 0 means none was
// found within the limit.
std::size_t first_data_line(const source_file& f) {
  for (std::size_t n = 1; n <= f.line_count() && n <= max_header_lines; ++n) {
    if (f.line(n).find(':') == std::string_view::npos) return n;
  }
  return 0;
}

// The colon must follow the key at once, so a key such as NETWORK does not match a longer key that
// starts with it; only lines before `last` are searched, and the first match wins.
std::string_view value_of(const source_file& f, std::size_t last, std::string_view key) {
  for (std::size_t n = 1; n < last; ++n) {
    const std::string_view line = f.line(n);
    if (starts_with(line, key) && line.size() > key.size() && line[key.size()] == ':')
      return after(line, ':');
  }
  return {};
}

class esm final : public format {
 public:
  std::string_view name() const override { return "esm"; }
  std::string_view description() const override {
    return "ESM (Engineering Strong Motion database) ASCII .ASC";
  }

  bool recognises(const source_file& f) const override {
    if (!starts_with(f.line(1), "EVENT_NAME:")) return false;
    const std::size_t data = first_data_line(f);
    return data != 0 && f.line(data - 1).find(':') != std::string_view::npos &&
           !value_of(f, data, "SAMPLING_INTERVAL_S").empty();
  }

  std::vector<std::string> channels(const source_file& f) const override {
    const std::string_view stream = value_of(f, first_data_line(f), "STREAM");
    // A file without STREAM gets the single channel name "1".
    return {stream.empty() ? std::string("1") : std::string(stream)};
  }

  channel_data read(const source_file& f, std::size_t, const read_options&) const override {
    const std::size_t data = first_data_line(f);
    if (data == 0) throw import_error("no data line after the header");
    channel_data d;
    header_facts& h = d.facts;
    const std::string_view type = value_of(f, data, "DATA_TYPE");
    // Only these three upper-case words are taken, and the subtraction maps each letter to lower
    // case, so ACCELERATION becomes acceleration. An absent DATA_TYPE leaves the quantity unstated
    // rather than failing.
    if (type == "ACCELERATION" || type == "VELOCITY" || type == "DISPLACEMENT") {
      h.quantity = std::string(type);
      for (char& ch : h.quantity) ch = static_cast<char>(ch - 'A' + 'a');
      h.quantity_source = "DATA_TYPE: " + std::string(type);
    } else if (!type.empty()) {
      throw import_error("DATA_TYPE is " + std::string(type) +
                         ", not a time series of acceleration");
    }
    const std::string_view dt = value_of(f, data, "SAMPLING_INTERVAL_S");
    d.dt_text = interval_text(dt);
    h.dt_source = "SAMPLING_INTERVAL_S: " + std::string(dt);
    if (!read_integer(value_of(f, data, "NDATA"), d.npts_stated) || d.npts_stated < 0) {
      throw import_error("NDATA states no count");
    }
    const std::string_view network = value_of(f, data, "NETWORK");
    const std::string_view code = value_of(f, data, "STATION_CODE");
    // Either part alone still gives the dot, as "IT." when STATION_CODE is empty.
    if (!network.empty() || !code.empty())
      h.station = std::string(network) + "." + std::string(code);
    const std::string_view station_name = value_of(f, data, "STATION_NAME");
    if (!station_name.empty())
      h.station += (h.station.empty() ? "" : ", ") + std::string(station_name);
    h.event = std::string(value_of(f, data, "EVENT_ID"));
    const std::string_view event_name = value_of(f, data, "EVENT_NAME");
    // The name comes first: EVENT_NAME x with EVENT_ID 7 gives "x, 7".
    if (!event_name.empty())
      h.event =
          h.event.empty() ? std::string(event_name) : std::string(event_name) + ", " + h.event;
    h.units = std::string(value_of(f, data, "UNITS"));
    h.units_normalised = normalise_units(h.units);
    // The PGA key carries its unit in its name (PGA_CM/S^2), so it is found by prefix rather than
    // through value_of; a later PGA_ line replaces an earlier one.
    for (std::size_t n = 1; n < data; ++n) {
      const std::string_view line = f.line(n);
      if (starts_with(line, "PGA_")) h.peak = std::string(after(line, ':'));
    }
    h.peak_time_s = std::string(value_of(f, data, "TIME_PGA_S"));
    // A low cut frequency is the high-pass corner, and a high cut frequency is the low-pass one.
    h.highpass_hz = std::string(value_of(f, data, "LOW_CUT_FREQUENCY_HZ"));
    h.lowpass_hz = std::string(value_of(f, data, "HIGH_CUT_FREQUENCY_HZ"));
    read_words_to_end(f, data, d.samples);
    return d;
  }
};

}  // namespace

const format& esm_format() {
  static const esm instance;
  return instance;
}

}  // namespace quendrel::import
