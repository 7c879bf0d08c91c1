// SPDX-License-Identifier: Apache-2.0
// The importer's formats on every network file of the shared data: what each
// channel yields (format, name, count, interval, peak) and how its peak
// compares with the peak its header states; and the small pieces every
// format relies on (number texts, layouts, times, the hash).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "import/channel.h"
#include "import/format.h"
#include "import/record.h"
#include "import/sha256.h"
#include "import/text.h"
#include "tests/support.h"

namespace quendrel::import {
namespace {

namespace fs = std::filesystem;

// How the peak the header states compares with the peak of the samples.
enum class stated_peak {
  none,          // the header states none
  agrees,        // the two texts agree to half a unit of the coarser one's last digit
  unsigned_,     // agrees in size (the header writes it unsigned)
  mean_removed,  // below the largest sample: taken after the mean was removed
};

// One row per imported channel. Each field is compared with what import_channel returns for that
// file and channel, and the test finds every file by the exact relative path in file.
struct channel_case {
  const char* file;     // below data/sources
  // The test passes channel - 1 to import_channel, so the first channel of a file is row value 1
  // and index 0.
  std::size_t channel;  // 1-based
  const char* format;
  const char* name;
  std::size_t npts;    // written
  // The block count is compared with npts to predict the surplus warning. RSN960 has npts 1999 and
  // block 2000, so one warning is expected. CUP50401 has 17500 and 17502, which also gives one
  // warning.
  std::int64_t block;  // values found in the block
  // The interval is compared as text, so "0.0100" and "0.01" are different expectations even
  // though their values are equal.
  const char* dt;
  // The peak is the sample's text exactly as the file writes it, such as "-.3128806E+00", and is
  // checked against r.peak.text, not against a reformatted number.
  const char* peak;  // the sample's text
  std::size_t peak_sample;
  stated_peak check;
  // Stays "" for stated_peak::none, and the test then requires the header's peak fact to be empty.
  const char* stated;  // the header's peak text
};

// From the tables of FORMATS.md beside the files.
const channel_case cases[] = {
    // clang-format off
    {"peer_at2/IELC180.AT2", 1, "peer-at2", "180 (USGS STATION 117)", 4000, 4000, "0.01000", "-.3128806E+00", 216, stated_peak::none, ""},
    {"peer_at2/ARL360.at2", 1, "peer-at2", "360", 2000, 2000, "0.02000", ".3080574E+00", 256, stated_peak::none, ""},
    {"peer_at2/TAK000.AT2", 1, "peer-at2", "000", 4096, 4096, "0.0100", ".6177107E+00", 583, stated_peak::none, ""},
    {"peer_at2/RSN763_LOMAP_GIL067.AT2", 1, "peer-at2", "67", 7999, 7999, "0.0050", "-.3585328E+00", 674, stated_peak::none, ""},
    {"peer_at2/GCN-WE.AT2", 1, "peer-at2", "WE", 8192, 8192, "0.00244", ".7391283E-01", 3652, stated_peak::none, ""},
    {"peer_at2/CHY067-W.AT2", 1, "peer-at2", "W (CWB)", 52250, 52250, "0.00400", ".5934263E-01", 9386, stated_peak::none, ""},
    {"peer_at2/RSN10591_ComalTX11-10-20_IU.CCM.BH1.10.AT2", 1, "peer-at2", "BH110", 30792, 30792, "0.025", "-2.5235264E-06", 12812, stated_peak::none, ""},
    {"peer_at2/NIS090.AT2", 1, "peer-at2", "090 (CUE)", 4096, 4096, "0.0100", "-0.502749E+00", 710, stated_peak::none, ""},
    {"peer_at2/Oak_2_50_5_FN.AT2", 1, "peer-at2", "000 (CDMG STATION 5155)", 7997, 7997, "0.0050", "-0.909937", 1031, stated_peak::none, ""},
    {"peer_at2/RSN960_NORTHR_LOS270.AT2", 1, "peer-at2", "270", 1999, 2000, "0.0100", "-.4716259E+00", 494, stated_peak::none, ""},
    {"cosmos/us1000hyfh_akbmrp_AKBMR--n.1000hyfh.BNZ.--.acc.V2c", 1, "cosmos", "BNZ", 42000, 42000, "0.005", "-6.851512e+00", 15244, stated_peak::agrees, "-6.851512"},
    {"cosmos/CE23837.V1C", 1, "cosmos", "HNN", 13400, 13400, "0.005", "-.105433", 6316, stated_peak::agrees, "-.105433"},
    {"cosmos/CE23837.V1C", 2, "cosmos", "HNZ", 13400, 13400, "0.005", ".048757", 6018, stated_peak::agrees, ".048757"},
    {"cosmos/CE23837.V1C", 3, "cosmos", "HNE", 13400, 13400, "0.005", "-.059022", 6416, stated_peak::agrees, "-.059022"},
    {"csmip_dmg/CICCC.RAW", 1, "csmip", "90", 35430, 35430, "0.01", "-.566659", 3942, stated_peak::agrees, "-.567"},
    {"csmip_dmg/CICCC.RAW", 2, "csmip", "360", 35402, 35402, "0.01", "-.471006", 4053, stated_peak::agrees, "-.471"},
    {"csmip_dmg/CICCC.RAW", 3, "csmip", "Up", 35406, 35406, "0.01", "-.361179", 3894, stated_peak::agrees, "-.361"},
    {"csmip_dmg/CE89146.V1", 1, "csmip", "360", 13200, 13200, "0.005", ".079180", 6119, stated_peak::agrees, ".079"},
    {"csmip_dmg/CE89146.V1", 2, "csmip", "Up", 13200, 13200, "0.005", ".021055", 6119, stated_peak::agrees, ".021"},
    {"csmip_dmg/CE89146.V1", 3, "csmip", "90", 13200, 13200, "0.005", "-.045290", 6116, stated_peak::agrees, "-.045"},
    {"csmip_dmg/CIWLT.V2", 1, "csmip", "90", 15050, 15050, "0.020", "82.584260", 743, stated_peak::agrees, "82.584"},
    {"csmip_dmg/CIWLT.V2", 2, "csmip", "360", 15029, 15029, "0.020", "-115.84550", 727, stated_peak::agrees, "-115.845"},
    {"csmip_dmg/CIWLT.V2", 3, "csmip", "Up", 15050, 15050, "0.020", "69.662250", 604, stated_peak::agrees, "69.662"},
    {"knet/AOM0011801241951.EW", 1, "knet", "EW", 10200, 10200, "0.01", "-11.435201845906708", 4533, stated_peak::mean_removed, "4.078"},
    {"knet/AOM0041801241951.UD", 1, "knet", "UD", 9700, 9700, "0.01", "-18.425282814587206", 2003, stated_peak::mean_removed, "6.934"},
    {"kiknet/NGNH311106302345.EW1", 1, "knet", "EW1", 12000, 12000, "0.01", "5.042570260296551", 1540, stated_peak::mean_removed, "0.192"},
    {"kiknet/NGNH311106302345.NS2", 1, "knet", "NS2", 12000, 12000, "0.01", "1.1231216174366991", 1664, stated_peak::mean_removed, "0.618"},
    {"esm/HI.ARS1..HNE.D.20190728.160908.C.ACC.ASC", 1, "esm", "HNE", 19128, 19128, "0.005000", "0.300022", 4135, stated_peak::agrees, "0.300022"},
    {"geonet/20161113_110259_WTMC_20.V1A", 1, "geonet", "N28W", 65536, 65536, "0.005", "-11026", 8975, stated_peak::agrees, "-11026.2"},
    {"geonet/20161113_110259_WTMC_20.V1A", 2, "geonet", "S62W", 65536, 65536, "0.005", "9229.6", 9195, stated_peak::agrees, "9229.6"},
    {"geonet/20161113_110259_WTMC_20.V1A", 3, "geonet", "Up", 65536, 65536, "0.005", "31541.5", 8829, stated_peak::agrees, "31541.5"},
    {"geonet/20180212_211557_WPWS_20.V2A", 1, "geonet", "S16W", 5800, 5800, "0.020", "-41.6", 2435, stated_peak::agrees, "-41.6"},
    {"geonet/20180212_211557_WPWS_20.V2A", 2, "geonet", "S74E", 5800, 5800, "0.020", "-194.0", 2434, stated_peak::agrees, "-194.0"},
    {"geonet/20180212_211557_WPWS_20.V2A", 3, "geonet", "Up", 5800, 5800, "0.020", "-27.3", 2269, stated_peak::agrees, "-27.3"},
    {"afad_nsmn/20170720223109_0921.txt", 1, "afad", "N-S", 28683, 28683, "0.01", "13.200332", 5440, stated_peak::unsigned_, "13.200332"},
    {"afad_nsmn/20170720223109_0921.txt", 2, "afad", "E-W", 28683, 28683, "0.01", "12.163827", 6026, stated_peak::unsigned_, "12.163827"},
    {"afad_nsmn/20170720223109_0921.txt", 3, "afad", "U-D", 28683, 28683, "0.01", "-9.840572", 3896, stated_peak::unsigned_, "9.840572"},
    {"afad_nsmn/20170720223109_4304.txt", 1, "afad", "N-S", 37671, 37671, "0.01", "-1.218825", 10421, stated_peak::unsigned_, "1.218825"},
    {"afad_nsmn/20170720223109_4304.txt", 2, "afad", "E-W", 37671, 37671, "0.01", "1.207812", 8951, stated_peak::unsigned_, "1.207812"},
    {"afad_nsmn/20170720223109_4304.txt", 3, "afad", "U-D", 37671, 37671, "0.01", "-0.645862", 5601, stated_peak::unsigned_, "0.645862"},
    {"unam/PZPU1709.191", 1, "unam", "V", 48600, 48600, "0.005", "53.3781", 13642, stated_peak::agrees, "53.3781"},
    {"unam/PZPU1709.191", 2, "unam", "N00E", 48600, 48600, "0.005", "119.9722", 13759, stated_peak::agrees, "119.9722"},
    {"unam/PZPU1709.191", 3, "unam", "N90E", 48600, 48600, "0.005", "-92.5023", 14358, stated_peak::agrees, "-92.5023"},
    {"unam/CUP50401.012", 1, "unam", "V", 17500, 17502, "0.004", "0.470", 10591, stated_peak::agrees, "0.47"},
    {"unam/CUP50401.012", 2, "unam", "N90E", 17500, 17502, "0.004", "-1.189", 9514, stated_peak::agrees, "-1.19"},
    {"unam/CUP50401.012", 3, "unam", "N00E", 17500, 17502, "0.004", "1.216", 10052, stated_peak::agrees, "1.22"},
    {"usgs_smc/0111a.smc", 1, "smc", "360", 6001, 6001, "0.005", "1.0441E+2", 2035, stated_peak::agrees, "104.4"},
    {"usgs_smc/np01002p_4225a_a.smc", 1, "smc", "133", 7183, 7183, "0.005", "-2.2252E+2", 1511, stated_peak::agrees, "-222.5"},
    {"cwb/1-EAS.dat", 1, "cwb", "U", 6000, 6000, "0.02", "-0.837", 4406, stated_peak::agrees, "-0.837"},
    {"cwb/1-EAS.dat", 2, "cwb", "N", 6000, 6000, "0.02", "-2.273", 4302, stated_peak::agrees, "-2.273"},
    {"cwb/1-EAS.dat", 3, "cwb", "E", 6000, 6000, "0.02", "1.017", 4319, stated_peak::agrees, "1.017"},
    // clang-format on
};

// The unit of a number text's last digit: 0.001 for "-.567", 1 for "-11026",
// 1e-6 for "-6.851512e+00".
double last_digit_unit(const std::string& text) {
  // Counts the digits after the point and before any exponent. With the exponent, this gives the
  // size of the last written digit.
  int fraction = 0;
  bool point = false;
  int exponent = 0;
  // "-6.851512e+00" has 6 fraction digits and exponent 0, giving 1e-6. "1.0441E+2" has 4 digits
  // and exponent 2, giving 0.01. "-11026" has no point, giving 1.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      point = true;
    } else if (c == 'e' || c == 'E') {
      // Reads the signed exponent after the letter. The break stops the exponent's own digits from
      // being counted as fraction digits.
      exponent = std::stoi(text.substr(i + 1));
      break;
    } else if (c >= '0' && c <= '9' && point) {
      ++fraction;
    }
  }
  return std::pow(10.0, exponent - fraction);
}

