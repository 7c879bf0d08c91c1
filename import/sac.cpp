// SPDX-License-Identifier: Apache-2.0
// SAC files (Seismic Analysis Code), binary and alphanumeric: one channel per
// file.
//
// Binary: a header of 632 bytes, 70 32-bit floats (byte 0), 40 32-bit
// integers (byte 280) and 23 character fields of 8 bytes (byte 440; the
// second, KEVNM, 16), then NPTS 32-bit floats. The byte order is stated
// nowhere: it is the one in which the header version NVHDR (integer 6,
// 0-based) reads as 6. Alphanumeric: the same header as text, 14 lines of 5
// floats (G15.7), 8 lines of 5 integers (I10), 8 lines of characters (KSTNM
// and KEVNM, then 3 fields of 8 to a line), then the samples 5 to a line.
//
// Undefined values are -12345 (-12345.0 for floats, "-12345  " for texts).
// Only an evenly spaced time series (LEVEN 1, IFTYPE 1) is read. IDEP names
// the quantity: 8 acceleration, 7 velocity, 6 displacement (the channel
// checks refuse these two without --any-quantity), 5 unknown (read as
// acceleration, with a warning); other values are refused.
// In a binary file DELTA is a 32-bit float; the interval written is the
// shortest decimal text that reads back as that float (DELTA 0.02 is stored
// as 0.0199999995529651641845703125 and written 0.02), and so is every
// sample. An alphanumeric file's own texts are written, as for the other
// text formats.
// SAC states no units (its convention for IDEP 8, nm/s^2, is seldom kept):
// --units names them.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "import/format.h"
#include "import/text.h"
#include "import/waveform.h"

namespace quendrel::import {

namespace {

constexpr std::size_t header_bytes = 632;
constexpr std::size_t float_count = 70;
constexpr std::size_t int_count = 40;
constexpr std::size_t int_offset = float_count * 4;
constexpr std::size_t text_offset = int_offset + int_count * 4;
constexpr std::int32_t undefined = -12345;
constexpr std::size_t alpha_header_lines = 30;

// Places in the header.
enum float_index : std::size_t {
  f_delta = 0,
  f_depmin = 1,
  f_depmax = 2,
  f_scale = 3,
  f_b = 5,
  f_e = 6,
  f_o = 7,
  f_stla = 31,
  f_stlo = 32,
  f_stel = 33,
  f_stdp = 34,
  f_evla = 35,
  f_evlo = 36,
  f_evdp = 38,
  f_mag = 39,
  f_dist = 50,
  f_az = 51,
  f_baz = 52,
  f_depmen = 56,
  f_cmpaz = 57,
  f_cmpinc = 58
};
enum int_index : std::size_t {
  i_nzyear = 0,
  i_nzjday = 1,
  i_nzhour = 2,
  i_nzmin = 3,
  i_nzsec = 4,
  i_nzmsec = 5,
  i_nvhdr = 6,
  i_npts = 9,
  i_iftype = 15,
  i_idep = 16,
  i_iztype = 17,
  i_leven = 35
};
// Character fields: byte offset into the text part and width.
struct text_field {
  const char* name;
  std::size_t offset;
  std::size_t width;
};
constexpr text_field k_kstnm{"KSTNM", 0, 8};
constexpr text_field k_kevnm{"KEVNM", 8, 16};
constexpr text_field k_khole{"KHOLE", 24, 8};
constexpr text_field k_kcmpnm{"KCMPNM", 160, 8};
constexpr text_field k_knetwk{"KNETWK", 168, 8};
constexpr text_field k_kinst{"KINST", 184, 8};

constexpr int iftype_time = 1;
constexpr int idep_unknown = 5;
constexpr int idep_displacement = 6;
constexpr int idep_velocity = 7;
constexpr int idep_acceleration = 8;

std::uint32_t load32(const char* p, bool swap) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}

// The header as numbers and texts, from either form.
struct sac_header {
  float f[float_count] = {};
  std::int32_t i[int_count] = {};
  std::string text;  // the 192 bytes of the character fields
  bool alphanumeric = false;
  std::string delta_text;  // DELTA as an alphanumeric file writes it
  bool big_endian = false;

