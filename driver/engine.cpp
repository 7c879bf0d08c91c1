// SPDX-License-Identifier: Apache-2.0
#include "driver/engine.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "spectral/large_pages.h"
#include "spectral/spectrum.h"
#include "spectral/synthesis.h"

namespace quendrel {

namespace {

constexpr double pi = 3.141592653589793;

// The record's span: the slots, then omega, amplitude and phase of the
// longest transform the workspace takes.
std::size_t record_span(int longest) {
  const std::size_t points = static_cast<std::size_t>(transform_length(longest));
  return in_large_pages<double>(static_cast<std::size_t>(longest) + 1 + 3 * (points + 1));
}

// Whether every one of the values is NaN (true for none).
bool all_nan(const double* x, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isnan(x[i])) return false;
  }
  return true;
}

[[noreturn]] void too_many_samples(std::size_t count, int longest) {
  std::string what = "too many samples: " + std::to_string(count) + " (a record holds at most " +
                     std::to_string(capacity) + ")";
  if (longest < capacity) {
    what = "too many samples: " + std::to_string(count) + " (this workspace takes at most " +
           std::to_string(longest) + ")";
  }
  throw std::invalid_argument(what);
}

}  // namespace

band_edges_hz band_edges_in_hz(int b) {
  return {band_edge[b - 1].lo / (pi + pi), band_edge[b - 1].hi / (pi + pi)};
}

