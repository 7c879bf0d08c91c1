// SPDX-License-Identifier: Apache-2.0
#include "tests/batch_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "tests/support.h"

namespace quendrel::testing {

// The first line is the time step; each sample is a decaying sine, so records of the same length
// are identical and their tables can be compared.
std::string record_text(int samples) {
  std::string text = "0.01\n";
  char line[32];
  for (int i = 0; i < samples; ++i) {
    std::snprintf(line, sizeof line, "%.6e\n", std::sin(i * 0.37) * std::exp(-i / 80.0));
    text += line;
  }
  return text;
}

void make_record(const std::filesystem::path& dir, int samples) {
  std::filesystem::create_directories(dir);
  write_file(dir / "accelerogram.dat", record_text(samples));
}

// Tables are kept per length for the whole test run; std::map keeps earlier returned references
// valid as more lengths are added.
const std::string& reference_table(int samples) {
  static std::map<int, std::string> tables;
  auto it = tables.find(samples);
  if (it != tables.end()) return it->second;
  const scratch_folder dir;
  make_record(dir.path(), samples);
  const process_result r = run_program(tool_path(), {}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return tables[samples] = read_file(dir.path() + "/accelerogram.decom");
}

// symlink_status does not follow links, so a dangling link counts; an error leaves ec set and
// reads as absent.
bool present(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace quendrel::testing
