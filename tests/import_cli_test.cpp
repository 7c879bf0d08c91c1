// SPDX-License-Identifier: Apache-2.0
// The built quendrel-import as a user runs it: the eleven records of the
// shared data byte for byte, hostile inputs, the options, and writes that
// fail or would replace an older record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/import_run.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using quendrel::testing::raw_control_bytes;
using quendrel::testing::read_file;
using quendrel::testing::write_file;

using run_result = quendrel::testing::import_result;
using scratch = quendrel::testing::import_scratch;
using quendrel::testing::run_import;

// Every entry below `dir`, as relative paths.
std::set<std::string> tree(const fs::path& dir) {
  // Lists files and folders alike, so the expected sets below name each record folder as well as
  // its two files. Without an error_code this iterator throws if `dir` does not exist, which fails
  // the test instead of giving an empty set.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// When there is no '\n', find gives npos and substr keeps the whole string. This lets a test check
// the first message line alone, whatever lines or hints follow it.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// With an empty shared_dir these become the relative paths "data/sources" and "data/records";
// have_shared checks for the empty case before probing them.
fs::path sources() { return fs::path(quendrel::testing::shared_dir()) / "data" / "sources"; }
fs::path records() { return fs::path(quendrel::testing::shared_dir()) / "data" / "records"; }

// Every test that reads real files calls this first and skips when it is false. The empty check
// comes first so that a relative data folder under the working directory is never taken for the
// shared data.
bool have_shared() {
  // The error_code overloads turn a missing or unreadable folder into false rather than an
  // exception.
  std::error_code ec;
  return !quendrel::testing::shared_dir().empty() && fs::is_directory(sources(), ec) &&
         fs::is_directory(records(), ec);
}

// A small PEER file: 4 header lines and `values` samples, 5 to a line, in
// pairs of opposite sign (no offset to warn of).
std::string small_at2(const std::string& npts, int values, const std::string& bad = "") {
  std::string s =
      "PEER NGA STRONG MOTION DATABASE RECORD\n"
      "Test, 01/02/2003, Station, 090\n"
      "ACCELERATION TIME HISTORY IN UNITS OF G\n"
      "NPTS=" +
      npts + ", DT=   .0100 SEC\n";
  for (int i = 0; i < values; ++i) {
    // i/2+1 gives magnitudes 1, 1, 2, 2, 3, 3 ... and odd i are negated, so the samples run 1e-3,
    // -1e-3, 2e-3, -2e-3 ... and each pair sums to zero. Every caller passes an even count, so the
    // mean is zero.
    std::string value = std::to_string(i / 2 + 1);
    value += ".0000000E-03";
    if (i % 2) value.insert(value.begin(), '-');
    s += i == values / 2 && !bad.empty() ? "  " + bad : "  " + value;
    s += i % 5 == 4 || i + 1 == values ? "\n" : "";
  }
  return s;
}

// ------------------------------------------------------------ real records

TEST(ImportCli, TheElevenRecordsByteForByte) {
  // The whole table needs the shared sources and reference records, so the test skips as one unit
  // when they are absent.
  if (!have_shared())
    GTEST_SKIP() << "no shared data in '" << quendrel::testing::shared_dir() << "'";
  // An empty `channel` means no --channel option. `folder` is the name the program prints and
  // writes under out/, and `record` is the reference folder holding the expected accelerogram.dat.
  struct row {
    const char* source;
    const char* channel;
    const char* folder;
    const char* record;
  };
  const row rows[] = {
      {"peer_at2/IELC180.AT2", "", "IELC180", "ELCENTRO1940_ELC180"},
      {"peer_at2/ARL360.at2", "", "ARL360", "NORTHRIDGE1994_ARL360"},
      {"peer_at2/TAK000.AT2", "", "TAK000", "KOBE1995_TAK000"},
      {"peer_at2/RSN763_LOMAP_GIL067.AT2", "", "RSN763_LOMAP_GIL067", "LOMAPRIETA1989_GIL067"},
      {"peer_at2/GCN-WE.AT2", "", "GCN-WE", "LAZIO1984_GCN_WE"},
      {"peer_at2/CHY067-W.AT2", "", "CHY067-W", "CHICHI1999_CHY067_W"},
      {"peer_at2/RSN10591_ComalTX11-10-20_IU.CCM.BH1.10.AT2", "",
       "RSN10591_ComalTX11-10-20_IU.CCM.BH1.10", "COMAL2011_CCM_BH1"},
      {"geonet/20161113_110259_WTMC_20.V1A", "N28W", "20161113_110259_WTMC_20.N28W",
       "KAIKOURA2016_WTMC_N28W"},
      {"csmip_dmg/CICCC.RAW", "1", "CICCC.90", "RIDGECREST2019_CCC_090"},
      {"unam/PZPU1709.191", "n00e", "PZPU1709.N00E", "PUEBLA2017_PZPU_N00E"},
      {"afad_nsmn/20170720223109_0921.txt", "N-S", "20170720223109_0921.N-S", "BODRUM2017_0921_NS"},
  };
  // One scratch folder serves all eleven imports, so the count of out/ entries at the end covers
  // every row together.
  scratch dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.source);
    std::vector<std::string> args = {"-o", "out", (sources() / r.source).string()};
    // Inserting at the front keeps --channel ahead of -o and the source. For the multi-channel
    // formats it picks one channel, by number ("1") or by name ("N28W", "n00e", "N-S").
    if (*r.channel) args.insert(args.begin(), {"--channel", r.channel});
    // The source path is absolute, so the working directory matters only for the relative output
    // folder "out".
    const run_result got = run_import(args, dir.path());
    EXPECT_EQ(got.status, 0) << got.err;
    // Standard output carries one line per written record folder, given relative to the working
    // directory as "-o out" named it.
    EXPECT_EQ(got.out, std::string("out/") + r.folder + "\n");
    // The comparison is byte for byte against the reference record, so any change in the interval
    // line, number text or line ends fails here.
    EXPECT_EQ(read_file(dir / ("out/" + std::string(r.folder) + "/accelerogram.dat")),
              read_file((records() / r.record / "accelerogram.dat").string()));
  }
  // Only the chosen channels were written.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), fs::directory_iterator()),
            11);
}

// The source's block holds one value more than its header states. The import still succeeds
// (status 0), warns on standard error, and records both counts in record.json.
TEST(ImportCli, RecordJsonOfAFileWithASurplusValue) {
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  scratch dir;
  const run_result got =
      run_import({(sources() / "peer_at2/RSN960_NORTHR_LOS270.AT2").string()}, dir.path());
  EXPECT_EQ(got.status, 0);
  // A warning carries the source path exactly as it was given on the command line, and then
  // "warning:".
  EXPECT_EQ(got.err,
            "quendrel-import: " + (sources() / "peer_at2/RSN960_NORTHR_LOS270.AT2").string() +
                ": warning: the block holds 2000 values, the header states 1999; the first 1999 "
                "are written\n");
  // The peak is kept in the source's own text, while the demeaned figures are computed doubles.
  // peak_time_s 4.93 equals (494 − 1) × 0.0100, so sample numbers here count from 1. The same
  // warning text appears both on stderr and in the warnings array.
  EXPECT_EQ(
      read_file(dir / "RSN960_NORTHR_LOS270/record.json"),
      "{\n"
      "  \"format\": \"peer-at2\",\n"
      "  \"source\": \"RSN960_NORTHR_LOS270.AT2\",\n"
      "  \"source_sha256\": \"5e2b2d7b15e79effb748b07ae1a912bd25a81a3546b5c0fc62dc98bf378fc3ea\",\n"
      "  \"archive\": null,\n"
      "  \"archive_sha256\": null,\n"
      "  \"member\": null,\n"
      "  \"channel\": \"270\",\n"
      "  \"channel_number\": 1,\n"
      "  \"station\": \"Canyon Country - W Lost Cany\",\n"
      "  \"event\": \"Northridge-01, 1/17/1994\",\n"
      "  \"quantity\": \"acceleration\",\n"
      "  \"units\": \"G\",\n"
      "  \"units_normalised\": \"g\",\n"
      "  \"dt\": \"0.0100\",\n"
      "  \"dt_source\": \"line 4: .0100\",\n"
      "  \"npts\": 1999,\n"
      "  \"npts_stated\": 1999,\n"
      "  \"values_in_block\": 2000,\n"
      "  \"highpass_hz\": null,\n"
      "  \"lowpass_hz\": null,\n"
      "  \"peak_stated\": null,\n"
      "  \"peak_stated_time_s\": null,\n"
      "  \"peak_stated_sample\": null,\n"
      "  \"peak\": \"-.4716259E+00\",\n"
      "  \"peak_sample\": 494,\n"
      "  \"peak_time_s\": 4.93,\n"
      "  \"mean\": -5.5455912457651374e-08,\n"
      "  \"rms_demeaned\": 0.08049566072905506,\n"
      "  \"peak_demeaned\": \"-0.4716258445440875\",\n"
      "  \"peak_demeaned_sample\": 494,\n"
      "  \"peak_demeaned_time_s\": 4.93,\n"
      "  \"processing\": [],\n"
      "  \"warnings\": [\n"
      "    \"the block holds 2000 values, the header states 1999; the first 1999 are written\"\n"
      "  ]\n"
      "}\n");
}

