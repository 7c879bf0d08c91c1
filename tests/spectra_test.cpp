// SPDX-License-Identifier: Apache-2.0
// Response spectra of record folders: the library on the real records (the
// bands add up to the band-passed record; each band's values are those of
// its own signal from the engine), and quendrel-bands --spectrum end to end
// (layout, empty bands, RotD identities, bad command lines).
#include "bands/spectra.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bands/spectrum_out.h"
#include "driver/run.h"
#include "response/spectrum.h"
#include "tests/bands_run.h"
#include "tests/support.h"

namespace quendrel::testing {
namespace {

namespace fs = std::filesystem;

// Parses the whole cell as a double. A cell that is empty or has text left over adds a test
// failure. If nothing parsed, x keeps its NaN, so a bad cell also spoils any comparison made with
// the value.
double cell_number(const std::string& cell) {
  double x = std::nan("");
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), x);
  if (ec != std::errc() || end != cell.data() + cell.size())
    ADD_FAILURE() << "not a number: '" << cell << "'";
  return x;
}

// Opens the folder as an O_PATH directory handle for read_record. A failure is recorded, but the
// record is still returned, so the caller goes on with whatever was read.
bands::record read_folder_record(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  bands::record r;
  EXPECT_GE(fd, 0) << folder;
  EXPECT_EQ(bands::read_record(fd, r).fault, bands::record_fault::none) << folder;
  ::close(fd);
  return r;
}

// The sum of the 32 band spectra's series equals the band-passed record to
// the rounding of the synthesis, so their spectra agree to 1e-9; each band's
// values are the peaks of its own signal, which the engine gives when run on
// the record afresh, stepped one oscillator at a time.
TEST(Spectra, RealRecordsBandsAddUpAndEachBandIsItsOwnSignal) {
  const std::string records = records_dir();
  // Without the shared records the test is skipped, not failed.
  if (records.empty()) GTEST_SKIP() << "QUENDREL_SHARED_DIR is not set or holds no data/records";
  bands::spectrum_request q;
  q.periods = response::default_periods();
  // Two dampings give two blocks, as asserted below.
  q.dampings = {0.0, 0.05};
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(records)) {
    // Only subfolders holding an accelerogram.dat are records; their count is checked at the end.
    if (!fs::exists(entry.path() / "accelerogram.dat")) continue;
    ++seen;
    SCOPED_TRACE(entry.path().filename().string());
    const bands::record r = read_folder_record(entry.path().string());
    bands::band_series series;
    bands::gather_series(r, {}, series);
    std::string error;
    const bands::spectrum_result s = bands::spectra_of(series, nullptr, q, error);
    // An empty error string is how spectra_of reports success.
    ASSERT_EQ(error, "");
    ASSERT_EQ(s.blocks.size(), 2u);

    // The engine on the record again, as the tool runs it.
    const auto n = static_cast<std::size_t>(r.npts);
    // The engine works on global state: the time step, the count and the sample buffer are set,
    // and n + 1 values are copied in, one more than the n steps compared below, before decompose
    // fills the band rows.
    quendrel::dt = r.dt;
    quendrel::npts = r.npts;
    std::copy(r.samples, r.samples + n + 1, quendrel::samples);
    quendrel::decompose();
    // The samples are cleared after decompose, so the comparisons below cannot draw on the record
    // through the shared buffer.
    std::memset(quendrel::samples, 0, sizeof(double) * (n + 1));
    std::vector<double> u(n);
    for (const bands::spectrum_block& block : s.blocks) {
      // Where the record's Nyquist line lies in band 1 (COMAL, dt = 0.025
      // s), the synthesis and the band-passed record weigh that line
      // differently; the spectra then differ by at most the spectrum of
      // the difference (the oscillator is linear), which is added to the
      // tolerance. Elsewhere the difference is rounding.
      std::vector<double> difference(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The sample-by-sample gap between the sum of the bands and the band-passed record, whose
        // spectrum bounds how far their two spectra may differ.
        difference[i] = series.row(bands::series_sum)[i] - series.row(bands::series_passed)[i];
      }
      std::string e;
      const auto oscs = response::oscillators(q.periods, block.damping, r.dt, e);
      // The peaks of the difference for every period of the block's damping; their psa values
      // widen the tolerance period by period.
      const auto apart = response::spectrum(difference.data(), n, oscs);
      for (std::size_t p = 0; p < q.periods.size(); ++p) {
        // Each period's row holds spectrum_series values, one per series, and the series constants
        // index into it.
        const double* v = block.values.data() + p * bands::spectrum_series;
        const double passed = v[bands::series_passed], sum = v[bands::series_sum];
        EXPECT_LE(std::abs(sum - passed), 1e-9 * passed + apart[p].psa(oscs[p]))
            << "period " << q.periods[p] << " damping " << block.damping;
      }
      // Four periods of the default list, from the first (index 0) to the last (index 99) of its
      // 100, keep the one-oscillator-at-a-time check short.
      for (const std::size_t p :
           {std::size_t{0}, std::size_t{40}, std::size_t{66}, std::size_t{99}}) {
        const response::oscillator o = response::make_oscillator(q.periods[p], block.damping, r.dt);
        for (int b = 0; b < nbands; ++b) {
          const double got = block.values[p * bands::spectrum_series +
                                          static_cast<std::size_t>(bands::series_band1 + b)];
          const double* signal = band_signal_row(b);
          // A band row that begins with NaN has no signal, and its spectrum cell must then be NaN
          // too.
          if (std::isnan(signal[0])) {
            EXPECT_TRUE(std::isnan(got)) << "band " << b + 1;
            continue;
          }
          response::histories(o, signal, n, u.data(), nullptr, nullptr);
          double peak = 0.0;
          for (const double x : u) peak = std::max(peak, std::abs(x));
          // Pseudo-spectral acceleration is omega squared times the peak displacement; the same
          // engine on the same signal must give the same bits, hence EXPECT_EQ.
          EXPECT_EQ(got, o.omega_squared * peak) << "band " << b + 1 << " period " << q.periods[p];
        }
      }
    }
  }
  // The shared data holds eleven record folders; a different count means the loop silently missed
  // or gained records.
  EXPECT_EQ(seen, 11);
}

