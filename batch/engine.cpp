// SPDX-License-Identifier: Apache-2.0
#include "batch/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "batch/fail.h"
#include "batch/work_dir.h"
#include "textio/write_all.h"

extern char** environ;

namespace quendrel::batch {

namespace {

// Signal pipe: the handler writes to the write end and run_engine's loop reads the read end; both
// stay -1 until install_stop_handlers makes the pipe non-blocking, so a full pipe drops a byte
// instead of blocking the handler.
int g_signal_pipe[2] = {-1, -1};
// Counts every signal but SIGCHLD; run_engine compares it with the count it has acted on, so each
// stop is handled once and in order.
volatile sig_atomic_t g_stop_requests = 0;
volatile sig_atomic_t g_last_stop_signal = 0;

// Writes one byte even for SIGCHLD, so a poll waiting on the pipe wakes to reap children; errno is
// restored because write may change it.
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

// Either engine reads NUL-separated job ranges from its standard input and runs "self __worker
// RANGE" with up to slots at once; xargs gets one range per command through -n 1.
pid_t start_engine(const engine_setup& e) {
  std::vector<std::string> args;
  std::string slots = std::to_string(e.slots);
  if (e.name == "parallel") {
    // -u: the workers print nothing, so nothing needs collecting per job.
    args = {e.program, "--will-cite", "--halt", "never", "-u",      "-0",
            "-j",      slots,         "-q",     e.self,  "__worker"};
  } else {
    args = {e.program, "-0", "-r", "-n", "1", "-P", slots, "--", e.self, "__worker"};
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string work_setting = std::string(work_variable) + "=" + e.dir;
  std::vector<char*> envp;
  // Any inherited work_variable entry is dropped, so the child sees exactly one, pointing at
  // e.dir.
  for (char** env = environ; *env; ++env) {
    if (!std::string_view(*env).starts_with(std::string(work_variable) + "=")) envp.push_back(*env);
  }
  envp.push_back(work_setting.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  std::string jobs_file = e.dir + "/jobs";
  // The jobs file becomes the engine's standard input.
  posix_spawn_file_actions_addopen(&actions, 0, jobs_file.c_str(), O_RDONLY, 0);
  // A session of its own: a Ctrl-C on the terminal reaches this program
  // alone, which decides what the jobs are told.
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF;
  sigset_t defaults;
  sigemptyset(&defaults);
  // These are reset to their default action in the engine.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, e.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // bad_start removes the scratch folder and exits, so no pid is returned on failure.
  if (rc != 0) bad_start("cannot start " + e.name + ": " + std::strerror(rc));
  return pid;
}

std::int64_t now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec);
}

// Each finished record appends one byte to the done file, so its size is the count; 0 while the
// file does not exist.
std::size_t records_done(const std::string& dir) {
  struct stat st {};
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
    // Remaining time scales elapsed by the unfinished share: 30 s elapsed with 10 of 40 done gives
    // 30 * 30 / 10 = 90 s left.
    auto left = static_cast<long long>(elapsed) * static_cast<long long>(count - finished) /
                static_cast<long long>(finished);
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", about %llds left", left);
  }
  write_all(2, line);
}

// The first request creates the stop file, which workers check before each record, and sends
// SIGHUP to parallel. The second sends SIGTERM to the engine's whole process group, whose id is
// its pid through POSIX_SPAWN_SETSID. The third and later requests send SIGKILL.
void on_stop_request(int request, const engine_setup& e, pid_t engine) {
  if (request == 1) {
    write_file(e.dir + "/stop", "");
    if (engine > 0 && e.name == "parallel") ::kill(engine, SIGHUP);
    write_all(
        2, "\nquendrel-batch: stopping once the running records finish (again to stop at once)\n");
  } else if (engine > 0) {
    ::kill(-engine, request == 2 ? SIGTERM : SIGKILL);
  }
}

}  // namespace

void install_stop_handlers() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    message(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::exit(2);
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a read of the list must see the signal
  for (int sig : {SIGINT, SIGTERM, SIGCHLD}) ::sigaction(sig, &sa, nullptr);
}

int stop_requests() { return g_stop_requests; }
int last_stop_signal() { return g_last_stop_signal; }
bool stop_asked() { return g_stop_requests > 0; }

engine_run run_engine(const engine_setup& e) {
  engine_run run;
  // Workers whose engine was ended come to this process, which waits for
  // them to write their last rows.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Number of stop requests already passed to on_stop_request.
  int handled = 0;
  auto drain = [&](pid_t engine) {
    char bytes[64];
    while (::read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
    while (handled < g_stop_requests) on_stop_request(++handled, e, engine);
  };
  // A stop that came before this point means the engine is never started and the run keeps pid -1.
  drain(-1);
  if (handled > 0) return run;  // stopped before anything was started

  run.pid = start_engine(e);
  bool progress = ::isatty(2) != 0;
  std::int64_t started = now_s();
  for (;;) {
    int status = 0;
    pid_t r;
    // Reaps every child, including workers adopted as subreaper, but records only the engine's
    // status; a signal gives 128 plus its number, so SIGKILL gives 137.
    while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (r == run.pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    // The loop ends only once no child at all is left.
    if (r < 0 && errno == ECHILD) break;
    pollfd p{g_signal_pipe[0], POLLIN, 0};
    ::poll(&p, 1, progress ? 1000 : -1);
    drain(run.pid);
    if (progress) show_progress(e.dir, e.count, started);
  }
  if (progress) {
    show_progress(e.dir, e.count, started);
    write_all(2, "\n");
  }
  return run;
}

}  // namespace quendrel::batch