// ------------------------------------------------------------ hostile inputs

TEST(ImportCli, HostileInputsFailCleanlyAndWriteNothing) {
  // Rows are lazy: `bytes` runs only inside the loop, so rows built on shared files cost nothing
  // and read nothing when the shared data is absent.
  struct row {
    const char* what;
    std::function<std::string()> bytes;  // empty result: skip (no shared data)
    std::string message;                 // after "quendrel-import: NAME"
  };
  // Wraps a change to a shared source in a factory. The factory returns an empty string when there
  // is no shared data, which the loop treats as "skip this row".
  auto shared = [](const char* file, const std::function<std::string(std::string)>& change) {
    return [=]() -> std::string {
      if (!have_shared()) return {};
      return change(read_file((sources() / file).string()));
    };
  };
  // Throwing when `from` is absent makes a change in the shared file fail the test loudly, rather
  // than running the import on unchanged bytes that would then pass for the wrong reason.
  auto replace_once = [](std::string s, const std::string& from, const std::string& to) {
    const std::size_t p = s.find(from);
    if (p == std::string::npos) throw std::runtime_error("no '" + from + "' to replace");
    return s.replace(p, from.size(), to);
  };
  // A deterministic 4096-byte table. At i = 0 it gives (0 × 131 + 7) % 256 = 7, which is why the
  // expected message reports byte 1 as 0x07.
  const std::string binary_bytes = [] {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += static_cast<char>((i * 131 + 7) % 256);
    return s;
  }();
  // The "cut file" rows cut a real file at a fixed offset. The expected counts (1958 values,
  // ":1350:" value 8 cut short) depend on those offsets and on the exact shared file.
  const std::vector<row> rows = {
      {"empty file", [] { return std::string(); }, ": the file is empty"},
      {"binary file", [&] { return binary_bytes; },
       ": a binary file, not text (byte 1 is 0x07); not a format this program reads (see --help; "
       "--format NAME "
       "forces one)"},
      {"missing count", [] { return small_at2("     ", 10); },
       ":4: the count '' is not a number of points"},
      {"count larger than the block", [] { return small_at2("  12", 10); },
       ": the block holds 10 values; the header states 12"},
      {"non-number in a block", [] { return small_at2("  10", 10, "abc"); },
       ":6: 'abc' is not a number"},
      {"cut file, free format",
       shared("peer_at2/IELC180.AT2", [](std::string s) { return s.substr(0, 30000); }),
       ": the block holds 1958 values; the header states 4000"},
      {"cut file, fixed columns",
       shared("csmip_dmg/CICCC.RAW", [](std::string s) { return s.substr(0, 100000); }),
       ":1350: value 8 of the line is cut short ('.0029')"},
      {"count larger than a fixed block",
       shared("csmip_dmg/CICCC.RAW",
              [&](std::string s) {
                return replace_once(s, " 35430 Accelerogram points", " 35431 Accelerogram points");
              }),
       ":4457: channel 90: the block ends after 35430 values; the header states 35431"},
      {"non-number in a fixed block",
       shared(
           "geonet/20161113_110259_WTMC_20.V1A",
           [&](std::string s) { return replace_once(s, "    -6.5    -5.7", "    -6.5    -5x7"); }),
       ":27: channel N28W: '-5x7' is not a number"},
  };
  // Each row gets a fresh scratch folder, so a row that wrongly wrote output cannot hide behind,
  // or cause, a failure in another row.
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string bytes = r.bytes();
    // An empty result means the row was skipped for lack of shared data, except for the "empty
    // file" row, whose bytes are meant to be empty.
    if (bytes.empty() && std::string(r.what) != "empty file") continue;
    scratch dir;
    // The same name, input.AT2, is used whatever the content holds, so the expected messages can
    // all begin "input.AT2".
    write_file(dir / "input.AT2", bytes);
    // out/ is made beforehand so that is_empty can prove nothing was written. If it were missing,
    // is_empty would throw.
    fs::create_directory(dir.path() / "out");
    // The first channel only: the others of a file of several are still written.
    const run_result got = run_import({"-o", "out", "--channel", "1", "input.AT2"}, dir.path());
    // Failures in the input give status 1, while command-line errors (BadCommandLines) give 2.
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(first_line(got.err), "quendrel-import: input.AT2" + r.message);
    EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << "something was written";
    // The source file is never modified or replaced by a failed import.
    EXPECT_EQ(read_file(dir / "input.AT2"), bytes);
  }
}

// Only channel N28W holds the corrupt value. The other two channels are still written, but the run
// as a whole returns status 1.
TEST(ImportCli, OneBadChannelLeavesTheOthersWritten) {
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  scratch dir;
  std::string s = read_file((sources() / "geonet/20161113_110259_WTMC_20.V1A").string());
  // Replacing exactly 16 bytes means the column layout keeps its width and only the one value
  // becomes unreadable.
  s.replace(s.find("    -6.5    -5.7"), 16, "    -6.5    -5x7");
  write_file(dir / "w.V1A", s);
  // With no -o, record folders go into the working directory, named after the source stem plus the
  // channel name.
  const run_result got = run_import({"w.V1A"}, dir.path());
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "w.S62W\nw.Up\n");
  // The set shows exactly two folders with two files each: no folder, partial file or temporary
  // file for N28W.
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"w.V1A", "w.S62W", "w.S62W/accelerogram.dat",
                                                     "w.S62W/record.json", "w.Up",
                                                     "w.Up/accelerogram.dat", "w.Up/record.json"}));
}

// ------------------------------------------------------------ replacing

