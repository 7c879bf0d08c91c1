// SPDX-License-Identifier: Apache-2.0
// quendrel-import on seismological waveform files: the shared miniSEED,
// StationXML and SAC files against the values their FORMATS.md states and an
// independent decode (a SAC reader of this file's own, libmseed's own
// trace reader); miniSEED written here with libmseed's packer (every
// encoding, several channels, gaps, overlaps, records out of order); SAC
// written here in both byte orders and as text; and every bad input failing
// its channel alone, with its reason, leaving nothing behind.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/import_run.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using quendrel::testing::read_file;
using quendrel::testing::write_file;

using run_result = quendrel::testing::import_result;
using scratch = quendrel::testing::import_scratch;
using quendrel::testing::run_import;

// Collects every file and folder under dir as a path relative to dir, so a check can compare the
// whole contents of an output folder at once. A folder that does not exist yields the empty set,
// the same as an empty folder, so "nothing left behind" passes either way.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// The shared waveform samples live under the shared directory's data/waveforms folder, with sac
// and mseed subfolders used below.
fs::path waveforms() { return fs::path(quendrel::testing::shared_dir()) / "data" / "waveforms"; }

// The shared-file tests skip, rather than fail, when no shared directory is configured or it holds
// no waveforms folder.
bool have_waveforms() {
  std::error_code ec;
  return !quendrel::testing::shared_dir().empty() && fs::is_directory(waveforms(), ec);
}