// Uses the coarser of the two units and allows half of it. "-.567" against "-.566659" has unit
// 0.001 and difference 0.000341, so they agree. "104.4" against "1.0441E+2" has unit 0.1 and
// difference 0.01, so they agree. "-11026.2" against "-11026" has unit 1 and difference 0.2, so
// they agree.
bool texts_agree(const std::string& a, const std::string& b) {
  const double unit = std::max(last_digit_unit(a), last_digit_unit(b));
  // The 1e-9 factor lets a difference of exactly half a unit pass, even when binary doubles make
  // the subtraction land a hair above it.
  return std::fabs(std::stod(a) - std::stod(b)) <= unit / 2 * (1 + 1e-9);
}

// All source paths are built under the shared directory, so changing shared_dir moves every test
// below.
fs::path sources_dir() { return fs::path(quendrel::testing::shared_dir()) / "data" / "sources"; }

// Loads each table row's file, recognises its format and imports the row's channel with default
// options. It then checks name, counts, warnings, interval, peak and the header's stated peak.
TEST(ImportSources, EveryChannelAgreesWithItsHeader) {
  std::error_code ec;
  // The error_code overload keeps is_directory from throwing on an unreadable path. An empty or
  // absent shared directory skips the test instead of failing it.
  if (quendrel::testing::shared_dir().empty() || !fs::is_directory(sources_dir(), ec)) {
    GTEST_SKIP() << "no shared sources in '" << quendrel::testing::shared_dir() << "'";
  }
  for (const channel_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " channel " + std::to_string(c.channel));
    const source_file f = source_file::load((sources_dir() / c.file).string());
    const format* fmt = recognise(f);
    // ASSERT returns from the whole test, so one unrecognised file stops the checks of all the
    // rows after it.
    ASSERT_NE(fmt, nullptr);
    EXPECT_EQ(fmt->name(), c.format);
    const channel_record r = import_channel(f, *fmt, c.channel - 1, {});
    EXPECT_EQ(r.channel, c.name);
    EXPECT_EQ(r.data.samples.size(), c.npts);
    EXPECT_EQ(r.block_values, c.block);
    // A surplus value gets one warning; so does the offset of raw counts.
    EXPECT_EQ(r.data.warnings.size(), (c.block == static_cast<std::int64_t>(c.npts) ? 0u : 1u) +
                                          (c.check == stated_peak::mean_removed ? 1u : 0u));
    EXPECT_EQ(r.data.dt_text, c.dt);
    EXPECT_EQ(r.peak.text, c.peak);
    EXPECT_EQ(r.peak.sample, c.peak_sample);
    // The header's own stated peak, as opposed to r.peak, which the importer finds among the
    // samples.
    const std::string& stated = r.data.facts.peak;
    switch (c.check) {
      case stated_peak::none:
        EXPECT_EQ(stated, "");
        break;
      case stated_peak::agrees:
        EXPECT_EQ(stated, c.stated);
        // The stated and sample texts can differ in digits and notation. CICCC channel 1 states
        // "-.567" against the sample "-.566659" and still agrees.
        EXPECT_TRUE(texts_agree(stated, std::string(c.peak))) << stated << " against " << c.peak;
        break;
      case stated_peak::unsigned_:
        EXPECT_EQ(stated, c.stated);
        // Dropping a leading '-' by pointer advance compares the unsigned header text with the
        // sample's size. "-9.840572" becomes "9.840572" against the stated "9.840572".
        EXPECT_TRUE(texts_agree(stated, std::string(c.peak[0] == '-' ? c.peak + 1 : c.peak)));
        break;
      case stated_peak::mean_removed:
        // Below the largest sample, and the peak about the mean to its 3 decimals.
        EXPECT_EQ(stated, c.stated);
        // The stated value is positive and smaller than the largest absolute sample. For
        // AOM0011801241951.EW, 4.078 is less than 11.435.
        EXPECT_LT(std::stod(stated), std::fabs(r.peak.value));
        // A tolerance of 0.0005 is half a unit of the header's third decimal, so "4.078" passes
        // for any demeaned peak size from 4.0775 through 4.0785.
        EXPECT_NEAR(std::fabs(std::stod(r.peak_demeaned_text)), std::stod(stated), 0.0005)
            << r.peak_demeaned_text;
        break;
    }
  }
}

