// SPDX-License-Identifier: Apache-2.0
// One channel made ready to write: read by its format, checked the same way
// for every format, its peak found.
//
//   source_file f = source_file::load("RSN960_NORTHR_LOS270.AT2");
//   const format* fmt = recognise(f);
//   channel_record r = import_channel(f, *fmt, 0, {});
//   // r.data.samples: the first 1999 values; r.data.warnings names the 2000th
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/format.h"
#include "import/source.h"
#include "textio/fixed.h"

namespace quendrel::import {

// The tool reads at most this many samples of a record.
inline constexpr std::size_t tool_sample_limit = max_samples;

struct peak_found {
  std::size_t sample = 0;  // 1-based
  std::string_view text;   // the sample's text
  double value = 0.0;
};

struct channel_record {
  std::string format;   // the format's name
  std::string channel;  // as the file names it
  std::size_t number = 0;  // 1-based place of the channel in the file
  std::size_t channels_in_file = 0;
  channel_data data;           // samples cut to the count written
  std::int64_t block_values = 0;  // values found in the acceleration block
  peak_found peak;
};

// Reads channel `index` and checks it: dt must read as a positive number;
// a block shorter than the stated count, a block without values or a bad
// value is an error (import_error); a longer block is cut to the stated
// count with a warning; more than tool_sample_limit samples get a warning.
channel_record import_channel(const source_file& file, const format& fmt, std::size_t index,
                              const read_options& options);

// The time of sample `sample` (1-based) counted from 0 at the first, as an
// exact decimal product of the dt text where dt is a plain decimal.
std::string sample_time_text(std::string_view dt_text, std::size_t sample);

}  // namespace quendrel::import
