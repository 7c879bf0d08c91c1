// SPDX-License-Identifier: Apache-2.0
#include "batch/options.h"

#include <getopt.h>
#include <quendrel_version.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "batch/fail.h"
#include "textio/cli.h"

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
    "                          beside this program, or on PATH)\n"
    "      --summary FILE      where the summary goes (default: quendrel-batch.tsv)\n"
    "      --engine NAME       what schedules the jobs: xargs (xargs -P, the default)\n"
    "                          or parallel (GNU parallel)\n"
    "      --timeout SECONDS   end a record that runs longer; its status is \"timeout\"\n"
    "      --isolate           start a quendrel process for every record, even when\n"
    "                          the tool is this build's own (whose records the workers\n"
    "                          otherwise decompose themselves)\n"
    "      --bands             after each record that succeeded, its band summary\n"
    "                          (quendrel-bands --flat) into the band file: NAME.bands.tsv\n"
    "                          beside --summary NAME.tsv, else quendrel-bands.tsv\n"
    "      --bands-file FILE   the band file (implies --bands)\n"
    "      --force             replace a band file that exists already\n"
    "      --bands-tool PATH   the quendrel-bands to run (default: $QUENDREL_BANDS,\n"
    "                          else beside the tool or this program, or on PATH)\n"
    "  -0, --null              standard input holds NUL-terminated folder names\n"
    "  -h, --help              this text\n"
    "      --version           the version\n"
    "\n"
    "Summary: tab-separated, a header line, then one row per record in list order:\n"
    "folder, status, rows, seconds, locator, reason (\\ tab LF CR written as\n"
    "\\\\ \\t \\n \\r). Exit status: 0 when every record succeeded, 1 when one failed,\n"
    "2 when the batch could not start, 130 or 143 when it was stopped.\n";

// from_chars must take the whole text, so " 4", "4x" or "+4" are refused, and a number too large
// for size_t is refused too. Then "0" and "4097" fail the range check.
std::size_t parse_jobs(const std::string& text) {
  std::size_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || n < 1 ||
      n > max_jobs) {
    bad_command_line("-j needs a whole number from 1 to " + std::to_string(max_jobs) + ", not " +
                     quoted(text));
  }
  return n;
}

// Seconds as digits with up to three decimals, more than 0, at most a year.
std::int64_t parse_timeout(const std::string& text) {
  // The text is split at its first dot into a whole part and a fraction. "1.5" gives 1 and "5",
  // which is padded to 500, so the result is 1500 ms. ".5" (empty whole part), "2." (dot with no
  // digits) and "1.2345" are refused. The cap on the whole part keeps whole*1000+ms far inside
  // int64.
  std::int64_t whole = 0, ms = 0;
  std::size_t dot = text.find('.');
  std::string_view w = std::string_view(text).substr(0, dot);
  std::string_view f =
      dot == std::string::npos ? std::string_view() : std::string_view(text).substr(dot + 1);
  auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), whole);
  bool ok = !w.empty() && ec == std::errc() && ptr == w.data() + w.size() && f.size() <= 3 &&
            (dot == std::string::npos || !f.empty()) && whole <= 366 * 86400;
  // Three fraction digits are always read, with missing ones taken as '0', so any non-digit in the
  // fraction is refused and the result is always in milliseconds.
  for (std::size_t i = 0; ok && i < 3; ++i) {
    char c = i < f.size() ? f[i] : '0';
    ok = c >= '0' && c <= '9';
    ms = ms * 10 + (c - '0');
  }
  // A total of zero, as "0" or "0.000", is refused here.
  if (!ok || whole * 1000 + ms <= 0) {
    bad_command_line("--timeout needs a number of seconds above 0 (up to three decimals), not " +
                     quoted(text));
  }
  return whole * 1000 + ms;
}

}  // namespace

// The affinity mask is counted first, so a process limited to some cores counts only those. If the
// call fails or counts none, the online processor count is used instead, and 1 if even that is
// unknown.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

