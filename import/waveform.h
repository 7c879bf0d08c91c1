// SPDX-License-Identifier: Apache-2.0
// What the readers of binary waveform files (miniSEED, SAC) share: sample
// texts made from binary numbers, times, and record.json values.
//
// A binary sample has no text of its own, so one is made: an integer as its
// digits, a 32-bit float as the shortest decimal text that reads back as that
// float (0.02f is written 0.02, not 0.0199999995529651641845703125), a
// 64-bit float or a computed value as the shortest text that reads back as
// that double. The value kept beside each text is the one the tool reads
// from that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/format.h"

namespace quendrel::import {

// The shortest decimal text that reads back as exactly `x` in float.
std::string float_text(float x);

// Fills a sample_list with texts made here (kept in its `storage`).
class made_samples {
 public:
  // `expected`: the number of samples, to size the storage once.
  made_samples(sample_list& out, std::size_t expected);

  void add_integer(std::int64_t v);
  void add_float(float v);
  void add_double(double v);
  // Cuts the texts out of the storage; call once, after the last add.
  void finish();

 private:
  void add_text(const char* begin, const char* end);
  sample_list& out_;
  std::vector<std::size_t> ends_;
};

// Microseconds since 1970-01-01 00:00:00 UTC as "2018-08-29T02:33:18.329900Z".
std::string utc_text(std::int64_t microseconds);
// The microseconds of a UTC date and time; day_of_year counts from 1.
std::int64_t utc_microseconds(int year, int day_of_year, int hour, int minute, int second,
                              std::int64_t micro);

// JSON texts for channel_data::extra_json: a string (bytes that are not UTF-8
// read as ISO-8859-1), a string or null when empty.
std::string json_string(std::string_view s);
std::string json_string_or_null(std::string_view s);

}  // namespace quendrel::import
