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

// The intervals a record may have, in seconds: anything outside is a
// sentinel, a rate taken for an interval or a damaged header, never written.
inline constexpr double shortest_interval = 1e-5;
inline constexpr double longest_interval = 10.0;

// A mean larger than this many times the RMS about it gets a warning: the
// mean's own energy (npts x mean^2) is then more than 1 % of the record's
// (npts x RMS^2), enough to ring through the bands from the step to the zero
// padding.
inline constexpr double mean_warning_ratio = 0.1;

struct peak_found {
  std::size_t sample = 0;  // 1-based
  std::string_view text;   // the sample's text
  double value = 0.0;
};

struct channel_record {
  std::string format;      // the format's name
  std::string channel;     // as the file names it
  std::size_t number = 0;  // 1-based place of the channel in the file
  std::size_t channels_in_file = 0;
  channel_data data;              // samples cut to the count written
  std::int64_t block_values = 0;  // values found in the acceleration block
  peak_found peak;                // of the samples written
  std::string quantity;           // what the series is ("acceleration" unless stated otherwise)
  // The samples' offset: their mean (summed in order, divided by the count),
  // the RMS about it, and the peak after subtracting it (its text the
  // shortest text of the difference).
  double mean = 0.0;
  double rms_about_mean = 0.0;
  std::size_t peak_demeaned_sample = 0;  // 1-based
  std::string peak_demeaned_text;
  // What was done to the samples ("demean"); empty: written as read.
  std::vector<std::string> processing;
};

// Reads channel `index` and checks it: dt must read as a number from
// shortest_interval to longest_interval; a block shorter than the stated
// count, a block without values, a bad value, or a series the header calls
// velocity or displacement (unless options.any_quantity) is an error
// (import_error); a longer block is cut to the stated count with a warning;
// more than tool_sample_limit samples get a warning, and so does a mean
// above mean_warning_ratio x the RMS about it. With options.demean the mean
// is subtracted from every sample, each written as the shortest text of the
// difference.
channel_record import_channel(const source_file& file, const format& fmt, std::size_t index,
                              const read_options& options);

// The channels a selector picks (quendrel-import's --channel), as 0-based
// indices into `names`: every channel for an empty selector, the channel of a
// 1-based number, else every name equal to it with letters compared without
// case.
std::vector<std::size_t> pick_channels(const std::vector<std::string>& names,
                                       const std::string& selector);

// The time of sample `sample` (1-based) counted from 0 at the first, as an
// exact decimal product of the dt text where dt is a plain decimal.
std::string sample_time_text(std::string_view dt_text, std::size_t sample);

}  // namespace quendrel::import
