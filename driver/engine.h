// SPDX-License-Identifier: Apache-2.0
// The decomposition as a library: a record given as samples and a time step,
// decomposed into the 32 band signals in memory, with no file read or
// written. Every value is the very double the tool formats into its table
// for the same samples.
//
//   quendrel::workspace w(20000);               // records of up to 20000 samples
//   const quendrel::decomposition& d = w.decompose(samples, 0.01);
//   d.band(18)[i];                              // band 18 (1 ... 1.19 Hz) at (i - 1) * dt
//
// A workspace holds the fixed arrays of one run, sized by the longest record
// it will take, obtained once when it is made (zero-filled, like the tool's
// static ones) and reused by every decomposition: a call allocates nothing.
// A workspace serves one thread at a time; several workspaces may decompose
// on different threads at once. Bad arguments are thrown back to the caller
// (std::invalid_argument); nothing here ends the process.
//
// The tool itself runs on one workspace too, tool_workspace(), whose arrays
// are the static storage of driver/storage.h.
#pragma once

#include <cstddef>
#include <span>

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

// The edges of band b (1 ... 32) in Hz: |omega| / 2 pi of spectral/bands.h.
struct band_edges_hz {
  double low;
  double high;
};
band_edges_hz band_edges_in_hz(int b);

// What a decomposition gives. The arrays are the workspace's (or the band
// storage the caller handed in) and hold until its next decomposition.
struct decomposition {
  double dt = 0.0;
  int npts = 0;
  int nfft = 0;  // the transform length, 16384 ... 131072
  // The centred spectrum, entries 0 ... nfft (see spectral/spectrum.h):
  // entry m at omega[m] = (m - nfft/2) * dw rad/s.
  const double* omega = nullptr;
  const double* amplitude = nullptr;
  const double* phase = nullptr;
  // Band b (1 ... 32) is npts values from bands + (b - 1) * npts on; value i
  // belongs to the time i * dt.
  const double* bands = nullptr;
  // The spectral lines of each band (entry b - 1), as the split found them.
  band_lines lines[nbands];
  // Whether band b - 1 is NaN in every value (it holds no line, or the
  // record has no spectrum: dt 0, no energy, a NaN or infinite sample). A
  // record of no samples has every band empty.
  bool empty[nbands] = {};

  std::span<const double> band(int b) const {
    return {bands + static_cast<std::size_t>(b - 1) * static_cast<std::size_t>(npts),
            static_cast<std::size_t>(npts)};
  }
};

class workspace {
 public:
  // Arrays for records of up to `longest` samples, 0 ... capacity (100000);
  // throws std::invalid_argument outside that, std::bad_alloc when the
  // memory cannot be had.
  explicit workspace(int longest);
  ~workspace();
  workspace(const workspace&) = delete;
  workspace& operator=(const workspace&) = delete;

  int longest() const { return longest_; }

  // Decomposes the record `samples` (at most longest() values; NaN and
  // infinite values flow through as in the tool) with time step `dt` (any
  // double: 0, negative, NaN as the tool takes them). The transform also
  // takes the entry after the last sample, which is 0.0 here, as the tool
  // has it for a record whose file ends after its last value. The band
  // signals go into `bands` when it is given (nbands * samples.size()
  // values, the layout of decomposition::bands), else into the workspace.
  // Throws std::invalid_argument for too many samples or too small a
  // `bands`, and leaves the workspace as it was.
  const decomposition& decompose(std::span<const double> samples, double dt);
  const decomposition& decompose(std::span<const double> samples, double dt,
                                 std::span<double> bands);

  // The record slots, longest() + 1 entries: the tool's reader fills them
  // straight from the file, then decompose_stored takes the record as it
  // stands there, entry npts included.
  double* record_slots() { return samples_; }
  const decomposition& decompose_stored(int npts, double dt);

  // Asks for the record slots to be backed by large pages: before the first
  // touch of them (the tool's reading), as the rest of a decomposition asks
  // for its own arrays when it lays them out.
  void prefer_large_pages_for_record();

  const decomposition& result() const { return result_; }

 private:
  friend workspace& tool_workspace();
  struct tool_arrays {
    double* record;  // samples, then the spectrum's arrays
    std::size_t record_size;
    double* band_signals;
  };
  explicit workspace(const tool_arrays& arrays);

  void run(int npts, double dt, double* bands);

  int longest_ = 0;
  // The samples, then omega, amplitude and phase laid out by nfft, all in
  // one span of whole large pages.
  double* samples_ = nullptr;
  double* record_end_ = nullptr;
  double* band_signals_ = nullptr;
  // The transform scratch: the workspace's own, or for the tool's the
  // process's (engine_scratch), shared with every routine that takes none.
  transform_scratch own_scratch_;
  transform_scratch* scratch_ = &own_scratch_;
  // The storage a workspace made for itself (none for the tool's).
  void* owned_ = nullptr;
  std::size_t owned_size_ = 0;
  decomposition result_;
};

// The tool's own workspace, on the static arrays of driver/storage.h.
workspace& tool_workspace();

}  // namespace quendrel
