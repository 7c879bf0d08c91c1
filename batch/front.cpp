// SPDX-License-Identifier: Apache-2.0
#include "batch/front.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <quendrel_build_digest.h>

#include "batch/output.h"
#include "batch/record.h"
#include "batch/work_dir.h"
#include "driver/identity.h"
#include "textio/cli.h"
#include "textio/tsv.h"
#include "textio/write_all.h"

extern char** environ;

namespace quendrel::batch {

namespace {

constexpr const char usage_text[] =
    "Usage: quendrel-batch [OPTION]... [--] FOLDER...\n"
    "       ... | quendrel-batch [OPTION]...          (one folder per line)\n"
    "       find ... -print0 | quendrel-batch -0 [OPTION]...\n"
    "Runs quendrel in every record folder given, as `cd FOLDER && quendrel` would,\n"
    "several at once, and writes one summary row per record.\n"
    "\n"
    "  -j, --jobs N            records run at once, 1 to 4096 (default: the cores\n"
    "                          this process may use)\n"
    "      --tool PATH         the quendrel to run (default: $QUENDREL, else the one\n"
    "                          beside this program, in its build tree, or on PATH)\n"
    "      --summary FILE      where the summary goes (default: quendrel-batch.tsv)\n"
    "      --engine NAME       what schedules the jobs: xargs (xargs -P, the default)\n"
    "                          or parallel (GNU parallel)\n"
    "      --timeout SECONDS   end a record that runs longer; its status is \"timeout\"\n"
    "      --isolate           start a quendrel process for every record, even when\n"
    "                          the tool is this build's own (whose records the workers\n"
    "                          otherwise decompose themselves)\n"
    "      --bands             after each record that succeeded, run quendrel-bands\n"
    "                          --flat on it, into quendrel-bands.tsv beside the summary\n"
    "      --bands-tool PATH   the quendrel-bands to run (default: $QUENDREL_BANDS,\n"
    "                          else beside the tool, on PATH, or in the build tree)\n"
    "  -0, --null              standard input holds NUL-terminated folder names\n"
    "  -h, --help              this text\n"
    "      --version           the version\n"
    "\n"
    "Summary: tab-separated, a header line, then one row per record in list order:\n"
    "folder, status, rows, seconds, locator, reason (\\ tab LF CR written as\n"
    "\\\\ \\t \\n \\r). Exit status: 0 when every record succeeded, 1 when one failed,\n"
    "2 when the batch could not start, 130 or 143 when it was stopped.\n";

constexpr std::size_t max_jobs = 4096;

// --- Messages and exits --------------------------------------------------

std::string g_work_dir;  // removed on every exit once made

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
  g_work_dir.clear();
}

void message(const std::string& text) {
  std::string line = "quendrel-batch: " + text + "\n";
  write_all(2, line);
}

[[noreturn]] void bad_start(const std::string& text) {
  message(text);
  remove_work_dir();
  std::exit(2);
}

std::string quoted(std::string_view name) {
  std::string out = "'";
  append_terminal_safe(out, name);
  out += "'";
  return out;
}

// --- Signals ---------------------------------------------------------------

// Signals come in through a pipe, read by the main loop; the handlers are in
// place before anything else is done, so that a Ctrl-C at any moment is seen.
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stop_requests = 0;
volatile sig_atomic_t g_last_stop_signal = 0;

extern "C" void on_signal(int sig) {
  int saved = errno;
  if (sig != SIGCHLD) {
    g_stop_requests = g_stop_requests + 1;
    g_last_stop_signal = sig;
  }
  char byte = static_cast<char>(sig);
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void install_handlers() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    message(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::exit(2);
  }
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a read of the list must see the signal
  for (int sig : {SIGINT, SIGTERM, SIGCHLD}) ::sigaction(sig, &sa, nullptr);
}

// --- Finding programs ------------------------------------------------------

bool executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string on_path(const std::string& name) {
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
    if (executable_file(c)) return absolute(c);
  }
  return on_path(name).empty() ? std::string() : absolute(on_path(name));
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
// The workers can then decompose the records themselves, with the same code.
bool tool_of_this_build(const std::string& path) {
  const std::string identity = std::string(tool_identity_prefix) + QUENDREL_BUILD_DIGEST;
  std::string bytes;
  return read_file(path, bytes) && bytes.find(identity) != std::string::npos;
}

// --- Options -----------------------------------------------------------------

struct options {
  std::size_t jobs = 0;
  std::string tool;
  std::string summary = "quendrel-batch.tsv";
  std::string engine = "xargs";
  std::int64_t timeout_ms = 0;
  bool bands = false;
  std::string bands_tool;
  bool null = false;
  bool isolate = false;
  std::vector<std::string> folders;
};

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::size_t parse_jobs(const std::string& text) {
  std::size_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || n < 1 || n > max_jobs) {
    bad_start("-j needs a whole number from 1 to " + std::to_string(max_jobs) + ", not " + quoted(text));
  }
  return n;
}

