// SPDX-License-Identifier: Apache-2.0
// The importer without the record folders: the records of a source file as
// quendrel-import would write them, held in memory, nothing written.
//
//   for (const record_in_memory& r : read_source("AOM0011801241951.EW", "", "")) {
//     r.samples;  // the doubles quendrel reads from the accelerogram.dat written for it
//   }
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "import/source.h"

namespace quendrel::import {

struct record_in_memory {
  std::string format;      // the format's name
  std::string channel;     // as the file names it
  std::size_t number = 0;  // 1-based place of the channel in the file
  // What accelerogram.dat's first line holds, and its value as quendrel
  // reads it.
  std::string dt_text;
  double dt = 0.0;
  // The samples as quendrel reads them from the accelerogram.dat written for
  // the channel: the first tool_sample_limit of them (import/channel.h).
  std::vector<double> samples;
  // The record.json written for it, and the warnings quendrel-import prints
  // for it, each as "FILE: warning: [channel C: ]TEXT".
  std::string json;
  std::vector<std::string> warnings;
};

// The records of the source file at `path` (of each file in it, for an
// archive or a compressed file): every channel, or the one `channel` names
// (a 1-based number, or a name whose letters are compared without case),
// read as `format_name` or, when that is empty, as the format the content
// is recognised as. Throws import_error whose what() is
// the message quendrel-import prints for the failure
// ("FILE:LINE: channel C: TEXT", the line and channel when known; an unknown
// format name or channel named as such). The first failing channel ends the
// reading: no records come back then.
std::vector<record_in_memory> read_source(const std::string& path, const std::string& channel,
                                          const std::string& format_name);

}  // namespace quendrel::import
