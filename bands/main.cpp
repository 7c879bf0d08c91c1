// SPDX-License-Identifier: Apache-2.0
// quendrel-bands: the band summary, closure check and CSV export of record
// folders that quendrel has decomposed.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bands/folder.h"
#include "bands/spectrum_options.h"
#include "bands/spectrum_out.h"
#include "bands/tsv_out.h"
#include "textio/cli.h"
#include "textio/report.h"
#include "textio/write_all.h"

namespace {

namespace cli = quendrel::cli;

// The name every message on standard error begins with.
constexpr const char program[] = "quendrel-bands";

constexpr const char usage[] =
    "Usage: quendrel-bands [--csv FILE] [--flat] [FOLDER...]\n"
    "       quendrel-bands --spectrum [--damping Z[,Z...]] [--periods LIST | --periods-from "
    "A:B:N]\n"
    "                      [--sum BANDS] [--rotd OTHER_FOLDER] [--flat] [FOLDER...]\n"
    "Summarises the 32 band signals of each record folder (default: the current\n"
    "one) after quendrel has run there: one line per band, then the record's\n"
    "figures and the closure check, as tab-separated text on standard output.\n"
    "\n"
    "      --csv FILE  also write the folder's table as CSV to FILE (one folder only)\n"
    "      --flat      one header line, then one line per folder and band, the\n"
    "                  folder first and the record's figures on every line\n"
    "      --spectrum  write response spectra instead (PSA of the record, of the\n"
    "                  band-passed record, of the sum of bands and of each band)\n"
    "      --damping Z[,Z...]  damping ratios, each in [0, 1) (default 0.05)\n"
    "      --periods LIST      periods in s, comma-separated, each above 0\n"
    "      --periods-from A:B:N  N periods log-spaced from A to B s\n"
    "                  (default: 100 from 0.01 to 10 s)\n"
    "      --sum BANDS the bands the sum adds, as 9-18,20 (default: all)\n"
    "      --rotd OTHER_FOLDER  RotD50 and RotD100 of the folder and this second\n"
    "                  horizontal component (one folder only)\n"
    "  -h, --help      display this help and exit\n"
    "      --version   output version information and exit\n"
    "\n"
    "Exit status: 0 when every folder was summarised, 1 when one could not be,\n"
    "2 for a bad command line.\n";

// Writes all of text to standard output; false when the platform refuses.
bool put(const std::string& text) { return quendrel::write_all(STDOUT_FILENO, text); }

// Reads each folder with `read` (an outcome with its warnings and error),
// names its warnings and failure on standard error, and writes what `append`
// makes of it to standard output: under the flat header `header` with
// `flat`, else under a "# FOLDER" line when there are several folders.
template <class Read, class Append>
int write_folders(const std::vector<std::string>& folders, bool flat, const std::string& header,
                  Read read, Append append) {
  // A folder that fails sets the status to failed, but the remaining folders are still read.
  int status = cli::exit_done;
  bool output_ok = true;
  // With --flat, the header is written even when no folder succeeds.
  if (flat) output_ok = put(header + '\n');
  bool first = true;
  for (const std::string& folder : folders) {
    const auto r = read(folder);
    for (const std::string& w : r.warnings) cli::message(program, folder + ": " + w);
    if (!r.error.empty()) {
      cli::message(program, folder + ": " + r.error);
      status = cli::exit_failed;
      continue;
    }
    std::string text;
    // Only when several folders share the output, and not with --flat: each block starts with a "#
    // FOLDER" line, and every block but the first is set off by a blank line. first counts only
    // folders whose output was written.
    if (!flat && folders.size() > 1)
      text += (first ? "# " : "\n# ") + quendrel::bands::escaped(folder) + '\n';
    append(text, folder, r);
    first = false;
    // Once a write fails, put is skipped for later folders, but they are still read and their
    // messages still printed. The failure is reported once, after the loop.
    output_ok = output_ok && put(text);
  }
  if (!output_ok) {
    cli::message(program, std::string("standard output: ") + quendrel::platform_reason(errno));
    status = cli::exit_failed;
  }
  return status;
}

// The --spectrum run: the spectra of each folder (or of the pair).
int write_spectra(const quendrel::bands::spectrum_options& o,
                  const std::vector<std::string>& folders, bool flat) {
  using namespace quendrel::bands;
  return write_folders(
      folders, flat, flat_spectrum_header(),
      [&](const std::string& folder) {
        // The second folder is passed only with --rotd.
        return folder_spectra(folder, o.rotd ? &o.other : nullptr, o.request);
      },
      [&](std::string& text, const std::string& folder, const spectrum_outcome& r) {
        if (flat)
          append_flat_spectrum_lines(text, folder, r.result);
        else
          append_spectrum_blocks(text, r.result);
      });
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then fails the write with EFBIG, which is reported,
  // instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);

  // Long-only options are numbered from 256 so none equals a character code such as 'h'.
  // opt_spectrum through opt_rotd must stay consecutive and in this order: the table of names and
  // the range check below depend on it.
  enum {
    opt_csv = 256,
    opt_flat,
    opt_version,
    opt_spectrum,
    opt_damping,
    opt_periods,
    opt_periods_from,
    opt_sum,
    opt_rotd
  };
  // getopt_long needs the all-null entry to find the table's end.
  static const option long_options[] = {
      {"csv", required_argument, nullptr, opt_csv},
      {"spectrum", no_argument, nullptr, opt_spectrum},
      {"damping", required_argument, nullptr, opt_damping},
      {"periods", required_argument, nullptr, opt_periods},
      {"periods-from", required_argument, nullptr, opt_periods_from},
      {"sum", required_argument, nullptr, opt_sum},
      {"rotd", required_argument, nullptr, opt_rotd},
      {"flat", no_argument, nullptr, opt_flat},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, opt_version},
      {nullptr, 0, nullptr, 0},
  };
  std::string csv_path;
  bool have_csv = false;
  bool flat = false;
  quendrel::bands::spectrum_options spectrum;
  // getopt's own messages are turned off; unknown options and missing values are reported by the
  // default case.
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "h", long_options, nullptr);
    if (c == -1) break;
    switch (c) {
      case opt_csv:
        // When --csv is given more than once, the last file name is the one used.
        csv_path = optarg;
        have_csv = true;
        if (csv_path.empty()) cli::usage_error(program, "--csv needs a file name");
        break;
      case opt_flat:
        flat = true;
        break;
      case opt_spectrum:
      case opt_damping:
      case opt_periods:
      case opt_periods_from:
      case opt_sum:
      case opt_rotd: {
        // The index is c - opt_spectrum: opt_damping gives 1 and so "--damping". --spectrum takes
        // no argument, so its optarg is null and an empty string is passed instead.
        const char* const names[] = {"--spectrum",     "--damping", "--periods",
                                     "--periods-from", "--sum",     "--rotd"};
        const std::string error =
            spectrum.take(names[c - opt_spectrum], optarg != nullptr ? optarg : "");
        if (!error.empty()) cli::usage_error(program, error);
        break;
      }
      case 'h':
        return cli::print_help(usage);
      case opt_version:
        return cli::print_version(program);
      default: {
        // The word as typed is taken from argv[optind - 1]. optopt holds the option's value when
        // its required argument is missing. Only --csv and opt_damping through opt_rotd take an
        // argument, so every other case is an unknown option.
        const std::string given = optind > 1 && optind <= argc ? argv[optind - 1] : "";
        if (optopt == opt_csv) cli::usage_error(program, "option '--csv' needs a file name");
        if (optopt >= opt_damping && optopt <= opt_rotd)
          cli::usage_error(program, "option " + cli::quoted(given) + " needs a value");
        cli::usage_error(program, "unknown option " + cli::quoted(given));
      }
    }
  }
  // The operands left after the options are the folders; with none, the current folder "." is
  // summarised.
  std::vector<std::string> folders(argv + optind, argv + argc);
  if (folders.empty()) folders.emplace_back(".");
  if (have_csv && folders.size() > 1)
    cli::usage_error(program, "--csv takes one folder, not " + std::to_string(folders.size()));
  // The spectrum options are checked together with the folder count and whether --csv was given;
  // any complaint is a usage error.
  if (const std::string error = spectrum.finish(folders.size(), have_csv); !error.empty())
    cli::usage_error(program, error);
  // In spectrum mode, spectra are written instead of the band summary, and csv_path is not used.
  if (spectrum.on) return write_spectra(spectrum, folders, flat);

  using namespace quendrel::bands;
  return write_folders(
      folders, flat, flat_header(),
      [&](const std::string& folder) {
        // Each folder is summarised, and exported to csv_path when --csv was given.
        return summarise_folder(folder, have_csv ? &csv_path : nullptr);
      },
      [&](std::string& text, const std::string& folder, const folder_outcome& r) {
        // With --flat, one line per folder and band. Otherwise the folder gets a band header and
        // its band lines, a blank line, then the record header and its single record line.
        if (flat) {
          append_flat_lines(text, folder, r.summary);
          return;
        }
        text += band_header() + '\n';
        append_band_lines(text, r.summary);
        text += '\n' + record_header() + '\n';
        append_record_line(text, r.summary);
      });
}