// The lines of a record's accelerogram.dat: dt, then the samples.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  const std::string s = read_file(path);
  std::size_t start = 0;
  // Splits on '\n' only. A newline at the very end adds no empty last element, so a file of dt
  // plus 15001 samples gives 15002 lines. Text after the last newline still counts as a line.
  while (start < s.size()) {
    const std::size_t end = s.find('\n', start);
    out.push_back(s.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The whole text must parse as a double with nothing left over. On failure the check is recorded
// and whatever from_chars left in v (0.0 if it failed) is returned, so the caller's comparison
// fails too.
double number(const std::string& text) {
  double v = 0.0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_TRUE(ec == std::errc() && p == text.data() + text.size()) << "'" << text << "'";
  return v;
}

using json = nlohmann::json;

json record_of(const std::string& path) { return json::parse(read_file(path)); }

// ------------------------------------------------------------ SAC of the test's own

struct sac_file {
  // The header layout is 70 floats (280 bytes), then 40 integers at byte 280 (160 bytes), then 192
  // bytes of text, which puts the samples at byte 632. The shared SAC test reads the same offsets.
  float f[70];
  std::int32_t i[40];
  char k[192];
  std::vector<float> data;

  // Every header value starts as the SAC "undefined" value -12345: each numeric field, and each
  // 8-byte text field as "-12345" padded with blanks.
  sac_file() {
    std::fill(std::begin(f), std::end(f), -12345.0f);
    std::fill(std::begin(i), std::end(i), -12345);
    for (std::size_t n = 0; n < sizeof k; n += 8) std::memcpy(k + n, "-12345  ", 8);
    // The text field at byte 8 is 16 bytes wide rather than 8, so its undefined value is padded to
    // 16.
    std::memcpy(k + 8, "-12345          ", 16);
  }
  // Blanks the whole field first, so a shorter text is blank-padded and a longer one is cut to the
  // width.
  void text(std::size_t offset, std::size_t width, const std::string& s) {
    std::memset(k + offset, ' ', width);
    std::memcpy(k + offset, s.data(), std::min(width, s.size()));
  }

  // Binary, in the byte order asked.
  std::string bytes(bool big_endian) const {
    std::string out;
    // Bytes are swapped only when the machine's order differs from the one asked. On a
    // little-endian machine, bytes(false) writes the values as they are and bytes(true) swaps each
    // word.
    const bool swap = (std::endian::native == std::endian::big) != big_endian;
    auto put = [&](std::uint32_t v) {
      if (swap) v = __builtin_bswap32(v);
      out.append(reinterpret_cast<const char*>(&v), 4);
    };
    for (const float v : f) put(std::bit_cast<std::uint32_t>(v));
    for (const std::int32_t v : i) put(static_cast<std::uint32_t>(v));
    // The text block is copied as it is in both orders, since characters have no byte order. Only
    // the 4-byte numbers around it are swapped.
    out.append(k, sizeof k);
    for (const float v : data) put(std::bit_cast<std::uint32_t>(v));
    return out;
  }

  // Alphanumeric: 5G15.7, 5I10, the texts, then 5G15.7.
  std::string alphanumeric() const {
    std::string out;
    char buffer[64];
    // Five values per line makes 14 float lines and then 8 integer lines, each value right-aligned
    // in its column.
    for (std::size_t n = 0; n < 70; ++n) {
      std::snprintf(buffer, sizeof buffer, "%15.7g", static_cast<double>(f[n]));
      out += buffer;
      if (n % 5 == 4) out += '\n';
    }
    for (std::size_t n = 0; n < 40; ++n) {
      std::snprintf(buffer, sizeof buffer, "%10d", i[n]);
      out += buffer;
      if (n % 5 == 4) out += '\n';
    }
    // The first text line is 24 characters: the 8-byte field and the 16-byte one. The other 168
    // bytes follow as seven 24-character lines of three 8-byte fields each.
    out += std::string(k, 24) + "\n";
    for (std::size_t n = 24; n < 192; n += 24) out += std::string(k + n, 24) + "\n";
    for (std::size_t n = 0; n < data.size(); ++n) {
      std::snprintf(buffer, sizeof buffer, "%15.7g", static_cast<double>(data[n]));
      out += buffer;
      // The last data line is closed even when it holds fewer than five values. With 123 samples,
      // that is 24 full lines and a last line of 3.
      if (n % 5 == 4 || n + 1 == data.size()) out += '\n';
    }
    return out;
  }
};

// Builds a valid little SAC time series of n samples: DELTA 0.005 s, B at 0, NVHDR 6, evenly
// spaced, acceleration, with station STA01, component HNE and network XX.
sac_file small_sac(std::size_t n) {
  sac_file s;
  s.f[0] = 0.005f;  // DELTA
  s.f[5] = 0.0f;    // B
  // The date fields: year 2020, day 60, 01:02:03 and 450 ms. Day 60 of the leap year 2020 is 29
  // February, which gives the reference time 2020-02-29T01:02:03.450000Z that the SAC test
  // expects.
  s.i[0] = 2020;
  s.i[1] = 60;
  s.i[2] = 1;
  s.i[3] = 2;
  s.i[4] = 3;
  s.i[5] = 450;
  s.i[6] = 6;  // NVHDR
  s.i[9] = static_cast<std::int32_t>(n);
  s.i[15] = 1;  // IFTYPE time series
  s.i[16] = 8;  // IDEP acceleration
  s.i[35] = 1;  // LEVEN
  s.text(0, 8, "STA01");
  s.text(160, 8, "HNE");
  s.text(168, 8, "XX");
  // Sample k is 0.001*k - 0.1, computed in float. For 123 samples that runs from -0.1 to about
  // 0.022, so most values have no short exact decimal and test the round-trip text.
  for (std::size_t k = 0; k < n; ++k) s.data.push_back(0.001f * static_cast<float>(k) - 0.1f);
  return s;
}

// The shortest text that reads back as the float (the rule the importer states).
std::string float_text(float v) {
  char buffer[48];
  // std::to_chars without a precision writes the shortest text that parses back to the same value.
  // The tests compare the importer's output against this text.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  (void)ec;
  return std::string(buffer, end);
}

std::string shortest(double v) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  (void)ec;
  return std::string(buffer, end);
}

// ------------------------------------------------------------ miniSEED of the test's own

struct mseed_part {
  // Defaults describe one channel XX.STA.00.HNE at 100 Hz in Steim-2 with 512-byte records. Only
  // the vector matching the encoding is packed.
  const char* network = "XX";
  const char* station = "STA";
  const char* location = "00";
  const char* channel = "HNE";
  // Year 2020, day 60, 01:02:03 is 2020-02-29T01:02:03, the start time every packed record is
  // checked against.
  hptime_t start = ms_time2hptime(2020, 60, 1, 2, 3, 0);
  double rate = 100.0;
  int encoding = DE_STEIM2;
  int reclen = 512;
  std::vector<std::int32_t> ints;  // for the integer encodings
  std::vector<float> floats;       // DE_FLOAT32
  std::vector<double> doubles;     // DE_FLOAT64
};

// The record handler msr_pack calls once per finished record. Each call appends a copy of the
// record's bytes to the vector passed as handler_data.
void keep_record(char* record, int length, void* handler_data) {
  static_cast<std::vector<std::string>*>(handler_data)
      ->emplace_back(record, static_cast<std::size_t>(length));
}

// The records libmseed's packer makes of one part.
std::vector<std::string> pack(mseed_part p) {
  // The part is taken by value so its sample vectors outlive the packing. msr->datasamples points
  // straight into them, so nothing is copied.
  MSRecord* msr = msr_init(nullptr);
  std::strcpy(msr->network, p.network);
  std::strcpy(msr->station, p.station);
  std::strcpy(msr->location, p.location);
  std::strcpy(msr->channel, p.channel);
  msr->dataquality = 'D';
  msr->starttime = p.start;
  msr->samprate = p.rate;
  msr->reclen = p.reclen;
  msr->encoding = static_cast<std::int8_t>(p.encoding);
  // Byte order 1 packs big-endian records. The byte offsets the bad-input test edits (the sample
  // count at 30-31, blockette 1000 at 48) assume this header layout.
  msr->byteorder = 1;
  if (p.encoding == DE_FLOAT32) {
    msr->datasamples = p.floats.data();
    msr->numsamples = static_cast<std::int64_t>(p.floats.size());
    msr->sampletype = 'f';
  } else if (p.encoding == DE_FLOAT64) {
    msr->datasamples = p.doubles.data();
    msr->numsamples = static_cast<std::int64_t>(p.doubles.size());
    msr->sampletype = 'd';
  } else {
    msr->datasamples = p.ints.data();
    msr->numsamples = static_cast<std::int64_t>(p.ints.size());
    msr->sampletype = 'i';
  }
  std::vector<std::string> records;
  std::int64_t packed = 0;
  // Flush set to 1 packs every sample, including a last partial record. The check that packed
  // equals numsamples confirms nothing was held back.
  const int n = msr_pack(msr, keep_record, &records, &packed, 1, 0);
  EXPECT_GT(n, 0);
  EXPECT_EQ(packed, msr->numsamples);
  // The record must not own the vector's buffer when msr_free runs, or the buffer would be freed
  // twice.
  msr->datasamples = nullptr;  // ours
  msr_free(&msr);
  return records;
}

std::string joined(const std::vector<std::string>& records) {
  std::string out;
  for (const auto& r : records) out += r;
  return out;
}

// Value k is from + step*(k mod 300), less 1000 on every seventh sample. The jumps make the Steim
// differences vary. For example, ramp(1500, -300, 1) stays within -1300..-1, so it fits 16 bits.
std::vector<std::int32_t> ramp(std::size_t n, std::int32_t from = -500, std::int32_t step = 7) {
  std::vector<std::int32_t> v;
  for (std::size_t k = 0; k < n; ++k)
    v.push_back(from + step * static_cast<std::int32_t>(k % 300) - (k % 7 == 0 ? 1000 : 0));
  return v;
}

// ------------------------------------------------------------ the shared files

TEST(Waveforms, SharedSacFilesAgreeWithAnIndependentDecode) {
  // The expected values come from the documented figures for these files, not from the importer.
  if (!have_waveforms()) GTEST_SKIP() << "no shared waveforms";
  struct row {
    const char* component;
    double peak;  // FORMATS.md, and the offsets it states
    double mean;
    double rms_demeaned;
  };
  const row rows[] = {{"HNE", 0.043384, 0.0223, 0.0022},
                      {"HNN", 0.0342233, 0.0151, 0.0019},
                      {"HNZ", 1.01217, 1.0027, 0.0011}};
  scratch dir;
  std::string list;
  for (const row& r : rows) {
    SCOPED_TRACE(r.component);
    const std::string name = std::string("20190706031952.CJ.T001230.") + r.component;
    const fs::path source = waveforms() / "sac" / (name + ".sac");
    // "--units g" is needed because SAC states no units. The tool prints each written folder on
    // stdout, one per line.
    const run_result got = run_import({"-o", "out", "--units", "g", source.string()}, dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "out/" + name + "\n");
    list += got.out;
    // The file read here: little-endian, NVHDR 6, DELTA 0.02 as a float.
    const std::string bytes = read_file(source.string());
    // 632 header bytes plus 15001 four-byte samples is 60636 bytes, which confirms the fixed
    // header size before samples are read at byte 632.
    ASSERT_EQ(bytes.size(), 60636u);
    auto i32 = [&](std::size_t at) {
      std::int32_t v;
      std::memcpy(&v, bytes.data() + at, 4);
      return v;
    };
    auto f32 = [&](std::size_t at) {
      float v;
      std::memcpy(&v, bytes.data() + at, 4);
      return v;
    };
    // NVHDR is integer 6, at byte 280 + 6*4. NPTS (9) and IDEP (16) are found the same way.
    ASSERT_EQ(i32(280 + 6 * 4), 6);
    const std::int32_t npts = i32(280 + 9 * 4);
    EXPECT_EQ(npts, 15001);
    EXPECT_EQ(i32(280 + 16 * 4), 8);  // IDEP acceleration
    EXPECT_EQ(f32(0), 0.02f);
    const std::vector<std::string> lines = lines_of(dir / ("out/" + name + "/accelerogram.dat"));
    ASSERT_EQ(lines.size(), 15002u);
    // The interval is written as the shortest text of the float 0.02f, not its exact double
    // expansion.
    EXPECT_EQ(lines[0], "0.02");  // not 0.0199999995529651641845703125
    double peak = 0.0;
    for (std::int32_t k = 0; k < npts; ++k) {
      const float v = f32(632 + 4 * static_cast<std::size_t>(k));
      // Each text reads back as that very float.
      ASSERT_EQ(static_cast<float>(number(lines[static_cast<std::size_t>(k) + 1])), v)
          << "sample " << k + 1;
      peak = std::max(peak, std::fabs(static_cast<double>(v)));
    }
    // The tolerance is relative: 1e-5 of the documented peak.
    EXPECT_NEAR(peak, r.peak, r.peak * 1e-5);
    const json j = record_of(dir / ("out/" + name + "/record.json"));
    EXPECT_EQ(j.at("format"), "sac");
    EXPECT_EQ(j.at("station"), "T001230");  // blank padding gone
    EXPECT_EQ(j.at("network"), "CJ");
    EXPECT_EQ(j.at("channel"), r.component);
    EXPECT_TRUE(j.at("location").is_null());  // KHOLE undefined
    EXPECT_TRUE(j.at("event").is_null());     // KEVNM undefined
    EXPECT_EQ(j.at("units"), "g");
    EXPECT_EQ(j.at("quantity"), "acceleration");
    EXPECT_EQ(j.at("reference_time"), "2019-07-06T03:19:52.000000Z");
    EXPECT_EQ(j.at("byte_order"), "little-endian");
    EXPECT_EQ(j.at("npts"), 15001);
    EXPECT_TRUE(j.at("sac_header").at("KEVNM").is_null());
    EXPECT_EQ(j.at("sac_header").at("DELTA"), 0.02);
    // The offsets, and the warning they get (the vertical keeps gravity).
    EXPECT_NEAR(j.at("mean").get<double>(), r.mean, 0.00005);
    EXPECT_NEAR(j.at("rms_demeaned").get<double>(), r.rms_demeaned, 0.00005);
    EXPECT_NE(got.err.find("the RMS about it"), std::string::npos) << got.err;
  }
  // The batch decomposes the folders as they are.
  write_file(dir / "list", list);
  // Runs the batch tool on the folders just written, from inside the scratch directory, with
  // stdout and stderr kept in files so that a failure can show batch.err.
  const std::string command = "cd '" + dir.path().string() + "' && '" + QUENDREL_BATCH_EXE +
                              "' --tool '" + QUENDREL_EXE + "' < list > batch.out 2> batch.err";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "batch.err");
  EXPECT_EQ(read_file(dir / "batch.out"),
            "3 records: 3 succeeded, 0 failed (summary in quendrel-batch.tsv)\n");
  // The decomposition file holds 464 bytes per sample for each of the 15001 samples.
  EXPECT_EQ(fs::file_size(dir.path() / "out/20190706031952.CJ.T001230.HNZ/accelerogram.decom"),
            15001u * 464);
}

