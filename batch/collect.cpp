// SPDX-License-Identifier: Apache-2.0
#include "batch/collect.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "batch/work_dir.h"
#include "textio/tsv.h"

namespace quendrel::batch {

namespace {

// Lines "NUMBER<TAB>rest" of a file, whole lines only.
template <typename F>
void each_line(const std::string& bytes, F&& take) {
  std::size_t at = 0;
  for (;;) {
    auto nl = bytes.find('\n', at);
    // Bytes after the last newline are a part-written line and are not taken.
    if (nl == std::string::npos) return;
    std::string_view line(bytes.data() + at, nl - at);
    at = nl + 1;
    auto tab = line.find('\t');
    std::size_t index = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + std::min(tab, line.size()), index);
    // The index must fill everything before the first tab: an empty index, "12x\t..." or a line
    // with no tab is skipped.
    if (tab == std::string_view::npos || ec != std::errc() || ptr != line.data() + tab) continue;
    take(index, line.substr(tab + 1));
  }
}

}  // namespace

results collect(const std::string& dir) {
  results res;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return res;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  // Sorting gives a fixed reading order, which decides which row of a record comes first and is
  // kept.
  std::sort(names.begin(), names.end());
  std::string bytes;
  for (const auto& name : names) {
    bool rows = name.starts_with("rows."), bands = name.starts_with("bands.");
    if ((!rows && !bands) || !read_file(dir + "/" + name, bytes)) continue;
    if (rows) {
      each_line(bytes, [&](std::size_t index, std::string_view row) {
        // Only rows with six fields are kept, and emplace leaves an index already present as it
        // was, so the first row read wins.
        if (std::count(row.begin(), row.end(), '\t') == 5) res.rows.emplace(index, row);
      });
      continue;
    }
    each_line(bytes, [&](std::size_t index, std::string_view line) {
      if (line.starts_with("H\t")) {
        // Only the first header read is kept.
        if (res.bands_header.empty()) res.bands_header = line.substr(2);
      } else if (line.starts_with("D\t")) {
        res.band_lines.emplace_back(index, line.substr(2));
      } else if (line.starts_with("F\t")) {
        line.remove_prefix(2);
        auto tab = line.find('\t');
        // A later failure line for the same index replaces an earlier one; a line with no second
        // tab gets an empty message.
        res.band_failures[index] = {
            std::string(line.substr(0, tab)),
            tab == std::string_view::npos ? "" : tsv_field_bytes(line.substr(tab + 1))};
      }
    });
  }
  // Stable, so the lines of one record keep their order from the files while records are put in
  // index order.
  std::stable_sort(res.band_lines.begin(), res.band_lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return res;
}

summary_text make_summary(const results& res, bool bands) {
  summary_text s;
  s.summary = "folder\tstatus\trows\tseconds\tlocator\treason\n";
  for (const auto& [index, row] : res.rows) {
    s.summary += row;
    s.summary += '\n';
    auto tab = row.find('\t');
    // The second field is the status, and a row counts as succeeded when it is exactly "0".
    if (row.compare(tab + 1, 2, "0\t") == 0) ++s.succeeded;
  }
  s.finished = res.rows.size();
  if (bands) {
    // The band file gets a header only if some job wrote one.
    if (!res.bands_header.empty()) s.bands = res.bands_header + "\n";
    for (const auto& [index, band_line] : res.band_lines) {
      s.bands += band_line;
      s.bands += '\n';
    }
  }
  return s;
}

std::string count_line(std::size_t count, const summary_text& s, bool bands,
                       std::size_t band_failures) {
  std::string line = std::to_string(count) + " records: " + std::to_string(s.succeeded) +
                     " succeeded, " + std::to_string(s.finished - s.succeeded) + " failed";
  if (bands) {
    line += ", " + std::to_string(band_failures) +
            (band_failures == 1 ? " band summary" : " band summaries") + " failed";
  }
  // With count 10, seven rows and six succeeded, the line is "10 records: 6 succeeded, 1 failed, 3
  // not run".
  if (s.finished < count) line += ", " + std::to_string(count - s.finished) + " not run";
  return line;
}

}  // namespace quendrel::batch
