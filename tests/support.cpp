// SPDX-License-Identifier: Apache-2.0
#include "tests/support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quendrel::testing {

namespace fs = std::filesystem;

const char* tool_path() { return QUENDREL_EXE; }

std::string shared_dir() { return QUENDREL_SHARED_DIR; }

// Returns an empty string when no shared folder was configured or it has no data/records folder.
std::string records_dir() {
  if (shared_dir().empty()) return "";
  const fs::path records = fs::path(shared_dir()) / "data" / "records";
  std::error_code ec;
  return fs::is_directory(records, ec) ? records.string() : "";
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// Gives nullopt when the path is missing or is not a regular file after following links. Callers
// can then tell a file that is absent from one that is empty.
std::optional<std::string> read_if_regular(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return read_file(p.string());
}

// Gives every entry back to the owner so the folder can be removed after a
// test took rights away.
void remove_tree(const fs::path& dir) {
  // Uses error_code overloads throughout, so nothing throws on the destructor's path. Each
  // directory's entry is given owner rights before the iterator descends into it, so a folder a
  // test made unreadable is opened only after it is fixed. Symlinks are skipped so their targets
  // are left alone.
  std::error_code ec;
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

}  // namespace

scratch_folder::scratch_folder(bool enter) {
  char templ[] = "/tmp/quendrel-test-XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder with mode 0700.
  if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  // With enter, the old working directory is remembered so the destructor can return to it.
  if (enter) {
    home_ = fs::current_path().string();
    fs::current_path(path_);
  }
}

scratch_folder::~scratch_folder() {
  std::error_code ec;
  // Goes back to the old working directory before removing the folder, so the process is not left
  // inside a deleted directory.
  if (!home_.empty()) fs::current_path(home_, ec);
  remove_tree(path_);
}

child spawn(const std::function<void()>& body) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends from leaking into an exec'd program. dup2 gives descriptors 1
  // and 2 copies without that flag, so they survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  child c;
  c.pid = ::fork();
  if (c.pid < 0) throw std::runtime_error("fork failed");
  if (c.pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // If body returns, for example after a failed exec, _exit(127) ends the child without running
    // the parent's exit handlers or test teardown.
    body();
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent closed its write ends first, so reads see end of file once the child and anything
  // holding its output have exited.
  c.out = out[0];
  c.err = err[0];
  return c;
}

process_result finish(child& c) {
  process_result r;
  // Both pipes are drained through poll so a child that fills one pipe cannot block while the
  // parent waits on the other. The 100 ms poll timeout lets the one-minute deadline be checked
  // even when no output arrives. After the deadline the test fails once and the child gets
  // SIGKILL, and reading continues until end of file.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool killed = false;
  pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (!killed && std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the child hung";
      ::kill(c.pid, SIGKILL);
      killed = true;
    }
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End of file, or a read error other than EINTR, closes that pipe and drops it from the poll
      // set.
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  c.out = c.err = -1;
  int status = 0;
  // waitpid is retried on EINTR. exit_status is set only for a normal exit and term_signal only
  // for death by a signal.
  while (::waitpid(c.pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  return r;
}

process_result run_in_child(const std::function<void()>& body) {
  child c = spawn(body);
  return finish(c);
}

process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::function<void()>& in_child) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  // argv points into words, which outlive the child's exec because run_in_child waits for the
  // child.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return run_in_child([&] {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    // Failing to open /dev/null or to change directory exits with 127, the same code as a failed
    // execv. Stdin becomes /dev/null before the in_child hook runs.
    if (null_fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(null_fd, 0);
    ::close(null_fd);
    if (in_child) in_child();
    ::execv(program.c_str(), argv.data());
  });
}

namespace {

// Unmounts the tmpfs of a run before its folder is removed.
struct mounted {
  std::string where;
  // MNT_DETACH detaches the mount even while it is busy.
  ~mounted() {
    if (!where.empty()) ::umount2(where.c_str(), MNT_DETACH);
  }
};

}  // namespace