// ------------------------------------------------------------ quendrel-bands --spectrum

std::vector<double> test_record(std::size_t n, double dt) {
  std::vector<double> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt;
    // A chirp that decays, plus a steady sine at 40 rad/s, so that many bands carry energy.
    a[i] = std::sin(6.0 * t + 0.3 * t * t) * std::exp(-0.1 * t) + 0.2 * std::sin(40.0 * t);
  }
  return a;
}

std::string write_record(const scratch_folder& scratch, const std::string& name, double dt,
                         const std::vector<double>& a) {
  // Writes the samples in accelerogram.dat's text form and returns the folder, so that callers can
  // add record.json beside it.
  const std::string folder = subfolder(scratch, name);
  write_file(folder + "/accelerogram.dat", record_text(dt, a));
  return folder;
}

std::vector<std::string> spectrum_columns() {
  // The expected header: seven leading columns, b01 to b32, the ranking, then share_b01 to
  // share_b32, which makes 72 in all.
  std::vector<std::string> c = {"measure", "units",  "damping", "period_s",
                                "record",  "passed", "sum"};
  char name[16];
  // The comma expression formats the name, then pushes the buffer as a string.
  for (int b = 1; b <= 32; ++b) c.push_back((std::snprintf(name, sizeof name, "b%02d", b), name));
  c.push_back("ranking");
  for (int b = 1; b <= 32; ++b)
    c.push_back((std::snprintf(name, sizeof name, "share_b%02d", b), name));
  return c;
}

// Lines of one block by column name.
std::vector<std::map<std::string, std::string>> by_name(
    const std::vector<std::vector<std::string>>& lines) {
  // The first line is the header. Each later line becomes a map from header name to cell; a line
  // of the wrong width is flagged, and only the cells that both lines have are kept. No lines give
  // no rows.
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), lines[0].size());
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < lines[i].size() && c < lines[0].size(); ++c)
      row[lines[0][c]] = lines[i][c];
    rows.push_back(row);
  }
  return rows;
}

