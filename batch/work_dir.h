// SPDX-License-Identifier: Apache-2.0
// The scratch folder of one batch, shared by the front end and its workers.
//
// The front end writes, before the engine starts:
//   settings   the tool, the band summary program (empty: none), the time
//              limit per record in milliseconds (0: none), whether the
//              records are decomposed inside the workers ("1") or each by a
//              process of the tool ("0"), and whether the band summaries are
//              made inside them ("1") or by a process each ("0"),
//              NUL-terminated
//   names      every folder of the list, NUL-terminated, in the run order
//              of the job plan (batch/plan.h)
//   offsets    count + 1 native 64-bit offsets into names (the folder at run
//              position p, from 1, is names[offsets[p-1], offsets[p]) less
//              its NUL)
//   numbers    count native 64-bit record numbers (the place in the list,
//              from 1) by run position
//   jobs       the engine's input: one "FIRST-LAST" range of run positions
//              per job, NUL-terminated
// so that a folder name is never on a command line, and a job is found by
// its numbers alone. The workers write:
//   rows.FIRST   a job's summary rows, "NUMBER<TAB>row" each (batch/row.h),
//                appended as each record ends
//   bands.FIRST  a job's band summary lines: as batch/bands.h says
//   done         one byte per finished record (the progress counter)
// and the front end makes `stop` when no further record is to start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel::batch {

// The environment variable through which the workers find the folder.
inline constexpr const char work_variable[] = "QUENDREL_BATCH_WORK";

struct settings {
  std::string tool;
  std::string bands_tool;  // empty: no band summaries
  std::int64_t timeout_ms = 0;
  // The tool is this build's own: the workers decompose the records
  // themselves rather than start it for each.
  bool in_process = false;
  // The band summary program is this build's own: the workers make the
  // band lines themselves, from its library.
  bool bands_in_process = false;
};

struct job_range {
  std::size_t first = 0;  // record numbers, from 1, both included
  std::size_t last = 0;
};

// "FIRST-LAST" into a range; false when the text is not one.
bool parse_range(std::string_view text, job_range& range);

// Writes the whole of `bytes` to the file `path` (created, 0600). False with
// errno set when it could not.
bool write_file(const std::string& path, std::string_view bytes);

// Reads the whole file; false with errno set when it could not.
bool read_file(const std::string& path, std::string& bytes);

std::string encode_settings(const settings& s);
bool decode_settings(std::string_view bytes, settings& s);

// The names, offsets and numbers files' contents for the folders of a list
// in the run order `order` (run position -> record number, from 1).
void encode_list(const std::vector<std::string>& folders, const std::vector<std::size_t>& order,
                 std::string& names, std::string& offsets, std::string& numbers);

// Reads run positions range.first..range.last of the list in `dir`: each
// one's folder and record number.
bool read_list_range(const std::string& dir, job_range range, std::vector<std::string>& folders,
                     std::vector<std::size_t>& numbers);

}  // namespace quendrel::batch