// Every regular file under the sources, apart from FORMATS.md, must be recognised. Its channel
// count must equal the number of table rows naming it, so a file missing from the table fails
// unless it has no channels.
TEST(ImportSources, TheTableCoversEveryFileAndChannel) {
  std::error_code ec;
  if (quendrel::testing::shared_dir().empty() || !fs::is_directory(sources_dir(), ec)) {
    GTEST_SKIP() << "no shared sources";
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(sources_dir())) {
    if (!entry.is_regular_file() || entry.path().filename() == "FORMATS.md") continue;
    ++files;
    // The path relative to the sources directory must match a row's file string exactly, or the
    // file counts as listed zero times.
    const std::string relative = fs::relative(entry.path(), sources_dir()).string();
    const source_file f = source_file::load(entry.path().string());
    const format* fmt = recognise(f);
    ASSERT_NE(fmt, nullptr) << relative;
    std::size_t listed = 0;
    // The bool from the comparison adds 1 for each row naming this file.
    for (const channel_case& c : cases) listed += relative == c.file;
    EXPECT_EQ(fmt->channels(f).size(), listed) << relative;
  }
  // Guards against a directory that exists but holds no files, where the loop would otherwise pass
  // having checked nothing.
  EXPECT_GT(files, 0u);
}

// The file with two rows more than it states gives its peak sample numbers
// one less than their 1-based rows; the other counts from 1.
TEST(ImportSources, UnamPeakSampleNumbersAsStated) {
  std::error_code ec;
  if (quendrel::testing::shared_dir().empty() || !fs::is_directory(sources_dir(), ec)) GTEST_SKIP();
  const source_file pz = source_file::load((sources_dir() / "unam/PZPU1709.191").string());
  const source_file cup = source_file::load((sources_dir() / "unam/CUP50401.012").string());
  // PZPU states the 1-based sample of each peak; CUP5 states one less.
  EXPECT_EQ(import_channel(pz, unam_format(), 1, {}).data.facts.peak_sample, 13759);
  // CUP50401 channel 0 ("V") has its sample peak at 10591 in the table, yet the header states
  // 10590. PZPU's 13759 matches the table's peak_sample for N00E.
  EXPECT_EQ(import_channel(cup, unam_format(), 0, {}).data.facts.peak_sample, 10590);
}