TEST(SpectrumTool, DefaultPeriodsAndDampingInOneBlock) {
  scratch_folder scratch;
  write_record(scratch, "r", 0.01, test_record(3000, 0.01));
  // The tool runs with the scratch folder as its working directory, so the folder is named by its
  // relative name.
  const program_result r = run_bands({"--spectrum", "r"}, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = tsv_lines(r.out);
  // A header and the 100 default periods, all in one block because the default damping is a single
  // value.
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], spectrum_columns());
  const auto rows = by_name(lines);
  EXPECT_EQ(rows.front().at("period_s"), "0.01");
  EXPECT_EQ(rows.back().at("period_s"), "10");
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("measure"), "psa");
    EXPECT_EQ(row.at("damping"), "0.05");
    // The ranking's first band holds the largest value, and its share is
    // that value over the sum of the bands' values.
    const std::string& ranking = row.at("ranking");
    const std::string top = ranking.substr(0, ranking.find(','));
    // Band numbers in the ranking are not padded, so a single digit gains a zero: "7" becomes b07,
    // while "12" stays b12.
    const std::string column = (top.size() == 1 ? "b0" : "b") + top;
    double largest = 0.0, sum = 0.0;
    for (int b = 1; b <= 32; ++b) {
      char name[8];
      std::snprintf(name, sizeof name, "b%02d", b);
      const double v = cell_number(row.at(name));
      largest = std::max(largest, v);
      sum += v;
    }
    // Both sides come from the same cell text, so an exact match is expected.
    EXPECT_EQ(cell_number(row.at(column)), largest);
    EXPECT_NEAR(cell_number(row.at("share_" + column)), largest / sum, 1e-15);
  }
}

// dt = 0.05 s leaves bands 1 to 4 without a line: their cells are empty, they
// are not ranked and take no share, and every other band has its spectrum.
TEST(SpectrumTool, EmptyBandsGiveEmptyCellsAndNothingElse) {
  scratch_folder scratch;
  write_record(scratch, "coarse", 0.05, test_record(1200, 0.05));
  const program_result r = run_bands(
      {"--spectrum", "--periods", "0.1,1,3", "--damping", "0,0.05", "coarse"}, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto lines = tsv_lines(r.out);
  ASSERT_EQ(lines.size(),
            2 * 4u + 1);  // two blocks of a header and 3 periods, a blank line between
  for (const auto& block : {std::vector(lines.begin(), lines.begin() + 4),
                            std::vector(lines.begin() + 5, lines.end())}) {
    for (const auto& row : by_name(block)) {
      for (int b = 1; b <= 32; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "b%02d", b);
        if (b <= 4) {
          EXPECT_EQ(row.at(name), "") << name;
          EXPECT_EQ(row.at(std::string("share_") + name), "") << name;
        } else {
          EXPECT_GT(cell_number(row.at(name)), 0.0) << name;
        }
      }
      for (const char* series : {"record", "passed", "sum"})
        EXPECT_GT(cell_number(row.at(series)), 0.0);
      // Wrapping the ranking in commas lets ",1," match band 1 alone and not 10 to 19.
      const std::string ranking = "," + row.at("ranking") + ",";
      for (const char* b : {",1,", ",2,", ",3,", ",4,"})
        EXPECT_EQ(ranking.find(b), std::string::npos);
      // The 28 ranked bands give 27 inner commas, and the two added ones make 29.
      EXPECT_EQ(std::count(ranking.begin(), ranking.end(), ','), 29);
    }
  }
}

