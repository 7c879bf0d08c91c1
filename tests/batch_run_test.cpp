// SPDX-License-Identifier: Apache-2.0
// quendrel-batch end to end: the built program on small catalogues made in
// scratch folders. Workers killed at random moments and at chosen ones, the
// band file, and which programs the batch runs. (tests/batch_test.sh keeps
// what needs a shell: the engines' own stops and the Slurm recipe.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/batch_records.h"
#include "tests/support.h"

namespace quendrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string batch = QUENDREL_BATCH_EXE;
const std::string bands = QUENDREL_BANDS_EXE;

// The rows of a summary (or any tab-separated file), the header first.
std::vector<std::vector<std::string>> tsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (;;) {
      const auto tab = line.find('\t', at);
      cells.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

const std::vector<std::string> header = {"folder",  "status",  "rows",
                                         "seconds", "locator", "reason"};

// Arguments and environment of a batch run, from folder `cwd`.
process_result run_batch(const std::string& cwd, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {}) {
  return run_program(batch, args, cwd, [&] {
    ::unsetenv("QUENDREL");
    ::unsetenv("QUENDREL_BANDS");
    for (const auto& e : environment) ::putenv(const_cast<char*>(e.c_str()));
  });
}

bool gnu_parallel_installed() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string p = std::string(dir) + "/parallel";
    if (::access(p.c_str(), X_OK) == 0 && read_file(p).find("GNU parallel") != std::string::npos)
      return true;
  }
  return false;
}

// Whether strace can trace here (installed, and ptrace allowed).
bool strace_works() {
  static const bool works = [] {
    if (::access("/usr/bin/strace", X_OK) != 0) return false;
    const process_result r =
        run_program("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"}, "/");
    return r.exit_status == 0;
  }();
  return works;
}

// ---- Workers killed

// The processes below `root`: pid -> (parent, first two words of the
// command line).
struct process_info {
  pid_t parent = 0;
  std::string arg1;
};

// A file of /proc, "" when the process has gone meanwhile.
std::string proc_text(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::map<pid_t, process_info> processes_below(pid_t root) {
  std::map<pid_t, process_info> all;
  std::error_code ec;
  for (const auto& e :
       fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied, ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat_line = proc_text(e.path() / "stat");
    const auto close = stat_line.rfind(')');
    if (close == std::string::npos || close + 2 >= stat_line.size()) continue;
    std::istringstream rest(stat_line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const std::string cmd = proc_text(e.path() / "cmdline");
    const auto nul = cmd.find('\0');
    process_info info{parent, nul == std::string::npos
                                  ? ""
                                  : cmd.substr(nul + 1, cmd.find('\0', nul + 1) - nul - 1)};
    all[std::stoi(name)] = info;
  }
  std::map<pid_t, process_info> below;
  std::set<pid_t> inside = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, info] : all) {
      if (!inside.count(pid) && inside.count(info.parent)) {
        inside.insert(pid);
        below[pid] = info;
        grew = true;
      }
    }
  }
  return below;
}

// The workers of a batch: the processes a job's process started to run its
// records (both are "quendrel-batch __worker ..."; a program a worker is
// starting is one too until it has started, one step further down).
std::vector<pid_t> workers_of(pid_t batch_pid) {
  const auto below = processes_below(batch_pid);
  auto is_worker_word = [&](pid_t pid) {
    auto it = below.find(pid);
    return it != below.end() && it->second.arg1 == "__worker";
  };
  std::vector<pid_t> out;
  for (const auto& [pid, info] : below) {
    if (is_worker_word(pid) && is_worker_word(info.parent) &&
        !is_worker_word(below.at(info.parent).parent)) {
      out.push_back(pid);
    }
  }
  return out;
}

bool still_running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

struct kill_case {
  const char* engine;
  bool isolate;
  bool stop;  // the batch is asked to stop (SIGTERM) after the kills
};