tool_result run_tool(const tool_setup& setup) {
  const scratch_folder root;
  const fs::path dir = fs::path(root.path()) / "run";
  fs::create_directory(dir);
  tool_result r;
  // Declared after root so it is destroyed first: the tmpfs is detached before the scratch
  // folder's removal reaches it.
  mounted disk;
  if (setup.tmpfs_bytes) {
    const std::string options = "size=" + std::to_string(*setup.tmpfs_bytes) + ",mode=0777";
    // Mounting needs privilege. Failure is reported in not_run instead of failing the test.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      r.not_run = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return r;
    }
    disk.where = dir.string();
  }
  // The folder may be entered by another user (tests that drop root).
  fs::permissions(root.path(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(dir, fs::perms::all, fs::perm_options::replace);

  if (setup.input) write_file((dir / "accelerogram.dat").string(), *setup.input);
  if (setup.old_table) write_file((dir / "accelerogram.decom").string(), *setup.old_table);
  if (setup.prepare) setup.prepare(dir.string());
  std::string tool = tool_path();
  // The unprivileged run uses a copy inside the 0777 root that group and others may read and
  // execute.
  if (setup.unprivileged) {
    const fs::path copy = fs::path(root.path()) / "quendrel";
    fs::copy_file(tool, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    tool = copy.string();
  }

  std::vector<std::string> words;
  for (std::string w : setup.run_under) {
    // Replaces every "{dir}" (five characters) in each wrapper word with the run folder's path.
    for (size_t at; (at = w.find("{dir}")) != std::string::npos;) w.replace(at, 5, dir.string());
    words.push_back(w);
  }
  words.push_back(tool);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Without a command around it the tool is called by its own name.
  if (setup.run_under.empty()) argv[0] = const_cast<char*>("quendrel");
  // putenv keeps the pointer it is given, so the strings live in this copy, which lasts until the
  // child has exec'd.
  std::vector<std::string> environment = setup.environment;

  const std::string run_dir = dir.string();
  child c = spawn([&] {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::chdir(run_dir.c_str()) != 0) ::_exit(127);
    ::dup2(null_fd, 0);
    ::close(null_fd);
    for (auto& setting : environment) ::putenv(setting.data());
    if (setup.in_child) setup.in_child();
    // Supplementary groups and the group are dropped before the user id, because after setuid the
    // process can no longer change them. Any failure exits with could_not_drop_root.
    if (setup.unprivileged &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(could_not_drop_root);
    }
    ::execvp(words[0].c_str(), argv.data());
  });
  process_result p = finish(c);
  r.exit_status = p.exit_status;
  r.term_signal = p.term_signal;
  r.out = std::move(p.out);
  r.err = std::move(p.err);
  // Both files are read after the child has finished, while the folder still exists.
  r.table = read_if_regular(dir / "accelerogram.decom");
  r.input_after = read_if_regular(dir / "accelerogram.dat");
  return r;
}

tool_result run_tool_on(const std::string& input) {
  tool_setup s;
  s.input = input;
  return run_tool(s);
}

std::vector<std::string> report_lines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t lf = err.find('\n', start);
    if (lf == std::string::npos) {
      // A final fragment without a line feed gets the "<no LF>" marker, so "a\nb" gives {"a",
      // "b<no LF>"}. A trailing line feed adds no empty line, and an empty string gives no lines.
      lines.push_back(err.substr(start) + "<no LF>");
      break;
    }
    lines.push_back(err.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> report_head(const std::string& err) {
  auto lines = report_lines(err);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Keeps the backtrace header line itself and drops every line after it. Without that line, all
    // lines are returned.
    if (lines[i] == "Error termination. Backtrace:") {
      lines.resize(i + 1);
      break;
    }
  }
  return lines;
}

std::size_t raw_control_bytes(const std::string& err) {
  std::size_t n = 0;
  for (char c : err) {
    const auto b = static_cast<unsigned char>(c);
    // Counts every byte below 0x20 except line feed, tab and carriage return included, and also
    // DEL.
    if ((b < 0x20 && c != '\n') || b == 0x7f) ++n;
  }
  return n;
}

}  // namespace quendrel::testing