TEST(SpectrumTool, RotDOfAComponentWithItselfAndWithNothing) {
  scratch_folder scratch;
  const std::vector<double> a = test_record(2000, 0.01);
  write_record(scratch, "x", 0.01, a);
  write_record(scratch, "zero", 0.01, std::vector<double>(a.size(), 0.0));
  const std::vector<std::string> periods = {"--periods", "0.05,0.5,2"};
  // The arguments become --spectrum, --periods 0.05,0.5,2, then the ones given, since each insert
  // goes at the front.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), periods.begin(), periods.end());
    args.insert(args.begin(), "--spectrum");
    const program_result r = run_bands(args, scratch.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return tsv_lines(r.out);
  };
  const auto own = by_name(run({"x"}));
  const auto same = run({"--rotd", "x", "x"});
  const auto with_zero = run({"--rotd", "zero", "x"});
  // A rotd50 block of header and three periods, the blank line, then the rotd100 block.
  ASSERT_EQ(same.size(), 9u);
  ASSERT_EQ(with_zero.size(), 9u);
  const auto same100 = by_name(std::vector(same.begin() + 5, same.end()));
  const auto zero100 = by_name(std::vector(with_zero.begin() + 5, with_zero.end()));
  ASSERT_EQ(own.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(same100[p].at("measure"), "rotd100");
    EXPECT_EQ(by_name(std::vector(same.begin(), same.begin() + 4))[p].at("measure"), "rotd50");
    for (const char* series : {"record", "passed", "b10", "b20"}) {
      const double x = cell_number(own[p].at(series));
      EXPECT_NEAR(cell_number(same100[p].at(series)) / x, std::sqrt(2.0), 1e-12) << series;
      // The folder after --rotd is the second component; with a zero second component, the rotated
      // record at 0 degrees is the first alone, so rotd100 prints the very text of its own
      // spectrum.
      EXPECT_EQ(zero100[p].at(series), own[p].at(series)) << series;
    }
  }
}

// The unit is record.json's; a pair in two units has no RotD.
TEST(SpectrumTool, UnitsFromRecordJson) {
  scratch_folder scratch;
  const std::vector<double> a = test_record(800, 0.01);
  write_file(write_record(scratch, "in_g", 0.01, a) + "/record.json",
             "{\"units_normalised\": \"g\"}\n");
  write_file(write_record(scratch, "in_cm", 0.01, a) + "/record.json",
             "{\"units_normalised\": \"cm/s^2\"}\n");
  const program_result r = run_bands({"--spectrum", "--periods", "1", "in_g"}, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The units cell copies record.json's units_normalised value.
  EXPECT_EQ(by_name(tsv_lines(r.out)).at(0).at("units"), "g");
  const program_result pair =
      run_bands({"--spectrum", "--periods", "1", "--rotd", "in_cm", "in_g"}, scratch.path());
  // Components in different units are refused for that folder with status 1, and nothing is
  // written.
  EXPECT_EQ(pair.exit_status, 1);
  EXPECT_EQ(pair.out, "");
  EXPECT_EQ(pair.err,
            "quendrel-bands: in_g: --rotd in_cm: the second component is in 'cm/s^2', the first in "
            "'g' (record.json)\n");
}

TEST(SpectrumTool, FlatLinesJoinAcrossFolders) {
  scratch_folder scratch;
  write_record(scratch, "a", 0.01, test_record(1500, 0.01));
  write_record(scratch, "b\tc", 0.005, test_record(3000, 0.005));
  const program_result r =
      run_bands({"--spectrum", "--flat", "--periods-from", "0.1:1:5", "a", "b\tc"}, scratch.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto lines = tsv_lines(r.out);
  ASSERT_EQ(lines.size(), 11u);
  std::vector<std::string> header = spectrum_columns();
  header.insert(header.begin(), "folder");
  // --flat adds a folder column before the usual ones, which moves period_s to column 4.
  EXPECT_EQ(lines[0], header);
  EXPECT_EQ(lines[1][0], "a");
  // A tab in a folder name is written as backslash-t, so it cannot break the tab-separated line.
  EXPECT_EQ(lines[6][0], "b\\tc");
  EXPECT_EQ(lines[1][4], "0.1");
  EXPECT_EQ(lines[5][4], "1");
  EXPECT_EQ(lines[3][4], "0.316227766016838");  // sqrt(0.1), to 15 digits
}

TEST(SpectrumTool, BadCommandLinesAreRefusedBeforeAnyFolderIsRead) {
  scratch_folder scratch;
  write_record(scratch, "r", 0.01, test_record(500, 0.01));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"--spectrum", "--periods", "0,1"}, "--periods: '0' is not a period in seconds above 0"},
      {{"--spectrum", "--periods", "-0.5"}, "--periods: '-0.5' is not a period in seconds above 0"},
      {{"--spectrum", "--periods", "1,,2"}, "--periods: '' is not a period in seconds above 0"},
      {{"--spectrum", "--periods", "1s"}, "--periods: '1s' is not a period in seconds above 0"},
      {{"--spectrum", "--periods", "inf"}, "--periods: 'inf' is not a period in seconds above 0"},
      {{"--spectrum", "--damping", "1"},
       "--damping: '1' is not a damping ratio of at least 0 and below 1"},
      {{"--spectrum", "--damping", "0.05,-0.01"},
       "--damping: '-0.01' is not a damping ratio of at least 0 and below 1"},
      {{"--spectrum", "--damping", "nan"},
       "--damping: 'nan' is not a damping ratio of at least 0 and below 1"},
      {{"--spectrum", "--periods-from", "0:1:10"},
       "--periods-from: '0:1:10': the periods must be above 0"},
      {{"--spectrum", "--periods-from", "0.1:1"},
       "--periods-from: '0.1:1' is not FIRST:LAST:COUNT (as 0.01:10:100)"},
      {{"--spectrum", "--periods-from", "0.1:1:0"},
       "--periods-from: '0.1:1:0': the count must be 1 to 10000"},
      {{"--spectrum", "--periods", "1", "--periods-from", "0.1:1:3"},
       "give the periods once, by --periods or by --periods-from"},
      {{"--spectrum", "--sum", "0-3"},
       "--sum: '0-3' is not a band (1 to 32) or a range of bands (as 9-18)"},
      {{"--spectrum", "--sum", "9-33"},
       "--sum: '9-33' is not a band (1 to 32) or a range of bands (as 9-18)"},
      {{"--damping", "0.05"}, "--damping goes with --spectrum"},
      {{"--spectrum", "--csv", "x.csv"}, "--csv does not go with --spectrum"},
      {{"--spectrum", "--rotd", "r", "r", "r"}, "--rotd takes one folder, not 2"},
      {{"r", "--spectrum", "--damping"}, "option '--damping' needs a value"},
  };
  // Each case gets the folder r unless it names r already. A refusal must come with status 2, no
  // output, and the message followed by the help hint.
  for (const auto& row : rows) {
    std::vector<std::string> args = row.args;
    if (std::find(args.begin(), args.end(), "--rotd") == args.end() && args.front() != "r")
      args.push_back("r");
    const program_result r = run_bands(args, scratch.path());
    EXPECT_EQ(r.exit_status, 2) << row.message;
    EXPECT_EQ(r.out, "") << row.message;
    EXPECT_EQ(r.err, std::string("quendrel-bands: ") + row.message +
                         "\nTry 'quendrel-bands --help' for more information.\n");
  }
}