// A catalogue of records of many lengths, run on two slots while workers
// are killed with SIGKILL at random moments: every record is listed once,
// a record whose worker died says so and counts the whole rows its table
// holds, which are those of a whole run as far as they go; every other
// record is whole. Asked to stop after the kills, the batch lists each
// record it ran once and counts the others as not run.
TEST(BatchDeadWorkers, KilledAtRandomMomentsEveryRecordListedOnce) {
  const kill_case cases[] = {{"xargs", false, false},    {"xargs", true, false},
                             {"parallel", false, false}, {"parallel", true, false},
                             {"xargs", false, true},     {"parallel", true, true}};
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.engine << (c.isolate ? ", isolated" : ", inside")
                                      << (c.stop ? ", stopped" : ""));
    if (std::string(c.engine) == "parallel" && !gnu_parallel_installed()) continue;
    const scratch_folder dir;
    std::vector<std::string> args = {"-j", "2", "--engine", c.engine, "--tool", tool_path()};
    if (c.isolate) args.push_back("--isolate");
    args.push_back("--");
    std::map<std::string, int> samples;
    for (int i = 1; i <= 60; ++i) {
      const std::string name = 'r' + std::to_string(i);
      samples[name] = 1000 + (i * 7919) % 24000;
      make_record(fs::path(dir.path()) / name, samples[name]);
      args.push_back(name);
    }
    for (const auto& [name, n] : samples) reference_table(n);

    std::vector<std::string> words = {batch};
    words.insert(words.end(), args.begin(), args.end());
    child run = spawn([&] {
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::unsetenv("QUENDREL");
      ::execv(batch.c_str(), argv.data());
    });
    int kills = 0;
    std::uniform_int_distribution<int> pause_us(2000, 40000);
    while (still_running(run.pid) && kills < (c.stop ? 4 : 8)) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      const auto workers = workers_of(run.pid);
      if (workers.empty()) continue;
      const pid_t victim =
          workers[std::uniform_int_distribution<std::size_t>(0, workers.size() - 1)(random)];
      if (::kill(victim, SIGKILL) == 0) ++kills;
    }
    const bool stopped = c.stop && still_running(run.pid) && ::kill(run.pid, SIGTERM) == 0;
    const process_result r = finish(run);
    RecordProperty(std::string("kills_") + c.engine + (c.isolate ? "_isolated" : "_inside") +
                       (c.stop ? "_stopped" : ""),
                   kills);

    const auto rows = tsv(read_file(dir.path() + "/quendrel-batch.tsv"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], header);
    std::map<std::string, int> listed;
    std::size_t failed = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto& row = rows[i];
      ASSERT_EQ(row.size(), 6u) << i;
      const std::string& name = row[0];
      ++listed[name];
      ASSERT_TRUE(samples.count(name)) << name;
      const std::string& whole = reference_table(samples[name]);
      const fs::path table = fs::path(dir.path()) / name / "accelerogram.decom";
      if (row[1] == "0") {
        EXPECT_EQ(read_file(table.string()), whole) << name;
        EXPECT_EQ(row[2], std::to_string(samples[name]));
        continue;
      }
      ++failed;
      if (row[1] == "SIGKILL") {
        // A worker that was starting the tool may have had the tool killed.
        if (!(c.isolate && row[5] == "ended by SIGKILL")) {
          EXPECT_EQ(row[5], "the worker running it died (SIGKILL)") << name;
        }
        const std::string left = present(table) ? read_file(table.string()) : "";
        EXPECT_EQ(row[2], std::to_string(left.size() / 464)) << name;
        EXPECT_EQ(whole.compare(0, left.size(), left), 0)
            << name << ": not a whole run's first rows";
      } else {
        EXPECT_EQ(row[1], "-") << name;
        EXPECT_EQ(row[5].rfind("not run: its worker died twice before it started", 0), 0u)
            << row[5];
      }
    }
    for (const auto& [name, n] : listed) EXPECT_EQ(n, 1) << name;
    const std::size_t not_run = samples.size() - listed.size();
    if (!stopped) {
      EXPECT_EQ(not_run, 0u);
      EXPECT_EQ(r.exit_status, failed > 0 ? 1 : 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exit_status, 143) << r.err;
    }
    EXPECT_EQ(r.out, "60 records: " + std::to_string(listed.size() - failed) + " succeeded, " +
                         std::to_string(failed) + " failed" +
                         (not_run > 0 ? ", " + std::to_string(not_run) + " not run" : "") +
                         " (summary in quendrel-batch.tsv)\n");
  }
}

