// SPDX-License-Identifier: Apache-2.0
// The failure report's exact lines and exit statuses, with file_failure called
// directly in a child process.
#include "textio/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

#include "tests/support.h"

namespace quendrel {
namespace {

using testing::report_head;
using testing::run_in_child;

// Each row runs its body in a fresh child process, so a unit opened in one row is not open in the
// next. Across the rows, the locator names a file only for the unit that failed, and only while
// that unit is open: before it is opened, while another unit is open, and after it is closed, the
// locator shows just the unit number.
TEST(FailureReport, LocatorShowsTheFileNameOnlyWhileItIsOpen) {
  // A case: its name for the trace, the calls the child makes, and the first lines expected on its
  // standard error.
  struct row {
    const char* what;
    std::function<void()> body;
    std::vector<std::string> lines;
  };
  const std::vector<row> rows = {
      {"failed open",
       [] {
         // No unit has been opened in this child yet, so the locator carries the unit number and
         // nothing more.
         file_failure(8, unit_input,
                      "Cannot open file 'accelerogram.dat': No such file or directory");
       },
       {"At line 8 of file quendrel (unit = 100)",
        "Runtime error: Cannot open file 'accelerogram.dat': No such file or directory", "",
        "Error termination. Backtrace:"}},
      {"read on the open input",
       [] {
         // The third argument is the closing function run for a unit still open at the report;
         // none is needed here.
         unit_opened(unit_input, "accelerogram.dat", nullptr);
         file_failure(9, unit_input, "End of file");
       },
       {"At line 9 of file quendrel (unit = 100, file = 'accelerogram.dat')",
        "Runtime error: End of file", "", "Error termination. Backtrace:"}},
      {"output unit while only the input is open",
       [] {
         unit_opened(unit_input, "accelerogram.dat", nullptr);
         // The open name belongs to the input unit, so a failure on the output unit (110) does not
         // borrow it.
         file_failure(31, unit_output, "Cannot open file 'accelerogram.decom': Is a directory");
       },
       {"At line 31 of file quendrel (unit = 110)",
        "Runtime error: Cannot open file 'accelerogram.decom': Is a directory", "",
        "Error termination. Backtrace:"}},
      {"after the input was closed",
       [] {
         unit_opened(unit_input, "accelerogram.dat", nullptr);
         // Closing forgets the name, so the later failure on the same unit reports the unit number
         // alone.
         unit_closed(unit_input);
         file_failure(12, unit_input, "x");
       },
       {"At line 12 of file quendrel (unit = 100)", "Runtime error: x", "",
        "Error termination. Backtrace:"}},
      {"write on the open output",
       [] {
         unit_opened(unit_output, "accelerogram.decom", nullptr);
         file_failure(33, unit_output, "No space left on device");
       },
       {"At line 33 of file quendrel (unit = 110, file = 'accelerogram.decom')",
        "Runtime error: No space left on device", "", "Error termination. Backtrace:"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The child's exit status and everything it wrote to standard error come back together.
    auto got = run_in_child(r.body);
    // Every file failure in these rows ends the process with status 2.
    EXPECT_EQ(got.exit_status, 2);
    EXPECT_EQ(report_head(got.err), r.lines);
    // Report lines end with a bare line feed.
    EXPECT_EQ(got.err.find('\r'), std::string::npos);
  }
}

// With standard error closed, every write of the report fails, yet the exit status must stay 2 and
// nothing may reach the captured stream.
TEST(FailureReport, ClosedStandardErrorKeepsTheExitStatus) {
  auto got = run_in_child([] {
    ::close(STDERR_FILENO);
    file_failure(9, unit_input, "End of file");
  });
  EXPECT_EQ(got.exit_status, 2);
  EXPECT_EQ(got.err, "");
}

// A pipe whose read end is closed in both processes makes each write of the report fail with
// EPIPE; with SIGPIPE ignored, the child is not killed by the signal, so it must still exit
// normally with status 2.
TEST(FailureReport, BrokenStandardErrorPipeKeepsTheExitStatus) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child stops inside file_failure; only the parent goes on past the if.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);  // nobody will ever read the report
    ::dup2(fds[1], STDERR_FILENO);
    ::signal(SIGPIPE, SIG_IGN);  // as start-up leaves it
    file_failure(12, unit_input, "Bad real number in item 1 of list input");
  }
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal would leave WEXITSTATUS meaningless, so a normal exit is required first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

namespace closer_log {
int calls = 0;
// Writes its line with the raw write call on standard error, so the line falls into the same
// stream as the report and shows where in it the closer ran.
void record() {
  ++calls;
  // sizeof text counts the terminating NUL, hence the minus one.
  static const char text[] = "closer ran\n";
  (void)!::write(STDERR_FILENO, text, sizeof text - 1);
}
}  // namespace closer_log

// A closing function given to unit_opened must run after the whole report has been written, and
// exactly once.
TEST(FailureReport, FilesStillOpenAreClosedAfterTheReport) {
  auto got = run_in_child([] {
    unit_opened(unit_output, "accelerogram.decom", closer_log::record);
    file_failure(33, unit_output, "File too large");
  });
  EXPECT_EQ(got.exit_status, 2);
  auto lines = testing::report_lines(got.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "closer ran");  // after the whole report, once
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "closer ran"), 1);
}

// Fails again from inside the closing function, that is, while the first report is still ending
// the process.
void failing_closer() { file_failure(35, unit_output, "Input/output error"); }

TEST(FailureReport, AFailureDuringAReportAborts) {
  auto got = run_in_child([] {
    unit_opened(unit_output, "accelerogram.decom", failing_closer);
    file_failure(33, unit_output, "No space left on device");
  });
  EXPECT_EQ(got.term_signal, SIGABRT);
  auto lines = testing::report_lines(got.err);
  // One report, then the abort lines instead of a second report.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error termination. Backtrace:"), 1);
  auto at = std::find(lines.begin(), lines.end(), "Program aborted. Backtrace:");
  ASSERT_NE(at, lines.end());
  // Makes at - 1 a valid line before it is read.
  ASSERT_NE(at, lines.begin());
  EXPECT_EQ(*(at - 1), "");  // the line feed written before it
  EXPECT_EQ(got.err.find("At line 35"), std::string::npos);
}

// memory_failure takes its first line from errno, here ENOMEM, gives no locator, and exits with 1
// instead of 2.
TEST(FailureReport, MemoryFailureHasNoLocatorAndExitsWithOne) {
  auto got = run_in_child([] {
    errno = ENOMEM;
    memory_failure("Memory allocation failed");
  });
  EXPECT_EQ(got.exit_status, 1);
  EXPECT_EQ(
      report_head(got.err),
      (std::vector<std::string>{"Operating system error: Cannot allocate memory",
                                "Memory allocation failed", "", "Error termination. Backtrace:"}));
}

TEST(PlatformReason, KnownAndUnknownNumbers) {
  EXPECT_STREQ(platform_reason(ENOENT), "No such file or directory");
  EXPECT_STREQ(platform_reason(ENOSPC), "No space left on device");
  EXPECT_STREQ(platform_reason(EISDIR), "Is a directory");
  // A number with no known text gives "Unknown error: " followed by the number.
  EXPECT_STREQ(platform_reason(100000), "Unknown error: 100000");
}

}  // namespace
}  // namespace quendrel
