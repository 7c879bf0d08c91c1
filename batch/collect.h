// SPDX-License-Identifier: Apache-2.0
// What the workers left in the scratch folder, gathered once the engine has
// ended, and the summary, band file and count line made of it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quendrel::batch {

struct results {
  std::map<std::size_t, std::string> rows;  // record number -> summary row
  std::string bands_header;
  std::vector<std::pair<std::size_t, std::string>> band_lines;               // in list order
  std::map<std::size_t, std::pair<std::string, std::string>> band_failures;  // status, message
};

// The rows and band lines of every job in `dir`: whole lines only (a worker
// ended in the middle of a write leaves at most a part of one), the first
// row of a record where there are more.
results collect(const std::string& dir);

struct summary_text {
  std::string summary;  // the header, then one row per finished record
  std::string bands;    // the band file, with --bands
  std::size_t succeeded = 0;
  std::size_t finished = 0;
};

summary_text make_summary(const results& res, bool bands);

// "N records: S succeeded, F failed[, B band summaries failed][, R not run]"
std::string count_line(std::size_t count, const summary_text& s, bool bands,
                       std::size_t band_failures);

}  // namespace quendrel::batch
