// SPDX-License-Identifier: Apache-2.0
// quendrel-bands end to end: the built program on record folders that the
// built quendrel has decomposed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bands/field_read.h"
#include "tests/bands_run.h"
#include "tests/support.h"
#include "textio/field.h"

namespace quendrel::testing {
namespace {

namespace fs = std::filesystem;
using table = std::vector<std::vector<std::string>>;

constexpr double pi = 3.141592653589793;

// The columns of the two blocks and of the flat form, as documented.
const std::vector<std::string> band_columns = {
    "band",   "f_low_hz", "f_high_hz", "lines", "empty", "peak",      "peak_time_s", "rms",
    "energy", "share",    "kept",      "t5_s",  "t95_s", "arias_m_s", "usable"};
const std::vector<std::string> record_columns = {"npts",
                                                 "dt_s",
                                                 "nfft",
                                                 "dominant_band",
                                                 "mean_freq_hz",
                                                 "empty_bands",
                                                 "closure_residual",
                                                 "edge_lines",
                                                 "closure",
                                                 "outside_share",
                                                 "mean"};

// Each flat line is one band of one folder, and the record's figures are repeated on every band
// line: 1 + 15 + 11 = 27 cells.
std::vector<std::string> flat_columns() {
  std::vector<std::string> c = {"folder"};
  c.insert(c.end(), band_columns.begin(), band_columns.end());
  c.insert(c.end(), record_columns.begin(), record_columns.end());
  return c;
}

// The header alone is what --flat leaves on standard output when the only folder is refused.
std::string flat_header_line() {
  std::string h;
  for (const std::string& c : flat_columns()) h += (h.empty() ? "" : "\t") + c;
  return h + "\n";
}

// The whole cell must be consumed. An empty cell, which is how a blank figure is written, or
// trailing text adds a non-fatal failure and returns NaN, so the test goes on and any comparison
// with the result fails too.
double number(const std::string& cell) {
  double x = std::nan("");
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), x);
  if (ec != std::errc() || end != cell.data() + cell.size())
    ADD_FAILURE() << "not a number: '" << cell << "'";
  return x;
}

// One flat line by column name.
struct flat_row {
  std::map<std::string, std::string> cells;
  // at() throws std::out_of_range for a name not in the header, and gtest reports that as an
  // exception in the test.
  const std::string& operator[](const std::string& column) const { return cells.at(column); }
  double num(const std::string& column) const { return number(cells.at(column)); }
};

// The first line must be exactly flat_columns(). A short line fills only the columns it has, and
// cells past the header's count are dropped. tsv_lines throws if the output does not end in LF.
std::vector<flat_row> flat_rows(const std::string& out) {
  const table lines = tsv_lines(out);
  std::vector<flat_row> rows;
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return rows;
  EXPECT_EQ(lines[0], flat_columns());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), lines[0].size()) << "line " << i + 1;
    flat_row r;
    for (std::size_t c = 0; c < lines[i].size() && c < lines[0].size(); ++c)
      r.cells[lines[0][c]] = lines[i][c];
    rows.push_back(r);
  }
  return rows;
}

// A Hann-tapered sine: its energy stays within a few line spacings of f.
std::vector<double> tapered_sine(double f, double dt, int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The Hann window is 0 at both ends and 1 in the middle, which keeps the sine's energy near f.
    // n must be at least 2, since with n = 1 the ratio is 0 / 0.
    const double taper = 0.5 - 0.5 * std::cos(2 * pi * i / (n - 1));
    x[static_cast<std::size_t>(i)] = taper * std::sin(2 * pi * f * i * dt);
  }
  return x;
}

// ------------------------------------------------------------ real records