// Deaths at chosen moments, made by strace: a worker killed as it enters a
// record's folder (before the record starts: the record is charged, a fresh
// worker tries it again and dies too, and the record is listed as not run),
// and one killed in the record (at the first read of its input: inside the
// worker, the worker dies; isolated, the tool does; the job plan's look at
// the input's head is a pread, not a read).
TEST(BatchDeadWorkers, KilledAtChosenMoments) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  struct moment_case {
    const char* what;
    bool isolate;
    std::vector<std::string> inject;  // strace's words, {dir} the folder of r2
    std::vector<std::string> r2;      // its row: status, rows, reason
  };
  const std::vector<moment_case> cases = {
      {"entering the folder, inside",
       false,
       {"-P", "{dir}", "-e", "trace=chdir", "-e", "inject=chdir:signal=KILL"},
       {"-", "0", "not run: its worker died twice before it started (SIGKILL)"}},
      {"entering the folder, isolated",
       true,
       {"-P", "{dir}", "-e", "trace=chdir", "-e", "inject=chdir:signal=KILL"},
       {"-", "0", "not run: its worker died twice before it started (SIGKILL)"}},
      {"reading the input, inside",
       false,
       {"-P", "{dir}/accelerogram.dat", "-e", "trace=read", "-e", "inject=read:signal=KILL:when=1"},
       {"SIGKILL", "0", "the worker running it died (SIGKILL)"}},
      {"reading the input, isolated",
       true,
       {"-P", "{dir}/accelerogram.dat", "-e", "trace=read", "-e", "inject=read:signal=KILL:when=1"},
       {"SIGKILL", "0", "ended by SIGKILL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const scratch_folder dir;
    const std::string root = dir.path();
    for (int i = 1; i <= 3; ++i) make_record(root + "/r" + std::to_string(i), 30 * i);
    std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null"};
    for (std::string w : c.inject) {
      if (auto at = w.find("{dir}"); at != std::string::npos) w.replace(at, 5, root + "/r2");
      args.push_back(w);
    }
    for (std::string w : {batch, std::string("-j"), std::string("1"), std::string("--tool"),
                          std::string(tool_path())}) {
      args.push_back(w);
    }
    if (c.isolate) args.push_back("--isolate");
    for (const char* r : {"/r1", "/r2", "/r3"}) args.push_back(root + r);
    // The leak checker does not work under a tracer.
    const process_result r = run_program("/usr/bin/strace", args, root, [] {
      ::unsetenv("QUENDREL");
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    });
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const auto rows = tsv(read_file(root + "/quendrel-batch.tsv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][0], root + "/r1");
    EXPECT_EQ(rows[1][1], "0");
    EXPECT_EQ(rows[2][0], root + "/r2");
    EXPECT_EQ((std::vector<std::string>{rows[2][1], rows[2][2], rows[2][5]}), c.r2);
    EXPECT_EQ(rows[3][0], root + "/r3");
    EXPECT_EQ(rows[3][1], "0");
    EXPECT_EQ(read_file(root + "/r3/accelerogram.decom"), reference_table(90));
    EXPECT_FALSE(present(root + "/r2/accelerogram.decom"));
  }
}

// A worker killed while it makes a record's band lines (as it looks for the
// record's record.json, in the worker): the record's row stands, its band
// summary is counted as failed, and the next record has its lines.
TEST(BatchDeadWorkers, KilledInABandSummary) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  const scratch_folder dir;
  const std::string root = dir.path();
  for (int i = 1; i <= 3; ++i) make_record(root + "/r" + std::to_string(i), 40 * i);
  const process_result r = run_program(
      "/usr/bin/strace", {"-f",         "-qq",
                          "-o",         "/dev/null",
                          "-P",         root + "/r2/record.json",
                          "-e",         "trace=newfstatat,statx,lstat",
                          "-e",         "inject=newfstatat,statx,lstat:signal=KILL:when=1",
                          batch,        "-j",
                          "1",          "--tool",
                          tool_path(),  "--bands-tool",
                          bands,        "--bands",
                          root + "/r1", root + "/r2",
                          root + "/r3"},
      root, [] {
        ::unsetenv("QUENDREL");
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(
      r.out,
      "3 records: 3 succeeded, 0 failed, 1 band summary failed (summary in quendrel-batch.tsv)\n");
  EXPECT_EQ(r.err, "quendrel-batch: band summary of '" + root +
                       "/r2' failed (status SIGKILL): the worker running it "
                       "died (SIGKILL)\n");
  EXPECT_EQ(read_file(root + "/quendrel-bands.tsv"),
            run_program(bands, {"--flat", "--", root + "/r1", root + "/r3"}, root).out);
}

// A worker that dies while its record's tool runs: the tool is ended with
// it (it would go on writing a table the summary has already counted), and
// the rest of the job runs.
TEST(BatchDeadWorkers, ToolOfADeadWorkerEndedWithIt) {
  const scratch_folder dir;
  const std::string root = dir.path();
  for (const char* r : {"a", "slow", "b"}) make_record(root + "/" + r, 40);
  write_file(root + "/slow/slow-here", "");
  const std::string stand_in = root + "/sleepy";
  write_file(
      stand_in,
      "#!/bin/sh\nif [ -e slow-here ]; then echo $$ >pid; touch started; sleep 30; touch late; fi\n"
      "exec '" +
          std::string(tool_path()) + "'\n");
  fs::permissions(stand_in, fs::perms::owner_all);
  const std::vector<std::string> words = {batch, "-j", "1", "--tool", stand_in, "a", "slow", "b"};
  child run = spawn([&] {
    std::vector<char*> argv;
    for (auto w : words) argv.push_back(strdup(w.c_str()));
    argv.push_back(nullptr);
    if (::chdir(root.c_str()) != 0) ::_exit(127);
    ::execv(batch.c_str(), argv.data());
  });
  const auto start = std::chrono::steady_clock::now();
  while (!present(root + "/slow/started") &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto workers = workers_of(run.pid);
  ASSERT_EQ(workers.size(), 1u);
  ::kill(workers[0], SIGKILL);
  const process_result r = finish(run);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
      << "the batch waited for the tool";
  const pid_t tool_pid = std::stoi(read_file(root + "/slow/pid"));
  EXPECT_TRUE(::kill(tool_pid, 0) != 0 && errno == ESRCH)
      << "the tool went on after its worker died";
  EXPECT_FALSE(present(root + "/slow/late"));
  EXPECT_EQ(r.exit_status, 1);
  const auto rows = tsv(read_file(root + "/quendrel-batch.tsv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{rows[1][0], rows[1][1]}),
            (std::vector<std::string>{"a", "0"}));
  EXPECT_EQ(
      (std::vector<std::string>{rows[2][0], rows[2][1], rows[2][2], rows[2][5]}),
      (std::vector<std::string>{"slow", "SIGKILL", "0", "the worker running it died (SIGKILL)"}));
  EXPECT_EQ((std::vector<std::string>{rows[3][0], rows[3][1]}),
            (std::vector<std::string>{"b", "0"}));
  EXPECT_EQ(r.out, "3 records: 2 succeeded, 1 failed (summary in quendrel-batch.tsv)\n");
}

// ---- The band file

TEST(BatchBands, BandFileNamedAfterTheSummaryNeverReplacedUnasked) {
  const scratch_folder dir;
  const std::string root = dir.path();
  make_record(root + "/one", 300);
  make_record(root + "/two", 200);
  fs::create_directory(root + "/out");
  const std::vector<std::string> run = {"--tool",    tool_path(), "--bands", "--summary",
                                        "out/s.tsv", "one",       "two"};
  process_result r = run_batch(root, run);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2 records: 2 succeeded, 0 failed, 0 band summaries failed (summary in out/s.tsv)\n");
  const std::string band_lines = read_file(root + "/out/s.bands.tsv");
  const process_result direct = run_program(bands, {"--flat", "--", "one", "two"}, root);
  EXPECT_EQ(band_lines, direct.out);
  EXPECT_FALSE(present(root + "/quendrel-bands.tsv"));
  EXPECT_FALSE(present(root + "/out/quendrel-bands.tsv"));

  // Again: refused before any record runs; the band file and the summary
  // stay as they were.
  const std::string summary = read_file(root + "/out/s.tsv");
  fs::remove(root + "/one/accelerogram.decom");
  r = run_batch(root, run);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(
      r.err,
      "quendrel-batch: the band file 'out/s.bands.tsv' exists already: give --force to replace it, "
      "or --bands-file FILE\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(root + "/out/s.bands.tsv"), band_lines);
  EXPECT_EQ(read_file(root + "/out/s.tsv"), summary);
  EXPECT_FALSE(present(root + "/one/accelerogram.decom"));

  // A link to it is refused the same way.
  fs::create_symlink("out/s.bands.tsv", root + "/linked.tsv");
  r = run_batch(root, {"--tool", tool_path(), "--bands-file", "linked.tsv", "one"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(read_file(root + "/out/s.bands.tsv"), band_lines);

  // With --force it is replaced; --bands-file puts it elsewhere; the default
  // summary has the default band file.
  std::vector<std::string> forced = run;
  forced.insert(forced.begin(), "--force");
  forced.back() = "one";
  forced.pop_back();
  r = run_batch(root, forced);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(root + "/out/s.bands.tsv"),
            run_program(bands, {"--flat", "--", "one"}, root).out);
  r = run_batch(root, {"--tool", tool_path(), "--bands-file", "b.tsv", "two"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(root + "/b.tsv"), run_program(bands, {"--flat", "--", "two"}, root).out);
  r = run_batch(root, {"--tool", tool_path(), "--bands", "two"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(root + "/quendrel-bands.tsv"),
            run_program(bands, {"--flat", "--", "two"}, root).out);
  r = run_batch(root, {"--tool", tool_path(), "--bands", "two"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(
      r.err,
      "quendrel-batch: the band file 'quendrel-bands.tsv' exists already: give --force to replace "
      "it, or --bands-file FILE\n");
}

// The band lines made in the worker from the library of this build's
// quendrel-bands are those of a process of it, failures included (a table
// with a row too many, a record.json that is not JSON).
TEST(BatchBands, LibraryGivesTheProgramsLines) {
  const scratch_folder dir;
  const std::string root = dir.path();
  const std::vector<std::string> names = {"first one", "dam\taged", "odd\tname", "no json", "last"};
  for (std::size_t i = 0; i < names.size(); ++i)
    make_record(root + "/" + names[i], 100 + 50 * static_cast<int>(i));
  write_file(root + "/dam\taged/extra", std::string(464, '\0'));
  write_file(root + "/no json/record.json", "{not json");
  // A tool that damages one table after a good run.
  const std::string damaging = root + "/damaging";
  write_file(damaging, "#!/bin/sh\n'" + std::string(tool_path()) +
                           "' || exit\n[ -e extra ] && cat extra >>accelerogram.decom\nexit 0\n");
  fs::permissions(damaging, fs::perms::owner_all);
  // A copy of quendrel-bands elsewhere is not this build's: run as a process.
  const std::string copy = root + "/other-bands";
  fs::copy_file(bands, copy);
  fs::permissions(copy, fs::perms::owner_all);

  std::string files[2];
  std::string messages[2];
  int k = 0;
  for (const std::string& program : {bands, copy}) {
    std::vector<std::string> args = {"--tool", damaging, "--bands-tool", program,     "--force",
                                     "-j",     "2",      "--bands-file", "bands.tsv", "--"};
    args.insert(args.end(), names.begin(), names.end());
    const process_result r = run_batch(root, args);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.out,
              "5 records: 5 succeeded, 0 failed, 1 band summary failed (summary in "
              "quendrel-batch.tsv)\n");
    files[k] = read_file(root + "/bands.tsv");
    messages[k++] = r.err;
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(messages[0], messages[1]);
  EXPECT_EQ(messages[0].rfind(
                // The batch's line is escaped once, as a whole; the program's line
                // it quotes came escaped already (its backslash shows doubled).
                "quendrel-batch: band summary of 'dam\\taged' failed (status 1): quendrel-bands: "
                "dam\\\\taged: ",
                0),
            0u)
      << messages[0];
  std::string want =
      run_program(bands, {"--flat", "--", "first one", "odd\tname", "no json", "last"}, root).out;
  EXPECT_EQ(files[0], want);
}

// ---- Which programs run

// The batch of this build tree runs this build's tool and band summary
// program whatever PATH holds; a copy of it elsewhere (not this build's)
// finds neither in the build tree, and takes them from PATH.
TEST(BatchPrograms, BuildTreeLocationsFromTheBuildNotFromPath) {
  const scratch_folder dir;
  const std::string root = dir.path();
  make_record(root + "/rec", 120);
  fs::create_directory(root + "/bin");
  for (const char* name : {"quendrel", "quendrel-bands", "quendrel-batch"}) {
    write_file(root + "/bin/" + name,
               "#!/bin/sh\necho 'fake " + std::string(name) + "' >&2\nexit 9\n");
    fs::permissions(root + "/bin/" + name, fs::perms::owner_all);
  }
  const std::string path = "PATH=" + root + "/bin:/usr/bin:/bin";
  process_result r = run_batch(root, {"--bands", "rec"}, {path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(root + "/rec/accelerogram.decom"), reference_table(120));
  EXPECT_EQ(read_file(root + "/quendrel-bands.tsv"),
            run_program(bands, {"--flat", "--", "rec"}, root).out);

  fs::create_directory(root + "/elsewhere");
  fs::copy_file(batch, root + "/elsewhere/quendrel-batch");
  fs::permissions(root + "/elsewhere/quendrel-batch", fs::perms::owner_all);
  r = run_program(root + "/elsewhere/quendrel-batch", {"--summary", "s.tsv", "rec"}, root, [&] {
    ::unsetenv("QUENDREL");
    ::putenv(const_cast<char*>(path.c_str()));
  });
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const auto rows = tsv(read_file(root + "/s.tsv"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][1], "9");
  EXPECT_EQ(rows[1][5], "fake quendrel");
}

}  // namespace
}  // namespace quendrel::testing
