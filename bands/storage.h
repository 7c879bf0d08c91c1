// SPDX-License-Identifier: Apache-2.0
// The working storage of the summary: fixed arrays for the longest record,
// reused from folder to folder.
//
// Fresh memory costs more than the work done in it (each first touch of a
// page is a fault), so the arrays are static, asked for large pages, and a
// catalogue of folders touches them once.
#pragma once

#include "spectral/fft.h"
#include "textio/fixed.h"

namespace quendrel::bands {

inline constexpr int table_row_bytes = row_bytes;  // the fields, CR, LF
inline constexpr int table_block_rows = 512;       // 232 KiB: stays in cache

}  // namespace quendrel::bands

namespace quendrel::bands::storage {

struct arrays {
  // The record: up to max_samples samples and the entry after the last one.
  double samples[max_samples + 1];
  // The centred spectrum (entries 0 ... nfft).
  double omega[max_nfft + 1];
  double amplitude[max_nfft + 1];
  double phase[max_nfft + 1];
  // The record band-passed to the bands' range (entries 0 ... npts - 1).
  double passed[max_samples];
  // The sequence the band-passed record is transformed in, (re, im) pairs.
  double sequence[2 * max_nfft];
  // One block of table rows as read (bands/table_in.h).
  char rows[table_block_rows * table_row_bytes];
};

// One span, so that its large pages are shared between the arrays.
extern arrays work;

// Asks for the arrays above to be backed by large pages where the platform
// offers them (a hint; once per process).
void prefer_large_pages();

}  // namespace quendrel::bands::storage
