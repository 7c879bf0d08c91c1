// SPDX-License-Identifier: Apache-2.0
#include "batch/programs.h"

#include <fcntl.h>
#include <quendrel_build_digest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "batch/fail.h"
#include "batch/output.h"
#include "batch/work_dir.h"
#include "driver/identity.h"

namespace quendrel::batch {

namespace {

// Where the build that made this program put it and its companions (see
// batch/CMakeLists.txt); empty in a build that does not say.
#ifndef QUENDREL_BATCH_BUILT_SELF
#define QUENDREL_BATCH_BUILT_SELF ""
#define QUENDREL_BATCH_BUILT_TOOL ""
#define QUENDREL_BATCH_BUILT_BANDS ""
#endif

bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string self_path(const char* argv0) {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  std::string name = argv0;
  if (name.find('/') == std::string::npos) return on_path(name);
  return absolute(name);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A program named by an option or a variable: a name without a slash is
// looked up on PATH; the result is absolute, since workers run it from
// inside each folder.
std::string given_program(const std::string& given, const char* what) {
  std::string path = given;
  if (given.find('/') == std::string::npos) {
    path = on_path(given);
    if (path.empty()) bad_start(quoted(given) + " is not on PATH");
  }
  path = absolute(path);
  if (!executable_file(path)) bad_start(quoted(path) + " is not an executable file (" + what + ")");
  return path;
}

// The first of the candidates that is an executable file, else the one on
// PATH, else "".
std::string first_found(const std::vector<std::string>& candidates, const std::string& name) {
  for (const auto& c : candidates) {
    if (!c.empty() && executable_file(c)) return absolute(c);
  }
  const std::string found = on_path(name);
  return found.empty() ? std::string() : absolute(found);
}

// GNU parallel is a Perl program that names itself near its top; another
// program of the same name (moreutils has one) is not used. Reading the file
// costs nothing next to starting it with --version.
bool gnu_parallel(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head(1 << 18, '\0');
  ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (n <= 2) return false;
  head.resize(static_cast<std::size_t>(n));
  return head.starts_with("#!") && head.find("GNU parallel") != std::string::npos;
}

// Whether the program at `path` is the tool of this very build: its file
// holds the identity text with this program's digest (driver/identity.h).
bool tool_of_this_build(const std::string& path) {
  const std::string identity = std::string(tool_identity_prefix) + QUENDREL_BUILD_DIGEST;
  std::string bytes;
  return read_file(path, bytes) && bytes.find(identity) != std::string::npos;
}

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

}  // namespace

std::string on_path(const std::string& name) {
  if (name.empty()) return {};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

programs find_programs(const char* argv0, const std::string& tool_option, bool bands,
                       const std::string& bands_option, const std::string& engine) {
  programs p;
  p.self = self_path(argv0);
  const std::string self_dir = folder_of(p.self);
  // This program as its build tree has it: its companions are that build's.
  const bool built_here = same_file(p.self, QUENDREL_BATCH_BUILT_SELF);
  const std::string built_tool = built_here ? QUENDREL_BATCH_BUILT_TOOL : "";
  const std::string built_bands = built_here ? QUENDREL_BATCH_BUILT_BANDS : "";

  std::string given = tool_option.empty() ? from_environment("QUENDREL") : tool_option;
  if (!given.empty()) {
    p.tool = given_program(given, "the tool");
  } else {
    p.tool = first_found({self_dir + "/quendrel", built_tool}, "quendrel");
    if (p.tool.empty()) bad_start("no quendrel found: give --tool PATH or set QUENDREL");
  }
  p.tool_is_own = tool_of_this_build(p.tool);

  if (bands) {
    given = bands_option.empty() ? from_environment("QUENDREL_BANDS") : bands_option;
    if (!given.empty()) {
      p.bands = given_program(given, "the band summary program");
    } else {
      p.bands = first_found(
          {folder_of(p.tool) + "/quendrel-bands", self_dir + "/quendrel-bands", built_bands},
          "quendrel-bands");
      if (p.bands.empty())
        bad_start("no quendrel-bands found: give --bands-tool PATH or set QUENDREL_BANDS");
    }
    p.bands_is_own =
        same_file(p.bands, self_dir + "/quendrel-bands") || same_file(p.bands, built_bands);
  }

  p.engine = on_path(engine);
  if (engine == "parallel" && !gnu_parallel(p.engine)) bad_start("GNU parallel is not on PATH");
  if (engine == "xargs" && p.engine.empty()) bad_start("xargs is not on PATH (findutils)");
  return p;
}

}  // namespace quendrel::batch