// ------------------------------------------------------------ the pieces

TEST(ImportText, NumberTextsAsTheToolReadsThem) {
  struct row {
    const char* text;
    bool number;
    double value;
  };
  // "1.5-3" is accepted as 1.5e-3 with the exponent letter left out. "1.171726-12.626200" is
  // rejected, because two values written together are not one number. inf, nan, hex, commas and
  // repeat counts are also rejected.
  const row rows[] = {
      {"-.3128806E+00", true, -0.3128806},
      {"1.5057E+0", true, 1.5057},
      {"-11026", true, -11026},
      {"3.437285e-04", true, 3.437285e-4},
      {"-0.000000", true, -0.0},
      {".000027", true, 0.000027},
      {"1.5-3", true, 1.5e-3},
      {"1.171726-12.626200", false, 0},
      {"3*2.5", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"1.5,2", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"1.2.3", false, 0},
      {"0x10", false, 0},
  };
  for (const row& r : rows) {
    // A sentinel value. It is only checked when the text is a number, so a rejected text's effect
    // on v is not constrained here.
    double v = 12345;
    EXPECT_EQ(read_number(r.text, v), r.number) << r.text;
    if (r.number) {
      // Doubles are compared with ==, so parsing must give the exact nearest double to the
      // literal. -0.0 equals 0.0 here, which is why the sign is checked separately below.
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
  double v = 0;
  ASSERT_TRUE(read_number("-0.000000", v));
  EXPECT_TRUE(std::signbit(v));
}

// interval_text adds a missing leading zero and keeps trailing zeros. interval_of_rate turns a
// rate into the reciprocal interval text, so "0.2000000E+03" is 200, giving "0.005". Zero or
// negative rates throw import_error.
TEST(ImportText, IntervalsFromRatesAndLeadingPoints) {
  EXPECT_EQ(interval_text(".0050"), "0.0050");
  EXPECT_EQ(interval_text("0.025"), "0.025");
  EXPECT_EQ(interval_of_rate("100", 1), "0.01");
  EXPECT_EQ(interval_of_rate("200", 1), "0.005");
  EXPECT_EQ(interval_of_rate("0.2000000E+03", 1), "0.005");
  EXPECT_EQ(interval_of_rate("50", 1), "0.02");
  EXPECT_EQ(interval_of_rate("250", 1), "0.004");
  EXPECT_THROW(interval_of_rate("0", 7), import_error);
  EXPECT_THROW(interval_of_rate("-100", 7), import_error);
  // 5.0/1000.0 is not exactly 0.005 in binary, yet the text comes out as "0.005". The second case
  // shows a product that keeps 15 significant digits.
  EXPECT_EQ(shortest_text(5.0 / 1000.0), "0.005");
  EXPECT_EQ(shortest_text(-12085.0 * 3920.0 / 6182761.0), "-7.66214317519309");
}

// Each layout gives a count before the letter and a width after it, so "(8f9.6)" gives 8 per line
// and width 9. Parentheses, letter case and a trailing space do not matter. A character field, a
// missing width and an empty text are refused.
TEST(ImportText, LayoutsAsHeadersWriteThem) {
  struct row {
    const char* text;
    std::size_t per_line, width;
  };
  const row rows[] = {{"(8f9.6)", 8, 9},  {"(1E15.6)", 1, 15}, {"10I8", 10, 8},
                      {"3F10.4", 3, 10},  {"4F10.3 ", 4, 10},  {"(5F15.6)", 5, 15},
                      {"(8f10.5)", 8, 10}};
  for (const row& r : rows) {
    const auto l = parse_layout(r.text);
    ASSERT_TRUE(l.has_value()) << r.text;
    EXPECT_EQ(l->per_line, r.per_line) << r.text;
    EXPECT_EQ(l->width, r.width) << r.text;
  }
  EXPECT_FALSE(parse_layout("(a80)").has_value());
  EXPECT_FALSE(parse_layout("8f").has_value());
  EXPECT_FALSE(parse_layout("").has_value());
}

TEST(ImportText, FixedColumnsSplitValuesThatTouch) {
  // Both lines hold values with no space between them. " 1.5057E+0-2.2223E+0" can only be split by
  // fixed 10-character columns, which whitespace splitting or read_number on the whole token would
  // not do.
  const source_file f = source_file::from_bytes(
      "touch", " 1.5057E+0-2.2223E+0-1.9234E+0\r\n  1.171726-12.626200  -.000631\r\n");
  sample_list s;
  EXPECT_EQ(read_fixed_block(f, 1, 3, {3, 10, 10}, s), 2u);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s.texts[1], "-2.2223E+0");
  EXPECT_EQ(s.values[2], -1.9234);
  sample_list t;
  read_fixed_block(f, 2, 3, {3, 10, 10}, t);
  EXPECT_EQ(t.texts[0], "1.171726");
  // The second line's middle field "-12.626200" is cut off cleanly from "1.171726", the same text
  // that read_number rejects as a whole.
  EXPECT_EQ(t.texts[1], "-12.626200");
  EXPECT_EQ(t.lines[2], 2u);
}

// The time of sample n is dt × (n - 1), computed in decimal: 0.00244 × 3651 = 8.90844, and 0.025 ×
// 12811 = 320.275. Sample 1 is at "0", and "2" with sample 4 gives "6".
TEST(ImportText, SampleTimesAreExactDecimalProducts) {
  EXPECT_EQ(sample_time_text("0.00244", 3652), "8.90844");
  EXPECT_EQ(sample_time_text("0.0050", 674), "3.365");
  EXPECT_EQ(sample_time_text("0.01", 1), "0");
  EXPECT_EQ(sample_time_text("0.025", 12812), "320.275");
  EXPECT_EQ(sample_time_text("2", 4), "6");
}

TEST(ImportText, FolderNames) {
  // With false the name is the file name without its extension. With true, "." and the made-safe
  // channel follow, so "a/b c" becomes "a_b_c".
  EXPECT_EQ(record_folder_name("IELC180.AT2", "180 (USGS STATION 117)", false), "IELC180");
  EXPECT_EQ(record_folder_name("CICCC.RAW", "90", true), "CICCC.90");
  EXPECT_EQ(record_folder_name("x.V2", "a/b c", true), "x.a_b_c");
  // Every part of the name is made safe: no leading point, no "." or "..",
  // no "/", no control byte.
  EXPECT_EQ(record_folder_name("noext", "..", true), "noext.__");
  // "...at2" loses ".at2" and leaves "..", which becomes "__". "..x" gives "_", and a leading
  // point as in ".hidden" becomes "_hidden".
  EXPECT_EQ(record_folder_name("...at2", "", false), "__");
  EXPECT_EQ(record_folder_name("..x", "", false), "_");
  EXPECT_EQ(record_folder_name(".hidden.AT2", "", false), "_hidden");
  // The escape byte, "[" and the newline each become "_", while the letters and digits around them
  // stay.
  EXPECT_EQ(record_folder_name("a\x1b[31m\nb.AT2", "", false), "a__31m_b");
  EXPECT_EQ(record_folder_name("x.V2", ".", true), "x._");
  // An empty name still gives a non-empty folder part.
  EXPECT_EQ(safe_name(""), "_");
}

TEST(ImportText, Sha256OfKnownMessages) {
  // Both ways of doing the rounds (the processor's SHA instructions where it
  // has them, the plain code everywhere).
  for (const bool instructions : {true, false}) {
    SCOPED_TRACE(instructions ? "SHA instructions" : "plain rounds");
    // Known digests for the empty message, "abc" and one million 'a' bytes are checked on both
    // round paths.
    EXPECT_EQ(sha256_hex("", instructions),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc", instructions),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first padding block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", instructions),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a'), instructions),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
  std::string bytes;
  // 300 bytes of a fixed pattern, wrapping through every char value, so both paths see non-text
  // bytes.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 37 + 11);
  // Every prefix length from 0 to 300 is compared between the two paths. This crosses several
  // 64-byte block boundaries and each padding case, so any divergence between them shows up at a
  // specific length.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string_view part = std::string_view(bytes).substr(0, n);
    ASSERT_EQ(sha256_hex(part, true), sha256_hex(part, false)) << n << " bytes";
  }
}

}  // namespace
}  // namespace quendrel::import