TEST(BandsTool, RealRecordsSummariseAndClose) {
  const std::string shared = shared_dir();
  // A missing shared data set skips the test instead of failing it.
  if (shared.empty() || !fs::is_directory(shared + "/data/records")) {
    GTEST_SKIP() << "QUENDREL_SHARED_DIR is not set or holds no data/records";
  }
  scratch_folder scratch;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared + "/data/records")) {
    // Entries without accelerogram.dat are passed over. Each record is copied into a scratch
    // subfolder, so quendrel writes its table there and never into the shared data.
    if (!fs::exists(entry.path() / "accelerogram.dat")) continue;
    const std::string name = entry.path().filename().string();
    const std::string folder = subfolder(scratch, name);
    fs::copy_file(entry.path() / "accelerogram.dat", folder + "/accelerogram.dat");
    decompose(folder);
    names.push_back(name);
  }
  // The shared set holds eleven records; changing that set means changing this count.
  ASSERT_EQ(names.size(), 11u);
  // directory_iterator gives no fixed order. Sorting fixes the order of folders on the command
  // line, and with it the order of the blocks of 32 rows.
  std::sort(names.begin(), names.end());

  std::vector<std::string> args = {"--flat"};
  args.insert(args.end(), names.begin(), names.end());
  const program_result r = run_bands(args, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<flat_row> rows = flat_rows(r.out);
  ASSERT_EQ(rows.size(), 32 * names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    double share_sum = 0.0;
    for (int b = 1; b <= 32; ++b) {
      // Folder k's band b is at row k * 32 + b - 1, because each folder gives 32 consecutive
      // lines.
      const flat_row& row = rows[k * 32 + static_cast<std::size_t>(b - 1)];
      SCOPED_TRACE(names[k] + " band " + std::to_string(b));
      EXPECT_EQ(row["folder"], names[k]);
      EXPECT_EQ(row.num("band"), b);
      EXPECT_EQ(row["closure"], "ok");
      EXPECT_GE(row.num("outside_share"), 0.0);
      EXPECT_LT(row.num("outside_share"), 0.5);
      const double residual = row.num("closure_residual");
      EXPECT_GT(residual, 1e-6);  // the five-digit rounding is there
      EXPECT_LT(residual, 1e-4);
      EXPECT_EQ(row["edge_lines"], "0");
      // An empty band has no share, so it stays out of the sum. The other bands' shares add up to
      // 1 within 1e-12, even though outside_share is above zero.
      if (row["empty"] == "yes") {
        EXPECT_EQ(row["lines"], "0");
        EXPECT_EQ(row["share"], "");
        continue;
      }
      EXPECT_EQ(row["empty"], "no");
      const double kept = row.num("kept");
      EXPECT_GE(kept, 0.0);
      EXPECT_LE(kept, 1.0);
      share_sum += row.num("share");
      EXPECT_LE(row.num("t5_s"), row.num("t95_s"));
      EXPECT_GT(row.num("peak"), 0.0);
      EXPECT_EQ(row["arias_m_s"], "");  // no record.json: units unknown
      EXPECT_EQ(row["usable"], "");
    }
    EXPECT_NEAR(share_sum, 1.0, 1e-12) << names[k];
  }

  // The default form of one of them: two blocks, the same figures.
  const program_result one = run_bands({names[0]}, scratch.path());
  ASSERT_EQ(one.exit_status, 0) << one.err;
  // The default form is the band header, 32 band lines, an empty line (one empty cell), the record
  // header and one record line: 36 lines. Column 8 is "energy" among the band columns and
  // "closure" among the record columns.
  const table blocks = tsv_lines(one.out);
  ASSERT_EQ(blocks.size(), 1u + 32 + 1 + 2);
  EXPECT_EQ(blocks[0], band_columns);
  EXPECT_EQ(blocks[33], std::vector<std::string>{""});
  EXPECT_EQ(blocks[34], record_columns);
  for (int b = 1; b <= 32; ++b) {
    EXPECT_EQ(blocks[static_cast<std::size_t>(b)][0], std::to_string(b));
    // Equal energy text in both forms shows that they format figures alike.
    EXPECT_EQ(blocks[static_cast<std::size_t>(b)][8],
              rows[static_cast<std::size_t>(b - 1)]["energy"]);
  }
  EXPECT_EQ(blocks[35][8], "ok");
}

// ---------------------------------------------------------- synthetic records

