// SPDX-License-Identifier: Apache-2.0
#include "tests/bands_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>


namespace quendrel::testing {

namespace fs = std::filesystem;

const char* bands_path() { return QUENDREL_BANDS_EXE; }

std::string subfolder(const scratch_folder& scratch, const std::string& name) {
  const fs::path p = fs::path(scratch.path()) / name;
  fs::create_directories(p);
  return p.string();
}

program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::function<void()>& in_child) {
  char templ[] = "/tmp/quendrel-bands-streams-XXXXXX";
  if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path streams = templ;
  const std::string out_path = (streams / "stdout").string();
  const std::string err_path = (streams / "stderr").string();
  std::vector<char*> argv;
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || null_fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (in_child) in_child();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  program_result r;
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::error_code ec;
  fs::remove_all(streams, ec);
  return r;
}

program_result run_bands(const std::vector<std::string>& args, const std::string& cwd,
                         const std::function<void()>& in_child) {
  return run_program(bands_path(), args, cwd, in_child);
}

std::string record_text(double dt, const std::vector<double>& samples) {
  std::string text;
  char number[32];
  auto put = [&](double x) {
    text.append(number, std::to_chars(number, number + sizeof number, x).ptr);
    text += '\n';
  };
  put(dt);
  for (double x : samples) put(x);
  return text;
}

void decompose(const std::string& folder) {
  const program_result r = run_program(tool_path(), {}, folder);
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

void decompose(const std::string& folder, double dt, const std::vector<double>& samples) {
  write_file(folder + "/accelerogram.dat", record_text(dt, samples));
  decompose(folder);
}

std::vector<std::vector<std::string>> tsv_lines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) throw std::runtime_error("last line without LF");
    std::vector<std::string> cells;
    std::size_t cell = start;
    for (;;) {
      const std::size_t tab = text.find('\t', cell);
      if (tab == std::string::npos || tab > lf) {
        cells.push_back(text.substr(cell, lf - cell));
        break;
      }
      cells.push_back(text.substr(cell, tab - cell));
      cell = tab + 1;
    }
    lines.push_back(std::move(cells));
    start = lf + 1;
  }
  return lines;
}

}  // namespace quendrel::testing