TEST(Waveforms, SharedMseedFilesAgreeWithTheLibrarysOwnReader) {
  if (!have_waveforms()) GTEST_SKIP() << "no shared waveforms";
  struct row {
    const char* channel;
    double sensitivity;  // FORMATS.md, location 10
  };
  const row rows[] = {{"HNE", 214749.0}, {"HNN", 214749.0}, {"HNZ", 214077.0}};
  scratch dir;
  std::string list;
  for (const row& r : rows) {
    SCOPED_TRACE(r.channel);
    const std::string name =
        std::string("CE.23178.10.") + r.channel + "__20180829T023318Z__20180829T023648Z";
    const fs::path source = waveforms() / "mseed" / (name + ".mseed");
    // libmseed's own reader of the file, one trace.
    MSTraceGroup* group = nullptr;
    // The arguments after the file name are: record length detected, default time and rate
    // tolerances, any quality, skipping non-data, and unpacking the samples. One file must give
    // exactly one integer trace.
    ASSERT_EQ(ms_readtraces(&group, source.c_str(), 0, -1.0, -1.0, 0, 1, 1, 0), MS_NOERROR);
    ASSERT_EQ(group->numtraces, 1);
    const MSTrace* trace = group->traces;
    ASSERT_EQ(trace->sampletype, 'i');
    const auto* counts = static_cast<const std::int32_t*>(trace->datasamples);
    EXPECT_EQ(trace->numsamples, 21001);
    EXPECT_EQ(trace->samprate, 100.0);

    // As counts.
    run_result got = run_import({"-o", "counts", source.string()}, dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_NE(got.err.find("warning: the samples are counts, not acceleration"), std::string::npos);
    std::vector<std::string> lines = lines_of(dir / ("counts/" + name + "/accelerogram.dat"));
    ASSERT_EQ(lines.size(), 21002u);
    EXPECT_EQ(lines[0], "0.01");
    // Without a StationXML, the integer counts are written unscaled, as plain decimal integers.
    EXPECT_EQ(lines[1], std::to_string(counts[0]));
    EXPECT_EQ(lines.back(), std::to_string(counts[trace->numsamples - 1]));
    json j = record_of(dir / ("counts/" + name + "/record.json"));
    EXPECT_EQ(j.at("units_normalised"), "counts");
    EXPECT_TRUE(j.at("stationxml").is_null());

    // In m/s^2 through the StationXML: the location-10 entry, not the "" one.
    got = run_import({"-o", "phys", "--stationxml",
                      (waveforms() / "mseed" / "CE.23178.xml").string(), source.string()},
                     dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    list += got.out;
    lines = lines_of(dir / ("phys/" + name + "/accelerogram.dat"));
    ASSERT_EQ(lines.size(), 21002u);
    // Each physical sample must equal count divided by the location-10 sensitivity exactly as a
    // double. The importer therefore writes a text that parses back to that same quotient.
    for (std::int64_t k = 0; k < trace->numsamples; ++k) {
      ASSERT_EQ(number(lines[static_cast<std::size_t>(k) + 1]), counts[k] / r.sensitivity)
          << "sample " << k + 1;
    }
    j = record_of(dir / ("phys/" + name + "/record.json"));
    EXPECT_EQ(j.at("format"), "mseed");
    EXPECT_EQ(j.at("channel"), std::string("CE.23178.10.") + r.channel);
    EXPECT_EQ(j.at("network"), "CE");
    EXPECT_EQ(j.at("station"), "23178");
    EXPECT_EQ(j.at("location"), "10");
    EXPECT_EQ(j.at("quality"), "D");
    EXPECT_EQ(j.at("start_time"), "2018-08-29T02:33:18.329900Z");
    EXPECT_EQ(j.at("records"), 7);
    EXPECT_EQ(j.at("encodings"), json::array({"Steim-1"}));
    EXPECT_EQ(j.at("units"), "M/S**2");
    EXPECT_EQ(j.at("units_normalised"), "m/s^2");
    const json& sx = j.at("stationxml");
    EXPECT_EQ(sx.at("sensitivity"), r.sensitivity);
    EXPECT_EQ(sx.at("frequency_hz"), "1.0");
    EXPECT_EQ(sx.at("file"), "CE.23178.xml");
    EXPECT_EQ(sx.at("sha256"), "bdd2de659fec85ea94fb2e9a1c41fbf3308bc0eb1f6d066a7279c12854294c75");
    // The note on how the sensitivity was applied states that the instrument response is not
    // removed.
    EXPECT_NE(sx.at("applied").get<std::string>().find("not removed"), std::string::npos);
    mst_freegroup(&group);
  }
  write_file(dir / "list", list);
  const std::string command = "cd '" + dir.path().string() + "' && '" + QUENDREL_BATCH_EXE +
                              "' --tool '" + QUENDREL_EXE + "' < list > batch.out 2> batch.err";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "batch.err");
  EXPECT_EQ(read_file(dir / "batch.out"),
            "3 records: 3 succeeded, 0 failed (summary in quendrel-batch.tsv)\n");

  // A folder of StationXML files does the same; --list names them all.
  const run_result listed =
      run_import({"--list", "--stationxml", (waveforms() / "mseed").string(),
                  (waveforms() / "mseed").string() +
                      "/CE.23178.10.HNZ__20180829T023318Z__20180829T023648Z.mseed"},
                 dir.path());
  // With a folder given, --stationxml reads the StationXML files in it. The list line carries the
  // format, channel, sample count, interval, units and station.
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\tmseed\t1\tCE.23178.10.HNZ\t21001\t0.01\tM/S**2\t23178\n"),
            std::string::npos)
      << listed.out;
}