TEST(BandsTool, SineAtABandsCentreStaysInThatBand) {
  struct {
    int band;
    double dt;
    int samples;
  } cases[] = {{5, 0.01, 8000}, {18, 0.01, 8000}, {28, 0.02, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("band " + std::to_string(c.band));
    scratch_folder scratch;
    const std::string folder = subfolder(scratch, "sine");
    // Band 22 starts at 0.5 Hz and each band is a quarter octave. Band 18 starts at 2^(4/4) / 2 =
    // 1 Hz and band 5 at 2^(17/4) / 2 ≈ 9.514 Hz. The centre is the geometric one, lo * 2^(1/8),
    // which is about 1.09 Hz for band 18.
    const double lo = std::pow(2.0, (22 - c.band) / 4.0) / 2;  // Hz
    const double centre = lo * std::pow(2.0, 1.0 / 8);
    decompose(folder, c.dt, tapered_sine(centre, c.dt, c.samples));
    const program_result r = run_bands({"--flat", "sine"}, scratch.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<flat_row> rows = flat_rows(r.out);
    ASSERT_EQ(rows.size(), 32u);
    const flat_row& own = rows[static_cast<std::size_t>(c.band - 1)];
    EXPECT_GT(own.num("share"), 0.99);
    EXPECT_EQ(own["dominant_band"], std::to_string(c.band));
    EXPECT_NEAR(own.num("mean_freq_hz"), centre, 0.01 * centre);
    EXPECT_EQ(own["closure"], "ok");
  }
}

// Bands that receive no spectral line are NaN throughout: empty, no figures,
// no share; the others share out the whole energy.
TEST(BandsTool, EmptyBandsAreReportedAndLeftOutOfTheShares) {
  struct {
    double dt;
    std::vector<int> empty;
  } cases[] = {
      {0.05, {1, 2, 3, 4}},       // Nyquist at 10 Hz
      {0.001, {26, 29, 30, 32}},  // bands narrower than the line spacing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("dt " + std::to_string(c.dt));
    scratch_folder scratch;
    const std::string folder = subfolder(scratch, "r");
    std::vector<double> x(3000);
    // A fixed, irregular sequence keeps the outcome the same on every run, so which bands are
    // empty depends on dt alone.
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = std::sin(0.37 * static_cast<double>(i * i % 101));
    decompose(folder, c.dt, x);
    // The table is read before the run, so the last check shows that quendrel-bands leaves
    // accelerogram.decom as it was.
    const std::string table_before = read_file(folder + "/accelerogram.decom");
    const program_result r = run_bands({"--flat", "r"}, scratch.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<flat_row> rows = flat_rows(r.out);
    ASSERT_EQ(rows.size(), 32u);
    double share_sum = 0.0;
    for (int b = 1; b <= 32; ++b) {
      const flat_row& row = rows[static_cast<std::size_t>(b - 1)];
      const bool empty = std::find(c.empty.begin(), c.empty.end(), b) != c.empty.end();
      EXPECT_EQ(row["empty"], empty ? "yes" : "no") << "band " << b;
      if (empty) {
        EXPECT_EQ(row["lines"], "0");
        for (const char* column :
             {"peak", "peak_time_s", "rms", "energy", "share", "kept", "t5_s", "t95_s"}) {
          EXPECT_EQ(row[column], "") << "band " << b << " " << column;
        }
      } else {
        share_sum += row.num("share");
      }
    }
    EXPECT_NEAR(share_sum, 1.0, 1e-12);
    // empty_bands is a record figure, so row 0 carries it, as every row does.
    EXPECT_EQ(rows[0]["empty_bands"], std::to_string(c.empty.size()));
    EXPECT_EQ(rows[0]["closure"], "ok");
    EXPECT_EQ(read_file(folder + "/accelerogram.decom"), table_before);
  }
}

// With dt = 2^-7 a 0.5 Hz cosine sits exactly on the edge between bands 22
// and 23: both hold it, the columns add up to twice it, and the check says so.
TEST(BandsTool, LinesOnASharedEdgeFailTheClosureAndSayWhy) {
  scratch_folder scratch;
  const std::string folder = subfolder(scratch, "edge");
  // dt = 2^-7 is exact in binary. cos(pi * i * dt) is a 0.5 Hz line, pi rad/s, which is the edge
  // that bands 22 and 23 share. Its lines at +pi and -pi each count in both bands, so edge_lines
  // is 2.
  const double dt = 0.0078125;
  std::vector<double> x(16383);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(pi * static_cast<double>(i) * dt);
  decompose(folder, dt, x);
  const program_result r = run_bands({"--flat", "edge"}, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<flat_row> rows = flat_rows(r.out);
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows[0]["edge_lines"], "2");
  EXPECT_GT(rows[0].num("closure_residual"), 0.5);
  EXPECT_EQ(rows[0]["closure"],
            "2 spectral lines lie on a shared band edge and count in both bands");
}

// A record that carries a large offset (raw counts of a logger): the
// closure still holds, but the remark says the mean dominates the record,
// and the share outside the bands shows where its energy went; without the
// offset there is no remark.
TEST(BandsTool, ARecordsOwnMeanIsRemarkedOn) {
  struct {
    const char* name;
    double offset;
    bool remark;
  } cases[] = {{"offset", 7.8, true}, {"none", 0.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_folder scratch;
    const std::string folder = subfolder(scratch, "r");
    std::vector<double> x(4000);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // With no offset the record's mean is near 0, because 4000 samples at 0.01 s hold 80 whole
      // periods of 2 Hz. With the offset, 7.8^2 = 60.84 against the sine's mean square of 0.045
      // gives 60.84 / 60.885 ≈ 99.9 % of the energy, the figure in the remark.
      x[i] = c.offset + 0.3 * std::sin(2 * pi * 2.0 * static_cast<double>(i) * 0.01);
    }
    decompose(folder, 0.01, x);
    const program_result r = run_bands({"--flat", "r"}, scratch.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<flat_row> rows = flat_rows(r.out);
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_NEAR(rows[0].num("mean"), c.offset, 1e-3);
    if (c.remark) {
      EXPECT_EQ(rows[0]["closure"],
                "ok; the record's mean (7.8) holds 99.9 % of its energy: the long-period bands "
                "carry its step to "
                "the zero padding (quendrel-import --demean removes it)");
      EXPECT_GT(rows[0].num("outside_share"), 0.2);
    } else {
      EXPECT_EQ(rows[0]["closure"], "ok");
      // Without the offset almost nothing leaves the bands: under 1 %.
      EXPECT_LT(rows[0].num("outside_share"), 0.01);
    }
  }
}

// ------------------------------------------------------------- damaged tables

struct damage {
  const char* name;
  // Each damage takes the good table and returns damaged bytes. Captureless lambdas convert to
  // this function pointer.
  std::string (*apply)(const std::string& table);
  const char* message;  // after "quendrel-bands: r: "
};

// Row and field count from 1. A row is 464 bytes and a field 14 bytes, so row 17, field 5 starts
// at 16 * 464 + 4 * 14 = 7480. Exactly 14 bytes are copied, with no NUL.
std::string with_field(std::string t, int row, int field, const char* text) {
  std::memcpy(t.data() + (row - 1) * 464 + (field - 1) * 14, text, 14);
  return t;
}

// The good table holds 500 rows of 464 bytes. Cutting 100 bytes leaves 364 bytes of row 500. The
// short row keeps rows 1 and 2 and 200 bytes of row 3, adds CR LF to make 202 bytes, then goes on
// at row 4. Field 5 is band 4 because field 1 is the time. Row 10's time is 9 * 0.01, written
// 0.90000E-01.
const damage damages[] = {
    {"cut last row", [](const std::string& t) { return t.substr(0, t.size() - 100); },
     "accelerogram.decom: row 500 is cut short: the file ends after 364 of its 464 bytes"},
    {"short row",
     [](const std::string& t) { return t.substr(0, 2 * 464 + 200) + "\r\n" + t.substr(3 * 464); },
     "accelerogram.decom: row 3 is 202 bytes long, not 464"},
    {"no CR LF",
     [](const std::string& t) {
       std::string s = t;
       // Byte 462 of row 7, counting from 0, is that row's CR.
       s[6 * 464 + 462] = ' ';
       return s;
     },
     "accelerogram.decom: row 7 does not end in CR LF at byte 464"},
    {"bad field", [](const std::string& t) { return with_field(t, 17, 5, "   0.1x000E+00"); },
     "accelerogram.decom: row 17, field 5 (band 4): not a number: '   0.1x000E+00'"},
    {"bad time", [](const std::string& t) { return with_field(t, 10, 1, "   0.90001E-01"); },
     "accelerogram.decom: row 10, field 1 (time): '   0.90001E-01' is not (i-1)*dt, which is "
     "written "
     "'   0.90000E-01'"},
    {"row missing", [](const std::string& t) { return t.substr(0, t.size() - 464); },
     "accelerogram.decom: 499 rows, but the record has 500 samples: row 500 is missing"},
    {"row too many",
     [](const std::string& t) {
       std::string extra = t.substr(t.size() - 464);
       // The extra row is a copy of row 500 with row 501's time, 500 * 0.01, so only the row count
       // is wrong.
       format_field(500 * 0.01, extra.data());
       return t + extra;
     },
     "accelerogram.decom: 501 rows, but the record has 500 samples: row 501 is one too many"},
    {"empty table", [](const std::string&) { return std::string(); },
     "accelerogram.decom: 0 rows, but the record has 500 samples: row 1 is missing"},
};

// Every damaged table is run twice, plain and with --flat, each time with --csv naming an old
// file. The folder fails with status 1 and a message naming the row. Plain output stays empty,
// flat output is only the header, and neither the table nor old.csv changes.
TEST(BandsTool, DamagedTablesAreRefusedWithTheirRow) {
  scratch_folder scratch;
  const std::string folder = subfolder(scratch, "r");
  std::vector<double> x(500);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.1 * static_cast<double>(i));
  decompose(folder, 0.01, x);
  const std::string good = read_file(folder + "/accelerogram.decom");
  for (const damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string damaged = d.apply(good);
    write_file(folder + "/accelerogram.decom", damaged);
    // old.csv is rewritten before each damage, so every run starts from "kept\n".
    write_file(scratch.path() + "/old.csv", "kept\n");
    for (bool flat : {false, true}) {
      std::vector<std::string> args = {"--csv", "old.csv", "r"};
      if (flat) args.insert(args.begin(), "--flat");
      const program_result r = run_bands(args, scratch.path());
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, std::string("quendrel-bands: r: ") + d.message + "\n");
      EXPECT_EQ(r.out, flat ? flat_header_line() : "");
      EXPECT_EQ(read_file(folder + "/accelerogram.decom"), damaged);
      EXPECT_EQ(read_file(scratch.path() + "/old.csv"), "kept\n");
    }
    // Only folder r and old.csv belong in scratch; a third entry would be a leftover temporary
    // file.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path())) ++entries;
    EXPECT_EQ(entries, 2u) << "no temporary CSV is left behind";
  }
}

// A failing folder does not stop the others, and is counted in the status.
TEST(BandsTool, MissingFilesFailTheirFolderOnly) {
  scratch_folder scratch;
  const std::string good = subfolder(scratch, "good");
  decompose(good, 0.01, tapered_sine(2.0, 0.01, 2000));
  const std::string no_table = subfolder(scratch, "no table");
  // A record with no table fails when accelerogram.decom is opened.
  write_file(no_table + "/accelerogram.dat", "0.01\n1\n2\n");
  const std::string bad_record = subfolder(scratch, "bad record");
  write_file(bad_record + "/accelerogram.dat", "0.01\n1\n2x\n");
  write_file(bad_record + "/accelerogram.decom", "");
  // Errors come in argument order, the tab in "no\ttab" is shown as \t, and only good's 32 rows
  // reach standard output.
  const program_result r =
      run_bands({"--flat", "no table", "good", "missing", "bad record", "no\ttab"}, scratch.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "quendrel-bands: no table: accelerogram.decom: No such file or directory\n"
            "quendrel-bands: missing: cannot open the folder: No such file or directory\n"
            "quendrel-bands: bad record: accelerogram.dat: line 3: Bad real number in item 1 of "
            "list input\n"
            "quendrel-bands: no\\ttab: cannot open the folder: No such file or directory\n");
  const std::vector<flat_row> rows = flat_rows(r.out);
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows[0]["folder"], "good");
}

// Folder names are written as given, with the four characters that would
// break a line or a cell escaped as quendrel-batch's summary does.
TEST(BandsTool, FlatFolderNamesAreEscaped) {
  scratch_folder scratch;
  // The name holds a tab, a backslash, an LF, a CR, a space and a $. The first four are written as
  // \t, \\, \n and \r, and the space and $ stay as they are.
  const std::string name = "a\tb\\c\nd\re $x";
  decompose(subfolder(scratch, name), 0.01, tapered_sine(2.0, 0.01, 1000));
  const program_result r = run_bands({"--flat", name}, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<flat_row> rows = flat_rows(r.out);
  ASSERT_EQ(rows.size(), 32u);
  for (const flat_row& row : rows) EXPECT_EQ(row["folder"], "a\\tb\\\\c\\nd\\re $x");
}

// Folder names, file names and options are shown in messages with their
// control bytes escaped, so that a message cannot drive the terminal; the
// table on standard output keeps its own escapes.
TEST(BandsTool, MessagesShowControlBytesEscaped) {
  scratch_folder scratch;
  // The folder name holds an ESC byte and an LF. Messages show them as \x1b and \n. The flat table
  // keeps the ESC byte raw and writes the LF as \n, so the table escapes only its own four
  // characters.
  const std::string esc = "x\x1b[31m\ny";
  const std::string shown = "x\\x1b[31m\\ny";
  const std::string folder = subfolder(scratch, esc);
  decompose(folder, 0.01, tapered_sine(2.0, 0.01, 1000));
  write_file(folder + "/record.json", "[]");
  const std::string json_warning =
      "quendrel-bands: " + shown +
      ": record.json: not a JSON object (byte 1: expected '{' at the start); units "
      "and filter corners unknown\n";
  const std::string try_help = "Try 'quendrel-bands --help' for more information.\n";
  struct row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Usage errors give status 2, a failed folder 1, and a warning alone 0. In the csv case the
  // record.json warning comes before the CSV error, so record.json is read before the CSV is
  // opened.
  const std::vector<row> rows = {
      {"unknown option",
       {"--" + esc},
       2,
       "quendrel-bands: unknown option '--" + shown + "'\n" + try_help},
      {"missing folder",
       {esc + "z"},
       1,
       "quendrel-bands: " + shown + "z: cannot open the folder: No such file or directory\n"},
      {"ordinary folder",
       {"a b'c$"},
       1,
       "quendrel-bands: a b'c$: cannot open the folder: No such file or directory\n"},
      {"csv file",
       {"--csv", "no" + esc + "/out.csv", esc},
       1,
       json_warning + "quendrel-bands: " + shown + ": no" + shown +
           "/out.csv: No such file or directory\n"},
      {"warning", {"--flat", esc}, 0, json_warning},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const program_result got = run_bands(r.args, scratch.path());
    EXPECT_EQ(got.exit_status, r.status);
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(raw_control_bytes(got.err), 0u) << got.err;
    if (r.status != 0) {
      EXPECT_EQ(got.out, "");
    } else {
      const std::vector<flat_row> lines = flat_rows(got.out);
      ASSERT_EQ(lines.size(), 32u);
      EXPECT_EQ(lines[0]["folder"], "x\x1b[31m\\ny");
    }
  }
}

// ------------------------------------------------------------------ record.json

TEST(BandsTool, RecordJsonGivesAriasAndUsableBands) {
  scratch_folder scratch;
  const std::string folder = subfolder(scratch, "r");
  decompose(folder, 0.01, tapered_sine(1.0, 0.01, 4000));
  // The filter corners are given as strings: 0.2 Hz high-pass and 15 Hz low-pass.
  write_file(
      folder + "/record.json",
      R"({"units": "G", "units_normalised": "g", "highpass_hz": "0.2", "lowpass_hz": "15.0"})");
  const program_result r = run_bands({"--flat", "r"}, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<flat_row> rows = flat_rows(r.out);
  ASSERT_EQ(rows.size(), 32u);
  for (const flat_row& row : rows) {
    const double lo = row.num("f_low_hz"), hi = row.num("f_high_hz");
    // A band wholly outside [0.2, 15] Hz is "no", one that crosses a corner is "partly", and one
    // inside is "yes". Band 3, 13.454 to 16 Hz, reaches past 15, so it is "partly". Band 29, 0.149
    // to 0.177 Hz, has hi <= 0.2, so it is "no".
    const char* usable =
        hi <= 0.2 || lo >= 15.0 ? "no" : (lo < 0.2 || hi > 15.0 ? "partly" : "yes");
    EXPECT_EQ(row["usable"], usable) << "band " << row["band"];
    // Arias intensity: pi / 2g times the energy in (m/s^2)^2 s.
    const double energy = row.num("energy") * 9.80665 * 9.80665;
    EXPECT_NEAR(row.num("arias_m_s"), pi / (2 * 9.80665) * energy, 1e-12 * energy)
        << "band " << row["band"];
  }
  EXPECT_EQ(rows[0]["usable"], "no");      // 19 - 22.6 Hz
  EXPECT_EQ(rows[2]["usable"], "partly");  // 13.5 - 16 Hz
  EXPECT_EQ(rows[17]["usable"], "yes");
  EXPECT_EQ(rows[27]["usable"], "partly");  // 0.177 - 0.210 Hz
  EXPECT_EQ(rows[28]["usable"], "no");

  // Counts have no acceleration unit; a damaged file is reported and ignored.
  write_file(folder + "/record.json", R"({"units_normalised": "counts"})");
  const program_result counts = run_bands({"--flat", "r"}, scratch.path());
  ASSERT_EQ(counts.exit_status, 0);
  // With counts, only the Arias column is blank.
  EXPECT_EQ(flat_rows(counts.out)[17]["arias_m_s"], "");
  // This JSON is 25 bytes and ends after a comma, so the reader runs out at byte 26. That is a
  // warning, the run still succeeds, and Arias and usable stay blank.
  write_file(folder + "/record.json", R"({"units_normalised": "g",)");
  const program_result damaged = run_bands({"--flat", "r"}, scratch.path());
  EXPECT_EQ(damaged.exit_status, 0);
  EXPECT_EQ(damaged.err,
            "quendrel-bands: r: record.json: not a JSON object (byte 26: unexpected end of input; "
            "expected string literal); "
            "units and filter corners unknown\n");
  const std::vector<flat_row> plain = flat_rows(damaged.out);
  ASSERT_EQ(plain.size(), 32u);
  EXPECT_EQ(plain[17]["arias_m_s"], "");
  EXPECT_EQ(plain[17]["usable"], "");
}

// ---------------------------------------------------------------------- CSV

// A table holding every form a field takes, and the decimal value each
// denotes (converted below by std::from_chars, which rounds correctly).
struct field_form {
  const char* field;
  const char* decimal;
  // from_chars rounds the decimal text to the nearest double. "nan" is given its own fixed bit
  // pattern, and the CSV check accepts any NaN for it.
  std::uint64_t bits() const {
    double x = 0.0;
    const std::string d = decimal;
    if (d == "nan") return 0x7FF8000000000000u;
    std::from_chars(d.data(), d.data() + d.size(), x);
    return std::bit_cast<std::uint64_t>(x);
  }
};
// A three-digit exponent takes the place of the E: "   0.10000+100" is 0.1 * 10^100 = 1e99.
const field_form forms[] = {
    {"   0.10000+100", "1e99"},       {"  -0.10000-100", "-1e-101"},
    {"           NaN", "nan"},        {"      Infinity", "inf"},
    {"     -Infinity", "-inf"},       {"   0.00000E+00", "0"},
    {"  -0.00000E+00", "-0"},         {"   0.49407-323", "4.9407e-324"},  // the smallest subnormal
    {"   0.17977+309", "inf"},  // the largest double's own field lies past it
    {"   0.17976+309", "1.7976e308"}, {"   0.12346E+03", "123.46"},
    {"  -0.10000E-01", "-0.01"},      {"   0.99999-307", "9.9999e-308"},
};

// Row i, band b takes form (32i + b) mod 13. Since 32 mod 13 = 6 is coprime to 13, thirteen rows
// put every form in every column. Row 0 runs forms 1 to 12, then form 0, which is the expected
// second CSV line. Each row is the time field, 32 fields, then CR LF: 33 * 14 + 2 = 464 bytes.
std::string csv_test_table(int rows, double dt) {
  std::string t;
  for (int i = 0; i < rows; ++i) {
    char row[464];
    format_field(static_cast<double>(i) * dt, row);
    for (int b = 1; b <= 32; ++b) {
      std::memcpy(row + 14 * b,
                  forms[static_cast<std::size_t>(i * 32 + b) % std::size(forms)].field, 14);
    }
    row[462] = '\r';
    row[463] = '\n';
    t.append(row, 464);
  }
  return t;
}

// Each form must read back as its decimal's bits before the CSV test relies on the table.
TEST(BandsTool, FieldFormsSelfCheck) {
  for (const field_form& f : forms) {
    double v = 0.0;
    ASSERT_TRUE(bands::read_field_general(f.field, v)) << f.field;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v), f.bits()) << f.field;
  }
}

bool python_has(const char* module) {
  const std::string command =
      std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1";
  // std::system gives 0 only when python3 exits 0, that is, when the import worked.
  return std::system(command.c_str()) == 0;
}

TEST(BandsTool, CsvReadsBackToTheExactDoubles) {
  scratch_folder scratch;
  const std::string folder = subfolder(scratch, "r");
  const int rows = 40;
  const double dt = 0.01;
  // The record has 40 samples of 0.5 so that the row count matches. The table's values do not come
  // from the record, and the run still succeeds.
  write_file(folder + "/accelerogram.dat", record_text(dt, std::vector<double>(rows, 0.5)));
  write_file(folder + "/accelerogram.decom", csv_test_table(rows, dt));
  const program_result r = run_bands({"--csv", "out.csv", "r"}, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string csv = read_file(scratch.path() + "/out.csv");
  // Bands run from the highest, b01, down to b32, with edges in Hz to three decimals.
  ASSERT_EQ(
      csv.substr(0, csv.find('\n')),
      "time_s,b01_19.027-22.627Hz,b02_16.000-19.027Hz,b03_13.454-16.000Hz,b04_11.314-13.454Hz,"
      "b05_9.514-11.314Hz,b06_8.000-9.514Hz,b07_6.727-8.000Hz,b08_5.657-6.727Hz,b09_4.757-5.657Hz,"
      "b10_4.000-4.757Hz,b11_3.364-4.000Hz,b12_2.828-3.364Hz,b13_2.378-2.828Hz,b14_2.000-2.378Hz,"
      "b15_1.682-2.000Hz,b16_1.414-1.682Hz,b17_1.189-1.414Hz,b18_1.000-1.189Hz,b19_0.841-1.000Hz,"
      "b20_0.707-0.841Hz,b21_0.595-0.707Hz,b22_0.500-0.595Hz,b23_0.420-0.500Hz,b24_0.354-0.420Hz,"
      "b25_0.297-0.354Hz,b26_0.250-0.297Hz,b27_0.210-0.250Hz,b28_0.177-0.210Hz,b29_0.149-0.177Hz,"
      "b30_0.125-0.149Hz,b31_0.105-0.125Hz,b32_0.088-0.105Hz");
  // The shortest texts, as written.
  const std::string second_row =
      csv.substr(csv.find('\n') + 1, csv.find('\n', csv.find('\n') + 1) - csv.find('\n') - 1);
  const std::string expected =
      "0,-1e-101,nan,inf,-inf,0,-0,5e-324,inf,1.7976e+308,123.46,-0.01,9.9999e-308,1e+99,";
  EXPECT_EQ(second_row.substr(0, expected.size()), expected);
  // The CSV uses LF alone, although the table's rows end in CR LF.
  EXPECT_EQ(csv.find('\r'), std::string::npos);

  if (!python_has("numpy")) {
    GTEST_SKIP() << "/usr/bin/python3 has no numpy: apt-get install python3-numpy";
  }
  // numpy reads every value; its bits are compared with the fields' own.
  for (const char* reader : {"numpy", "pandas"}) {
    if (std::string(reader) == "pandas" && !python_has("pandas")) continue;
    const std::string script = std::string(reader) == "numpy"
                                   ? "import numpy, sys\n"
                                     "a = numpy.loadtxt(sys.argv[1], delimiter=',', skiprows=1)\n"
                                   : "import pandas, sys\n"
                                     "a = pandas.read_csv(sys.argv[1]).to_numpy(dtype='float64')\n";
    // Each value is printed as its 64 bits in 16 hex digits, separated by spaces: 33 words per
    // row.
    write_file(scratch.path() + "/read.py",
               script +
                   "for row in a:\n"
                   "    print(' '.join('%016x' % v for v in row.view('uint64')))\n");
    const program_result py =
        run_program("/usr/bin/python3", {"read.py", "out.csv"}, scratch.path());
    ASSERT_EQ(py.exit_status, 0) << reader << ": " << py.err;
    const table lines = tsv_lines(py.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(rows)) << reader;
    for (int i = 0; i < rows; ++i) {
      std::vector<std::string> words;
      std::string line = lines[static_cast<std::size_t>(i)][0];
      // Words are 16 hex digits, each followed by a space except the last, so they start 17 bytes
      // apart.
      for (std::size_t at = 0; at < line.size(); at += 17) words.push_back(line.substr(at, 16));
      ASSERT_EQ(words.size(), 33u) << reader;
      char time[17];
      std::snprintf(time, sizeof time, "%016llx",
                    static_cast<unsigned long long>(
                        std::bit_cast<std::uint64_t>(static_cast<double>(i) * dt)));
      double time_value = 0.0;
      char field[14];
      // The expected time is what the written 14-character field reads back as, not i * dt: 3 *
      // 0.01 is 0.030000000000000002, but its field, 0.30000E-01, reads as 0.03.
      format_field(static_cast<double>(i) * dt, field);
      ASSERT_TRUE(bands::read_field(field, time_value));
      std::snprintf(time, sizeof time, "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(time_value)));
      EXPECT_EQ(words[0], time) << reader << " row " << i + 1
                                << ": the time as its field denotes it";
      for (int b = 1; b <= 32; ++b) {
        const field_form& f = forms[static_cast<std::size_t>(i * 32 + b) % std::size(forms)];
        std::uint64_t got = 0;
        std::from_chars(words[static_cast<std::size_t>(b)].data(),
                        words[static_cast<std::size_t>(b)].data() + 16, got, 16);
        // Readers may carry a NaN's payload differently, so any NaN passes.
        if (f.bits() == 0x7FF8000000000000u) {
          EXPECT_TRUE(std::isnan(std::bit_cast<double>(got)))
              << reader << " row " << i + 1 << " band " << b;
        } else {
          EXPECT_EQ(got, f.bits()) << reader << " row " << i + 1 << " band " << b << " " << f.field;
        }
      }
    }
  }
}

TEST(BandsTool, CsvThatCannotBeWrittenLeavesTheOldFile) {
  scratch_folder scratch;
  const std::string folder = subfolder(scratch, "r");
  decompose(folder, 0.01, tapered_sine(2.0, 0.01, 3000));
  write_file(scratch.path() + "/out.csv", "old\n");
  // A file-size limit below the CSV's size: the write fails with EFBIG.
  const program_result full = run_bands({"--csv", "out.csv", "r"}, scratch.path(), [] {
    const rlimit limit{200000, 200000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  // The run under the limit fails with the system's message, and out.csv keeps its old text.
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.err, "quendrel-bands: r: out.csv: File too large\n");
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(read_file(scratch.path() + "/out.csv"), "old\n");
  const program_result nowhere = run_bands({"--csv", "no/such/out.csv", "r"}, scratch.path());
  EXPECT_EQ(nowhere.exit_status, 1);
  EXPECT_EQ(nowhere.err, "quendrel-bands: r: no/such/out.csv: No such file or directory\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path())) ++entries;
  // Only out.csv and folder r remain in scratch.
  EXPECT_EQ(entries, 2u) << "no temporary CSV is left behind";
  // Without the limit it is written whole.
  const program_result ok = run_bands({"--csv", "out.csv", "r"}, scratch.path());
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  const std::string csv = read_file(scratch.path() + "/out.csv");
  // 3000 rows plus the header make 3001 LFs.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3001);
}

// Why runs under strace cannot be made here; empty when they can.
std::string strace_missing() {
  // strace can be installed but still unable to trace, for example where ptrace is refused, so
  // both cases are checked.
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return "strace is not installed";
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    return "strace cannot trace a process here";
  return {};
}

// The CSV is forced to disk before it replaces the old one: a failure there
// is reported as a failed write, and leaves the old file and no other.
TEST(BandsTool, CsvThatCannotBeForcedToDiskLeavesTheOldFile) {
  if (const std::string why = strace_missing(); !why.empty()) GTEST_SKIP() << why;
  scratch_folder scratch;
  decompose(subfolder(scratch, "r"), 0.01, tapered_sine(2.0, 0.01, 1000));
  write_file(scratch.path() + "/out.csv", "old\n");
  // A sanitizer build's leak check cannot run under a tracer, and would say
  // so on standard error; it is turned off for this one run.
  const std::string under_strace =
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
      "exec strace -f -o /dev/null -e trace=fsync,fdatasync -e inject=fsync,fdatasync:error=EIO "
      "\"$0\" \"$@\"";
  // In sh -c, $0 is the bands path and $@ the remaining arguments. strace -f also follows
  // children, and every fsync and fdatasync fails with EIO. ${ASAN_OPTIONS:+...} keeps any options
  // already set and adds detect_leaks=0.
  const program_result got = run_program(
      "/bin/sh", {"-c", under_strace, bands_path(), "--csv", "out.csv", "r"}, scratch.path());
  EXPECT_EQ(got.exit_status, 1);
  EXPECT_EQ(got.err, "quendrel-bands: r: out.csv: Input/output error\n");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(read_file(scratch.path() + "/out.csv"), "old\n");
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(scratch.path()))
    entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  // The sorted entries are only out.csv and r: the old file stays and no temporary file is left.
  EXPECT_EQ(entries, (std::vector<std::string>{"out.csv", "r"}))
      << "no temporary CSV is left behind";
}

// ------------------------------------------------------------- command line

TEST(BandsTool, CommandLine) {
  scratch_folder scratch;
  struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"--bogus"},
       2,
       "quendrel-bands: unknown option '--bogus'\nTry 'quendrel-bands --help' for more "
       "information.\n"},
      {{"-x"},
       2,
       "quendrel-bands: unknown option '-x'\nTry 'quendrel-bands --help' for more information.\n"},
      {{"--csv"},
       2,
       "quendrel-bands: option '--csv' needs a file name\nTry 'quendrel-bands --help' for more "
       "information.\n"},
      {{"--csv", "x.csv", "a", "b"},
       2,
       "quendrel-bands: --csv takes one folder, not 2\nTry 'quendrel-bands --help' for more "
       "information.\n"},
      {{"--flat=yes"},
       2,
       "quendrel-bands: unknown option '--flat=yes'\nTry 'quendrel-bands --help' for more "
       "information.\n"},
  };
  // Every usage error gives status 2 with nothing on standard output.
  for (const auto& c : cases) {
    const program_result r = run_bands(c.args, scratch.path());
    EXPECT_EQ(r.exit_status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  const program_result help = run_bands({"--help"}, scratch.path());
  EXPECT_EQ(help.exit_status, 0);
  // rfind(text, 0) == 0 tests that the output starts with the text.
  EXPECT_EQ(help.out.rfind("Usage: quendrel-bands [--csv FILE] [--flat] [FOLDER...]\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  const program_result version = run_bands({"--version"}, scratch.path());
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out.rfind("quendrel-bands ", 0), 0u);
  // No folder: the current one.
  decompose(scratch.path(), 0.01, tapered_sine(2.0, 0.01, 1000));
  const program_result here = run_bands({}, scratch.path());
  EXPECT_EQ(here.exit_status, 0) << here.err;
  // 36 lines is the default two-block form for a single folder, the scratch folder itself.
  EXPECT_EQ(tsv_lines(here.out).size(), 36u);
}

}  // namespace
}  // namespace quendrel::testing
