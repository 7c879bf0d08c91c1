// SPDX-License-Identifier: Apache-2.0
#include "tests/tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quendrel::testing {

namespace fs = std::filesystem;

const char* tool_path() { return QUENDREL_EXE; }

std::string shared_dir() { return QUENDREL_SHARED_DIR; }

// A file that is missing or cannot be opened comes back as an empty string rather than an error,
// since nothing can be copied out of an unopened buffer.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file is truncated first, and a failed open or write throws, so a test never runs on
// half-written input.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// A missing path or anything that is not a regular file (a link is followed) gives nullopt, so a
// directory left where the table belongs counts as no table.
std::optional<std::string> read_if_regular(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return read_file(p.string());
}

// Gives every entry back to the owner so the folder can be removed after a
// test took rights away.
void remove_tree(const fs::path& dir) {
  // Errors land in ec and never throw; unreadable subfolders are skipped rather than stopping the
  // walk.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are left alone because changing a link's rights would change its target, which may lie
    // outside the folder.
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator does not visit the folder itself, so its rights are given back here before
  // everything is removed.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

}  // namespace

// The root folder holds the run folder plus the files that catch both streams, so the tool's own
// output never lands among the files it writes.
tool_result run_tool(const tool_setup& setup) {
  char templ[] = "/tmp/quendrel-test-XXXXXX";
  if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path root = templ;
  const fs::path dir = root / "run";
  fs::create_directory(dir);
  // The folder may be entered by another user (tests that drop root).
  fs::permissions(root, fs::perms::all, fs::perm_options::replace);
  fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
  const fs::path out_path = root / "stdout";
  const fs::path err_path = root / "stderr";

  if (setup.input) write_file((dir / "accelerogram.dat").string(), *setup.input);
  if (setup.old_table) write_file((dir / "accelerogram.decom").string(), *setup.old_table);
  if (setup.prepare) setup.prepare(dir.string());
  std::string tool = tool_path();
  // The copy sits in the root folder, which was opened to everyone above, since user 65534 may not
  // be able to reach the build folder.
  if (setup.unprivileged) {
    const fs::path copy = root / "quendrel";
    fs::copy_file(tool, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    tool = copy.string();
  }

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int null_fd = ::open("/dev/null", O_RDONLY);
    // Any failure to set up the child exits 127, the same status a failed exec gives.
    if (out_fd < 0 || err_fd < 0 || null_fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::close(null_fd);
    ::close(out_fd);
    ::close(err_fd);
    // This runs after the redirections and before root is dropped, so limits and streams it sets
    // apply to the tool.
    if (setup.in_child) setup.in_child();
    // Supplementary groups and the group go first, because once the user id is dropped the process
    // can no longer change them.
    if (setup.unprivileged &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(could_not_drop_root);
    }
    ::execl(tool.c_str(), "quendrel", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }

  tool_result r;
  // When the tool is killed by a signal, exit_status keeps -1 and term_signal holds the signal.
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  r.out = read_file(out_path.string());
  r.err = read_file(err_path.string());
  r.table = read_if_regular(dir / "accelerogram.decom");
  r.input_after = read_if_regular(dir / "accelerogram.dat");
  remove_tree(root);
  return r;
}

tool_result run_tool_on(const std::string& input) {
  tool_setup s;
  s.input = input;
  return run_tool(s);
}

// For example "a\nb" gives {"a", "b<no LF>"}, "\n\n" gives two empty lines and "" gives none.
std::vector<std::string> report_lines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t lf = err.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(err.substr(start) + "<no LF>");
      break;
    }
    lines.push_back(err.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace quendrel::testing
