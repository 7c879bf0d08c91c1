// SPDX-License-Identifier: Apache-2.0
// The channel sensitivities of FDSN StationXML files, read with libxml2.
//
// Of each Network > Station > Channel the importer keeps the codes, the
// epoch (startDate, endDate) and the overall Response > InstrumentSensitivity:
// Value (output units per input unit, counts per m/s^2 for an
// accelerometer), Frequency and InputUnits > Name. Nothing else of the
// response (its stages) is used: dividing counts by the sensitivity is exact
// only at that frequency and within the passband.
//
//   station_book book = load_stationxml({"CE.23178.xml"});
//   const channel_sensitivity* s = book.find("CE", "23178", "10", "HNE", start);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quendrel::import {

struct channel_sensitivity {
  std::string network, station, location, channel;
  std::int64_t start = 0;            // microseconds since 1970, UTC
  std::optional<std::int64_t> end;   // none: open
  std::string start_text, end_text;  // as written
  std::string value_text;            // InstrumentSensitivity/Value as written
  double value = 0.0;
  std::string frequency_text;  // InstrumentSensitivity/Frequency as written
  std::string input_units;     // InputUnits/Name
  std::string output_units;    // OutputUnits/Name
  std::string file;            // the StationXML file's name
  std::string file_sha256;
  long line = 0;  // the Channel element's line
};

class station_book {
 public:
  // The channel whose codes match exactly and whose epoch [start, end)
  // holds `time`; nullptr when none does. Throws import_error when several
  // do with different sensitivities.
  const channel_sensitivity* find(const std::string& network, const std::string& station,
                                  const std::string& location, const std::string& channel,
                                  std::int64_t time) const;

  std::vector<channel_sensitivity> channels;
  std::vector<std::string> files;   // the files read
  std::vector<std::string> errors;  // "FILE: reason" of each file that could not be read
};

// Reads every file named, and every *.xml file of a folder named. A file
// that cannot be read, is not well-formed or is not StationXML goes into
// `errors`; the others are still read.
station_book load_stationxml(const std::vector<std::string>& paths);

// One file's channels from bytes in memory (tests, fuzzing); throws
// import_error.
std::vector<channel_sensitivity> read_stationxml(const std::string& name, const std::string& bytes);

// The normalised name of a StationXML unit of acceleration (M/S**2 is
// m/s^2, CM/S**2 cm/s^2, G g); empty when the unit is not an acceleration.
std::string acceleration_units(const std::string& stated);

// What a StationXML input unit measures: "acceleration" (M/S**2 ...),
// "velocity" (M/S, CM/S, NM/S ...), "displacement" (M, CM, NM ...), or
// empty for anything else (volts, pascals ...).
std::string motion_of_units(const std::string& stated);

}  // namespace quendrel::import
