// SPDX-License-Identifier: Apache-2.0
#include "batch/front.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "batch/collect.h"
#include "batch/engine.h"
#include "batch/fail.h"
#include "batch/list.h"
#include "batch/options.h"
#include "batch/output.h"
#include "batch/plan.h"
#include "batch/programs.h"
#include "batch/work_dir.h"
#include "textio/write_all.h"

namespace quendrel::batch {

namespace {

// The scratch folder, under TMPDIR; removed on every way out.
std::string make_work_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quendrel-batch.XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    bad_start("cannot make a scratch folder in " + quoted(folder_of(pattern)) + ": " +
              std::strerror(errno));
  }
  set_work_dir(pattern);
  return pattern;
}

// The work list and the jobs, for the workers.
void write_work_list(const std::string& dir, const std::vector<std::string>& folders,
                     const settings& s, std::size_t slots) {
  // A job of fewer records costs more to start than it saves at the end. A
  // worker that decomposes its records itself starts dearer (its first
  // records touch its memory for the first time: up to 20 ms on a virtual
  // machine) and then runs each record for less.
  const std::size_t least_per_job = s.in_process ? 16 : 4;
  std::vector<std::uint64_t> costs;
  costs.reserve(folders.size());
  for (const auto& folder : folders) costs.push_back(record_cost(folder));
  const job_plan plan = plan_jobs(costs, slots, least_per_job);

  std::string names, offsets, numbers, jobs;
  encode_list(folders, plan.order, names, offsets, numbers);
  for (const auto& job : plan.jobs) {
    jobs += std::to_string(job.first) + "-" + std::to_string(job.last);
    jobs += '\0';
  }
  const std::string settings_bytes = encode_settings(s);
  for (const auto& [file, bytes] :
       {std::pair<const char*, std::string_view>{"settings", settings_bytes},
        {"names", names},
        {"offsets", offsets},
        {"numbers", numbers},
        {"jobs", jobs}}) {
    if (!write_file(dir + "/" + file, bytes)) {
      bad_start("cannot write the work list in " + quoted(dir) + ": " + std::strerror(errno));
    }
  }
}

// Better to learn now than after the last record that a result has no
// place to go, or would replace one kept from before. Returns the band
// file's name.
std::string prepare_outputs(const options& o, output_file& summary, output_file& band_file) {
  std::string error;
  if (!summary.prepare(o.summary, error))
    bad_start("cannot write the summary to " + quoted(o.summary) + ": " + error);
  const std::string band_path = band_file_for(o, summary.in_place());
  if (o.bands) {
    if (!band_file.prepare(band_path, error)) {
      bad_start("cannot write the band summaries to " + quoted(band_path) + ": " + error);
    }
    if (!summary.in_place() && band_file.where() == summary.where()) {
      bad_start("the band file " + quoted(band_path) + " is the summary");
    }
    if (band_file.exists() && !o.force) {
      bad_start("the band file " + quoted(band_path) +
                " exists already: give --force to replace it, or --bands-file FILE");
    }
  }
  return band_path;
}

// The summary, the band file and the count line, once every job has ended;
// returns the batch's exit status.
int write_results(const options& o, const std::vector<std::string>& folders, const std::string& dir,
                  const engine_run& run, output_file& summary, output_file& band_file,
                  const std::string& band_path) {
  const results res = collect(dir);
  const summary_text text = make_summary(res, o.bands);
  int status = text.finished > text.succeeded ? 1 : 0;
  if (o.bands) {
    for (const auto& [index, failure] : res.band_failures) {
      message("band summary of " + quoted(folders[index - 1]) + " failed (status " + failure.first +
              "): " + failure.second);
    }
    if (!res.band_failures.empty()) status = 1;
  }
  std::string line = count_line(folders.size(), text, o.bands, res.band_failures.size());

  std::string error;
  const bool written = summary.commit(text.summary, error);
  if (!written) {
    message("cannot write the summary to " + quoted(o.summary) + ": " + error +
            " (an older summary there is left as it was)");
    status = 1;
  }
  if (o.bands && !band_file.commit(text.bands, error)) {
    message("cannot write the band summaries to " + quoted(band_path) + ": " + error);
    status = 1;
  }
  line += written ? " (summary in " + o.summary + ")\n" : " (summary not written)\n";
  write_all(1, line);
  remove_work_dir();

  if (stop_requests() > 0) return 128 + last_stop_signal();
  if (text.finished < folders.size()) {
    message(o.engine + " stopped early (status " + std::to_string(run.status) + ")");
    return 1;
  }
  return status;
}

}  // namespace

int front_main(int argc, char** argv) {
  install_stop_handlers();
  options o = parse_options(argc, argv);
  const programs p = find_programs(argv[0], o.tool, o.bands, o.bands_tool, o.engine);
  output_file summary, band_file;
  const std::string band_path = prepare_outputs(o, summary, band_file);

  const std::string dir = make_work_dir();
  if (o.folders.empty()) {
    if (::isatty(0))
      bad_command_line("no folders given (as arguments or one per line on standard input)");
    o.folders = read_list(0, o.null, stop_asked);
  }
  const std::vector<std::string> folders = distinct_folders(std::move(o.folders));

  settings s;
  s.tool = p.tool;
  s.bands_tool = o.bands ? p.bands : std::string();
  s.timeout_ms = o.timeout_ms;
  // A record inside a worker cannot be ended alone at a time limit: with one,
  // every record runs in a process of its own.
  s.in_process = !o.isolate && o.timeout_ms == 0 && p.tool_is_own;
  s.bands_in_process = o.bands && !o.isolate && o.timeout_ms == 0 && p.bands_is_own;
  write_work_list(dir, folders, s, o.jobs);

  engine_run run;
  if (!folders.empty()) run = run_engine({o.engine, p.engine, p.self, dir, o.jobs, folders.size()});
  return write_results(o, folders, dir, run, summary, band_file, band_path);
}

}  // namespace quendrel::batch
