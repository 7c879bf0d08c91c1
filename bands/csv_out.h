// SPDX-License-Identifier: Apache-2.0
// The table as CSV: a header line, then one line per row, LF line ends, every
// value the shortest text that reads back as the double its field denotes
// ("1e+99" for "   0.10000+100", "-0" for "  -0.00000E+00", "nan", "inf",
// "-inf"). Readers that refuse the table's exponents without a letter read it.
//
//   time_s,b01_19.027-22.627Hz,b02_16.000-19.027Hz,...,b32_0.088-0.105Hz
//   0,-0.0068175,-0.0028408,...
//
// The file appears whole or not at all: it is written under a temporary name
// in the same folder, forced to disk and renamed over FILE once complete, so a
// failure leaves an existing FILE as it was.
#pragma once

#include <string>

namespace quendrel::bands {

// The header line, without its LF.
std::string csv_header();

// The shortest text that reads back as x; "nan", "inf", "-inf" for the
// values that have no digits.
void append_shortest(std::string& out, double x);

class csv_writer {
 public:
  csv_writer() = default;
  csv_writer(const csv_writer&) = delete;
  csv_writer& operator=(const csv_writer&) = delete;
  ~csv_writer();  // abandons a file that was not committed

  // Creates the temporary file beside path and writes the header. Returns
  // an empty string, or why it failed ("out.csv: Permission denied").
  std::string open(const std::string& path);
  // One row: values[0] the time, then the 32 bands.
  std::string row(const double* values);
  // Writes what is held, gives the file the rights a new file gets, forces
  // it to disk and renames it to the path.
  std::string commit();
  // Removes the temporary file.
  void abandon();

 private:
  std::string flush();
  std::string failure(int error_number) const;

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace quendrel::bands