// A folder that cannot be read, or a pair that does not match, is named and
// skipped with status 1; the other folders are still written.
TEST(SpectrumTool, FoldersThatCannotGiveASpectrum) {
  scratch_folder scratch;
  write_record(scratch, "good", 0.01, test_record(800, 0.01));
  // A time step of 0 in the file has no spectrum and must be refused with a message.
  write_record(scratch, "no_step", 0.0, test_record(800, 0.01));
  write_record(scratch, "shorter", 0.01, test_record(700, 0.01));
  const program_result r = run_bands(
      {"--spectrum", "--flat", "--periods", "1", "missing", "no_step", "good"}, scratch.path());
  // Skipped folders set status 1, but the good folder is still written: a header and its one
  // period.
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(
      r.err,
      "quendrel-bands: missing: cannot open the folder: No such file or directory\n"
      "quendrel-bands: no_step: accelerogram.dat: the time step 0 s has no response spectrum\n");
  const auto lines = tsv_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1][0], "good");
  const program_result pair =
      run_bands({"--spectrum", "--periods", "1", "--rotd", "shorter", "good"}, scratch.path());
  EXPECT_EQ(pair.exit_status, 1);
  EXPECT_EQ(pair.out, "");
  EXPECT_EQ(
      pair.err,
      "quendrel-bands: good: --rotd shorter: the second component has 700 samples at dt = 0.01 s, "
      "the first 800 at dt = 0.01 s; RotD needs the same of both\n");
}

}  // namespace
}  // namespace quendrel::testing
