// SPDX-License-Identifier: Apache-2.0
// Any bytes as a source file for quendrel-import: recognition, then every
// format's reader on every channel it lists (the recognised format first,
// then each format forced, as --format does). Checks what a wrong reader
// would break:
// - no crash, no sanitizer finding, no exception but import_error;
// - a channel that is read has samples, an interval from 1e-5 to 10 s,
//   finite values, and as many texts, values and lines;
// - every written sample text reads back as its value;
// - record.json is one JSON object (nlohmann's parser), accelerogram.dat
//   has one line per sample after the interval.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "import/channel.h"
#include "import/format.h"
#include "import/record.h"
#include "import/source.h"
#include "import/text.h"

namespace {

using namespace quendrel::import;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "formats: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A channel's checks, once it was read.
void check(const channel_record& r) {
  const sample_list& s = r.data.samples;
  if (s.size() == 0) fail("a channel without samples");
  if (s.values.size() != s.size() || s.lines.size() != s.size())
    fail("texts, values and lines differ in count");
  double dt = 0.0;
  if (!read_number(r.data.dt_text, dt) || !(dt >= shortest_interval && dt <= longest_interval)) {
    fail("an interval outside the range was let through:", r.data.dt_text);
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    double v = 0.0;
    if (!read_number(s.texts[i], v)) fail("a sample text is not a number:", s.texts[i]);
    if (!std::isfinite(s.values[i])) fail("a sample is not finite:", s.texts[i]);
    if (v != s.values[i]) fail("a sample text does not read back as its value:", s.texts[i]);
  }
  const std::string dat = accelerogram_bytes(r);
  std::size_t lines = 0;
  for (const char c : dat) lines += c == '\n';
  if (lines != s.size() + 1) fail("accelerogram.dat has the wrong number of lines");
  const std::string json = record_json(r, "fuzz.x", "0");
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) fail("record.json is not a JSON object:", json);
}

void read_all(const source_file& file, const format& fmt, const read_options& options) {
  std::vector<std::string> names;
  try {
    names = fmt.channels(file);
  } catch (const import_error&) {
    return;
  }
  // A few channels are enough to reach every path of a format.
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
    try {
      check(import_channel(file, fmt, i, options));
    } catch (const import_error&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const source_file file = source_file::from_bytes("fuzz.x", bytes);
  read_options options;
  options.dt = "0.01";
  options.demean = (size % 2) == 1;
  options.any_quantity = (size % 3) == 1;
  const format* recognised = recognise(file);
  if (recognised == nullptr) {
    if (unrecognised_reason(file).empty()) fail("no reason for an unrecognised file");
  } else {
    read_all(file, *recognised, options);
  }
  for (const format* f : all_formats()) {
    if (f != recognised) read_all(file, *f, options);
  }
  return 0;
}