options parse_options(int argc, char** argv) {
  // Long-only options get codes from 256 up, beyond any char value, so they cannot clash with the
  // short letters j, 0 and h.
  enum {
    opt_tool = 256,
    opt_summary,
    opt_engine,
    opt_timeout,
    opt_bands,
    opt_bands_file,
    opt_force,
    opt_bands_tool,
    opt_isolate,
    opt_version
  };
  static const option long_options[] = {
      {"jobs", required_argument, nullptr, 'j'},
      {"tool", required_argument, nullptr, opt_tool},
      {"summary", required_argument, nullptr, opt_summary},
      {"engine", required_argument, nullptr, opt_engine},
      {"timeout", required_argument, nullptr, opt_timeout},
      {"bands", no_argument, nullptr, opt_bands},
      {"bands-file", required_argument, nullptr, opt_bands_file},
      {"force", no_argument, nullptr, opt_force},
      {"bands-tool", required_argument, nullptr, opt_bands_tool},
      {"isolate", no_argument, nullptr, opt_isolate},
      {"null", no_argument, nullptr, '0'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, opt_version},
      {nullptr, 0, nullptr, 0},
  };
  options o;
  std::string jobs;
  // With opterr at 0, getopt prints nothing itself. The ':' that follows '+' in the option string
  // makes a missing value come back as ':' instead of '?', so the two refusals below give
  // different messages.
  opterr = 0;
  int c;
  // "+": options end at the first folder, as a folder may begin with "-"
  // only after "--".
  while ((c = getopt_long(argc, argv, "+:j:0h", long_options, nullptr)) != -1) {
    switch (c) {
      // -j is kept as text and parsed once after the loop, so only the last -j given is checked
      // and used.
      case 'j':
        jobs = optarg;
        if (jobs.empty()) bad_command_line("-j needs a value");
        break;
      case opt_tool:
        o.tool = optarg;
        if (o.tool.empty()) bad_command_line("--tool needs a path");
        break;
      // summary_given tells band_file_for whether to derive the band file from this name. An empty
      // name is refused after the loop.
      case opt_summary:
        o.summary = optarg;
        o.summary_given = true;
        break;
      case opt_engine:
        o.engine = optarg;
        break;
      case opt_timeout:
        o.timeout_ms = parse_timeout(optarg);
        break;
      case opt_bands:
        o.bands = true;
        break;
      case opt_bands_file:
        o.band_file = optarg;
        o.bands = true;
        if (o.band_file.empty()) bad_command_line("--bands-file needs a file name");
        break;
      case opt_force:
        o.force = true;
        break;
      case opt_bands_tool:
        o.bands_tool = optarg;
        if (o.bands_tool.empty()) bad_command_line("--bands-tool needs a path");
        break;
      case opt_isolate:
        o.isolate = true;
        break;
      case '0':
        o.null = true;
        break;
      case 'h':
        std::exit(cli::print_help(usage_text));
      case opt_version:
        std::exit(cli::print_version(program));
      case ':':
        bad_command_line("option " + quoted(argv[optind - 1]) + " needs a value");
      default:
        bad_command_line("unknown option " + quoted(argv[optind - 1]));
    }
  }
  for (int i = optind; i < argc; ++i) o.folders.emplace_back(argv[i]);
  // Without -j, the usable cores are taken, capped at max_jobs: on 8 cores, 8 jobs.
  o.jobs = jobs.empty() ? std::min(usable_cores(), max_jobs) : parse_jobs(jobs);
  if (o.summary.empty()) bad_command_line("--summary needs a file name");
  // Only the name is checked here; whether the program is installed is checked elsewhere.
  if (o.engine != "xargs" && o.engine != "parallel") {
    bad_command_line("unknown engine " + quoted(o.engine) + " (xargs or parallel)");
  }
  return o;
}

// --summary out/run.tsv gives out/run.bands.tsv, and --summary run gives run.bands.tsv. The name
// ".tsv", or one ending in "/.tsv", keeps its suffix and gives ".tsv.bands.tsv", so the stem is
// never empty. The default summary, or one written in place, gives default_band_file.
std::string band_file_for(const options& o, bool summary_in_place) {
  if (!o.band_file.empty()) return o.band_file;
  if (!o.summary_given || summary_in_place) return default_band_file;
  std::string name = o.summary;
  if (name.ends_with(".tsv") && !name.ends_with("/.tsv") && name != ".tsv")
    name.resize(name.size() - 4);
  return name + ".bands.tsv";
}

}  // namespace quendrel::batch
