// SPDX-License-Identifier: Apache-2.0
#include "textio/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "crash/crash.h"

namespace quendrel {

namespace {

// A standard stream that the caller left closed would otherwise be reused by
// the next open: the table could then receive a failure report. Park each
// closed one on /dev/null, so a report to a closed stream is simply lost.
void keep_standard_streams_taken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
}

}  // namespace

void start_up() {
  // POSIX streams have no text mode: stdout and stderr are binary already.
  keep_standard_streams_taken();
  // A broken standard error pipe must not kill a run that is writing its
  // report; the write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit would kill the run mid-table without a word; ignored,
  // the write fails with "File too large" and is reported like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  install_signal_report();
}

}  // namespace quendrel
