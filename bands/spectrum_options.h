// SPDX-License-Identifier: Apache-2.0
// The command line of quendrel-bands --spectrum: damping ratios, periods,
// the bands of the sum and the second component, each checked as it is
// taken, so that a bad value is a command-line error before any folder is
// read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bands/spectra.h"

namespace quendrel::bands {

inline constexpr std::size_t most_periods = 10000;
inline constexpr std::size_t most_dampings = 100;

struct spectrum_options {
  bool on = false;    // --spectrum
  bool rotd = false;  // --rotd OTHER_FOLDER
  std::string other;
  spectrum_request request;

  // Takes one option ("--damping") and its value; returns why it cannot,
  // or an empty string.
  std::string take(std::string_view option, std::string_view value);
  // After the last option: the defaults, and what does not go together.
  std::string finish(std::size_t folders, bool have_csv);

 private:
  bool have_periods_ = false;
  bool have_dampings_ = false;
  bool have_sum_ = false;
  bool spectrum_only_ = false;  // an option that only --spectrum takes was given
  std::string first_spectrum_only_;
};

}  // namespace quendrel::bands