// Seconds as digits with up to three decimals, more than 0, at most a year.
std::int64_t parse_timeout(const std::string& text) {
  std::int64_t whole = 0, ms = 0;
  std::size_t dot = text.find('.');
  std::string_view w = std::string_view(text).substr(0, dot);
  std::string_view f = dot == std::string::npos ? std::string_view() : std::string_view(text).substr(dot + 1);
  auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), whole);
  bool ok = !w.empty() && ec == std::errc() && ptr == w.data() + w.size() && f.size() <= 3 &&
            (dot == std::string::npos || !f.empty()) && whole <= 366 * 86400;
  for (std::size_t i = 0; ok && i < 3; ++i) {
    char c = i < f.size() ? f[i] : '0';
    ok = c >= '0' && c <= '9';
    ms = ms * 10 + (c - '0');
  }
  if (!ok || whole * 1000 + ms <= 0) {
    bad_start("--timeout needs a number of seconds above 0 (up to three decimals), not " + quoted(text));
  }
  return whole * 1000 + ms;
}

options parse_options(int argc, char** argv) {
  enum { opt_tool = 256, opt_summary, opt_engine, opt_timeout, opt_bands, opt_bands_tool, opt_isolate, opt_version };
  static const option long_options[] = {
      {"jobs", required_argument, nullptr, 'j'},
      {"tool", required_argument, nullptr, opt_tool},
      {"summary", required_argument, nullptr, opt_summary},
      {"engine", required_argument, nullptr, opt_engine},
      {"timeout", required_argument, nullptr, opt_timeout},
      {"bands", no_argument, nullptr, opt_bands},
      {"bands-tool", required_argument, nullptr, opt_bands_tool},
      {"isolate", no_argument, nullptr, opt_isolate},
      {"null", no_argument, nullptr, '0'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, opt_version},
      {nullptr, 0, nullptr, 0},
  };
  options o;
  std::string jobs;
  opterr = 0;
  int c;
  // "+": options end at the first folder, as a folder may begin with "-"
  // only after "--".
  while ((c = getopt_long(argc, argv, "+:j:0h", long_options, nullptr)) != -1) {
    switch (c) {
      case 'j': jobs = optarg; if (jobs.empty()) bad_start("-j needs a value"); break;
      case opt_tool: o.tool = optarg; if (o.tool.empty()) bad_start("--tool needs a path"); break;
      case opt_summary: o.summary = optarg; break;
      case opt_engine: o.engine = optarg; break;
      case opt_timeout: o.timeout_ms = parse_timeout(optarg); break;
      case opt_bands: o.bands = true; break;
      case opt_bands_tool: o.bands_tool = optarg; if (o.bands_tool.empty()) bad_start("--bands-tool needs a path"); break;
      case opt_isolate: o.isolate = true; break;
      case '0': o.null = true; break;
      case 'h': write_all(1, usage_text); std::exit(0);
      case opt_version: std::exit(cli::print_version("quendrel-batch"));
      case ':': bad_start(std::string(argv[optind - 1]) + " needs a value");
      default: bad_start("unknown option " + quoted(argv[optind - 1]) + " (see --help)");
    }
  }
  for (int i = optind; i < argc; ++i) o.folders.emplace_back(argv[i]);
  o.jobs = jobs.empty() ? std::min(usable_cores(), max_jobs) : parse_jobs(jobs);
  if (o.summary.empty()) bad_start("--summary needs a file name");
  if (o.engine != "xargs" && o.engine != "parallel") {
    bad_start("unknown engine " + quoted(o.engine) + " (xargs or parallel)");
  }
  return o;
}

// --- The list ----------------------------------------------------------------

// The folders of standard input, one per line or NUL-terminated; stops early
// (with what it has) when the batch is asked to stop while it reads.
std::vector<std::string> read_standard_input(bool null) {
  std::vector<std::string> names;
  std::string pending;
  char buffer[65536];
  char end = null ? '\0' : '\n';
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      if (g_stop_requests > 0) break;
      continue;
    }
    if (n < 0) bad_start(std::string("cannot read the list: ") + std::strerror(errno));
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == end) {
        names.push_back(std::move(pending));
        pending.clear();
      } else {
        pending += buffer[i];
      }
    }
  }
  if (!pending.empty()) names.push_back(std::move(pending));
  return names;
}