  std::string field(const text_field& k) const {
    std::string_view v = std::string_view(text).substr(k.offset, k.width);
    // Writers in C end a shorter text with a NUL and leave what follows.
    v = v.substr(0, v.find('\0'));
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (v == "-12345") return {};
    return std::string(v);
  }
  bool defined(float_index k) const { return f[k] != static_cast<float>(undefined); }
};

// The alphanumeric header lines: 5 values of 15 characters (floats), 5 of 10
// (integers). Empty when `line` is not such a line.
bool alpha_numbers(std::string_view line, std::size_t width, std::size_t count, double* out) {
  for (std::size_t k = 0; k < count; ++k) {
    if (line.size() < (k + 1) * width && !(k + 1 == count && line.size() > k * width)) return false;
    const std::string_view field = trim(line.substr(k * width, width));
    double v = 0.0;
    if (!read_number(field, v)) return false;
    out[k] = v;
  }
  return true;
}

bool looks_alphanumeric(const source_file& file) {
  if (file.line_count() < alpha_header_lines) return false;
  double v[5];
  for (std::size_t n = 1; n <= 14; ++n) {
    if (!alpha_numbers(file.line(n), 15, 5, v)) return false;
  }
  for (std::size_t n = 15; n <= 22; ++n) {
    if (!alpha_numbers(file.line(n), 10, 5, v)) return false;
  }
  return true;
}

// The binary header: recognised when NVHDR reads as a small version number in
// one byte order and the character fields are text, so that a file of another
// version is told apart from a file of another format.
bool looks_binary(const std::string& bytes, bool& swap, std::int32_t& version) {
  if (bytes.size() < header_bytes) return false;
  for (std::size_t k = text_offset; k < header_bytes; ++k) {
    const auto c = static_cast<unsigned char>(bytes[k]);
    if (c != 0 && (c < 0x20 || c > 0x7e)) return false;
  }
  for (const bool s : {false, true}) {
    const auto v = static_cast<std::int32_t>(load32(bytes.data() + int_offset + i_nvhdr * 4, s));
    if (v >= 1 && v <= 20) {
      swap = s;
      version = v;
      return true;
    }
  }
  return false;
}

sac_header read_header(const source_file& file) {
  sac_header h;
  const std::string& bytes = file.bytes();
  bool swap = false;
  std::int32_t version = 0;
  if (looks_binary(bytes, swap, version)) {
    if (version != 6) {
      throw import_error("the header version NVHDR reads " + std::to_string(version) +
                         ", not 6, in either byte order; only version 6 is read");
    }
    for (std::size_t k = 0; k < float_count; ++k)
      h.f[k] = std::bit_cast<float>(load32(bytes.data() + 4 * k, swap));
    for (std::size_t k = 0; k < int_count; ++k) {
      h.i[k] = static_cast<std::int32_t>(load32(bytes.data() + int_offset + 4 * k, swap));
    }
    h.text = bytes.substr(text_offset, header_bytes - text_offset);
    h.big_endian = (std::endian::native == std::endian::big) != swap;
    return h;
  }
  if (!looks_alphanumeric(file)) {
    if (bytes.size() < header_bytes) {
      throw import_error("the file holds " + std::to_string(bytes.size()) +
                         " bytes, less than a SAC header of " + std::to_string(header_bytes));
    }
    throw import_error("the header version NVHDR is not 6 in either byte order: not a SAC file");
  }
  h.alphanumeric = true;
  h.delta_text = std::string(trim(file.line(1).substr(0, 15)));
  double v[5];
  for (std::size_t n = 0; n < 14; ++n) {
    alpha_numbers(file.line(n + 1), 15, 5, v);
    for (std::size_t k = 0; k < 5; ++k) h.f[n * 5 + k] = static_cast<float>(v[k]);
  }
  for (std::size_t n = 0; n < 8; ++n) {
    alpha_numbers(file.line(n + 15), 10, 5, v);
    for (std::size_t k = 0; k < 5; ++k) {
      if (v[k] != std::floor(v[k]) || std::fabs(v[k]) > 2147483647.0) {
        throw import_error(
            "the integer header value '" + std::to_string(v[k]) + "' is not an integer", n + 15);
      }
      h.i[n * 5 + k] = static_cast<std::int32_t>(v[k]);
    }
  }
  if (h.i[i_nvhdr] != 6) {
    throw import_error("the header version NVHDR is " + std::to_string(h.i[i_nvhdr]) + ", not 6",
                       16);
  }
  // KSTNM and KEVNM on line 23, then 3 fields of 8 to a line.
  h.text.assign(header_bytes - text_offset, ' ');
  const std::string_view first = file.line(23);
  h.text.replace(0, std::min<std::size_t>(first.size(), 24),
                 first.substr(0, std::min<std::size_t>(first.size(), 24)));
  for (std::size_t n = 24; n <= alpha_header_lines; ++n) {
    const std::string_view line = file.line(n);
    const std::size_t at = 24 + (n - 24) * 24;
    h.text.replace(at, std::min<std::size_t>(line.size(), 24),
                   line.substr(0, std::min<std::size_t>(line.size(), 24)));
  }
  return h;
}

std::string float_json(const sac_header& h, std::size_t k) {
  if (!h.defined(static_cast<float_index>(k)) || !std::isfinite(h.f[k])) return "null";
  return float_text(h.f[k]);
}

std::string int_json(const sac_header& h, std::size_t k) {
  return h.i[k] == undefined ? std::string("null") : std::to_string(h.i[k]);
}

// The reference time (NZYEAR ... NZMSEC) in microseconds; false when a part
// of it is undefined or out of range.
bool reference_time(const sac_header& h, std::int64_t& out) {
  const std::int32_t* z = &h.i[i_nzyear];
  if (z[0] < 1 || z[0] > 9999 || z[1] < 1 || z[1] > 366 || z[2] < 0 || z[2] > 23 || z[3] < 0 ||
      z[3] > 59 || z[4] < 0 || z[4] > 60 || z[5] < 0 || z[5] > 999) {
    return false;
  }
  out = utc_microseconds(z[0], z[1], z[2], z[3], z[4], static_cast<std::int64_t>(z[5]) * 1000);
  return true;
}

std::string header_json(const sac_header& h) {
  struct named {
    const char* name;
    std::size_t index;
  };
  static const named floats[] = {{"DELTA", f_delta},   {"DEPMIN", f_depmin}, {"DEPMAX", f_depmax},
                                 {"DEPMEN", f_depmen}, {"SCALE", f_scale},   {"B", f_b},
                                 {"E", f_e},           {"O", f_o},           {"STLA", f_stla},
                                 {"STLO", f_stlo},     {"STEL", f_stel},     {"STDP", f_stdp},
                                 {"EVLA", f_evla},     {"EVLO", f_evlo},     {"EVDP", f_evdp},
                                 {"MAG", f_mag},       {"DIST", f_dist},     {"AZ", f_az},
                                 {"BAZ", f_baz},       {"CMPAZ", f_cmpaz},   {"CMPINC", f_cmpinc}};
  static const named ints[] = {{"NZYEAR", i_nzyear}, {"NZJDAY", i_nzjday}, {"NZHOUR", i_nzhour},
                               {"NZMIN", i_nzmin},   {"NZSEC", i_nzsec},   {"NZMSEC", i_nzmsec},
                               {"NVHDR", i_nvhdr},   {"NPTS", i_npts},     {"IFTYPE", i_iftype},
                               {"IDEP", i_idep},     {"IZTYPE", i_iztype}, {"LEVEN", i_leven}};
  std::string out = "{";
  for (const named& n : floats)
    out +=
        std::string(out.size() > 1 ? ", " : "") + "\"" + n.name + "\": " + float_json(h, n.index);
  for (const named& n : ints) out += std::string(", \"") + n.name + "\": " + int_json(h, n.index);
  for (const text_field* k : {&k_kstnm, &k_kevnm, &k_khole, &k_kcmpnm, &k_knetwk, &k_kinst}) {
    out += std::string(", \"") + k->name + "\": " + json_string_or_null(h.field(*k));
  }
  out += "}";
  return out;
}

class sac final : public format {
 public:
  std::string_view name() const override { return "sac"; }
  std::string_view description() const override {
    return "SAC, binary (either byte order) and alphanumeric";
  }

