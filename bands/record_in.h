// SPDX-License-Identifier: Apache-2.0
// The record of a folder, "accelerogram.dat", read exactly as quendrel reads
// it: the time step, then up to 100000 samples, through the same scanner and
// conversion, so that the spectrum recomputed from it is the spectrum the
// table was made from.
#pragma once

#include <cstdint>
#include <string>

#include "textio/fixed.h"
#include "textio/scan.h"

namespace quendrel::bands {

inline constexpr auto& record_file_name = input_file_name;

struct record {
  double dt = 0.0;
  int npts = 0;
  // npts + 1 entries: the samples, then the entry after the last one, which
  // takes part in the transform (0.0, or the value that stood before a slash
  // ending the file). npts + 1 <= max_samples + 1.
  const double* samples = nullptr;
};

enum class record_fault : std::uint8_t {
  none,
  cannot_open,      // the file cannot be opened (error_number says why)
  no_time_step,     // the file ends before its time step
  empty_time_step,  // the time step is an empty value
  bad_value,        // a value the reader refuses (reason, line)
};

struct record_problem {
  record_fault fault = record_fault::none;
  read_failure reason = read_failure::none;  // for bad_value
  int error_number = 0;                      // for cannot_open and a failed platform read
  std::uint64_t line = 0;                    // 1-based line of a bad value
};

// Reads accelerogram.dat in the folder open as dir_fd into storage::work
// (bands/storage.h), which out.samples then points into.
record_problem read_record(int dir_fd, record& out);

// "accelerogram.dat: line 12: Bad real number in item 1 of list input".
std::string describe(const record_problem& p);

}  // namespace quendrel::bands
