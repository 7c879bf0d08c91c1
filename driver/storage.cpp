// SPDX-License-Identifier: Apache-2.0
#include "driver/storage.h"

#include "driver/engine.h"
#include "spectral/large_pages.h"

namespace quendrel {

namespace {

// The samples, then room for the three arrays of the spectrum at the longest
// transform, in whole large pages.
constexpr std::size_t spectrum_span = 3 * spectrum_size;
constexpr std::size_t record_span = capacity + 1 + spectrum_span;
struct record_storage {
  double samples[capacity + 1];
  double spectrum[spectrum_span];
  double rest_of_the_large_page[in_large_pages<double>(record_span) - record_span];
};
static_assert(sizeof(record_storage) % large_page == 0);
alignas(large_page) record_storage record;

}  // namespace

double dt;
double (&samples)[capacity + 1] = record.samples;
int npts;

alignas(large_page) double band_signal[band_signal_size];

workspace& tool_workspace() {
  static workspace w(
      workspace::tool_arrays{record.samples, sizeof record / sizeof(double), band_signal});
  return w;
}

}  // namespace quendrel