// Empty names are skipped; a folder listed again (by the same name or
// another one) runs once, where it was first listed: two runs in one folder
// at once would write the same table.
std::vector<std::string> distinct_folders(std::vector<std::string> given) {
  std::vector<std::string> kept;
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen_folders;
  std::map<std::string, std::size_t> seen_names;
  for (auto& name : given) {
    if (name.empty()) continue;
    struct stat st{};
    std::size_t* first = nullptr;
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto [it, added] = seen_folders.emplace(std::make_pair(st.st_dev, st.st_ino), kept.size());
      if (!added) first = &it->second;
    } else {
      auto [it, added] = seen_names.emplace(name, kept.size());
      if (!added) first = &it->second;
    }
    if (first) {
      const std::string& before = kept[*first];
      message(quoted(name) + (before == name ? " is listed more than once"
                                             : " is the same folder as " + quoted(before)) +
              ": it is run once");
      continue;
    }
    kept.push_back(std::move(name));
  }
  return kept;
}

// --- Running -----------------------------------------------------------------

struct engine_run {
  pid_t pid = -1;
  int status = 0;
};

pid_t start_engine(const options& o, const std::string& self, const std::string& dir) {
  std::vector<std::string> args;
  std::string program;
  std::string slots = std::to_string(o.jobs);
  if (o.engine == "parallel") {
    program = on_path("parallel");
    // -u: the workers print nothing, so nothing needs collecting per job.
    args = {program, "--will-cite", "--halt", "never", "-u", "-0", "-j", slots, "-q", self, "__worker"};
  } else {
    program = on_path("xargs");
    args = {program, "-0", "-r", "-n", "1", "-P", slots, "--", self, "__worker"};
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string work_setting = std::string(work_variable) + "=" + dir;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(std::string(work_variable) + "=")) envp.push_back(*e);
  }
  envp.push_back(work_setting.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  std::string jobs_file = dir + "/jobs";
  posix_spawn_file_actions_addopen(&actions, 0, jobs_file.c_str(), O_RDONLY, 0);
  // A session of its own: a Ctrl-C on the terminal reaches this program
  // alone, which decides what the jobs are told.
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF;
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) bad_start("cannot start " + o.engine + ": " + std::strerror(rc));
  return pid;
}

std::int64_t now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec);
}

