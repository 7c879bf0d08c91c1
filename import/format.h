// SPDX-License-Identifier: Apache-2.0
// The one interface every format family implements: a format says whether
// it recognises a file, lists its channels, and reads one channel into its
// dt text, its sample texts and the facts its header states.
//
// A format only cuts the file as its layout says; what is the same for every
// format (the count against the stated count, the peak, the checks on dt) is
// done once by import_channel (import/channel.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/source.h"

namespace quendrel::import {

// The samples of one channel in time order: the text written for each, its
// value as the tool reads that text, and the file line it came from.
struct sample_list {
  std::vector<std::string_view> texts;  // views into the source, or into `storage`
  std::vector<double> values;
  std::vector<std::uint32_t> lines;
  std::string storage;  // texts the importer made (scaled counts), when not the source's own

  std::size_t size() const { return texts.size(); }
  void reserve(std::size_t n) {
    texts.reserve(n);
    values.reserve(n);
    lines.reserve(n);
  }
  void add(std::string_view text, double value, std::size_t line) {
    texts.push_back(text);
    values.push_back(value);
    lines.push_back(static_cast<std::uint32_t>(line));
  }
};

// Facts as the header states them; an empty text is a fact not stated.
struct header_facts {
  std::string station;
  std::string event;
  std::string units;             // as written ("G", "cm/sec2", "Gal (cm/s/s)")
  std::string units_normalised;  // g, cm/s^2, mm/s^2, m/s^2, counts; empty: unknown
  std::string highpass_hz;       // filter corners, as written ("0.2", a ramp ".10-.25")
  std::string lowpass_hz;
  // What the series is: "acceleration", "velocity" or "displacement" where
  // the header says; empty where it does not. `quantity_source` is where it
  // was read ("line 3: VELOCITY TIME HISTORY IN UNITS OF CM/SEC").
  std::string quantity;
  std::string quantity_source;
  std::string peak;              // the stated peak value, as written
  std::string peak_time_s;       // its stated time, as written
  std::int64_t peak_sample = 0;  // its stated sample number, 0 when none is stated
  std::string dt_source;         // where the interval was read ("line 4: .0100")
};

struct channel_data {
  std::string dt_text;            // the text line 1 of the record gets
  sample_list samples;            // every value of the acceleration block
  std::int64_t npts_stated = -1;  // the count the header states; -1: none
  std::int64_t values_after = 0;  // values the block holds after `samples` (never written)
  header_facts facts;
  std::vector<std::string> warnings;
  // Further record.json members of this format: key, and the value as JSON text.
  std::vector<std::pair<std::string, std::string>> extra_json;
};

class station_book;  // import/stationxml.h

// What the command line passes to a format.
struct read_options {
  std::string dt;         // --dt: the interval of a one-column file
  std::string units;      // --units: the units of a file that cannot state them (SAC)
  bool segments = false;  // --segments: each contiguous part of a miniSEED channel on its own
  const station_book* stations = nullptr;  // --stationxml: the channels' sensitivities
  bool any_quantity = false;               // --any-quantity: velocity and displacement too
  bool demean = false;                     // --demean: the mean is subtracted from every sample
};

class format {
 public:
  virtual ~format() = default;
  // The name --format takes and record.json states.
  virtual std::string_view name() const = 0;
  // One line for --help.
  virtual std::string_view description() const = 0;
  // Whether the content is this format's (never the file name).
  virtual bool recognises(const source_file& file) const = 0;
  // The channels in file order, named as the file names them; throws
  // import_error when the file cannot be cut into channels.
  virtual std::vector<std::string> channels(const source_file& file) const = 0;
  // The channels as the options cut the file (each contiguous segment of a
  // miniSEED channel with --segments); by default those of channels().
  virtual std::vector<std::string> channels_with(const source_file& file,
                                                 const read_options&) const {
    return channels(file);
  }
  // Whether the record folder names the channel even when the file holds
  // only one (files of one component each, named by their extension).
  virtual bool channel_in_folder_name() const { return false; }
  // What follows the file's stem in the name of channel `index`'s record
  // folder ("" for none): by default the channel's name when the file holds
  // several channels or channel_in_folder_name().
  virtual std::string folder_suffix(const std::vector<std::string>& names, std::size_t index) const;
  // Reads channel `index` (0-based); throws import_error.
  virtual channel_data read(const source_file& file, std::size_t index,
                            const read_options& options) const = 0;
};

// Every format, in the order recognition tries them (the plain column forms last).
const std::vector<const format*>& all_formats();
const format* find_format(std::string_view name);
// The first format that recognises the file, or nullptr.
const format* recognise(const source_file& file);

// The families, one source file each.
const format& peer_at2_format();
const format& cosmos_format();
const format& csmip_format();
const format& knet_format();
const format& esm_format();
const format& geonet_format();
const format& afad_format();
const format& unam_format();
const format& smc_format();
const format& cwb_format();
const format& table_format();
const format& one_column_format();
const format& time_value_format();
const format& mseed_format();
const format& sac_format();

}  // namespace quendrel::import

namespace quendrel::import {

// Why no format recognises the file, in words that name what the file is
// (UTF-16 text, a binary file, rows of several values ...) where that can be
// told from its bytes.
std::string unrecognised_reason(const source_file& file);

}  // namespace quendrel::import
