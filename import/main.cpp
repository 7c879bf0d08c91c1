// SPDX-License-Identifier: Apache-2.0
// quendrel-import: turns strong-motion files into record folders that
// quendrel reads (accelerogram.dat and record.json in each).
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "import/archive.h"
#include "import/channel.h"
#include "import/format.h"
#include "import/record.h"
#include "import/sha256.h"
#include "import/source.h"
#include "import/stationxml.h"
#include "import/text.h"
#include "textio/cli.h"
#include "textio/tsv.h"

namespace {

using namespace quendrel::import;

constexpr const char* program = "quendrel-import";

// Exit statuses: 1 when some source or channel failed (the others are
// still written), 2 when the command line is wrong and nothing was tried.
constexpr int exit_some_failed = quendrel::cli::exit_failed;

// Filled by parse_command_line and then only read; `read` carries dt, units, segments,
// any_quantity and demean to every format, and gets its stations pointer later, in the importer's
// copy of it.
struct options {
  std::string output = ".";
  // Null means each file's format is recognised from its content; otherwise every file is read as
  // this one.
  const format* forced = nullptr;
  std::string channel;  // empty: every channel
  bool list = false;
  bool force = false;
  bool null_terminated = false;  // -0: the folders printed end in NUL, not LF
  read_options read;
  std::vector<std::string> stationxml;  // --stationxml, in the order given
  std::vector<std::string> sources;
};

// Prints the usage text, then one line per format from all_formats(), its name padded to 12
// columns; the description goes through %.*s because it is a string_view with no NUL at its end.
void print_help() {
  std::printf(
      "Usage: %s [-o DIR] [--format NAME] [--channel SEL] [--dt TEXT] [--units TEXT]\n"
      "       [--stationxml FILE]... [--segments] [--any-quantity] [--demean] [--list]\n"
      "       [--force] [-0] SOURCE...\n"
      "Makes a record folder that quendrel reads (accelerogram.dat and record.json)\n"
      "for every channel of every SOURCE: DIR/NAME for a file of one channel,\n"
      "DIR/NAME.CHANNEL for a file of several (NAME: the file name without its\n"
      "extension). Each written folder is printed on standard output. A SOURCE\n"
      "that is an archive (.zip, .tar.gz ...) or a compressed file (.gz, .bz2,\n"
      ".xz ...) gives its members, each read as if it were given on its own.\n"
      "\n"
      "  -o, --output DIR   where the record folders go (default: the current folder)\n"
      "      --format NAME  read every SOURCE as this format (default: recognised\n"
      "                     from the content)\n"
      "      --channel SEL  only this channel: its 1-based number or its name\n"
      "      --dt TEXT      the interval of a one-column file, written as given\n"
      "      --units TEXT   the units of a file that cannot state them (SAC)\n"
      "      --stationxml FILE  StationXML (a file, or a folder of .xml files; may\n"
      "                     be repeated): miniSEED counts are divided by the\n"
      "                     channel's overall sensitivity\n"
      "      --segments     write each contiguous segment of a miniSEED channel\n"
      "                     with gaps or overlaps as its own record\n"
      "      --any-quantity also write series the header calls velocity or\n"
      "                     displacement (record.json says which)\n"
      "      --demean       subtract the mean from every sample (record.json:\n"
      "                     processing)\n"
      "      --list         print one line per channel (file, format, number,\n"
      "                     channel, npts, dt, units, station) and write nothing\n"
      "      --force        replace an existing accelerogram.dat and record.json\n"
      "  -0, --null         end each folder printed with a NUL byte, for\n"
      "                     quendrel-batch -0 (default: a line end, control\n"
      "                     bytes escaped)\n"
      "  -h, --help         display this help and exit\n"
      "      --version      output version information and exit\n"
      "\n"
      "Formats:\n",
      program);
  for (const format* f : all_formats()) {
    std::printf("  %-12s %.*s\n", std::string(f->name()).c_str(),
                static_cast<int>(f->description().size()), f->description().data());
  }
  std::printf(
      "\n"
      "Exit status: 0 when every channel was written, 1 when a source or a channel\n"
      "failed (the others are still written), 2 for a bad command line.\n");
}

// One message line on stderr, in the companions' form (textio/cli.h).
void say(std::string_view message) { quendrel::cli::message(program, message); }

[[noreturn]] void usage_error(const std::string& message) {
  quendrel::cli::usage_error(program, message);
}

// A usage error or --help/--version ends the process here, so the options returned always name at
// least one source and have every value checked.
options parse_command_line(int argc, char** argv) {
  // Long-only options start at 256 so they cannot collide with a short option's character.
  enum {
    opt_format = 256,
    opt_channel,
    opt_dt,
    opt_list,
    opt_force,
    opt_version,
    opt_any_quantity,
    opt_demean,
    opt_units,
    opt_stationxml,
    opt_segments
  };
  static const struct option long_options[] = {
      {"output", required_argument, nullptr, 'o'},
      {"format", required_argument, nullptr, opt_format},
      {"channel", required_argument, nullptr, opt_channel},
      {"dt", required_argument, nullptr, opt_dt},
      {"list", no_argument, nullptr, opt_list},
      {"force", no_argument, nullptr, opt_force},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, opt_version},
      {"units", required_argument, nullptr, opt_units},
      {"stationxml", required_argument, nullptr, opt_stationxml},
      {"segments", no_argument, nullptr, opt_segments},
      {"any-quantity", no_argument, nullptr, opt_any_quantity},
      {"demean", no_argument, nullptr, opt_demean},
      {"null", no_argument, nullptr, '0'},
      {nullptr, 0, nullptr, 0},
  };
  options o;
  // getopt's own messages are silenced so that every complaint comes through usage_error, in the
  // program's form.
  opterr = 0;
  for (;;) {
    // The leading ':' makes a missing value come back as ':' rather than '?', which the ':' case
    // below reports by name.
    const int c = getopt_long(argc, argv, ":ho:0", long_options, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h':
        print_help();
        // Help exits before sources are checked, so --help works with no SOURCE.
        std::exit(0);
      case opt_version:
        std::exit(quendrel::cli::print_version(program));
      case 'o':
        o.output = optarg;
        if (o.output.empty()) usage_error("the output folder is empty");
        break;
      case opt_format:
        o.forced = find_format(optarg);
        if (o.forced == nullptr)
          usage_error(std::string("unknown format '") + optarg + "' (see --help)");
        break;
      case opt_channel:
        o.channel = optarg;
        if (o.channel.empty()) usage_error("the channel is empty");
        break;
      // Written into read.dt as text, exactly as given; it is parsed here only to be checked.
      case opt_dt: {
        o.read.dt = optarg;
        double dt = 0.0;
        // The negated comparison `!(dt > 0.0)` also refuses NaN, which fails every comparison.
        if (!read_number(o.read.dt, dt) || !(dt > 0.0)) {
          usage_error("--dt '" + o.read.dt + "' is not a positive number");
        }
        // Negated for the same reason: a NaN or a value outside either bound is refused.
        if (!(dt >= shortest_interval && dt <= longest_interval)) {
          usage_error("--dt '" + o.read.dt + "' is outside 1e-05 to 10 s");
        }
        break;
      }
      case opt_units:
        o.read.units = optarg;
        if (o.read.units.empty()) usage_error("the units are empty");
        break;
      case opt_stationxml:
        // Each --stationxml is appended, so all of them are loaded together before any source is
        // read.
        if (*optarg == '\0') usage_error("the StationXML file is empty");
        o.stationxml.emplace_back(optarg);
        break;
      case opt_segments:
        o.read.segments = true;
        break;
      case opt_list:
        o.list = true;
        break;
      case opt_force:
        o.force = true;
        break;
      case opt_any_quantity:
        o.read.any_quantity = true;
        break;
      case opt_demean:
        o.read.demean = true;
        break;
      case '0':
        o.null_terminated = true;
        break;
      // getopt_long returns ':' only because of the leading ':' in the option string; argv[optind
      // - 1] is taken as the option that lacked its value.
      case ':':
        usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
      // usage_error never returns, so no case falls through to the next; a nonzero optopt names an
      // unknown short option by its character, otherwise the argument is named as typed.
      default:
        if (optopt != 0)
          usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // What getopt_long leaves from optind on is taken as the sources, in order.
  for (int i = optind; i < argc; ++i) o.sources.emplace_back(argv[i]);
  // No source is a command-line error (exit status 2), not a failed import.
  if (o.sources.empty()) usage_error("no SOURCE given");
  return o;
}

// "file:line: message" as compilers write it; the channel is named when the
// file holds several.
void report(const std::string& file, std::size_t line, const std::string& message,
            const std::string& channel, const char* kind = nullptr) {
  // Example: kind "warning: ", channel "EW", message "M" give "warning: channel EW: M", to which
  // message_at adds the program, file and line.
  std::string text;
  if (kind != nullptr) text += kind;
  if (!channel.empty()) text += "channel " + channel + ": ";
  text += message;
  quendrel::cli::message_at(program, file, line, text);
}

// Handles every source in turn; failed_ only ever turns true, so one failure anywhere makes the
// exit status 1 while the other channels are still written.
class importer {
 public:
  // o_ is a reference, so the options must outlive the importer; read_ is a copy so its stations
  // pointer can be set without touching them.
  explicit importer(const options& o) : o_(o), read_(o.read) {}

  bool all_written() const { return !failed_; }

  // StationXML is loaded before any source so that read_.stations is set when the first channel is
  // read; a failure to make the output folder ends the run before any source is tried.
  void run() {
    if (!o_.stationxml.empty()) {
      // A file that cannot be read fails here once, and every channel that
      // needs a sensitivity fails with it.
      stations_ = load_stationxml(o_.stationxml);
      for (const std::string& e : stations_.errors) say(e);
      // Loading errors are reported once here and the run goes on; channels that need a
      // sensitivity then fail when read.
      if (!stations_.errors.empty()) failed_ = true;
      read_.stations = &stations_;
    }
    // With --list nothing is written, so no output folder is made.
    if (!o_.list) {
      try {
        make_folders(o_.output);
      } catch (const import_error& e) {
        say(e.message());
        failed_ = true;
        return;
      }
    }
    for (const std::string& path : o_.sources) one_source(path);
  }

 private:
  // A load failure is reported against the path as given and ends only this source.
  void one_source(const std::string& path) {
    source_file file;
    try {
      file = source_file::load(path);
    } catch (const import_error& e) {
      report(path, e.line(), e.message(), "");
      failed_ = true;
      return;
    }
    // An archive or a compressed file: its members one by one.
    std::vector<archive_member> members;
    try {
      // unpack returns true for an archive or compressed file, and its members are then handled
      // each as a file of its own; otherwise the file itself goes to one_file.
      if (unpack(file.name(), file.bytes(), members)) {
        // The archive's digest is computed once for all of its members, and skipped with --list,
        // which writes no record.json.
        const std::string archive_digest = o_.list ? std::string() : sha256_hex(file.bytes());
        // An empty archive counts as a failure; the loop below then does nothing.
        if (members.empty()) {
          report(path, 0, "the archive holds no file", "");
          failed_ = true;
        }
        for (archive_member& m : members) {
          // The member's bytes are moved into the source_file, leaving the member's own copy
          // empty.
          source_file inner = source_file::from_bytes(m.name, std::move(m.bytes));
          inner.set_origin(path, m.name);
          one_file(inner, archive_digest);
        }
        return;
      }
    } catch (const import_error& e) {
      report(path, e.line(), e.message(), "");
      failed_ = true;
      return;
    }
    one_file(file, "");
  }

  // Checks that fail here are reported once for the whole file and no channel of it is written.
  void one_file(const source_file& file, const std::string& archive_digest) {
    const std::string& path = file.path();
    const format* fmt = nullptr;
    std::vector<std::string> names;
    try {
      if (file.bytes().empty()) throw import_error("the file is empty");
      fmt = o_.forced != nullptr ? o_.forced : recognise(file);
      if (fmt == nullptr) throw import_error(unrecognised_reason(file));
      // --dt is accepted only for the one-column and table formats, --units only for SAC; any
      // other format refuses the whole file.
      if (!o_.read.dt.empty() && fmt != &one_column_format() && fmt != &table_format()) {
        throw import_error("--dt is for a file of one value per line; this file is " +
                           std::string(fmt->name()) + " and states its own interval");
      }
      if (!o_.read.units.empty() && fmt != &sac_format()) {
        throw import_error("--units is for a SAC file, which states no units; this file is " +
                           std::string(fmt->name()));
      }
      names = fmt->channels_with(file, read_);
      if (names.empty()) throw import_error("no channel found");
    } catch (const import_error& e) {
      report(path, e.line(), e.message(), "");
      failed_ = true;
      return;
    }
    // An empty result means the selector named no channel; the message lists them all, e.g. names
    // {"EW", "NS"} give "1 EW, 2 NS".
    const std::vector<std::size_t> chosen = pick_channels(names, o_.channel);
    if (chosen.empty()) {
      std::string known;
      for (std::size_t i = 0; i < names.size(); ++i)
        known += (i ? ", " : "") + std::to_string(i + 1) + " " + names[i];
      report(path, 0, "no channel '" + o_.channel + "' (channels: " + known + ")", "");
      failed_ = true;
      return;
    }
    record_origin origin;
    // The origin is filled only when writing, so --list skips hashing the file.
    if (!o_.list) {
      origin.source_name = file.name();
      origin.source_sha256 = sha256_hex(file.bytes());
      origin.archive = file.archive();
      origin.member = file.member();
      origin.archive_sha256 = archive_digest;
      // Only the archive's last path component is kept, e.g. "data/x.zip" becomes "x.zip".
      const std::size_t slash = origin.archive.find_last_of('/');
      if (slash != std::string::npos) origin.archive = origin.archive.substr(slash + 1);
    }
    for (const std::size_t index : chosen) one_channel(file, *fmt, index, names, origin);
  }

  // Standard output: the folder, then a line end (control bytes escaped, as
  // the batch's summary escapes them) or, with -0, a NUL (bytes as they are).
  void print_folder(const std::string& folder) {
    std::string line;
    if (o_.null_terminated) {
      line = folder;
      line += '\0';
    } else {
      quendrel::append_terminal_safe(line, folder);
      line += '\n';
    }
    // Flushed after each folder so that a reader of the pipe sees each folder as soon as it is
    // written.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  void one_channel(const source_file& file, const format& fmt, std::size_t index,
                   const std::vector<std::string>& names, const record_origin& origin) {
    // The channel is named in messages only when the file has several, as report expects.
    const std::string label = names.size() > 1 ? names[index] : std::string();
    try {
      const channel_record r = import_channel(file, fmt, index, read_);
      // Warnings are reported before listing or writing, so --list shows them too.
      for (const std::string& w : r.data.warnings) report(file.path(), 0, w, label, "warning: ");
      if (o_.list) {
        // One tab-separated line per channel; an empty field is printed as "-" so that the columns
        // stay aligned, and each field has its control bytes escaped.
        std::string line;
        const auto field = [&line](std::string_view text, bool last = false) {
          quendrel::append_terminal_safe(line, text.empty() ? std::string_view("-") : text);
          line += last ? '\n' : '\t';
        };
        field(file.path());
        field(r.format);
        field(std::to_string(r.number));
        field(r.channel);
        field(std::to_string(r.data.samples.size()));
        field(r.data.dt_text);
        field(r.data.facts.units);
        field(r.data.facts.station, true);
        std::fwrite(line.data(), 1, line.size(), stdout);
        return;
      }
      const std::string suffix = fmt.folder_suffix(names, index);
      const std::string name = record_folder_name(file.name(), suffix, !suffix.empty());
      // With the default output "." the folder is the bare name, without a "./" prefix.
      const std::string folder = o_.output == "." ? name : o_.output + "/" + name;
      // A folder already written in this run is refused even with --force, e.g. two archive
      // members that give the same name.
      if (!written_.insert(folder).second) {
        throw import_error(folder + ": already written by this run; not replaced");
      }
      record_files files;
      files.emplace_back("accelerogram.dat", accelerogram_bytes(r));
      files.emplace_back("record.json", record_json(r, origin));
      write_record(folder, files, o_.force);
      // Printed only once write_record has returned without throwing.
      print_folder(folder);
    } catch (const import_error& e) {
      // A failing channel is reported alone; the file's other chosen channels are still tried.
      report(file.path(), e.line(), e.message(), label);
      failed_ = true;
    }
  }

  const options& o_;
  read_options read_;
  station_book stations_;
  bool failed_ = false;
  std::set<std::string> written_;
};

}  // namespace

// parse_command_line exits by itself for help, version and usage errors; this returns 0 only when
// no source or channel failed.
int main(int argc, char** argv) {
  const options o = parse_command_line(argc, argv);
  importer run(o);
  run.run();
  return run.all_written() ? 0 : exit_some_failed;
}