workspace::workspace(int longest) : longest_(longest) {
  if (longest < 0 || longest > capacity) {
    throw std::invalid_argument("a workspace takes records of 0 to " + std::to_string(capacity) +
                                " samples, not " + std::to_string(longest));
  }
  const int points = transform_length(longest);
  // One mapping of whole large pages, each array starting on a boundary of
  // its own, so that the advice each part of a run asks for (see
  // spectral/large_pages.h) stays inside the array it names. Fresh pages of
  // a mapping read as zeros, as the tool's static arrays do.
  const std::size_t record_bytes = record_span(longest) * sizeof(double);
  const std::size_t band_bytes =
      in_large_pages<double>(static_cast<std::size_t>(nbands) * longest) * sizeof(double);
  const std::size_t work_bytes = scratch_work_size(points) * sizeof(double);
  const std::size_t factor_bytes = scratch_factor_size(points) * sizeof(double);
  const std::size_t written_bytes = scratch_written_size(points) * sizeof(int);
  const std::size_t live_bytes = scratch_live_size(points);
  const std::size_t total =
      record_bytes + band_bytes + work_bytes + factor_bytes + written_bytes + live_bytes;
  owned_size_ = total + large_page;
  owned_ = ::mmap(nullptr, owned_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (owned_ == MAP_FAILED) {
    owned_ = nullptr;
    throw std::bad_alloc();
  }
  const std::size_t base = reinterpret_cast<std::uintptr_t>(owned_);
  char* next = reinterpret_cast<char*>((base + large_page - 1) & ~(large_page - 1));
  auto take = [&](std::size_t bytes) {
    char* part = next;
    next += bytes;
    return part;
  };
  samples_ = reinterpret_cast<double*>(take(record_bytes));
  record_end_ = samples_ + record_bytes / sizeof(double);
  band_signals_ = reinterpret_cast<double*>(take(band_bytes));
  own_scratch_.points = points;
  own_scratch_.work = reinterpret_cast<double*>(take(work_bytes));
  own_scratch_.factors = reinterpret_cast<double*>(take(factor_bytes));
  own_scratch_.written = reinterpret_cast<int*>(take(written_bytes));
  own_scratch_.live = reinterpret_cast<unsigned char*>(take(live_bytes));
  own_scratch_.factors_advised_to = own_scratch_.factors;
  own_scratch_.work_advised_to = own_scratch_.work;
}

workspace::workspace(const tool_arrays& arrays)
    : longest_(capacity),
      samples_(arrays.record),
      record_end_(arrays.record + arrays.record_size),
      band_signals_(arrays.band_signals),
      scratch_(&engine_scratch()) {}

workspace::~workspace() {
  if (owned_ != nullptr) ::munmap(owned_, owned_size_);
}

void workspace::prefer_large_pages_for_record() {
  prefer_large_pages(samples_, samples_ + longest_ + 1);
}

const decomposition& workspace::decompose(std::span<const double> samples, double dt) {
  return decompose(samples, dt, {});
}

const decomposition& workspace::decompose(std::span<const double> samples, double dt,
                                          std::span<double> bands) {
  if (samples.size() > static_cast<std::size_t>(longest_))
    too_many_samples(samples.size(), longest_);
  const std::size_t band_values = static_cast<std::size_t>(nbands) * samples.size();
  if (bands.data() != nullptr && bands.size() < band_values) {
    throw std::invalid_argument("the band storage holds " + std::to_string(bands.size()) +
                                " values, not the " + std::to_string(band_values) +
                                " of 32 bands of " + std::to_string(samples.size()) + " samples");
  }
  const int npts = static_cast<int>(samples.size());
  // (memmove: the samples may be the slots themselves.)
  if (npts > 0) std::memmove(samples_, samples.data(), samples.size() * sizeof(double));
  samples_[npts] = 0.0;
  run(npts, dt, bands.data() != nullptr ? bands.data() : band_signals_);
  return result_;
}

const decomposition& workspace::decompose_stored(int npts, double dt) {
  assert(npts >= 0 && npts <= longest_);
  run(npts, dt, band_signals_);
  return result_;
}

// The spectrum, packed right after the slots by its length, then the band
// split and the synthesis of all 32 bands (pairwise in a workspace's own
// scratch, a group at a time in the tool's; either way each band is
// synthesised as alone), each handing the record's first npts
// values of its signal straight into its row. The rows need no clearing, as
// the synthesis writes every entry it hands back.
void workspace::run(int npts, double dt, double* bands) {
  decomposition& d = result_;
  const int length = transform_length(npts);
  double* next = samples_ + longest_ + 1;
  auto take = [&](int count) {
    double* array = next;
    next += count;
    return array;
  };
  double* const omega = take(length + 1);
  double* const amplitude = take(length + 1);
  double* const phase = take(length + 1);
  assert(next <= record_end_);
  // The spectrum shares the large pages of the slots before it: asked for
  // before its first touch.
  prefer_large_pages(samples_, next);

  int count = npts;  // getfft hands back count + 1
  int nfft = 0;
  getfft(*scratch_, samples_, dt, count, omega, amplitude, phase, nfft);
  assert(nfft == length);
  band_table band_amplitude;
  band_table band_phase;
  fft_decom(amplitude, phase, omega, nfft, band_amplitude, band_phase);

  // At the longest record the band signals are 24 MiB, and faulting them in
  // 4 KiB pages costs more than the whole synthesis. Their span's last large
  // page is advised too, so a record commits at most one large page more
  // than it writes. Storage the caller handed in is left as it is.
  if (bands == band_signals_) prefer_large_pages(band_signals_, band_signals_ + nbands * npts);
  const auto row = [&](int b) { return bands + static_cast<std::ptrdiff_t>(b) * npts; };

  line_run runs[nbands][2];
  band_request requests[nbands];
  for (int b = 0; b < nbands; ++b) {
    const band_lines& lines = band_amplitude.lines[b];
    runs[b][0] = lines.below;
    runs[b][1] = lines.above;
    requests[b] = {runs[b], {row(b), static_cast<std::size_t>(npts)}};
  }
  if (scratch_ == &own_scratch_) {
    // A workspace's own scratch has room for two transforms of any length
    // it takes; the tool's keeps to one at the longest (its memory), and
    // to its groups below that.
    getifft_pairwise(*scratch_, dt, omega, band_amplitude.values, band_phase.values, requests,
                     nfft);
  } else {
    const int group = band_group_size(nfft);
    for (int b = 0; b < nbands; b += group) {
      const int n = std::min(group, nbands - b);
      getifft_group(*scratch_, dt, omega, band_amplitude.values, band_phase.values,
                    {requests + b, static_cast<std::size_t>(n)}, nfft);
    }
  }

  d.dt = dt;
  d.npts = npts;
  d.nfft = nfft;
  d.omega = omega;
  d.amplitude = amplitude;
  d.phase = phase;
  d.bands = bands;
  for (int b = 0; b < nbands; ++b) {
    d.lines[b] = band_amplitude.lines[b];
    d.empty[b] = all_nan(row(b), npts);
  }
}

}  // namespace quendrel
