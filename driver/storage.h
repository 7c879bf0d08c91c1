// SPDX-License-Identifier: Apache-2.0
// The working storage of one run: fixed-size arrays that exist for the whole
// process and start zeroed. Nothing in the tool allocates memory for data.
//
// The arrays are static (zero-filled by the loader), so a page costs memory
// only once it is written: a short record touches only the entries it uses.
#pragma once

#include "spectral/bands.h"
#include "spectral/fft.h"
#include "spectral/large_pages.h"
#include "textio/fixed.h"

namespace quendrel {

// Most samples a record may hold; lines after the 100000th value are never read.
inline constexpr int capacity = max_samples;

// The longest record pads to the engine's longest transform (the smallest
// power of two not below capacity + 1): records of 65536 samples and more
// need it.
static_assert(max_nfft >= capacity + 1 && max_nfft / 2 < capacity + 1);

// A centred spectrum has nfft + 1 entries: both ends carry the Nyquist line.
inline constexpr int spectrum_size = max_nfft + 1;

// The record. One slot past the last possible sample exists: the transform
// takes the entry after the last sample into account (it holds 0.0, or the
// value that stood before a slash ending the file). The samples share their
// large pages with the centred spectrum that follows them (see
// lay_out_spectrum and prefer_large_pages_for_record).
extern double dt;
extern double (&samples)[capacity + 1];
extern int npts;

// Centred spectrum (entries 0 ... nfft used), see spectral/spectrum.h. Set
// up by lay_out_spectrum, see below.
extern int nfft;
extern double* omega;
extern double* amplitude;
extern double* phase;

// Band tables: band b (1 ... 32) is row b - 1, band 1 the highest. The
// amplitude and phase tables are kept by the runs of lines each band holds
// (see spectral/bands.h): as full columns they would be 64 MiB at the longest
// transform, nearly all zeros, and memory costs time when first touched.
extern band_table band_amplitude;
extern band_table band_phase;

// The 32 band signals, packed by the record's length: row r holds its npts
// values from entry r * npts on, so a record touches one span of 32 * npts
// entries rather than 32 strips spread over the whole capacity.
// (Whole large pages, so that the advice below may round up.)
inline constexpr std::size_t band_signal_size = in_large_pages<double>(nbands * capacity);
extern double band_signal[band_signal_size];
inline double* band_signal_row(int row) { return band_signal + row * npts; }

// Asks for the span of band_signal this record fills to be backed by large
// pages where the platform offers them (a hint; nothing changes otherwise).
// At the longest record the span is 24 MiB, and faulting it in 4 KiB pages
// costs more than the whole band synthesis. The span's last large page is
// advised too, so a record commits at most one large page more than it
// writes (at 8000 samples the span is 1.95 MiB: one large page, not 500
// small ones).
void prefer_large_pages_for_band_signals();

// Asks for the samples to be backed by large pages (a hint, as for the band
// signals): before the reading, which touches them first. A record of a few
// thousand samples fills only a handful of small pages, but their large page
// is the one the spectrum of every record up to 32768 samples fills next.
void prefer_large_pages_for_record();

// Lays out omega, amplitude and phase for a transform of nfft points (a power
// of two up to max_nfft), packed one after the other right after the
// samples, and asks for the span from the samples to their end to be backed
// by large pages. At the longest transform these arrays are 3 MiB that the
// run touches for the first time; packed by nfft, a short record still
// touches only what it uses.
//
// Must be called before any of the three arrays is used.
void lay_out_spectrum(int nfft);

}  // namespace quendrel
