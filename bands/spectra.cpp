// SPDX-License-Identifier: Apache-2.0
#include "bands/spectra.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "bands/csv_out.h"
#include "bands/folder.h"
#include "bands/storage.h"
#include "bands/summary.h"
#include "driver/engine.h"
#include "response/rotd.h"
#include "response/spectrum.h"
#include "textio/report.h"

namespace quendrel::bands {

namespace {

// Closes the descriptor when it goes out of scope, so every return in read_folder releases the
// folder; -1 means there is nothing to close.
struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Returns what append_shortest appends for x as a string of its own, so it can be joined into the
// messages below with +.
std::string shortest_text(double x) {
  std::string s;
  append_shortest(s, x);
  return s;
}

}  // namespace

void gather_series(const record& r, const std::vector<int>& sum_bands, band_series& out,
                   const double* bands) {
  const auto n = static_cast<std::size_t>(r.npts);
  out.dt = r.dt;
  out.npts = r.npts;
  // The output is spectrum_series rows of n values each, and row s starts at s * n. With 32 bands
  // and npts = 1000 that is 35 rows, 35000 doubles, and band 1 starts at 3000. The zero fill
  // matters: the sum row starts at 0 before the bands are added into it.
  out.values.assign(static_cast<std::size_t>(spectrum_series) * n, 0.0);
  std::copy(r.samples, r.samples + n, out.values.begin());

  // The band-passed record, from the record's own spectrum.
  const spectral_figures s = analyse_spectrum(r);
  // The band-passed record goes into row 1, at offset n.
  std::copy(s.passed, s.passed + n, out.values.begin() + static_cast<std::ptrdiff_t>(n));

  // The bands through the tool's engine, in a workspace of this thread's
  // own, on the record and the entry after it as the tool reads them (a file
  // that ends in a slash leaves a value there).
  if (bands == nullptr) {
    // Each thread makes its workspace once, on its first call without bands. Later calls on the
    // same thread reuse it, so no two threads share one.
    thread_local std::unique_ptr<workspace> w;
    if (!w) w = std::make_unique<workspace>(capacity);
    // Copies n + 1 values: the samples and the entry after the last one. The record always has
    // that extra entry.
    std::copy(r.samples, r.samples + n + 1, w->record_slots());
    bands = w->decompose_stored(r.npts, r.dt).bands;
  }
  // Whether decomposed here or passed in, the bands must be nbands rows of n values, band by band.
  // They are copied as one block into rows 3 onward.
  std::copy(
      bands, bands + static_cast<std::size_t>(nbands) * n,
      out.values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(series_band1) * n));

  // A record of zeros has no energy to scale its bands to, and the engine
  // makes them NaN; its response is zero all the same, so the band-passed
  // record and every band that holds lines are zero here (a pair with a
  // dead component then has the other's RotD100).
  if (std::all_of(r.samples, r.samples + n, [](double x) { return x == 0.0; })) {
    // Only the band-passed row and the bands with lines are zeroed. A band without lines keeps
    // what the engine gave it, so it stays empty.
    std::fill_n(out.values.begin() + static_cast<std::ptrdiff_t>(n), n, 0.0);
    for (int b = 0; b < nbands; ++b) {
      if (s.lines[b] == 0) continue;
      std::fill_n(out.values.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<std::size_t>(series_band1 + b) * n),
                  n, 0.0);
    }
  }

  // The sum row is still all zeros from the assign above.
  double* sum = out.values.data() + static_cast<std::size_t>(series_sum) * n;
  for (int b = 1; b <= nbands; ++b) {
    // An empty sum_bands adds every band. Otherwise only the bands it lists are added.
    if (!sum_bands.empty() && std::find(sum_bands.begin(), sum_bands.end(), b) == sum_bands.end())
      continue;
    // A band whose first value is NaN is skipped, so one empty band cannot make the whole sum NaN.
    if (out.empty(series_band1 + b - 1)) continue;
    const double* band = out.row(series_band1 + b - 1);
    for (std::size_t i = 0; i < n; ++i) sum[i] += band[i];
  }
}

