// SPDX-License-Identifier: Apache-2.0
// What a folder's "record.json" (written by quendrel-import) says about the
// record that matters to the band summary: the unit of the samples and the
// filter corners of the processing the record went through.
//
// The file is one JSON object. Only three of its top-level keys are read:
//   "units_normalised"  "g", "cm/s^2", "mm/s^2", "m/s^2" or "counts"
//   "highpass_hz"       the high-pass corner, Hz
//   "lowpass_hz"        the low-pass corner, Hz
// A corner may be a JSON number or a string holding one, or a transition band
// as some headers state it, written as two numbers [0.1, 0.25] or as a string
// "a-b" (".10-.25"): then the end where the filter passes in full, b for a
// high-pass and a for a low-pass. null, a missing
// key or a value of another kind leaves that fact unknown. Other keys, nested
// values and their contents are passed over.
//
// The text is read by nlohmann-json as RFC 8259 has it, as strictly as the
// Python package reads it (python/quendrel/record_json.py): a trailing
// comma, a byte-order mark, NaN or Infinity, a number beyond the range of a
// double, a control character, a lone surrogate or malformed UTF-8 in a
// string, or nesting more than 64 deep make the whole file unreadable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "textio/fixed.h"

namespace quendrel::bands {

inline constexpr auto& metadata_file_name = record_json_file_name;

struct record_facts {
  // Metres per second squared in one unit of the samples; none for counts,
  // an unknown unit or no file.
  std::optional<double> metres_per_s2;
  std::string unit;  // the normalised name as given, empty when unknown
  std::optional<double> highpass_hz;
  std::optional<double> lowpass_hz;
};

// Reads the text of a record.json. Returns an empty string on success, else
// why the text is not a JSON object ("byte 17: expected ':'"); facts are then
// all unknown, as a damaged file cannot be trusted in part.
std::string read_record_facts(std::string_view json, record_facts& facts);

}  // namespace quendrel::bands