// ------------------------------------------------------------ files made here

TEST(Waveforms, EveryEncodingOfTheLibrarysPacker) {
  // Only the 16-bit encoding gets these small values, since they must fit its range.
  const std::vector<std::int32_t> small = ramp(1500, -300, 1);  // fits 16 bits
  // These values run from about -4.0e7 up to about -3.1e6. They need 32 bits and give large
  // differences for the Steim encodings.
  const std::vector<std::int32_t> wide = ramp(1500, -40000000, 123457);
  std::vector<float> floats;
  std::vector<double> doubles;
  for (std::size_t k = 0; k < 1500; ++k) {
    floats.push_back(0.02f * static_cast<float>(k) - 3.3f);
    doubles.push_back(std::sin(0.01 * static_cast<double>(k)) * 1e-3);
  }
  struct row {
    int encoding;
    const char* name;
  };
  const row rows[] = {{DE_STEIM1, "Steim-1"},        {DE_STEIM2, "Steim-2"},
                      {DE_INT16, "16-bit integers"}, {DE_INT32, "32-bit integers"},
                      {DE_FLOAT32, "32-bit floats"}, {DE_FLOAT64, "64-bit floats"}};
  scratch dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    mseed_part p;
    p.encoding = r.encoding;
    // Each encoding is packed from the vector of its own type, so all three vectors are filled
    // every time.
    p.ints = r.encoding == DE_INT16 ? small : wide;
    p.floats = floats;
    p.doubles = doubles;
    const std::vector<std::string> records = pack(p);
    ASSERT_GT(records.size(), 2u);
    // Files are named after the encoding's number, so the output folder, named after the file, is
    // out/enc followed by that number.
    const std::string file = dir / (std::string("enc") + std::to_string(r.encoding) + ".mseed");
    write_file(file, joined(records));
    const run_result got = run_import({"-o", "out", file}, dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    const std::string folder = dir / ("out/enc" + std::to_string(r.encoding));
    const std::vector<std::string> lines = lines_of(folder + "/accelerogram.dat");
    ASSERT_EQ(lines.size(), 1501u);
    EXPECT_EQ(lines[0], "0.01");
    for (std::size_t k = 0; k < 1500; ++k) {
      // Floats are compared as their shortest text and doubles by value after parsing. Integers
      // are compared as exact decimal text.
      if (r.encoding == DE_FLOAT32) {
        ASSERT_EQ(lines[k + 1], float_text(floats[k])) << k;
      } else if (r.encoding == DE_FLOAT64) {
        ASSERT_EQ(number(lines[k + 1]), doubles[k]) << k;
      } else {
        ASSERT_EQ(lines[k + 1], std::to_string(p.ints[k])) << k;
      }
    }
    const json j = record_of(folder + "/record.json");
    EXPECT_EQ(j.at("encodings"), json::array({r.name}));
    EXPECT_EQ(j.at("start_time"), "2020-02-29T01:02:03.000000Z");
  }
}

