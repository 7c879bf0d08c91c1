// SPDX-License-Identifier: Apache-2.0
// The working storage of the tool's run: fixed-size arrays that exist for the
// whole process and start zeroed. Nothing in the tool allocates memory for
// data. They are the arrays of the tool's workspace (driver/engine.h,
// tool_workspace), which the spectral part of a run works in.
//
// The arrays are static (zero-filled by the loader), so a page costs memory
// only once it is written: a short record touches only the entries it uses.
#pragma once

#include "driver/engine.h"
#include "spectral/bands.h"
#include "spectral/fft.h"
#include "spectral/large_pages.h"

namespace quendrel {

// The record. One slot past the last possible sample exists: the transform
// takes the entry after the last sample into account (it holds 0.0, or the
// value that stood before a slash ending the file). The samples share their
// large pages with the centred spectrum that follows them (see
// driver/engine.h: the tool's workspace lays the spectrum out there).
extern double dt;
extern double (&samples)[capacity + 1];
extern int npts;

// The 32 band signals, packed by the record's length: row r holds its npts
// values from entry r * npts on, so a record touches one span of 32 * npts
// entries rather than 32 strips spread over the whole capacity.
// (Whole large pages, so that the advice the workspace asks for may round
// up.)
inline constexpr std::size_t band_signal_size = in_large_pages<double>(nbands * capacity);
extern double band_signal[band_signal_size];
inline double* band_signal_row(int row) { return band_signal + row * npts; }

}  // namespace quendrel
