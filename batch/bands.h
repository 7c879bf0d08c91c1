// SPDX-License-Identifier: Apache-2.0
// The band summary of each record that succeeded (--bands): the lines
// `quendrel-bands --flat -- FOLDER` prints, run from the batch's folder on
// the folder as given, so that they name the folder as its summary row does.
// Either by a process of the band summary program, or, when that program is
// this build's own, in the worker from the same library, with the same lines
// and the same first line of a failure.
//
// A job's band lines go into its bands file as
//   INDEX<TAB>H<TAB>header       the program's header line
//   INDEX<TAB>D<TAB>line         each of its lines for the record
//   INDEX<TAB>F<TAB>status<TAB>message   when it failed
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "batch/record.h"

namespace quendrel::batch {

class band_runner {
 public:
  virtual ~band_runner() = default;
  // Appends the lines of record `index` in `folder`; false when the batch
  // was asked to stop meanwhile.
  virtual bool run(std::size_t index, const std::string& folder, std::string& lines) = 0;
};

// A process of `program` for each record.
class band_process final : public band_runner {
 public:
  band_process(std::string program, std::int64_t timeout_ms, const sigset_t& stop_signals);
  bool run(std::size_t index, const std::string& folder, std::string& lines) override;

 private:
  std::string program_;
  std::int64_t timeout_ms_;
  sigset_t stop_signals_;
  capture out_, err_;
};

// The library of this build's quendrel-bands, in this process.
class band_library : public band_runner {
 public:
  bool run(std::size_t index, const std::string& folder, std::string& lines) override;
};

// The same, for a record this process has just decomposed (batch/inside.h):
// the summary of the decomposition it holds in memory (bands/from_memory.h),
// with no table read back. The folder's files are only looked at: where its
// input or table is not a regular file, or its record.json cannot be read
// as the program would without a remark, the folder is summarised from its
// files as above.
class band_memory final : public band_library {
 public:
  bool run(std::size_t index, const std::string& folder, std::string& lines) override;
};

// The band file's line of a failure: "INDEX<TAB>F<TAB>status<TAB>message".
std::string band_failure_line(std::size_t index, std::string_view status, std::string_view message);

}  // namespace quendrel::batch