std::size_t records_done(const std::string& dir) {
  struct stat st{};
  return ::stat((dir + "/done").c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// A counter of finished records, on a terminal only: numbers alone, never a
// folder name.
void show_progress(const std::string& dir, std::size_t count, std::int64_t started) {
  std::size_t finished = std::min(records_done(dir), count);
  std::int64_t elapsed = now_s() - started;
  char line[160];
  int n = std::snprintf(line, sizeof line, "\r\033[K%zu/%zu records done, %llds", finished, count,
                        static_cast<long long>(elapsed));
  if (finished > 0 && n > 0) {
    auto left = static_cast<long long>(elapsed) * static_cast<long long>(count - finished) /
                static_cast<long long>(finished);
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", about %llds left", left);
  }
  write_all(2, line);
}

// What the user's Ctrl-C (or SIGTERM) asks: the first lets the running
// records finish and starts no others, the second ends the running records
// (each is listed as ended so), a third ends every process of the jobs.
void on_stop_request(int request, const options& o, const std::string& dir, pid_t engine) {
  if (request == 1) {
    write_file(dir + "/stop", "");
    if (engine > 0 && o.engine == "parallel") ::kill(engine, SIGHUP);
    write_all(2, "\nquendrel-batch: stopping once the running records finish (again to stop at once)\n");
  } else if (engine > 0) {
    ::kill(-engine, request == 2 ? SIGTERM : SIGKILL);
  }
}

// Runs the engine until it and every process of its jobs has ended.
engine_run run_engine(const options& o, const std::string& self, const std::string& dir,
                      std::size_t count) {
  engine_run run;
  // Workers whose engine was ended come to this process, which waits for
  // them to write their last rows.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  int handled = 0;
  auto drain = [&](pid_t engine) {
    char bytes[64];
    while (::read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
    while (handled < g_stop_requests) on_stop_request(++handled, o, dir, engine);
  };
  drain(-1);
  if (handled > 0) return run;  // stopped before anything was started

  run.pid = start_engine(o, self, dir);
  bool progress = ::isatty(2) != 0;
  std::int64_t started = now_s();
  for (;;) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (r == run.pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    if (r < 0 && errno == ECHILD) break;
    pollfd p{g_signal_pipe[0], POLLIN, 0};
    ::poll(&p, 1, progress ? 1000 : -1);
    drain(run.pid);
    if (progress) show_progress(dir, count, started);
  }
  if (progress) {
    show_progress(dir, count, started);
    write_all(2, "\n");
  }
  return run;
}

// --- The results ---------------------------------------------------------------

struct results {
  std::map<std::size_t, std::string> rows;  // record number -> summary row
  std::string bands_header;
  std::vector<std::pair<std::size_t, std::string>> band_lines;
  std::map<std::size_t, std::pair<std::string, std::string>> band_failures;  // status, message
};

// Lines "INDEX<TAB>rest" of a file, whole lines only (a worker ended in the
// middle of a write leaves at most a part of one).
template <typename F>
void each_line(const std::string& bytes, F&& take) {
  std::size_t at = 0;
  for (;;) {
    auto nl = bytes.find('\n', at);
    if (nl == std::string::npos) return;
    std::string_view line(bytes.data() + at, nl - at);
    at = nl + 1;
    auto tab = line.find('\t');
    std::size_t index = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + std::min(tab, line.size()), index);
    if (tab == std::string_view::npos || ec != std::errc() || ptr != line.data() + tab) continue;
    take(index, line.substr(tab + 1));
  }
}

results collect(const std::string& dir) {
  results res;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return res;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string bytes;
  for (const auto& name : names) {
    bool rows = name.starts_with("rows."), bands = name.starts_with("bands.");
    if ((!rows && !bands) || !read_file(dir + "/" + name, bytes)) continue;
    if (rows) {
      each_line(bytes, [&](std::size_t index, std::string_view row) {
        if (std::count(row.begin(), row.end(), '\t') == 5) res.rows.emplace(index, row);
      });
      continue;
    }
    each_line(bytes, [&](std::size_t index, std::string_view line) {
      if (line.starts_with("H\t")) {
        if (res.bands_header.empty()) res.bands_header = line.substr(2);
      } else if (line.starts_with("D\t")) {
        res.band_lines.emplace_back(index, line.substr(2));
      } else if (line.starts_with("F\t")) {
        line.remove_prefix(2);
        auto tab = line.find('\t');
        res.band_failures[index] = {std::string(line.substr(0, tab)),
                                    tab == std::string_view::npos ? "" : std::string(line.substr(tab + 1))};
      }
    });
  }
  std::stable_sort(res.band_lines.begin(), res.band_lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return res;
}

}  // namespace

int front_main(int argc, char** argv) {
  install_handlers();
  options o = parse_options(argc, argv);
  std::string self = self_path(argv[0]);
  std::string self_dir = folder_of(self);

  // The tool: --tool, QUENDREL, beside this program (an installation's
  // bin/), its build tree, PATH.
  const char* env_tool = std::getenv("QUENDREL");
  if (o.tool.empty() && env_tool && *env_tool) o.tool = env_tool;
  if (!o.tool.empty()) {
    o.tool = given_program(o.tool, "the tool");
  } else {
    o.tool = first_found({self_dir + "/quendrel", self_dir + "/../quendrel"}, "quendrel");
    if (o.tool.empty()) bad_start("no quendrel found: give --tool PATH or set QUENDREL");
  }
  if (o.bands) {
    const char* env_bands = std::getenv("QUENDREL_BANDS");
    if (o.bands_tool.empty() && env_bands && *env_bands) o.bands_tool = env_bands;
    if (!o.bands_tool.empty()) {
      o.bands_tool = given_program(o.bands_tool, "the band summary program");
    } else {
      std::string tool_dir = folder_of(o.tool);
      for (const auto& c : {tool_dir + "/quendrel-bands", tool_dir + "/bands/quendrel-bands"}) {
        if (executable_file(c)) {
          o.bands_tool = c;
          break;
        }
      }
      if (o.bands_tool.empty()) o.bands_tool = on_path("quendrel-bands");
      if (o.bands_tool.empty()) o.bands_tool = first_found({self_dir + "/../bands/quendrel-bands"}, "");
      if (o.bands_tool.empty()) bad_start("no quendrel-bands found: give --bands-tool PATH or set QUENDREL_BANDS");
      o.bands_tool = absolute(o.bands_tool);
    }
  }
  if (o.engine == "parallel" && !gnu_parallel(on_path("parallel"))) bad_start("GNU parallel is not on PATH");
  if (o.engine == "xargs" && on_path("xargs").empty()) bad_start("xargs is not on PATH (findutils)");

  // Better to learn now than after the last record that a result has no
  // place to go.
  output_file summary, bands_file;
  std::string error;
  if (!summary.prepare(o.summary, error)) bad_start("cannot write the summary to " + quoted(o.summary) + ": " + error);
  std::string bands_path = summary.folder() == "." ? "quendrel-bands.tsv" : summary.folder() + "/quendrel-bands.tsv";
  if (o.bands && !bands_file.prepare(bands_path, error)) {
    bad_start("cannot write the band summaries to " + quoted(bands_path) + ": " + error);
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quendrel-batch.XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    bad_start("cannot make a scratch folder in " + quoted(folder_of(pattern)) + ": " + std::strerror(errno));
  }
  g_work_dir = pattern;
  const std::string& dir = g_work_dir;

  if (o.folders.empty()) {
    if (::isatty(0)) bad_start("no folders given (as arguments or one per line on standard input)");
    o.folders = read_standard_input(o.null);
  }
  std::vector<std::string> folders = distinct_folders(std::move(o.folders));
  std::size_t count = folders.size();

  std::string names, offsets, jobs;
  encode_list(folders, names, offsets);
  // A record inside a worker cannot be ended alone at a time limit: with one,
  // every record runs in a process of its own.
  bool in_process = !o.isolate && o.timeout_ms == 0 && tool_of_this_build(o.tool);
  // A job of fewer records costs more to start than it saves at the end. A
  // worker that decomposes its records itself starts dearer (its first
  // records touch its memory for the first time: up to 20 ms on a virtual
  // machine) and then runs each record for less.
  const std::size_t least_per_job = in_process ? 16 : 4;
  for (const auto& job : plan_jobs(count, o.jobs, least_per_job)) {
    jobs += std::to_string(job.first) + "-" + std::to_string(job.last);
    jobs += '\0';
  }
  std::string settings_bytes =
      encode_settings({o.tool, o.bands ? o.bands_tool : std::string(), o.timeout_ms, in_process});
  for (const auto& [file, bytes] : {std::pair<const char*, std::string_view>{"settings", settings_bytes},
                                    {"names", names}, {"offsets", offsets}, {"jobs", jobs}}) {
    if (!write_file(dir + "/" + file, bytes)) {
      bad_start("cannot write the work list in " + quoted(dir) + ": " + std::strerror(errno));
    }
  }

  engine_run run;
  if (count > 0) run = run_engine(o, self, dir, count);

  // --- The summary ---
  results res = collect(dir);
  std::string text = "folder\tstatus\trows\tseconds\tlocator\treason\n";
  std::size_t succeeded = 0;
  for (const auto& [index, row] : res.rows) {
    text += row;
    text += '\n';
    auto tab = row.find('\t');
    if (row.compare(tab + 1, 2, "0\t") == 0) ++succeeded;
  }
  std::size_t finished = res.rows.size();
  int status = 0;
  std::string line = std::to_string(count) + " records: " + std::to_string(succeeded) + " succeeded, " +
                     std::to_string(finished - succeeded) + " failed";
  if (o.bands) {
    std::size_t n = res.band_failures.size();
    line += ", " + std::to_string(n) + (n == 1 ? " band summary" : " band summaries") + " failed";
    for (const auto& [index, failure] : res.band_failures) {
      message("band summary of " + quoted(folders[index - 1]) + " failed (status " + failure.first +
              "): " + failure.second);
    }
    if (n > 0) status = 1;
  }
  if (finished < count) line += ", " + std::to_string(count - finished) + " not run";
  if (finished > succeeded) status = 1;

  bool written = summary.commit(text, error);
  if (!written) {
    message("cannot write the summary to " + quoted(o.summary) + ": " + error +
            " (an older summary there is left as it was)");
    status = 1;
  }
  if (o.bands) {
    std::string bands_text;
    if (!res.bands_header.empty()) bands_text = res.bands_header + "\n";
    for (const auto& [index, band_line] : res.band_lines) {
      bands_text += band_line;
      bands_text += '\n';
    }
    if (!bands_file.commit(bands_text, error)) {
      message("cannot write the band summaries to " + quoted(bands_path) + ": " + error);
      status = 1;
    }
  }
  line += written ? " (summary in " + o.summary + ")\n" : " (summary not written)\n";
  write_all(1, line);
  remove_work_dir();

  if (g_stop_requests > 0) return 128 + g_last_stop_signal;
  if (finished < count) {
    message(o.engine + " stopped early (status " + std::to_string(run.status) + ")");
    return 1;
  }
  return status;
}

}  // namespace quendrel::batch