spectrum_result spectra_of(const band_series& x, const band_series* y, const spectrum_request& q,
                           std::string& error) {
  spectrum_result out;
  out.periods = q.periods;
  const std::size_t np = q.periods.size();
  const auto n = static_cast<std::size_t>(x.npts);
  for (const double damping : q.dampings) {
    const std::vector<response::oscillator> oscs =
        response::oscillators(q.periods, damping, x.dt, error);
    // A failure for any damping drops the blocks already made for earlier dampings too.
    if (!error.empty()) return {};
    if (y == nullptr) {
      // Cells start as NaN, so a series skipped below stays NaN at every period.
      spectrum_block block{"psa", damping, std::vector<double>(np * spectrum_series, std::nan(""))};
      std::vector<response::peaks> p(np);
      for (int s = 0; s < spectrum_series; ++s) {
        if (x.empty(s)) continue;
        // Fills one peaks entry per oscillator, in period order. psa turns each into the cell for
        // that period.
        response::peak_responses(x.row(s), n, oscs, p);
        for (std::size_t k = 0; k < np; ++k)
          block.values[k * spectrum_series + static_cast<std::size_t>(s)] = p[k].psa(oscs[k]);
      }
      out.blocks.push_back(std::move(block));
    } else {
      spectrum_block median{"rotd50", damping,
                            std::vector<double>(np * spectrum_series, std::nan(""))};
      // Starts from a copy of the median's all-NaN grid.
      spectrum_block largest{"rotd100", damping, median.values};
      std::vector<response::rotd_peaks> p(np);
      for (int s = 0; s < spectrum_series; ++s) {
        // A series that is empty in either component has no RotD, so its cells stay NaN in both
        // blocks.
        if (x.empty(s) || y->empty(s)) continue;
        response::rotd(x.row(s), y->row(s), n, oscs, p);
        for (std::size_t k = 0; k < np; ++k) {
          const std::size_t at = k * spectrum_series + static_cast<std::size_t>(s);
          // Multiplying by omega squared gives PSA = omega^2 SD, as the psa blocks do.
          median.values[at] = oscs[k].omega_squared * p[k].rotd50;
          largest.values[at] = oscs[k].omega_squared * p[k].rotd100;
        }
      }
      out.blocks.push_back(std::move(median));
      out.blocks.push_back(std::move(largest));
    }
  }
  return out;
}

namespace {

// Reads the folder's record and facts and gathers its series.
std::string read_folder(const std::string& folder, const spectrum_request& q, band_series& series,
                        record_facts& facts, std::vector<std::string>& warnings) {
  descriptor dir;
  do {
    // O_PATH opens the folder only as the base for openat. The open is retried while it is
    // interrupted by a signal.
    dir.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (dir.fd < 0 && errno == EINTR);
  if (dir.fd < 0) return std::string("cannot open the folder: ") + platform_reason(errno);
  record r;
  // A record that cannot be read is reported before record.json is looked at.
  if (const record_problem p = read_record(dir.fd, r); p.fault != record_fault::none)
    return describe(p);
  read_facts(dir.fd, facts, warnings);
  // The negated test also catches NaN. A dt of 0 gives "the time step 0 s has no response
  // spectrum".
  if (!(r.dt > 0.0) || !std::isfinite(r.dt)) {
    return std::string(record_file_name) + ": the time step " + shortest_text(r.dt) +
           " s has no response spectrum";
  }
  // No bands are passed, so the record is decomposed here.
  gather_series(r, q.sum_bands, series);
  return {};
}

}  // namespace

spectrum_outcome folder_spectra(const std::string& folder, const std::string* other,
                                const spectrum_request& q) {
  spectrum_outcome out;
  band_series x, y;
  record_facts facts, other_facts;
  // Errors from the first folder are returned as they are, with no prefix.
  out.error = read_folder(folder, q, x, facts, out.warnings);
  if (!out.error.empty()) return out;
  if (other != nullptr) {
    std::vector<std::string> other_warnings;
    const std::string e = read_folder(*other, q, y, other_facts, other_warnings);
    // Warnings from the second folder are kept even when it then fails, and each names it as
    // "--rotd FOLDER: ".
    for (const std::string& w : other_warnings)
      out.warnings.push_back("--rotd " + *other + ": " + w);
    if (!e.empty()) {
      out.error = "--rotd " + *other + ": " + e;
      return out;
    }
    // The time steps are compared exactly, so 0.01 and 0.0100001 count as different.
    if (y.dt != x.dt || y.npts != x.npts) {
      out.error = "--rotd " + *other + ": the second component has " + std::to_string(y.npts) +
                  " samples at dt = " + shortest_text(y.dt) + " s, the first " +
                  std::to_string(x.npts) + " at dt = " + shortest_text(x.dt) +
                  " s; RotD needs the same of both";
      return out;
    }
    // Two records with no known unit have equal, empty units, so they pass.
    if (facts.unit != other_facts.unit) {
      out.error = "--rotd " + *other + ": the second component is in '" + other_facts.unit +
                  "', the first in '" + facts.unit + "' (record.json)";
      return out;
    }
  }
  out.result = spectra_of(x, other != nullptr ? &y : nullptr, q, out.error);
  // The unit is set even when spectra_of has reported an error.
  out.result.unit = facts.unit;
  return out;
}

}  // namespace quendrel::bands
