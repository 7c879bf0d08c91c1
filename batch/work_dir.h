// SPDX-License-Identifier: Apache-2.0
// The scratch folder of one batch, shared by the front end and its workers.
//
// The front end writes, before the engine starts:
//   settings   the tool, the band summary program (empty: none), the time
//              limit per record in milliseconds (0: none) and whether the
//              records are decomposed inside the workers ("1") or each by a
//              process of the tool ("0"), NUL-terminated
//   names      every folder of the list, NUL-terminated, in list order
//   offsets    count + 1 native 64-bit offsets into names (record i, from 1,
//              is names[offsets[i-1], offsets[i]) less its NUL)
//   jobs       the engine's input: one "FIRST-LAST" range of record numbers
//              per job, NUL-terminated
// so that a folder name is never on a command line, and a job is found by
// its numbers alone. The workers write:
//   rows.FIRST   a job's summary rows, "INDEX<TAB>row" each, appended as
//                each record ends
//   bands.FIRST  a job's band summary lines: "INDEX<TAB>H<TAB>header",
//                "INDEX<TAB>D<TAB>line", or "INDEX<TAB>F<TAB>status<TAB>message"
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
};

struct job_range {
  std::size_t first = 0;  // record numbers, from 1, both included
  std::size_t last = 0;
};

// Splits records 1..count into jobs for `slots` job slots: large jobs first
// and ever smaller ones towards the end (each a share of what is left, at
// least `least` records unless the list is too short to give every slot a
// job otherwise), so that few jobs carry the cost of starting a worker while
// the last jobs still end close together on every slot.
std::vector<job_range> plan_jobs(std::size_t count, std::size_t slots, std::size_t least);

// "FIRST-LAST" into a range; false when the text is not one.
bool parse_range(std::string_view text, job_range& range);

// Writes the whole of `bytes` to the file `path` (created, 0600). False with
// errno set when it could not.
bool write_file(const std::string& path, std::string_view bytes);

// Reads the whole file; false with errno set when it could not.
bool read_file(const std::string& path, std::string& bytes);

std::string encode_settings(const settings& s);
bool decode_settings(std::string_view bytes, settings& s);

// The names and offsets files' contents for a list of folders.
void encode_list(const std::vector<std::string>& folders, std::string& names,
                 std::string& offsets);

// Reads records range.first..range.last of the list in `dir`.
bool read_list_range(const std::string& dir, job_range range, std::vector<std::string>& folders);

}  // namespace quendrel::batch
