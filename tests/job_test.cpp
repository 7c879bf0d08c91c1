// SPDX-License-Identifier: Apache-2.0
// Jobs one after another in one process (run_returning, as the batch's
// workers run them, each starting with begin_job): every failure case and
// records that rely on what a fresh process holds (empty values, the entry
// after the last sample), run twice over in this process, give the status,
// the report and the files of a fresh tool process on the same folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver/storage.h"
#include "tests/support.h"
#include "textio/writer.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::report_head;
using testing::write_file;

std::string record(int n, double scale) {
  std::string text = "0.01\n";
  char line[40];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%.7E\n", scale * (1.0 + i % 7 - 0.01 * (i % 113)));
    text += line;
  }
  return text;
}

struct job_case {
  const char* name;
  std::optional<std::string> input;
  std::optional<std::string> old_table;
  std::function<void(const std::string& dir)> prepare;
  // A soft limit on the size of the files written, 0 for none.
  rlim_t file_size_limit = 0;
};

struct outcome {
  int status = -1;
  std::vector<std::string> head;
  std::optional<std::string> table;
  std::optional<std::string> input;
};

std::optional<std::string> file_if_any(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return read_file(p.string());
}

void set_file_size_limit(rlim_t soft) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = soft == 0 ? limit.rlim_max : soft;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// The folder as run_tool makes it, then the job run in this process.
outcome run_here(const job_case& c) {
  testing::scratch_folder folder;
  const fs::path dir = folder.path();
  if (c.input) write_file((dir / "accelerogram.dat").string(), *c.input);
  if (c.old_table) write_file((dir / "accelerogram.decom").string(), *c.old_table);
  if (c.prepare) c.prepare(dir.string());
  const std::string report_path = (dir / ".." / (dir.filename().string() + ".report")).string();
  const int report_fd = ::open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(report_fd, 0);
  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(::chdir(dir.c_str()), 0);
  outcome o;
  set_file_size_limit(c.file_size_limit);
  o.status = run_returning(report_fd);
  set_file_size_limit(0);
  EXPECT_EQ(::fchdir(home), 0);
  ::close(home);
  ::close(report_fd);
  o.head = report_head(read_file(report_path));
  ::unlink(report_path.c_str());
  o.table = file_if_any(dir / "accelerogram.decom");
  o.input = file_if_any(dir / "accelerogram.dat");
  return o;
}

outcome run_fresh(const job_case& c) {
  testing::tool_setup s;
  s.input = c.input;
  s.old_table = c.old_table;
  s.prepare = c.prepare;
  if (c.file_size_limit != 0) {
    const rlim_t soft = c.file_size_limit;
    s.in_child = [soft] {
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = soft;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    };
  }
  const testing::tool_result r = testing::run_tool(s);
  EXPECT_EQ(r.out, "");
  return {r.exit_status, report_head(r.err), r.table, r.input_after};
}

TEST(Jobs, EveryCaseTwiceInOneProcessAsInAFreshOne) {
  // As the tool's start-up and the batch's workers have them: a file-size
  // limit is a failed write, reported.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const std::string old_table = "an older table\r\n";
  auto link = [](const char* target) {
    return [target](const std::string& dir) {
      fs::create_symlink(target, dir + "/accelerogram.decom");
    };
  };
  const job_case cases[] = {
      // A long record first: what it leaves in the samples must not reach
      // the shorter ones after it.
      {"long record", record(70000, 1.0), old_table, nullptr},
      {"empty values where samples stood", "0.01\n,\n;\n3*\n/\n", std::nullopt, nullptr},
      {"missing input", std::nullopt, old_table, nullptr},
      {"input is a folder", std::nullopt, old_table,
       [](const std::string& dir) { fs::create_directory(dir + "/accelerogram.dat"); }},
      {"empty file", "", old_table, nullptr},
      {"bad time step", "abc\n1.0\n", old_table, nullptr},
      {"empty time step", ",\n1.0\n", old_table, nullptr},
      {"bad sample after many", record(5000, 2.0) + "abc\n", old_table, nullptr},
      {"short record after a failed long one", "0.01\n1.5\n,\n-2.5\n", std::nullopt, nullptr},
      {"a slash ending the file keeps its value after the last sample", "0.01\n1.0\n2.0\n0.5/",
       std::nullopt, nullptr},
      {"the entry after the last sample is 0.0 again", "0.01\n1.0\n2.0\n", std::nullopt, nullptr},
      {"table is a folder", record(50, 1.0), std::nullopt,
       [](const std::string& dir) { fs::create_directory(dir + "/accelerogram.decom"); }},
      {"table is the input", record(50, 1.0), std::nullopt, link("accelerogram.dat")},
      {"full disk for the last rows", record(5, 1.0), std::nullopt, link("/dev/full")},
      {"full disk while rows are written", record(buffered_rows + 5, 1.0), std::nullopt,
       link("/dev/full")},
      {"file-size limit", record(3 * buffered_rows, 1.0), old_table, nullptr,
       (buffered_rows + 100) * row_bytes + 77},
      {"no samples", "0.01\n", old_table, nullptr},
      {"record after every failure", record(3000, 0.5), old_table, nullptr},
  };
  std::vector<outcome> fresh;
  for (const job_case& c : cases) fresh.push_back(run_fresh(c));
  for (int round = 1; round <= 2; ++round) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ": " << cases[i].name);
      const outcome here = run_here(cases[i]);
      EXPECT_EQ(here.status, fresh[i].status);
      EXPECT_EQ(here.head, fresh[i].head);
      EXPECT_TRUE(here.table == fresh[i].table) << "the tables differ";
      EXPECT_EQ(here.input, cases[i].input);
    }
  }
  // A sanity check of the table above: the cases meet the failures meant.
  EXPECT_EQ(fresh[2].status, 2);
  EXPECT_EQ(fresh[0].status, 0);
  EXPECT_EQ(fresh[15].head.at(0),
            "At line 33 of file quendrel (unit = 110, file = 'accelerogram.decom')");
}

// begin_job before the first job touches no sample slot (its large pages are
// asked for before the reading first writes them), and after a job clears
// every slot the job wrote, the one after the last sample included.
TEST(Jobs, BeginJobPutsBackTheRecord) {
  testing::scratch_folder folder(true);
  write_file("accelerogram.dat", "0.25\n1.0\n2.0\n3.0/");
  EXPECT_EQ(run_returning(-1), 0);
  EXPECT_EQ(npts, 2);
  EXPECT_EQ(samples[2], 3.0);  // stored before the final slash, not counted
  begin_job();
  EXPECT_EQ(npts, 0);
  EXPECT_EQ(dt, 0.0);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(samples[i], 0.0) << i;
}

}  // namespace
}  // namespace quendrel