  bool recognises(const source_file& f) const override {
    bool swap = false;
    std::int32_t version = 0;
    return looks_binary(f.bytes(), swap, version) || looks_alphanumeric(f);
  }

  std::vector<std::string> channels(const source_file& f) const override {
    const sac_header h = read_header(f);
    const std::string component = h.field(k_kcmpnm);
    return {component.empty() ? std::string("1") : component};
  }

  channel_data read(const source_file& f, std::size_t, const read_options& options) const override {
    const sac_header h = read_header(f);
    channel_data d;
    if (h.i[i_iftype] != iftype_time) {
      throw import_error("IFTYPE is " + std::to_string(h.i[i_iftype]) +
                         ", not 1: not a time series (a spectrum or a general x-y file)");
    }
    if (h.i[i_leven] != 1) {
      throw import_error("LEVEN is " + std::to_string(h.i[i_leven]) +
                         ", not 1: the samples are not evenly spaced");
    }
    // The quantity: the channel checks refuse velocity and displacement
    // unless --any-quantity asks for them.
    const std::int32_t idep = h.i[i_idep];
    if (idep == idep_acceleration) {
      d.facts.quantity = "acceleration";
    } else if (idep == idep_velocity || idep == idep_displacement) {
      d.facts.quantity = idep == idep_velocity ? "velocity" : "displacement";
    } else if (idep == idep_unknown || idep == undefined) {
      d.warnings.push_back("IDEP states no quantity (" +
                           std::string(idep == undefined ? "undefined" : "5, unknown") +
                           "): the samples are taken as acceleration");
    } else {
      throw import_error("IDEP is " + std::to_string(idep) +
                         ": not a motion (acceleration, velocity, displacement)");
    }
    if (!d.facts.quantity.empty()) d.facts.quantity_source = "IDEP " + std::to_string(idep);
    if (!std::isfinite(h.f[f_delta]) || !(h.f[f_delta] > 0.0f)) {
      throw import_error("DELTA is " + float_text(h.f[f_delta]) + ", not a positive interval");
    }
    if (h.alphanumeric) {
      d.dt_text = interval_text(h.delta_text);
      d.facts.dt_source = "DELTA, line 1: " + h.delta_text;
    } else {
      d.dt_text = float_text(h.f[f_delta]);
      d.facts.dt_source = "DELTA, 32-bit float " +
                          shortest_text(static_cast<double>(h.f[f_delta])) +
                          ", as the shortest text that reads back as that float";
    }
    if (h.i[i_npts] < 0) throw import_error("NPTS is " + std::to_string(h.i[i_npts]));
    d.npts_stated = h.i[i_npts];
    const auto npts = static_cast<std::size_t>(h.i[i_npts]);

    if (h.alphanumeric) {
      // The file's own texts, as for the other text formats.
      read_words_to_end(f, alpha_header_lines + 1, d.samples);
      const std::size_t n = std::min(npts, d.samples.size());
      d.values_after = static_cast<std::int64_t>(d.samples.size() - n);
      d.samples.texts.resize(n);
      d.samples.values.resize(n);
      d.samples.lines.resize(n);
    } else {
      const std::string& bytes = f.bytes();
      const std::size_t available = (bytes.size() - header_bytes) / 4;
      const std::size_t n = std::min(npts, available);
      const bool swap = (std::endian::native == std::endian::big) != h.big_endian;
      made_samples out(d.samples, n);
      for (std::size_t k = 0; k < n; ++k) {
        const float v = std::bit_cast<float>(load32(bytes.data() + header_bytes + 4 * k, swap));
        if (!std::isfinite(v)) {
          throw import_error("sample " + std::to_string(k + 1) + " is " + float_text(v) +
                             ", not a finite number");
        }
        out.add_float(v);
      }
      out.finish();
      if (available < npts) {
        throw import_error("the file ends after " + std::to_string(available) +
                           " samples; NPTS states " + std::to_string(npts));
      }
      d.values_after = static_cast<std::int64_t>(available - npts);
      if ((bytes.size() - header_bytes) % 4 != 0) {
        d.warnings.push_back(std::to_string((bytes.size() - header_bytes) % 4) +
                             " bytes after the last sample are not read");
      }
    }

    header_facts& facts = d.facts;
    facts.station = h.field(k_kstnm);
    facts.event = h.field(k_kevnm);
    if (!options.units.empty()) {
      facts.units = options.units;
      facts.units_normalised = normalise_units(options.units);
    } else {
      d.warnings.push_back("SAC states no units; --units TEXT names them");
    }
    d.extra_json.emplace_back("network", json_string_or_null(h.field(k_knetwk)));
    d.extra_json.emplace_back("location", json_string_or_null(h.field(k_khole)));
    std::int64_t reference = 0;
    const bool have_reference = reference_time(h, reference);
    d.extra_json.emplace_back("reference_time",
                              have_reference ? json_string(utc_text(reference)) : "null");
    if (have_reference && h.defined(f_b) && std::isfinite(h.f[f_b]) && std::fabs(h.f[f_b]) < 1e9f) {
      const auto b = static_cast<std::int64_t>(std::llround(static_cast<double>(h.f[f_b]) * 1e6));
      d.extra_json.emplace_back("start_time", json_string(utc_text(reference + b)));
    } else {
      d.extra_json.emplace_back("start_time", "null");
    }
    d.extra_json.emplace_back("byte_order", json_string(h.alphanumeric ? "text"
                                                        : h.big_endian ? "big-endian"
                                                                       : "little-endian"));
    d.extra_json.emplace_back("sac_header", header_json(h));
    return d;
  }
};

}  // namespace

const format& sac_format() {
  static const sac instance;
  return instance;
}

}  // namespace quendrel::import
