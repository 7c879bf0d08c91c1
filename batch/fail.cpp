// SPDX-License-Identifier: Apache-2.0
#include "batch/fail.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "textio/cli.h"

namespace quendrel::batch {

namespace {

// Scratch folder path; empty means there is nothing to remove.
std::string g_work_dir;

}  // namespace

void message(const std::string& text) { cli::message(program, text); }

std::string quoted(std::string_view name) { return cli::quoted(name); }

void bad_start(const std::string& text) {
  message(text);
  remove_work_dir();
  std::exit(cli::exit_usage);
}

void bad_command_line(const std::string& text) {
  remove_work_dir();
  cli::usage_error(program, text);
}

void set_work_dir(const std::string& dir) { g_work_dir = dir; }

// Unlinks only the entries directly inside the folder, then the folder itself; any failure is
// ignored.
void remove_work_dir() {
  if (g_work_dir.empty()) return;
  if (DIR* d = ::opendir(g_work_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        ::unlink((g_work_dir + "/" + e->d_name).c_str());
      }
    }
    ::closedir(d);
  }
  ::rmdir(g_work_dir.c_str());
  // Cleared so that later ways out do nothing.
  g_work_dir.clear();
}

}  // namespace quendrel::batch
