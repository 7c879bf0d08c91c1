// SPDX-License-Identifier: Apache-2.0
// The response spectra of a record folder: of the record, of the record
// band-passed to the bands' range, of the sum of chosen bands and of each
// of the 32 band signals, for every damping ratio asked for; and, for a
// pair of horizontal components, RotD50 and RotD100 of each of them.
//
// The band signals are the exact doubles of the decomposition, made here
// from accelerogram.dat by the tool's own engine, not the five-digit table
// (which need not exist). Every value is PSA = omega^2 SD in the record's
// unit (response/spectrum.h); a series that holds NaN (an empty band) has
// no spectrum, and its cells are NaN here, empty in the output.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "bands/record_in.h"
#include "driver/storage.h"

namespace quendrel::bands {

// Per period: the record, the band-passed record, the sum of the chosen
// bands, then bands 1 ... 32.
inline constexpr int spectrum_series = 3 + nbands;
inline constexpr int series_record = 0;
inline constexpr int series_passed = 1;
inline constexpr int series_sum = 2;
inline constexpr int series_band1 = 3;

struct spectrum_request {
  std::vector<double> periods;   // s, each > 0
  std::vector<double> dampings;  // each in [0, 1)
  // The bands the "sum" series adds (1 ... 32); empty: every band. Empty
  // bands among them are left out of the sum.
  std::vector<int> sum_bands;
};

// The signals of one decomposed record, npts values each.
struct band_series {
  double dt = 0.0;
  int npts = 0;
  std::vector<double> values;  // spectrum_series rows of npts values
  const double* row(int series) const {
    return values.data() + static_cast<std::size_t>(series) * static_cast<std::size_t>(npts);
  }
  bool empty(int series) const { return npts > 0 && std::isnan(row(series)[0]); }
};

// Decomposes the record (read by read_record) through the tool's engine, in
// a workspace of the calling thread's own (driver/engine.h), and gathers its
// series. The sum adds the chosen bands that are not empty, band 1 first,
// sample by sample. The band-passed record is made in the summary's static
// storage (bands/storage.h): one caller at a time. Given `bands` (a
// decomposition's 32 rows of npts values, as decomposition::bands lays them
// out), those are the band signals, and nothing is decomposed.
void gather_series(const record& r, const std::vector<int>& sum_bands, band_series& out,
                   const double* bands = nullptr);

struct spectrum_block {
  std::string measure;  // "psa" for one component, "rotd50" or "rotd100" for a pair
  double damping = 0.0;
  // values[p * spectrum_series + s]: series s at period p; NaN for none.
  std::vector<double> values;
};

struct spectrum_result {
  std::string unit;  // the record's unit as record.json names it, else empty
  std::vector<double> periods;
  std::vector<spectrum_block> blocks;  // damping by damping, in the order asked
};

// The spectra of gathered series: one "psa" block per damping, or with a
// second component, a "rotd50" and a "rotd100" block per damping. Empty
// when an oscillator cannot be solved on the record's time step, with why
// in error.
spectrum_result spectra_of(const band_series& x, const band_series* y, const spectrum_request& q,
                           std::string& error);

struct spectrum_outcome {
  std::string error;  // empty when the folder's spectra were computed
  std::vector<std::string> warnings;
  spectrum_result result;
};

// The spectra of the folder, or of the pair of folders when other is given
// (the two records must have the same time step and number of samples).
spectrum_outcome folder_spectra(const std::string& folder, const std::string* other,
                                const spectrum_request& q);

}  // namespace quendrel::bands
