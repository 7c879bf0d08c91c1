// SPDX-License-Identifier: Apache-2.0
// Runs of quendrel-import for its tests, in scratch folders of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support.h"

namespace quendrel::testing {

struct import_result {
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch folder (tests/support.h), its paths made with "/".
class import_scratch {
 public:
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  scratch_folder folder_;
  std::filesystem::path path_{folder_.path()};
};

// Runs quendrel-import with `args` in folder `cwd`.
inline import_result run_import(const std::vector<std::string>& args,
                                const std::filesystem::path& cwd,
                                const std::function<void()>& in_child = {}) {
  const process_result p = run_program(QUENDREL_IMPORT_EXE, args, cwd.string(), in_child);
  return {p.exit_status, p.out, p.err};
}

}  // namespace quendrel::testing