TEST(Waveforms, ChannelsOfOneFileInAnyOrderAreJoinedInTime) {
  scratch dir;
  mseed_part e;
  e.ints = ramp(3000);
  // 256-byte records give each channel more records to reorder.
  e.reclen = 256;
  mseed_part n = e;
  n.channel = "HNN";
  n.ints = ramp(2500, 100, -3);
  n.encoding = DE_STEIM1;
  std::vector<std::string> a = pack(e);
  std::vector<std::string> b = pack(n);
  ASSERT_GT(a.size(), 5u);
  // Interleaved, and each channel's records reversed.
  std::reverse(a.begin(), a.end());
  std::swap(b[1], b[3]);
  std::vector<std::string> all;
  // Alternates one record from each channel until both are used up, so records of the two channels
  // are interleaved through the file.
  for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    if (k < a.size()) all.push_back(a[k]);
    if (k < b.size()) all.push_back(b[k]);
  }
  write_file(dir / "two.mseed", joined(all));
  const run_result got = run_import({"-o", "out", "two.mseed"}, dir.path());
  ASSERT_EQ(got.status, 0) << got.err;
  // One file with several channels gives one folder per channel, named after the file followed by
  // the channel's four codes.
  EXPECT_EQ(got.out, "out/two.XX.STA.00.HNE\nout/two.XX.STA.00.HNN\n");
  for (const auto* m : {&e, &n}) {
    SCOPED_TRACE(m->channel);
    const std::vector<std::string> lines =
        lines_of(dir / ("out/two.XX.STA.00." + std::string(m->channel) + "/accelerogram.dat"));
    ASSERT_EQ(lines.size(), m->ints.size() + 1);
    for (std::size_t k = 0; k < m->ints.size(); ++k)
      ASSERT_EQ(lines[k + 1], std::to_string(m->ints[k])) << k;
  }
  // --channel picks one by its name.
  const run_result one =
      run_import({"-o", "one", "--channel", "XX.STA.00.HNN", "two.mseed"}, dir.path());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "one/two.XX.STA.00.HNN\n");
}

