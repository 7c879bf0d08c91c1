// SPDX-License-Identifier: Apache-2.0
// One record folder from its files to its summary: the record, what
// record.json says of it, the table checked row by row, the spectrum, the
// closure check and, on request, the CSV export of the table.
#pragma once

#include <string>
#include <vector>

#include "bands/record_json.h"
#include "bands/summary.h"

namespace quendrel::bands {

struct folder_outcome {
  // Empty when the folder was summarised; else why not, one line
  // ("accelerogram.decom: row 17 is 300 bytes long, not 464").
  std::string error;
  // Things the summary went on without (a damaged record.json).
  std::vector<std::string> warnings;
  folder_summary summary;
};

// record.json in the folder open as dir_fd, when it has one. A file that
// cannot be read or is not a JSON object is reported in warnings and
// leaves every fact unknown.
void read_facts(int dir_fd, record_facts& facts, std::vector<std::string>& warnings);

// Summarises the folder (a path, as given). With a csv_path the table is
// also exported there, and only when the whole folder was summarised.
folder_outcome summarise_folder(const std::string& folder, const std::string* csv_path);

}  // namespace quendrel::bands
