// SPDX-License-Identifier: Apache-2.0
// The batch's command line, checked whole before anything runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quendrel::batch {

inline constexpr std::size_t max_jobs = 4096;
inline constexpr const char default_summary[] = "quendrel-batch.tsv";
inline constexpr const char default_band_file[] = "quendrel-bands.tsv";

struct options {
  std::size_t jobs = 0;  // 0: the cores this process may use
  std::string tool;      // --tool, empty when not given
  std::string summary = default_summary;
  bool summary_given = false;
  std::string engine = "xargs";
  std::int64_t timeout_ms = 0;
  bool bands = false;
  std::string bands_tool;  // --bands-tool, empty when not given
  std::string band_file;   // --bands-file, empty when not given
  bool force = false;
  bool null = false;
  bool isolate = false;
  std::vector<std::string> folders;
};

// What the command line asks. A bad one is refused (status 2) with a
// message; --help and --version are answered (status 0).
options parse_options(int argc, char** argv);

// The cores this process may use (its CPU affinity).
std::size_t usable_cores();

// The band file: --bands-file, else NAME.bands.tsv beside a summary NAME.tsv
// given with --summary (NAME.bands.tsv for a NAME without ".tsv" too), else
// quendrel-bands.tsv in the current folder (beside the default summary, or
// for a summary written in place: a FIFO, /dev/stdout).
std::string band_file_for(const options& o, bool summary_in_place);

}  // namespace quendrel::batch
