// SPDX-License-Identifier: Apache-2.0
// Response spectra as tab-separated text, LF line ends, numbers as the
// shortest text that reads back as the double (periods and damping ratios
// to 15 significant digits), an empty cell where a series has no spectrum.
//
// Per folder, one block per measure and damping, a blank line between
// blocks, each a header and one line per period:
//   measure  units  damping  period_s  record  passed  sum  b01 ... b32
//   ranking  share_b01 ... share_b32
// measure is psa, or rotd50 and rotd100 for a pair; the values are PSA in
// the record's unit (units: as record.json names it, else empty). ranking
// lists the bands that are not empty from the largest value down
// ("9,10,8,..."); share_bNN is band NN's value over the sum of the bands'
// values at that period, a ranking aid: peaks do not add.
//
// Flat: one header line, the folder (escaped) first, then every line of
// every block.
#pragma once

#include <string>
#include <string_view>

#include "bands/spectra.h"

namespace quendrel::bands {

std::string spectrum_header();
std::string flat_spectrum_header();

// The lines of every block; with a non-empty folder, flat lines (each led
// by the folder and without block headers or blank lines).
void append_spectrum_blocks(std::string& out, const spectrum_result& r);
void append_flat_spectrum_lines(std::string& out, std::string_view folder,
                                const spectrum_result& r);

}  // namespace quendrel::bands
