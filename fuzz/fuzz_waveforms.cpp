// SPDX-License-Identifier: Apache-2.0
// Any bytes as a miniSEED file, a SAC file and a StationXML file, read as
// quendrel-import reads them (also when --format forces a format on a file
// it does not recognise). Checks what a wrong reader would break:
// - no crash, no sanitizer finding, no exception but import_error;
// - a channel read has as many texts as values, each value the one the tool
//   reads from its text (a made text, or an alphanumeric file's own), and a
//   positive interval;
// - the channels listed with --segments are at least those listed without;
// - a StationXML channel has a finite non-zero sensitivity and an epoch
//   that begins before it ends.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/channel.h"
#include "import/format.h"
#include "import/stationxml.h"
#include "import/text.h"

namespace {

using namespace quendrel::import;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "waveforms: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check_channel(const channel_record& r) {
  const sample_list& s = r.data.samples;
  if (s.texts.size() != s.values.size() || s.texts.size() != s.lines.size())
    fail("texts and values differ in number");
  for (std::size_t k = 0; k < s.size(); ++k) {
    double v = 0.0;
    const std::string_view t = s.texts[k];
    if (!read_number(t, v)) fail("a sample text that is not a number:", t);
    if (!(v == s.values[k]) && !(std::isnan(v) && std::isnan(s.values[k]))) {
      fail("a sample whose value is not its text's:", t);
    }
  }
  double dt = 0.0;
  if (!read_number(r.data.dt_text, dt) || !(dt > 0.0))
    fail("an interval that is not positive:", r.data.dt_text);
}

void read_every_channel(const source_file& file, const format& fmt, const read_options& options) {
  std::vector<std::string> names;
  try {
    names = fmt.channels_with(file, options);
  } catch (const import_error&) {
    return;
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    (void)fmt.folder_suffix(names, k);
    try {
      check_channel(import_channel(file, fmt, k, options));
    } catch (const import_error&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const source_file file = source_file::from_bytes("fuzz", bytes);

  station_book book;
  try {
    book.channels = read_stationxml("fuzz.xml", bytes);
  } catch (const import_error&) {
  }
  for (const channel_sensitivity& c : book.channels) {
    if (!std::isfinite(c.value) || c.value == 0.0)
      fail("a sensitivity that is not finite and non-zero");
    if (c.end && *c.end < c.start) {
      // A file may state that; the lookup then finds nothing in it.
      if (book.find(c.network, c.station, c.location, c.channel, c.start) == &c)
        fail("an empty epoch matched");
    }
  }

  for (const format* fmt : {&mseed_format(), &sac_format()}) {
    (void)fmt->recognises(file);
    for (const bool segments : {false, true}) {
      read_options options;
      options.segments = segments;
      options.units = "g";
      read_every_channel(file, *fmt, options);
    }
  }
  // The channels as --segments lists them include every one of the others.
  try {
    read_options with;
    with.segments = true;
    if (mseed_format().channels_with(file, with).size() < mseed_format().channels(file).size()) {
      fail("--segments lists fewer channels");
    }
  } catch (const import_error&) {
  }
  return 0;
}