TEST(Waveforms, GapsAndOverlapsAreRefusedOrCutIntoSegments) {
  scratch dir;
  mseed_part first;
  first.ints = ramp(1000);  // 10 s from 01:02:03
  mseed_part gap = first;
  gap.start = first.start + 12 * HPTMODULUS;  // 2 s after the last sample's successor
  gap.ints = ramp(500, 7, 3);
  mseed_part overlap = first;
  overlap.start = first.start + 9 * HPTMODULUS;  // the last second again
  overlap.ints = ramp(300, 9, 2);
  struct row {
    const char* name;
    const mseed_part* second;
    const char* reason;
  };
  // The first part's last sample is at 01:02:12.99, so the next would be at 01:02:13. The gap part
  // starts at 01:02:15, which is 2 s late. The overlap part starts at 01:02:12, which is 1 s
  // early.
  const row rows[] = {
      {"gap", &gap,
       "a gap of 2 s after the sample at 2020-02-29T01:02:12.990000Z, the next at "
       "2020-02-29T01:02:15.000000Z"},
      {"overlap", &overlap, "an overlap of 1 s: a record starts at 2020-02-29T01:02:12.000000Z"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = std::string(r.name) + ".mseed";
    // The second part is written before the first, so the importer's segments must follow time,
    // not file order.
    write_file(dir / file, joined(pack(*r.second)) + joined(pack(first)));
    const run_result refused =
        run_import({"-o", std::string("refused-") + r.name, file}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(r.reason), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--segments writes each contiguous segment"), std::string::npos);
    // A refused source leaves no folder, files or temporary files behind.
    EXPECT_EQ(tree(dir.path() / (std::string("refused-") + r.name)), std::set<std::string>{});

    const run_result cut = run_import({"-o", "seg", "--segments", file}, dir.path());
    ASSERT_EQ(cut.status, 0) << cut.err;
    // The first segment keeps the plain name, and each later one adds .SEG and its number.
    EXPECT_EQ(cut.out, "seg/" + std::string(r.name) + "\nseg/" + r.name + ".SEG2\n");
    const auto one = lines_of(dir / ("seg/" + std::string(r.name) + "/accelerogram.dat"));
    const auto two = lines_of(dir / ("seg/" + std::string(r.name) + ".SEG2/accelerogram.dat"));
    ASSERT_EQ(one.size(), 1001u);  // the earlier segment first, though written second
    ASSERT_EQ(two.size(), r.second->ints.size() + 1);
    EXPECT_EQ(one[1], std::to_string(first.ints[0]));
    EXPECT_EQ(two[1], std::to_string(r.second->ints[0]));
    const json j = record_of(dir / ("seg/" + std::string(r.name) + ".SEG2/record.json"));
    EXPECT_EQ(j.at("segment"), 2);
    EXPECT_EQ(j.at("segments"), 2);
  }
}

TEST(Waveforms, SacOfTheTestsOwnInEveryForm) {
  scratch dir;
  // The same 123 samples are written three ways: little-endian, big-endian and the alphanumeric
  // form.
  const sac_file s = small_sac(123);
  write_file(dir / "little.sac", s.bytes(false));
  write_file(dir / "big.sac", s.bytes(true));
  write_file(dir / "text.sac", s.alphanumeric());
  for (const char* name : {"little", "big", "text"}) {
    SCOPED_TRACE(name);
    const run_result got =
        run_import({"-o", "out", "--units", "m/s/s", std::string(name) + ".sac"}, dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    const auto lines = lines_of(dir / ("out/" + std::string(name) + "/accelerogram.dat"));
    ASSERT_EQ(lines.size(), 124u);
    EXPECT_EQ(lines[0], "0.005");
    for (std::size_t k = 0; k < 123; ++k) {
      // The text form already states each sample as %15.7g. The importer writes that text trimmed
      // rather than the float's shortest text, so the expected line is rebuilt with %.7g.
      if (std::string(name) == "text") {
        // The file's own texts.
        char own[32];
        std::snprintf(own, sizeof own, "%.7g", static_cast<double>(s.data[k]));
        ASSERT_EQ(lines[k + 1], own) << k;
      } else {
        ASSERT_EQ(lines[k + 1], float_text(s.data[k])) << k;
      }
    }
    const json j = record_of(dir / ("out/" + std::string(name) + "/record.json"));
    EXPECT_EQ(j.at("station"), "STA01");
    EXPECT_EQ(j.at("channel"), "HNE");
    EXPECT_EQ(j.at("units_normalised"), "m/s^2");
    EXPECT_EQ(j.at("reference_time"), "2020-02-29T01:02:03.450000Z");
    EXPECT_TRUE(j.at("event").is_null());
  }
  // Told from the bytes, whatever the name says.
  write_file(dir / "misnamed.mseed", s.bytes(true));
  // misnamed.mseed holds big-endian SAC bytes, and the list reports it as SAC.
  const run_result listed =
      run_import({"--list", "--units", "g", "misnamed.mseed", "text.sac"}, dir.path());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "misnamed.mseed\tsac\t1\tHNE\t123\t0.005\tg\tSTA01\ntext.sac\tsac\t1\tHNE\t123\t0."
            "005\tg\tSTA01\n");
  // --units is for SAC alone; a StationXML that is missing fails, the SAC is still written.
  mseed_part p;
  p.ints = ramp(100);
  write_file(dir / "counts.sac", joined(pack(p)));
  const run_result mixed = run_import(
      {"-o", "mixed", "--units", "g", "--stationxml", "absent.xml", "little.sac", "counts.sac"},
      dir.path());
  // One source failing makes the exit status 1, while the other sources are still written.
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, "mixed/little\n");
  EXPECT_NE(mixed.err.find("quendrel-import: absent.xml: cannot open: No such file or directory\n"),
            std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.err.find(
                "counts.sac: --units is for a SAC file, which states no units; this file is mseed"),
            std::string::npos)
      << mixed.err;
  // Only the SAC file's folder exists. The packed miniSEED written as counts.sac failed both on
  // --units and on the missing StationXML, and left nothing.
  EXPECT_EQ(tree(dir.path() / "mixed"),
            (std::set<std::string>{"little", "little/accelerogram.dat", "little/record.json"}));
}

TEST(Waveforms, TheSharedChannelChecksApply) {
  scratch dir;
  // More than the tool reads: written whole, with the warning.
  mseed_part p;
  // One sample more than the 100000 the tool reads. 4096-byte records keep the record count down.
  p.ints = ramp(100001);
  p.reclen = 4096;
  write_file(dir / "long.mseed", joined(pack(p)));
  run_result got = run_import({"-o", "out", "long.mseed"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.err.find("100001 samples are written; quendrel reads only the first 100000"),
            std::string::npos)
      << got.err;
  EXPECT_EQ(lines_of(dir / "out/long/accelerogram.dat").size(), 100002u);
  // A SAC file whose NPTS is less than the samples it holds: NPTS are written.
  sac_file s = small_sac(40);
  // NPTS is lowered to 30 while the block keeps 40 samples, so the header and the data disagree.
  s.i[9] = 30;
  write_file(dir / "more.sac", s.bytes(false));
  got = run_import({"-o", "out", "--units", "g", "more.sac"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(
      got.err.find("the block holds 40 values, the header states 30; the first 30 are written"),
      std::string::npos)
      << got.err;
  EXPECT_EQ(lines_of(dir / "out/more/accelerogram.dat").size(), 31u);
  // DELTA that is no interval.
  s.f[0] = -0.01f;
  write_file(dir / "negative.sac", s.bytes(true));
  got = run_import({"-o", "bad", "--units", "g", "negative.sac"}, dir.path());
  EXPECT_EQ(got.status, 1);
  EXPECT_NE(got.err.find("DELTA is -0.01, not a positive interval"), std::string::npos) << got.err;
  EXPECT_EQ(tree(dir.path() / "bad"), std::set<std::string>{});
}

// ------------------------------------------------------------ bad input

TEST(Waveforms, BadInputFailsItsSourceWithTheReasonAndLeavesNothing) {
  scratch dir;
  mseed_part p;
  p.ints = ramp(2000);
  p.encoding = DE_STEIM1;
  const std::vector<std::string> records = pack(p);
  ASSERT_GT(records.size(), 3u);
  const std::string good = joined(records);

  std::string bad_length = good;
  // Blockette 1000 follows the 48-byte fixed header. Byte 6 in it is the record length as a power
  // of two, so 30 states a record of 2^30 bytes.
  bad_length[48 + 6] = 30;  // blockette 1000: a record of 2^30 bytes
  std::string bad_encoding = good;
  // Byte 4 of blockette 1000 is the encoding code, set to 99, which is not a known code.
  bad_encoding[48 + 4] = 99;
  // A count beyond the record's bytes, which the library's decoder of
  // uncompressed samples would read past the record for.
  mseed_part plain = p;
  plain.encoding = DE_INT32;
  std::string too_many = joined(pack(plain));
  // Bytes 30-31 are the big-endian sample count, now 0x2532 = 9522. With data from byte 56, a
  // 512-byte record holds 456 bytes, room for only 114 samples of 32-bit integers.
  too_many[30] = 0x25;
  too_many[31] = 0x32;
  mseed_part still = p;
  // A rate of 0 Hz is packed as it is, so the importer must reject it at the record's start time.
  still.rate = 0.0;
  const std::string no_rate = joined(pack(still));
  // The second record starts at byte 512 and its first Steim frame at byte 64 of that record. The
  // edited byte lies in the frame's third word.
  std::string bad_frame = good;
  // The first frame's last-sample word (integrity constant) of the second record.
  bad_frame[512 + 64 + 8] ^= 0x55;

  sac_file s = small_sac(50);
  std::string short_sac = s.bytes(true);
  // Dropping the last 8 bytes leaves 48 of the 50 samples that NPTS states.
  short_sac.resize(short_sac.size() - 8);
  sac_file v7 = s;
  v7.i[6] = 7;
  sac_file velocity = s;
  velocity.i[16] = 7;
  sac_file spectrum = s;
  spectrum.i[15] = 2;
  std::string bogus_version = s.bytes(false);
  // NVHDR becomes 0x7f7f7f7f, which reads as neither 6 nor 7 in either byte order. The row forces
  // the SAC format with --format so that the file is refused for this.
  std::memset(bogus_version.data() + 280 + 24, 0x7f, 4);

  const std::string xml_head =
      "<?xml version=\"1.0\"?>\n<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\">\n"
      " <Network code=\"XX\"><Station code=\"STA\">\n";
  // Builds one HNE channel with an epoch, a sensitivity value at 1 Hz and the given input units.
  // The output units are always counts.
  auto channel_xml = [](const char* loc, const char* units, const char* value = "4.5E5",
                        const char* start = "2019-01-01T00:00:00",
                        const char* end = "2021-01-01T00:00:00") {
    return std::string("  <Channel code=\"HNE\" locationCode=\"") + loc + "\" startDate=\"" +
           start + "\" endDate=\"" + end +
           "\">\n"
           "   <Response><InstrumentSensitivity><Value>" +
           value +
           "</Value><Frequency>1</Frequency>"
           "<InputUnits><Name>" +
           units +
           "</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>"
           "</InstrumentSensitivity></Response>\n  </Channel>\n";
  };
  const std::string xml_tail = " </Station></Network>\n</FDSNStationXML>\n";
  write_file(dir / "good.mseed", good);
  // The Station element is closed but Network and the root are not, so the document is not
  // well-formed.
  write_file(dir / "broken.xml", xml_head + channel_xml("00", "M/S**2") + " </Station>\n");
  // Its only channel has the empty location code, so the channel with location 00 finds no match.
  write_file(dir / "other.xml", xml_head + channel_xml("", "M/S**2") + xml_tail);
  write_file(dir / "velocity.xml", xml_head + channel_xml("00", "M/S") + xml_tail);
  write_file(dir / "fine.xml", xml_head + channel_xml("00", "M/S**2") + xml_tail);
  // The channel's epoch ends the instant the record starts; a second file
  // with another sensitivity for the same epoch.
  write_file(dir / "ended.xml", xml_head +
                                    channel_xml("00", "M/S**2", "4.5E5", "2019-01-01T00:00:00",
                                                "2020-02-29T01:02:03Z") +
                                    xml_tail);
  // Entities are never fetched nor expanded without bound.
  write_file(dir / "external.xml",
             "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
             "<FDSNStationXML><Network code=\"&e;\"/></FDSNStationXML>\n");
  // Each of the nine levels refers ten times to the level below. Full expansion of l9 would make
  // 10^9 copies of the 12-character l0, about 1.2e10 characters. The importer must reject this
  // rather than expand it.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY l0 \"lollollollol\">";
  for (int k = 1; k < 10; ++k) {
    laughs += "<!ENTITY l" + std::to_string(k) + " \"";
    for (int r = 0; r < 10; ++r) laughs += "&l" + std::to_string(k - 1) + ";";
    laughs += "\">";
  }
  write_file(dir / "laughs.xml",
             laughs + "]>\n<FDSNStationXML><Network code=\"&l9;\"/></FDSNStationXML>\n");
  write_file(dir / "rival.xml", xml_head + channel_xml("00", "M/S**2", "3E5") + xml_tail);

  struct row {
    const char* name;
    std::string bytes;  // the source; empty: good.mseed
    std::vector<std::string> options;
    const char* reason;
  };
  // Each row makes one source fail. The expected reason is matched as a substring of stderr, and
  // an empty bytes field reuses good.mseed with the row's options.
  const std::vector<row> rows = {
      {"truncated",
       good.substr(0, good.size() - 100),
       {},
       "is cut short: 412 bytes are left of 512"},
      {"record-length", bad_length, {}, "does not read: "},
      {"encoding",
       bad_encoding,
       {},
       "the record at byte 0 states the encoding 99, which is not read"},
      {"count-beyond-record",
       too_many,
       {},
       "states 9522 samples of 32-bit integers, more than its 456 bytes"},
      {"steim-frame", bad_frame, {}, "does not decode: "},
      {"rate-zero",
       no_rate,
       {},
       "the sample rate is 0 Hz at 2020-02-29T01:02:03.000000Z, not a positive rate"},
      {"xml-broken",
       "",
       {"--stationxml", "broken.xml"},
       "no sensitivity: the StationXML broken.xml:"},
      {"xml-external",
       "",
       {"--stationxml", "external.xml"},
       "the StationXML external.xml:3: not well-formed XML"},
      {"xml-laughs",
       "",
       {"--stationxml", "laughs.xml"},
       "the StationXML laughs.xml:3: not well-formed XML"},
      {"xml-no-channel",
       "",
       {"--stationxml", "other.xml"},
       "no channel XX.STA.00.HNE in the StationXML given (other.xml) whose epoch holds its start "
       "2020-02-29T01:02:03"},
      {"xml-epoch",
       "",
       {"--stationxml", "ended.xml"},
       "no channel XX.STA.00.HNE in the StationXML given (ended.xml)"},
      {"xml-rivals",
       "",
       {"--stationxml", "fine.xml", "--stationxml", "rival.xml"},
       "two StationXML channels match with different sensitivities: 4.5E5 M/S**2 (fine.xml:4) and "
       "3E5 M/S**2 (rival.xml:4)"},
      {"xml-velocity",
       "",
       {"--stationxml", "velocity.xml"},
       "the series is velocity (StationXML InputUnits M/S (velocity.xml:4)), not acceleration; "
       "--any-quantity"},
      {"sac-short", short_sac, {}, "the file ends after 48 samples; NPTS states 50"},
      {"sac-version", v7.bytes(false), {}, "NVHDR reads 7, not 6, in either byte order"},
      {"sac-bogus-version",
       bogus_version,
       {"--format", "sac"},
       "NVHDR is not 6 in either byte order"},
      {"sac-velocity",
       velocity.bytes(true),
       {},
       "the series is velocity (IDEP 7), not acceleration; --any-quantity imports it"},
      {"sac-spectrum", spectrum.bytes(false), {}, "IFTYPE is 2, not 1: not a time series"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Bad bytes go into a file named after the row, so no two rows share a source or an output
    // folder.
    const std::string source =
        r.bytes.empty() ? std::string("good.mseed") : std::string(r.name) + ".bin";
    if (!r.bytes.empty()) write_file(dir / source, r.bytes);
    std::vector<std::string> args = {"-o", std::string("out-") + r.name};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.push_back(source);
    const run_result got = run_import(args, dir.path());
    EXPECT_EQ(got.status, 1) << got.err;
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find(r.reason), std::string::npos) << got.err;
    // Nothing written, no temporary file left.
    EXPECT_EQ(tree(dir.path() / (std::string("out-") + r.name)), std::set<std::string>{});
  }
  // Velocity is written when asked for, and says so.
  write_file(dir / "velocity.sac", velocity.bytes(true));
  // With --any-quantity, velocity is accepted both from a SAC IDEP and from StationXML input
  // units, and record.json names the quantity.
  for (const auto& args :
       {std::vector<std::string>{"--units", "m/s", "velocity.sac"},
        std::vector<std::string>{"--stationxml", "velocity.xml", "good.mseed"}}) {
    std::vector<std::string> all = {"-o", "any", "--any-quantity"};
    all.insert(all.end(), args.begin(), args.end());
    const run_result got = run_import(all, dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    // The folder is the first line the tool printed, since the two sources give different folder
    // names.
    const std::string folder = got.out.substr(0, got.out.find('\n'));
    EXPECT_EQ(record_of(dir / (folder + "/record.json")).at("quantity"), "velocity");
  }
  // The same file with the matching StationXML is fine: the failures above are the cases' own.
  const run_result fine = run_import(
      {"-o", "fine", "--stationxml", "other.xml", "--stationxml", "fine.xml", "good.mseed"},
      dir.path());
  EXPECT_EQ(fine.status, 0) << fine.err;
  // other.xml matches nothing and fine.xml matches, so the first sample is ramp(2000)[0] = -500 -
  // 1000 = -1500 counts, divided by 4.5e5, about -0.00333, written as its shortest text.
  EXPECT_EQ(lines_of(dir / "fine/good/accelerogram.dat")[1], shortest(p.ints[0] / 4.5e5));
}

}  // namespace