TEST(ImportCli, AnExistingRecordIsReplacedOnlyWithForce) {
  // A first import makes the a/ record. A second with different content must be refused without
  // --force and leave both old files byte for byte; with --force it replaces them.
  scratch dir;
  write_file(dir / "a.at2", small_at2("10", 10));
  ASSERT_EQ(run_import({"a.at2"}, dir.path()).status, 0);
  const std::string first = read_file(dir / "a/accelerogram.dat");
  const std::string first_json = read_file(dir / "a/record.json");
  // The first line of accelerogram.dat is the interval; here it is "0.0100", taken from the
  // header's "DT=   .0100".
  EXPECT_EQ(first.substr(0, 7), "0.0100\n");

  // Twelve values give different output, so the later EXPECT_NE proves the forced import really
  // replaced the file.
  write_file(dir / "a.at2", small_at2("12", 12));
  const run_result refused = run_import({"a.at2"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  // The refusal names the existing file, relative to the working directory, and states the option
  // that would allow it.
  EXPECT_EQ(refused.err,
            "quendrel-import: a.at2: a/accelerogram.dat: exists; --force replaces it\n");
  EXPECT_EQ(read_file(dir / "a/accelerogram.dat"), first);
  EXPECT_EQ(read_file(dir / "a/record.json"), first_json);

  const run_result forced = run_import({"--force", "a.at2"}, dir.path());
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(read_file(dir / "a/accelerogram.dat"), first);
  // Exactly the two record files remain after the replacement, with no temporary file beside them.
  EXPECT_EQ(tree(dir.path() / "a"), (std::set<std::string>{"accelerogram.dat", "record.json"}));
}

// An import with --force whose write fails part way must leave the previous record intact and no
// leftovers in the folder.
TEST(ImportCli, AWriteThatFailsLeavesTheOldRecordWhole) {
  scratch dir;
  write_file(dir / "a.at2", small_at2("10", 10));
  ASSERT_EQ(run_import({"a.at2"}, dir.path()).status, 0);
  const std::string old_dat = read_file(dir / "a/accelerogram.dat");
  // 900 values make a record well beyond the first one, which the test expects to exceed the
  // 4096-byte file-size limit below.
  write_file(dir / "a.at2", small_at2("900", 900));
  // A file size limit below the new record: the write fails part way.
  const run_result got = run_import({"--force", "a.at2"}, dir.path(), [] {
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of the signal
    // killing the process. That failure is the "File too large" in the expected message.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits of 4096 bytes.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "quendrel-import: a.at2: a/accelerogram.dat: cannot write: File too large\n");
  // The old bytes survive, so the failed write did not go into the record's own file in place.
  EXPECT_EQ(read_file(dir / "a/accelerogram.dat"), old_dat);
  EXPECT_EQ(tree(dir.path() / "a"), (std::set<std::string>{"accelerogram.dat", "record.json"}));
}

// Both sources have the stem "a" and so claim the same folder. --force does not let the second
// replace a record this same run already wrote.
TEST(ImportCli, TwoSourcesOfOneNameDoNotOverwriteEachOther) {
  scratch dir;
  fs::create_directories(dir.path() / "x");
  fs::create_directories(dir.path() / "y");
  write_file(dir / "x/a.at2", small_at2("10", 10));
  write_file(dir / "y/a.at2", small_at2("12", 12));
  const run_result got = run_import({"--force", "x/a.at2", "y/a.at2"}, dir.path());
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "quendrel-import: y/a.at2: a: already written by this run; not replaced\n");
  const std::string dat = read_file(dir / "a/accelerogram.dat");
  // 11 lines are the interval line plus the 10 values of x/a.at2. If y/a.at2 (12 values) had been
  // written, there would be 13.
  EXPECT_EQ(std::count(dat.begin(), dat.end(), '\n'), 11);
}

// ------------------------------------------------------------ options

TEST(ImportCli, ListChannelAndFormat) {
  // Uses a three-channel source to check --list, choosing a channel by number or name, a channel
  // that does not exist, and a forced wrong format.
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  scratch dir;
  const std::string cwb = (sources() / "cwb/1-EAS.dat").string();
  const run_result list = run_import({"--list", cwb}, dir.path());
  EXPECT_EQ(list.status, 0);
  // Each --list line is tab-separated: source path, format, channel number, channel name, sample
  // count, interval, units and station text. There is one line per channel.
  EXPECT_EQ(list.out, cwb + "\tcwb\t1\tU\t6000\t0.02\tgal\tEAS, Anshuo\n" + cwb +
                          "\tcwb\t2\tN\t6000\t0.02\tgal\tEAS, Anshuo\n" + cwb +
                          "\tcwb\t3\tE\t6000\t0.02\tgal\tEAS, Anshuo\n");
  // --list only reads; the working folder stays empty.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  EXPECT_EQ(run_import({"--list", "--channel", "2", cwb}, dir.path()).out,
            cwb + "\tcwb\t2\tN\t6000\t0.02\tgal\tEAS, Anshuo\n");
  // "e" selects channel E, so name matching does not depend on case.
  EXPECT_EQ(run_import({"--list", "--channel", "e", cwb}, dir.path()).out,
            cwb + "\tcwb\t3\tE\t6000\t0.02\tgal\tEAS, Anshuo\n");
  const run_result none = run_import({"--channel", "4", cwb}, dir.path());
  EXPECT_EQ(none.status, 1);
  // The error lists every channel as "number name", so the user sees what can be chosen.
  EXPECT_EQ(none.err, "quendrel-import: " + cwb + ": no channel '4' (channels: 1 U, 2 N, 3 E)\n");

  // Forcing a format the file is not in makes that format's reader fail on its own terms, here on
  // the NDATA count.
  const run_result wrong = run_import({"--format", "esm", cwb}, dir.path());
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(first_line(wrong.err), "quendrel-import: " + cwb + ": NDATA states no count");

  // A channel chosen by name gives a folder named stem.channel in the working directory.
  const run_result written = run_import({"--channel", "N", cwb}, dir.path());
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, "1-EAS.N\n");
  EXPECT_TRUE(fs::exists(dir.path() / "1-EAS.N/accelerogram.dat"));
}

// Every malformed command line exits with status 2, prints nothing on stdout, gives one message
// plus the --help hint, and creates no file.
TEST(ImportCli, BadCommandLines) {
  struct row {
    std::vector<std::string> args;
    std::string message;
  };
  // The --dt rows show the bounds: 0 and "abc" are not positive numbers, while 100 and 1e-6 fall
  // outside 1e-05 to 10 s.
  const row rows[] = {
      {{}, "no SOURCE given"},
      {{"--bogus", "a"}, "unknown option '--bogus'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"-o"}, "option '-o' needs a value"},
      {{"--format", "nosuch", "a"}, "unknown format 'nosuch' (see --help)"},
      {{"--channel", "", "a"}, "the channel is empty"},
      {{"--dt", "0", "a"}, "--dt '0' is not a positive number"},
      {{"--dt", "abc", "a"}, "--dt 'abc' is not a positive number"},
      {{"--dt", "100", "a"}, "--dt '100' is outside 1e-05 to 10 s"},
      {{"--dt", "1e-6", "a"}, "--dt '1e-6' is outside 1e-05 to 10 s"},
  };
  scratch dir;
  for (const row& r : rows) {
    const run_result got = run_import(r.args, dir.path());
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "quendrel-import: " + r.message +
                           "\nTry 'quendrel-import --help' for more information.\n");
  }
  // --help and --version print on stdout and exit 0.
  const run_result help = run_import({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, 24), "Usage: quendrel-import [");
  const run_result version = run_import({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, 16), "quendrel-import ");
  // Checked after every row, including help and version, so none of these runs created anything.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Names, options and header texts are shown in messages with their control
// bytes escaped, so that a message cannot drive the terminal; what the
// program writes on standard output and into the folders stays as it is.
TEST(ImportCli, MessagesShowControlBytesEscaped) {
  // `esc` holds an ESC, a CSI sequence and a line feed. `shown` is the form expected in messages:
  // ESC as \x1b, LF as \n, and the rest unchanged.
  const std::string esc = "x\x1b[31m\ny";
  const std::string shown = "x\\x1b[31m\\ny";
  const std::string try_help = "\nTry 'quendrel-import --help' for more information.\n";
  struct row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 1 rows fail on the file or its content, and status 2 rows fail on the command line.
  // Both kinds must escape the text they quote.
  const std::vector<row> rows = {
      {"source",
       {esc + ".at2"},
       1,
       "quendrel-import: " + shown + ".at2: cannot open: No such file or directory\n"},
      {"ordinary source",
       {"a b'c$.AT2"},
       1,
       "quendrel-import: a b'c$.AT2: cannot open: No such file or directory\n"},
      {"backslash",
       {"a\\b"},
       1,
       "quendrel-import: a\\\\b: cannot open: No such file or directory\n"},
      {"unknown option",
       {"--" + esc, "a"},
       2,
       "quendrel-import: unknown option '--" + shown + "'" + try_help},
      {"format",
       {"--format", esc, "a"},
       2,
       "quendrel-import: unknown format '" + shown + "' (see --help)" + try_help},
      {"dt",
       {"--dt", esc, "a"},
       2,
       "quendrel-import: --dt '" + shown + "' is not a positive number" + try_help},
      {"output folder", {"-o", esc, "ok.at2"}, 1, "quendrel-import: " + shown + ": not a folder\n"},
      {"channel",
       {"--channel", esc, "ok.at2"},
       1,
       "quendrel-import: ok.at2: no channel '" + shown + "' (channels: 1 090)\n"},
      {"header text",
       {"count.at2"},
       1,
       "quendrel-import: count.at2:4: the count '1\\x1b[31m' is not a number of points\n"},
      // A NUL byte does not cut the message short.
      {"NUL in a header",
       {"nul.at2"},
       1,
       "quendrel-import: nul.at2:4: the count '1\\x00x' is not a number of points\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch dir;
    write_file(dir / "ok.at2", small_at2("10", 10));
    write_file(dir / "count.at2", small_at2("1\x1b[31m", 10));  // one line: no LF in it
    // The length-3 constructor keeps the NUL. A const char* constructor would stop at it and give
    // just "1".
    write_file(dir / "nul.at2", small_at2(std::string("1\0x", 3), 10));
    // A plain file named `esc` makes "-o esc" name something that exists but is not a folder.
    write_file(dir / esc, "not a folder");
    const run_result got = run_import(r.args, dir.path());
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, r.err);
    // A second check beyond the exact text: nothing in the whole stderr output is a raw control
    // byte.
    EXPECT_EQ(raw_control_bytes(got.err), 0u) << got.err;
  }
  // A source whose name holds them gets a safe folder name; an output folder
  // whose name holds them is printed escaped, or as it is with -0 (for
  // quendrel-batch -0).
  scratch dir;
  // The source name holds the control bytes. The folder derived from it must be printable.
  write_file(dir / (esc + ".at2"), small_at2("10", 10));
  const run_result written = run_import({esc + ".at2"}, dir.path());
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.err, "");
  // Traced from the name "x\x1b[31m\ny.at2": ESC, '[' and LF each become '_' and ".at2" is
  // dropped, giving "x__31m_y".
  EXPECT_EQ(written.out, "x__31m_y\n");
  EXPECT_TRUE(fs::exists(dir.path() / "x__31m_y" / "accelerogram.dat"));
  // The output folder, unlike a derived name, is kept as given on disk, but it is printed escaped
  // on standard output.
  const run_result escaped = run_import({"-o", "o" + esc, esc + ".at2"}, dir.path());
  EXPECT_EQ(escaped.status, 0) << escaped.err;
  EXPECT_EQ(escaped.out, "o" + shown + "/x__31m_y\n");
  EXPECT_TRUE(fs::exists(dir.path() / ("o" + esc) / "x__31m_y" / "accelerogram.dat"));
  // --force is needed because the previous run already wrote this same record folder.
  const run_result nul = run_import({"-0", "--force", "-o", "o" + esc, esc + ".at2"}, dir.path());
  EXPECT_EQ(nul.status, 0) << nul.err;
  // With -0 the path is printed raw and ends in a NUL instead of a line feed.
  EXPECT_EQ(nul.out, "o" + esc + "/x__31m_y" + std::string(1, '\0'));
}

// Names that would reach outside the output folder, or hide in it.
TEST(ImportCli, SourceNamesCannotLeaveTheOutputFolder) {
  // Each source name would otherwise make a folder named "..", "." or a hidden dot-name. Per the
  // table, the leading dots become underscores.
  struct row {
    const char* source;
    const char* folder;
  };
  const row rows[] = {
      {"...at2", "out/__"}, {"..x", "out/_"}, {".AT2", "out/_AT2"}, {".hidden.at2", "out/_hidden"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.source);
    scratch dir;
    fs::create_directory(dir.path() / "in");
    write_file(dir / (std::string("in/") + r.source), small_at2("10", 10));
    const run_result got =
        run_import({"--force", "-o", "out", std::string("in/") + r.source}, dir.path());
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, std::string(r.folder) + "\n");
    EXPECT_EQ(tree(dir.path() / "out"),
              (std::set<std::string>{fs::path(r.folder).filename().string(),
                                     fs::path(r.folder).filename().string() + "/accelerogram.dat",
                                     fs::path(r.folder).filename().string() + "/record.json"}));
    // Nothing beside the output folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

// ------------------------------------------------------------ plain forms

TEST(ImportCli, PlainColumns) {
  // One value per line, with a CR LF ending and a blank line in the mix. The file states no
  // interval, so --dt is required.
  scratch dir;
  write_file(dir / "one.txt", "0.5\n-1.25e-3\r\n\n7\n");
  const run_result no_dt = run_import({"one.txt"}, dir.path());
  EXPECT_EQ(no_dt.status, 1);
  EXPECT_EQ(
      no_dt.err,
      "quendrel-import: one.txt: one value per line states no interval: give it with --dt TEXT\n");
  const run_result with_dt = run_import({"--dt", ".02", "one.txt"}, dir.path());
  EXPECT_EQ(with_dt.status, 0) << with_dt.err;
  // The values are copied as written ("-1.25e-3" stays that text), the --dt text ".02" becomes the
  // first line as given, and the blank line is dropped.
  EXPECT_EQ(read_file(dir / "one/accelerogram.dat"), ".02\n0.5\n-1.25e-3\n7\n");

  // Two columns read as (time, value). The interval comes from the times, 0.01 apart, and only the
  // values are written.
  write_file(dir / "two.txt", "0.00 1.5\n0.01 -2\n0.02 3.25\n0.03 0\n");
  const run_result two = run_import({"two.txt"}, dir.path());
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(read_file(dir / "two/accelerogram.dat"), "0.01\n1.5\n-2\n3.25\n0\n");

  // The mean step is 0.01; the step to 0.035 is off by half of it.
  write_file(dir / "uneven.txt", "0.00 1.5\n0.01 -2\n0.02 3.25\n0.035 0\n0.04 1\n");
  const run_result uneven = run_import({"uneven.txt"}, dir.path());
  EXPECT_EQ(uneven.status, 1);
  EXPECT_EQ(uneven.err,
            "quendrel-import: uneven.txt:4: uneven time step: 0.02 to 0.035 against the mean step "
            "0.01 (steps may "
            "differ from it by 1 %); samples at uneven times, as digitised records hold, need "
            "resampling, which "
            "this program does not do\n");
  // No folder is made for the refused file.
  EXPECT_FALSE(fs::exists(dir.path() / "uneven"));

  // two.txt has a time column, and giving --dt as well is refused with status 1.
  const run_result dt_elsewhere = run_import({"--dt", "0.01", "two.txt"}, dir.path());
  EXPECT_EQ(dt_elsewhere.status, 1);
}

// 100001 values, cycling through i % 7 − 3 = −3 … 3, all written whole.
TEST(ImportCli, LongChannelsAreWrittenWholeWithAWarning) {
  scratch dir;
  std::string s;
  for (int i = 0; i < 100001; ++i) s += std::to_string(i % 7 - 3) + "\n";
  write_file(dir / "long.txt", s);
  const run_result got = run_import({"--dt", "0.01", "long.txt"}, dir.path());
  EXPECT_EQ(got.status, 0);
  // The warning says the record is over 100000 samples but still written; status stays 0.
  EXPECT_EQ(got.err,
            "quendrel-import: long.txt: warning: 100001 samples are written; quendrel reads only "
            "the first 100000\n");
  // The expected file is the interval line followed by every input line unchanged, so nothing is
  // truncated.
  EXPECT_EQ(read_file(dir / "long/accelerogram.dat"), "0.01\n" + s);
  // The same warning is also kept in record.json.
  EXPECT_NE(read_file(dir / "long/record.json").find("quendrel reads only the first 100000"),
            std::string::npos);
}

// ------------------------------------------------------------ with the batch

TEST(ImportCli, TheBatchTakesTheFoldersAsTheyAre) {
  // Runs the printed folders through the batch tool to check that import output works as batch
  // input unchanged.
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  scratch dir;
  const run_result imported = run_import({"-o", "records", (sources() / "cwb/1-EAS.dat").string(),
                                          (sources() / "peer_at2/TAK000.AT2").string()},
                                         dir.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The folders printed are the batch's list as they stand.
  write_file(dir / "list", imported.out);
  // QUENDREL_BATCH_EXE and QUENDREL_EXE come from the build. The folder list reaches the batch
  // tool on stdin, and its stdout and stderr go to files in the scratch folder.
  const std::string command = "cd '" + dir.path().string() + "' && '" + QUENDREL_BATCH_EXE +
                              "' --engine xargs --tool '" + QUENDREL_EXE +
                              "' < list > batch.out 2> batch.err";
  // std::system gives 0 only when the shell's last command, the batch, exits 0. On failure, its
  // stderr explains why.
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "batch.err");
  for (const char* folder :
       {"records/1-EAS.U", "records/1-EAS.N", "records/1-EAS.E", "records/TAK000"}) {
    SCOPED_TRACE(folder);
    const std::string dat = read_file(dir / (std::string(folder) + "/accelerogram.dat"));
    // Subtracting one skips the interval line, leaving the sample count.
    const auto rows = std::count(dat.begin(), dat.end(), '\n') - 1;
    // Each sample row yields 464 bytes of accelerogram.decom, so the size proves every sample was
    // processed.
    EXPECT_EQ(fs::file_size(dir.path() / folder / "accelerogram.decom"),
              static_cast<std::uintmax_t>(rows) * 464);
  }
  // Four folders: three channels of the one file and a single channel of the other.
  EXPECT_EQ(read_file(dir / "batch.out"),
            "4 records: 4 succeeded, 0 failed (summary in quendrel-batch.tsv)\n");
}

// An output folder whose name holds a line end: -0 hands the paths to
// quendrel-batch -0 as they are.
TEST(ImportCli, TheBatchTakesNulTerminatedPaths) {
  // The output folder name holds a line feed, so only a NUL-separated list can hand it to the
  // batch intact.
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  scratch dir;
  const run_result imported = run_import(
      {"-0", "-o", "rec\nords", (sources() / "peer_at2/TAK000.AT2").string()}, dir.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  // One path ending in NUL, with the line feed in it raw.
  EXPECT_EQ(imported.out, std::string("rec\nords/TAK000") + '\0');
  write_file(dir / "list", imported.out);
  const std::string command = "cd '" + dir.path().string() + "' && '" + QUENDREL_BATCH_EXE +
                              "' -0 --engine xargs --tool '" + QUENDREL_EXE +
                              "' < list > batch.out 2> batch.err";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "batch.err");
  EXPECT_TRUE(fs::exists(dir.path() / "rec\nords" / "TAK000" / "accelerogram.decom"));
}

// ------------------------------------------------------------ records from the wild

std::string replace_first(std::string s, const std::string& from, const std::string& to) {
  // Same rule as replace_once: a shared file that lacks the text fails the test instead of passing
  // unchanged.
  const std::size_t p = s.find(from);
  if (p == std::string::npos) throw std::runtime_error("no '" + from + "' to replace");
  return s.replace(p, from.size(), to);
}

// Reads a shared source whole. Only tests that have already checked have_shared call it.
std::string shared_bytes(const char* file) { return read_file((sources() / file).string()); }

// What a written record.json says under `key`, as its text ("null", "1.5",
// "\"x\"", "[0.1, 0.25]" collapsed of blanks and line ends).
std::string json_value(const std::string& json, const std::string& key) {
  // Anchors on a line break and two spaces of indent, so the key matches only at the top level of
  // the pretty-printed record.json and not inside a string value.
  const std::size_t k = json.find("\n  \"" + key + "\": ");
  // A text no expected value equals, so a missing key fails the comparison visibly.
  if (k == std::string::npos) return "(no key)";
  // Skips over the text before the value: 7 = '\n' + two spaces + opening quote + closing quote +
  // ':' + ' ', plus the key's own length.
  std::size_t b = k + key.size() + 7;
  int depth = 0;
  bool quoted = false;
  std::string out;
  for (std::size_t i = b; i < json.size(); ++i) {
    const char c = json[i];
    // A quote right after a backslash already copied counts as escaped and does not toggle the
    // quoted state.
    if (c == '"' && (out.empty() || out.back() != '\\')) quoted = !quoted;
    if (!quoted && c == '[') ++depth;
    if (!quoted && c == ']') --depth;
    // Stops at the first comma or line break outside strings and brackets. For "[0.1, 0.25]" the
    // inner comma is at depth 1, so the whole array is kept.
    if (!quoted && depth == 0 && (c == ',' || c == '\n')) break;
    // Blanks and line breaks are dropped only outside strings. This collapses arrays to
    // "[0.1,0.25]" while a string like "Canyon Country" keeps its spaces.
    if (quoted || (c != ' ' && c != '\n')) out += c;
  }
  return out;
}

// A JSON string of plain text: the text in double quotes.
std::string json_string(std::string_view text) {
  // Adds no escapes, so the result matches record.json only for text with no quote, backslash or
  // control byte. This holds for the archive and member names it is used with.
  std::string s(1, '"');
  s.append(text);
  s += '"';
  return s;
}

// Every series a file holds that is not what quendrel decomposes, or that
// is not samples at one interval, is refused with its reason, and nothing
// is written for it.
TEST(ImportWild, SilentWrongDataIsRefusedWithItsReason) {
  // Each row is a real file changed so it must be refused with a specific reason. Stdout must stay
  // empty and out/ must hold nothing.
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  struct row {
    const char* what;
    std::function<std::string()> bytes;
    std::string message;  // after "quendrel-import: input"
  };
  const std::string smc = shared_bytes("usgs_smc/0111a.smc");
  // A digitised record: no rate, (time, value) pairs.
  std::string pairs = replace_first(smc, "0.2000000E+03", "0.1700000E+39");
  {
    const std::size_t line = [&] {
      std::size_t p = 0;
      for (int i = 0; i < 35; ++i) p = pairs.find('\n', p) + 1;
      return p;
    }();
    // Overwrites 80 characters, one fixed-width line, with four (time, value) pairs. The times
    // rise in every other value, which the expected message quotes.
    pairs.replace(
        line, 80,
        "    0.0000-2.2223E+0    0.0150-1.9234E+0    0.0310 1.1111E+0    0.0420 1.2345E+0");
    // The following line gets four more pairs, with times continuing to rise past the first
    // line's.
    pairs.replace(
        pairs.find('\n', line) + 1, 80,
        "    0.0510-2.2223E+0    0.0650-1.9234E+0    0.0710 1.1111E+0    0.0890 1.2345E+0");
  }
  const std::vector<row> rows = {
      {"SMC without a rate, pairs", [&] { return pairs; },
       ":18: real header #2, the sampling rate, is 0.1700000E+39, the format's mark for no value: "
       "the file states no "
       "sampling rate; its values are (time, value) pairs (every other value increases: 0.0000, "
       "0.0150, 0.0310 ...), "
       "a digitised record, not samples at one interval"},
      {"AT2 of displacement",
       [&] {
         return replace_first(shared_bytes("peer_at2/IELC180.AT2"),
                              "ACCELERATION TIME HISTORY IN UNITS OF G",
                              "DISPLACEMENT TIME HISTORY IN UNITS OF CM");
       },
       ": the series is displacement (line 3: DISPLACEMENT TIME HISTORY IN UNITS OF CM. FILTER "
       "POINTS: HP=0.2 Hz "
       "LP=15.0 Hz), not acceleration; "
       "--any-quantity imports it"},
      {"AT2 of velocity",
       [&] {
         return replace_first(shared_bytes("peer_at2/IELC180.AT2"),
                              "ACCELERATION TIME HISTORY IN UNITS OF G",
                              "VELOCITY TIME HISTORY IN UNITS OF CM/SEC");
       },
       ": the series is velocity (line 3: VELOCITY TIME HISTORY IN UNITS OF CM/SEC. FILTER POINTS: "
       "HP=0.2 Hz "
       "LP=15.0 Hz), not acceleration; "
       "--any-quantity imports it"},
      {"ESM of velocity",
       [&] {
         return replace_first(shared_bytes("esm/HI.ARS1..HNE.D.20190728.160908.C.ACC.ASC"),
                              "DATA_TYPE: ACCELERATION", "DATA_TYPE: VELOCITY");
       },
       ": the series is velocity (DATA_TYPE: VELOCITY), not acceleration; --any-quantity imports "
       "it"},
      {"SMC of velocity",
       [&] { return replace_first(smc, "2 CORRECTED ACCELEROGRAM", "3 VELOCITY"); },
       ": the series is velocity (line 1: 3 VELOCITY), not acceleration; --any-quantity imports "
       "it"},
      {"COSMOS of velocity",
       [&] {
         return replace_first(
             shared_bytes("cosmos/us1000hyfh_akbmrp_AKBMR--n.1000hyfh.BNZ.--.acc.V2c"),
             "42000 acceleration pts, approx  210 secs, units=cm/sec2(04)",
             "42000 velocity pts, approx  210 secs, units=cm/sec(05)");
       },
       ": the series is velocity (line 53: 42000 velocity pts, approx  210 secs, "
       "units=cm/sec(05),Format=(1E15.6)), "
       "not acceleration; --any-quantity imports it"},
      {"AT2 interval of 100 s",
       [&] {
         return replace_first(shared_bytes("peer_at2/IELC180.AT2"), "DT= .01000", "DT= 100.0");
       },
       ": the sampling interval 100.0 s (line 4: 100.0) is outside 1e-05 to 10 s: not the interval "
       "of a record"},
      {"CWB record length past any count",
       [&] {
         // 1e300 seconds times the sample rate gives no whole count, so each of the three channels
         // fails on its own.
         return replace_first(shared_bytes("cwb/1-EAS.dat"), "#RecordLength(sec): 120",
                              "#RecordLength(sec): 1e300");
       },
       [] {
         // The expected text joins three messages. Each after the first starts a new line with
         // "quendrel-import: input", because r.message follows that prefix and the loop appends
         // the final "\n".
         std::string m;
         for (const char* c : {"U", "N", "E"}) {
           if (!m.empty()) m += "\nquendrel-import: input";
           m += std::string(":15: channel ") + c +
                ": #RecordLength(sec) x #SampleRate(Hz) gives no whole count of samples";
         }
         return m;
       }()},
      {"AT2 interval of 1e-9 s",
       [&] {
         return replace_first(shared_bytes("peer_at2/IELC180.AT2"), "DT= .01000", "DT= 1e-9");
       },
       ": the sampling interval 1e-9 s (line 4: 1e-9) is outside 1e-05 to 10 s: not the interval "
       "of a record"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch dir;
    const std::string bytes = r.bytes();
    write_file(dir / "input", bytes);
    const run_result got = run_import({"-o", "out", "input"}, dir.path());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "quendrel-import: input" + r.message + "\n");
    // Refused files may leave out/ absent or empty; either way, nothing is in it.
    EXPECT_TRUE(!fs::exists(dir.path() / "out") || fs::is_empty(dir.path() / "out"));
    // The source is left byte for byte as it was.
    EXPECT_EQ(read_file(dir / "input"), bytes);
  }
  // --any-quantity writes the series and says what it is.
  scratch dir;
  write_file(dir / "d.AT2", replace_first(shared_bytes("peer_at2/IELC180.AT2"),
                                          "ACCELERATION TIME HISTORY IN UNITS OF G",
                                          "DISPLACEMENT TIME HISTORY IN UNITS OF CM"));
  // The same displacement file the table refuses is accepted with --any-quantity, and record.json
  // keeps the quantity found.
  const run_result got = run_import({"--any-quantity", "d.AT2"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(json_value(read_file(dir / "d/record.json"), "quantity"), "\"displacement\"");
}

// The logger's offset of raw counts: its mean, the peak about it, a warning,
// and --demean.
TEST(ImportWild, TheOffsetOfARecordIsMeasuredAndCanBeRemoved) {
  // The record's mean is large against its spread, so a plain import warns, and --demean subtracts
  // the mean and notes it in "processing".
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  scratch dir;
  const std::string source = (sources() / "kiknet/NGNH311106302345.NS2").string();
  const run_result plain = run_import({"-o", "plain", source}, dir.path());
  EXPECT_EQ(plain.status, 0);
  // 0.5525 / 0.05804 ≈ 9.519, far over the 0.1 rule, so the warning is given. The --demean run
  // below gives none.
  EXPECT_EQ(
      plain.err,
      "quendrel-import: " + source +
          ": warning: the mean 0.5525 is 9.519 times the RMS about it (0.05804; the rule: more "
          "than 0.1 times): an offset that rings through every band; --demean subtracts it\n");
  const std::string json = read_file(dir / "plain/NGNH311106302345.NS2/record.json");
  EXPECT_EQ(json_value(json, "peak_stated"), "\"0.618\"");
  // The plain peak includes the offset. The header's stated peak 0.618 is matched by the peak
  // about the mean instead.
  EXPECT_EQ(json_value(json, "peak"), "\"1.1231216174366991\"");
  // The header's Max. Acc. is the peak about the mean.
  EXPECT_NEAR(std::fabs(std::stod(json_value(json, "peak_demeaned").substr(1))), 0.618, 0.0005);
  EXPECT_EQ(json_value(json, "processing"), "[]");
  const double mean = std::stod(json_value(json, "mean"));
  EXPECT_NEAR(mean, 0.5525, 0.0001);

  // The same source into a separate output folder, so both records can be compared sample by
  // sample.
  const run_result demeaned = run_import({"--demean", "-o", "demeaned", source}, dir.path());
  EXPECT_EQ(demeaned.status, 0);
  EXPECT_EQ(demeaned.err, "");
  const std::string json2 = read_file(dir / "demeaned/NGNH311106302345.NS2/record.json");
  EXPECT_EQ(json_value(json2, "processing"), "[\"demean\"]");
  // The recorded mean is still the source's mean, and the new peak equals the plain run's demeaned
  // peak.
  EXPECT_EQ(json_value(json2, "mean"), json_value(json, "mean"));
  EXPECT_EQ(json_value(json2, "peak"), json_value(json, "peak_demeaned"));
  // Each sample is the shortest text of the double difference.
  const std::string a = read_file(dir / "plain/NGNH311106302345.NS2/accelerogram.dat");
  const std::string b = read_file(dir / "demeaned/NGNH311106302345.NS2/accelerogram.dat");
  std::istringstream in_a(a);
  std::istringstream in_b(b);
  std::string ta;
  std::string tb;
  std::getline(in_a, ta);
  std::getline(in_b, tb);
  // The interval line is the same in both.
  EXPECT_EQ(ta, tb);
  std::size_t n = 0;
  while (std::getline(in_a, ta) && std::getline(in_b, tb)) {
    char buffer[64];
    // The mean is parsed from record.json, so this also checks that the text there round-trips to
    // the value the program subtracted.
    const double d = std::strtod(ta.c_str(), nullptr) - mean;
    *std::to_chars(buffer, buffer + sizeof buffer, d).ptr = '\0';
    ASSERT_EQ(tb, buffer) << "sample " << n + 1;
    ++n;
  }
  // All 12000 samples were compared. A shorter demeaned file would end the loop early and fail
  // here.
  EXPECT_EQ(n, 12000u);
}

// Filter corners are numbers, a stated ramp two, a blank field null.
TEST(ImportWild, FilterCornersAreNumbers) {
  // Filter corners from three formats: single numbers, a ramp given as two numbers, and blank
  // fields written as null.
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  struct row {
    const char* what;
    std::function<std::string()> bytes;
    const char* channel;
    const char* highpass;
    const char* lowpass;
  };
  const std::string v2c = shared_bytes("cosmos/us1000hyfh_akbmrp_AKBMR--n.1000hyfh.BNZ.--.acc.V2c");
  const std::vector<row> rows = {
      {"COSMOS", [&] { return v2c; }, "1", "0.03", "20.0"},
      {"COSMOS, blank corners",
       [&] {
         // The blanks replace the numbers column for column, so the line keeps its length.
         return replace_first(
             v2c, "Record filtered below  0.03 Hz (periods over 33.33 secs), and above 20.0 Hz",
             "Record filtered below       Hz (periods over       secs), and above      Hz");
       },
       "1", "null", "null"},
      {"GeoNet ramps", [&] { return shared_bytes("geonet/20180212_211557_WPWS_20.V2A"); }, "1",
       "[0.1,0.25]", "[24.5,25.5]"},
      {"AT2", [&] { return shared_bytes("peer_at2/RSN763_LOMAP_GIL067.AT2"); }, "1", "null",
       "null"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch dir;
    write_file(dir / "in.x", r.bytes());
    const run_result got = run_import({"--channel", r.channel, "-o", "out", "in.x"}, dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    // Exactly one channel is chosen, so stdout is one folder and its line feed.
    const std::string folder = got.out.substr(0, got.out.size() - 1);
    const std::string json = read_file(dir / (folder + "/record.json"));
    EXPECT_EQ(json_value(json, "highpass_hz"), r.highpass);
    EXPECT_EQ(json_value(json, "lowpass_hz"), r.lowpass);
  }
}

// Variants real files have, each read as the plain file is.
TEST(ImportWild, VariantsOfRealFilesAreRead) {
  // Each variant of a real file must give the same accelerogram.dat as the plain file, with no
  // warning.
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  const std::string at2 = shared_bytes("peer_at2/IELC180.AT2");
  const std::string at2_dat =
      read_file((records() / "ELCENTRO1940_ELC180/accelerogram.dat").string());
  std::string block;  // the values alone
  {
    std::size_t p = 0;
    // Skips the four header lines, leaving only the value block.
    for (int i = 0; i < 4; ++i) p = at2.find('\n', p) + 1;
    block = at2.substr(p);
  }
  auto all = [](std::string s, const std::string& from, const std::string& to) {
    // Advancing past `to` after each replacement keeps the loop from finding the '\n' inside an
    // inserted "\r\n" again forever.
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
      s.replace(p, from.size(), to);
    return s;
  };
  const std::string v2c = shared_bytes("cosmos/us1000hyfh_akbmrp_AKBMR--n.1000hyfh.BNZ.--.acc.V2c");
  const std::string raw = shared_bytes("csmip_dmg/CICCC.RAW");
  const std::string ccc_dat =
      read_file((records() / "RIDGECREST2019_CCC_090/accelerogram.dat").string());
  // Rows of time and value with the times written from single precision.
  std::string single;
  std::string single_dat = "0.01\n";
  {
    std::istringstream in(block);
    std::string v;
    for (int i = 0; in >> v; ++i) {
      char t[32];
      // Times pass through float, so they are slightly off: 0.03 becomes 0.0299999993 at nine
      // digits. The reader must still take 0.01 as the step.
      std::snprintf(t, sizeof t, "%.9g", static_cast<double>(static_cast<float>(i * 0.01)));
      single += std::string(t) + " " + v + "\n";
      // The expected output is the values as written, after the interval "0.01".
      single_dat += v + "\n";
    }
  }
  struct row {
    const char* what;
    std::string bytes;
    std::vector<std::string> args;
    // An empty `dat` means the expected output is whatever the unchanged COSMOS file gives (worked
    // out in the loop).
    std::string dat;  // the accelerogram.dat due
  };
  // Encoding marks, DOS end-of-file bytes and both CR-based line ends must all read the same as
  // the clean file.
  const std::vector<row> rows = {
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + at2, {}, at2_dat},
      {"DOS end-of-file byte", at2 + "\x1A", {}, at2_dat},
      {"CR LF and an end-of-file byte", all(at2, "\n", "\r\n") + "\x1A", {}, at2_dat},
      {"CR line ends", all(at2, "\n", "\r"), {}, at2_dat},
      {"a trailer after the count, the count line further down",
       replace_first(at2, "NPTS=",
                     "Converted from the database file; see the notes.\nNotes: none.\n\n"
                     "Scale: 1.0\nComponent: 180\nNPTS=") +
           "*** End Data ***\n",
       {},
       at2_dat},
      {"the value block alone, five to a row",
       block,
       {"--format", "column", "--dt", "0.01000"},
       at2_dat},
      {"a first line 'npts dt' above the values", "4000 .01000\n" + block, {}, at2_dat},
      {"times from single precision", single, {}, single_dat},
      {"a first line 'npts dt' above rows of time and value",
       "4000 0.01\n" + single,
       {},
       single_dat},
      {"COSMOS, blanks around '='",
       replace_first(replace_first(v2c, "Format= (5F15.6)", "Format =(5F15.6)"),
                     "units=cm/sec2(04),Format=(1E15.6)", "units = cm/sec2(04),Format = (1E15.6)"),
       {},
       ""},
      {"CDMG before 1999: no layout, upper-case channel lines",
       replace_first(
           replace_first(
               raw, "35430 Accelerogram points at 100 pts/sec in units of g.       Format: (8f9.6)",
               "35430 POINTS OF ACCEL DATA EQUALLY SPACED AT .010 SEC. (UNITS: G)"),
           "Chan  1:  90 Deg", "CHAN  1:  90 DEG"),
       {"--channel", "1"},
       "0.010" + ccc_dat.substr(ccc_dat.find('\n'))},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch dir;
    write_file(dir / "in.x", r.bytes);
    std::vector<std::string> args = r.args;
    // -o and the source go last, after any format or interval options in the row.
    args.insert(args.end(), {"-o", "out", "in.x"});
    const run_result got = run_import(args, dir.path());
    EXPECT_EQ(got.status, 0) << got.err;
    // No warning either: each variant is read as cleanly as the original.
    EXPECT_EQ(got.err, "");
    ASSERT_FALSE(got.out.empty());
    const std::string folder = got.out.substr(0, got.out.size() - 1);
    std::string due = r.dat;
    // Imports the unchanged COSMOS file into plain/. Its folder is plain/plain, from the stem of
    // plain.x.
    if (due.empty()) {  // as the file without the change reads
      write_file(dir / "plain.x", v2c);
      ASSERT_EQ(run_import({"-o", "plain", "plain.x"}, dir.path()).status, 0);
      due = read_file(dir / "plain/plain/accelerogram.dat");
    }
    EXPECT_EQ(read_file(dir / (folder + "/accelerogram.dat")), due);
  }
}

// Files still refused get a reason that names what they are.
TEST(ImportWild, RefusedFilesSayWhatTheyAre) {
  // Files that are still refused must get a reason naming what they are, with nothing written.
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  const std::string at2 = shared_bytes("peer_at2/IELC180.AT2");
  // An FF FE mark followed by each ASCII byte and a NUL is UTF-16 little-endian. The second copy
  // lacks the mark, leaving only every other byte NUL.
  std::string utf16 = "\xFF\xFE";
  std::string utf16_plain;
  for (const char c : at2.substr(0, 2000)) {
    utf16 += c;
    utf16 += '\0';
    utf16_plain += c;
    utf16_plain += '\0';
  }
  const std::string text_ints = "1 2 3\n4 5 6\n7 8 9\n";
  struct row {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const std::vector<row> rows = {
      {"two records joined", at2 + at2,
       ":805: a second record begins here, after the 4000 values of the first (two files joined "
       "into one?); split it"},
      {"UTF-16 with its mark", utf16,
       ": UTF-16 text (byte-order mark 0xFF 0xFE): this program reads ASCII or UTF-8 text; convert "
       "it first (iconv "
       "-f UTF-16 -t UTF-8)"},
      {"UTF-16 without a mark", utf16_plain,
       ": UTF-16 text without a byte-order mark (every other byte is NUL): this program reads "
       "ASCII or UTF-8 text; "
       "convert it first (iconv -f UTF-16LE -t UTF-8)"},
      {"rows of three numbers", text_ints,
       ": rows of 3 numbers and no header: --format column --dt TEXT reads them in row order as "
       "one series"},
      {"time and value read as one series", "0 1\n0.01 2\n0.02 3\n",
       ": the rows are (time, value) pairs, not one series: --format time-value reads them"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch dir;
    write_file(dir / "in.x", r.bytes);
    std::vector<std::string> args = {"-o", "out", "in.x"};
    // Only this row forces the column reader with an interval. That is what gets the "(time,
    // value) pairs" refusal rather than a plain read as two columns.
    if (std::string(r.what) == "time and value read as one series") {
      args.insert(args.begin(), {"--format", "column", "--dt", "0.01"});
    }
    const run_result got = run_import(args, dir.path());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "quendrel-import: in.x" + r.message + "\n");
    EXPECT_TRUE(!fs::exists(dir.path() / "out") || fs::is_empty(dir.path() / "out"));
  }
}

// Two imports into one record folder at once: one claims it, the other
// fails saying so (or, coming after, replaces both files with --force);
// never one source's samples beside the other's record.json.
TEST(ImportWild, TwoImportsCannotBothClaimAFolder) {
  // The two sources differ in sample count (2000 and 3000), so a record.json of one beside the
  // other's samples shows up as an npts that does not match the line count.
  scratch dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  write_file(dir / "a/x.at2", small_at2("2000", 2000));
  write_file(dir / "b/x.at2", small_at2("3000", 3000));
  // A folder another import holds: refused at once, with the reason.
  fs::create_directories(dir.path() / "held/x");
  {
    // The test takes an exclusive flock on the record folder itself, which the import treats as
    // another import holding it.
    const int fd = ::open((dir / "held/x").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const run_result got = run_import({"-o", "held", "a/x.at2"}, dir.path());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err,
              "quendrel-import: a/x.at2: held/x: another quendrel-import is writing this record "
              "now; not written\n");
    // The refusal came before anything was written into the held folder.
    EXPECT_TRUE(fs::is_empty(dir.path() / "held/x"));
    ::close(fd);
  }
  // Runs the two imports at once 30 times with --force. After each pair, `grep -c .` counts the
  // lines of the samples file, and npts in record.json must equal that count minus the interval
  // line. Otherwise "mixed" and the round are printed.
  const std::string command =
      "cd '" + dir.path().string() + "' && for i in $(seq 30); do '" + QUENDREL_IMPORT_EXE +
      "' --force -o out a/x.at2 >/dev/null 2>>err & '" + QUENDREL_IMPORT_EXE +
      "' --force -o out b/x.at2 >/dev/null 2>>err & wait; " +
      "n=$(grep -c . out/x/accelerogram.dat); "
      "grep -q \"\\\"npts\\\": $((n - 1)),\" out/x/record.json || echo mixed $i; done";
  // popen's stream gathers only the "mixed" lines. The imports' stderr is appended to the err file
  // instead.
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string mixed;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) mixed += buffer;
  // pclose gives the shell's exit status. The loop's last grep-or-echo leaves it 0 unless the
  // shell itself failed.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(mixed, "");
  // Every failure, if any, is the claim's.
  std::istringstream err(read_file(dir / "err"));
  // A failed import is allowed only if it lost the claim to the other. Any other message, such as
  // a partial write, fails here.
  for (std::string line; std::getline(err, line);) {
    EXPECT_NE(line.find(": out/x: another quendrel-import is writing this record now; not written"),
              std::string::npos)
        << line;
  }
  // After all rounds, one record folder holds exactly its two files, with no temporary or lock
  // files left.
  EXPECT_EQ(tree(dir.path() / "out"),
            (std::set<std::string>{"x", "x/accelerogram.dat", "x/record.json"}));
}

// Archives and compressed files as networks hand them out: each member is
// imported as if given on its own, and record.json names the archive and
// the member.
TEST(ImportWild, ArchivesAndCompressedFiles) {
  if (!have_shared()) GTEST_SKIP() << "no shared data";
  // A missing packing tool skips the whole test, as every archive below depends on one.
  for (const char* tool : {"zip", "tar", "gzip", "bzip2", "xz"}) {
    if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
      GTEST_SKIP() << "no " << tool;
  }
  scratch dir;
  fs::create_directories(dir.path() / "in/knet");
  fs::copy_file(sources() / "peer_at2/TAK000.AT2", dir.path() / "in/TAK000.AT2");
  fs::copy_file(sources() / "peer_at2/ARL360.at2", dir.path() / "in/ARL360.at2");
  fs::copy_file(sources() / "knet/AOM0011801241951.EW", dir.path() / "in/knet/AOM0011801241951.EW");
  fs::copy_file(sources() / "knet/AOM0041801241951.UD", dir.path() / "in/knet/AOM0041801241951.UD");
  // The tar.gz is made from the knet folder, so its member names carry "knet/". Single-file
  // compressors write to stdout, leaving the inputs in place.
  const std::string make =
      "cd '" + dir.path().string() +
      "/in' && zip -q -X ../peer.zip TAK000.AT2 ARL360.at2 && tar -czf ../knet.tar.gz knet && "
      "gzip -c TAK000.AT2 > ../TAK000.AT2.gz && bzip2 -c ARL360.at2 > ../ARL360.at2.bz2 && "
      "xz -c TAK000.AT2 > ../t.AT2.xz && tar -cf ../inner.tar ../peer.zip 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string tak = read_file((records() / "KOBE1995_TAK000/accelerogram.dat").string());
  const std::string arl =
      read_file((records() / "NORTHRIDGE1994_ARL360/accelerogram.dat").string());
  struct row {
    const char* archive;
    std::string out;                                           // the folders printed
    std::vector<std::pair<std::string, std::string>> members;  // folder, member
  };
  // A compressed single file is named after the file inside it without the compression suffix:
  // "t.AT2.xz" holds "t.AT2" and gives folder "t".
  const std::vector<row> rows = {
      {"peer.zip", "o/TAK000\no/ARL360\n", {{"TAK000", "TAK000.AT2"}, {"ARL360", "ARL360.at2"}}},
      {"knet.tar.gz",
       "o/AOM0011801241951.EW\no/AOM0041801241951.UD\n",
       {{"AOM0011801241951.EW", "knet/AOM0011801241951.EW"},
        {"AOM0041801241951.UD", "knet/AOM0041801241951.UD"}}},
      {"TAK000.AT2.gz", "o/TAK000\n", {{"TAK000", "TAK000.AT2"}}},
      {"ARL360.at2.bz2", "o/ARL360\n", {{"ARL360", "ARL360.at2"}}},
      {"t.AT2.xz", "o/t\n", {{"t", "t.AT2"}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.archive);
    // A fresh o/ for each archive, so the printed list and files belong to this archive alone.
    fs::remove_all(dir.path() / "o");
    const run_result got = run_import({"-o", "o", r.archive}, dir.path());
    EXPECT_EQ(got.out, r.out);
    for (const auto& [folder, member] : r.members) {
      const std::string json = read_file(dir / ("o/" + folder + "/record.json"));
      EXPECT_EQ(json_value(json, "archive"), json_string(r.archive));
      EXPECT_EQ(json_value(json, "member"), json_string(member));
      // "source" is the member's file name without its folder inside the archive, while "member"
      // keeps it ("knet/…").
      EXPECT_EQ(json_value(json, "source"), json_string(fs::path(member).filename().string()));
      const std::string dat = read_file(dir / ("o/" + folder + "/accelerogram.dat"));
      // The knet members have no reference record here, so only their record.json fields are
      // checked.
      if (folder == "TAK000" || folder == "t") {
        EXPECT_EQ(dat, tak);
      } else if (folder == "ARL360") {
        EXPECT_EQ(dat, arl);
      }
    }
  }
  // A damaged archive: its own reason, nothing written.
  std::string zip = read_file(dir / "peer.zip");
  // Half a zip file keeps the entries that can still be found but leaves their data cut, giving
  // the unpack error below.
  zip.resize(zip.size() / 2);
  write_file(dir / "cut.zip", zip);
  fs::remove_all(dir.path() / "o");
  const run_result cut = run_import({"-o", "o", "cut.zip"}, dir.path());
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(
      cut.err,
      "quendrel-import: cut.zip: cannot unpack 'TAK000.AT2': ZIP decompression failed (-5)\n");
  // A damaged archive writes nothing, not even the members before the damage.
  EXPECT_TRUE(fs::is_empty(dir.path() / "o"));
  // The member names are messages' too: archive(member).
  write_file(dir / "in/bad.AT2", small_at2("12", 10));
  ASSERT_EQ(
      std::system(("cd '" + dir.path().string() + "/in' && zip -q ../bad.zip bad.AT2").c_str()), 0);
  const run_result bad = run_import({"-o", "o", "bad.zip"}, dir.path());
  EXPECT_EQ(bad.status, 1);
  // Inside an archive, the message names the source as archive(member).
  EXPECT_EQ(bad.err,
            "quendrel-import: bad.zip(bad.AT2): the block holds 10 values; the header states 12\n");
}

// A table with a header row: one channel per column, the interval from a
// time column or --dt.
TEST(ImportWild, TablesWithAHeaderRow) {
  // A header row names the columns. The first column, "Time (s)", gives the interval, and each
  // later column becomes its own channel.
  scratch dir;
  write_file(dir / "t.csv",
             "Time (s),EW (g),NS (g)\n0.00,0.5,-1\n0.01,-0.5,1\n0.02,0.25,-2\n0.03,-0.25,2\n");
  const run_result got = run_import({"-o", "o", "t.csv"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.err;
  // Folders are named stem.head, with the unit in parentheses left out of the name.
  EXPECT_EQ(got.out, "o/t.EW\no/t.NS\n");
  EXPECT_EQ(read_file(dir / "o/t.EW/accelerogram.dat"), "0.01\n0.5\n-0.5\n0.25\n-0.25\n");
  EXPECT_EQ(read_file(dir / "o/t.NS/accelerogram.dat"), "0.01\n-1\n1\n-2\n2\n");
  // "(g)" in the column head is taken as the units.
  EXPECT_EQ(json_value(read_file(dir / "o/t.NS/record.json"), "units_normalised"), "\"g\"");
  // No time column: --dt gives the interval; without it, the reason.
  write_file(dir / "n.txt", "EW;NS\n1;-1\n-1;1\n");
  const run_result no_dt = run_import({"-o", "o", "n.txt"}, dir.path());
  EXPECT_EQ(no_dt.status, 1);
  // Each channel is refused on its own line, both naming the first column's head as the reason.
  EXPECT_EQ(no_dt.err,
            "quendrel-import: n.txt: channel EW: no time column (the first column's head is 'EW'): "
            "give the interval "
            "with --dt TEXT\nquendrel-import: n.txt: channel NS: no time column (the first "
            "column's head is 'EW'): "
            "give the interval with --dt TEXT\n");
  const run_result with_dt = run_import({"--dt", "0.005", "-o", "o", "n.txt"}, dir.path());
  EXPECT_EQ(with_dt.status, 0) << with_dt.err;
  // With --dt, the given text becomes the interval line and both columns are written.
  EXPECT_EQ(read_file(dir / "o/n.NS/accelerogram.dat"), "0.005\n-1\n1\n");
}

}  // namespace
