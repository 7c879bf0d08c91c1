// SPDX-License-Identifier: Apache-2.0
// quendrel._response: the oscillator solver, the response spectra of a
// record and of its bands, and RotD, for the package's pure-Python
// functions (python/quendrel/spectra.py). Arrays come in as contiguous
// float64; a period, damping ratio or time step the solver cannot take is a
// ValueError with the solver's own words.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bands/record_in.h"
#include "bands/spectra.h"
#include "response/rotd.h"
#include "response/spectrum.h"

namespace py = pybind11;

namespace {

using quendrel::nbands;
using array = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::size_t length_of(const array& a, const char* name) {
  if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be a 1-D array");
  return static_cast<std::size_t>(a.shape(0));
}

std::vector<quendrel::response::oscillator> oscillators(const array& periods, double damping,
                                                        double dt) {
  const std::size_t np = length_of(periods, "periods");
  std::string error;
  auto oscs = quendrel::response::oscillators({periods.data(), np}, damping, dt, error);
  if (!error.empty()) throw py::value_error(error);
  return oscs;
}

py::dict spectrum(const array& samples, double dt, const array& periods, double damping) {
  const std::size_t n = length_of(samples, "samples");
  const auto oscs = oscillators(periods, damping, dt);
  std::vector<quendrel::response::peaks> p(oscs.size());
  {
    py::gil_scoped_release unlocked;
    quendrel::response::peak_responses(samples.data(), n, oscs, p);
  }
  const auto np = static_cast<py::ssize_t>(oscs.size());
  array sd(np), sv(np), sa(np), psv(np), psa(np);
  for (std::size_t k = 0; k < oscs.size(); ++k) {
    sd.mutable_data()[k] = p[k].sd;
    sv.mutable_data()[k] = p[k].sv;
    sa.mutable_data()[k] = p[k].sa;
    psv.mutable_data()[k] = p[k].psv(oscs[k]);
    psa.mutable_data()[k] = p[k].psa(oscs[k]);
  }
  py::dict out;
  out["sd"] = sd;
  out["sv"] = sv;
  out["sa"] = sa;
  out["psv"] = psv;
  out["psa"] = psa;
  return out;
}

py::dict rotd(const array& x, const array& y, double dt, const array& periods, double damping) {
  const std::size_t n = length_of(x, "x");
  if (length_of(y, "y") != n)
    throw py::value_error("the two components must have the same number of samples");
  const auto oscs = oscillators(periods, damping, dt);
  std::vector<quendrel::response::rotd_peaks> p(oscs.size());
  {
    py::gil_scoped_release unlocked;
    quendrel::response::rotd(x.data(), y.data(), n, oscs, p);
  }
  const auto np = static_cast<py::ssize_t>(oscs.size());
  array rotd50(np), rotd100(np);
  py::array_t<int> angle(np);
  for (std::size_t k = 0; k < oscs.size(); ++k) {
    rotd50.mutable_data()[k] = oscs[k].omega_squared * p[k].rotd50;
    rotd100.mutable_data()[k] = oscs[k].omega_squared * p[k].rotd100;
    angle.mutable_data()[k] = p[k].angle100;
  }
  py::dict out;
  out["rotd50"] = rotd50;
  out["rotd100"] = rotd100;
  out["angle100"] = angle;
  return out;
}

quendrel::bands::band_series series_of(const array& samples, double dt,
                                       const std::vector<int>& sum_bands, const py::object& bands) {
  const std::size_t n = length_of(samples, "samples");
  if (n > static_cast<std::size_t>(quendrel::capacity)) {
    throw py::value_error("too many samples: " + std::to_string(n) + " (a record holds at most " +
                          std::to_string(quendrel::capacity) + ")");
  }
  // The record and the entry after it, 0.0, as the tool reads a file that
  // ends after its last value.
  std::vector<double> values(n + 1, 0.0);
  if (n > 0) std::memcpy(values.data(), samples.data(), n * sizeof(double));
  quendrel::bands::record r;
  r.dt = dt;
  r.npts = static_cast<int>(n);
  r.samples = values.data();
  quendrel::bands::band_series s;
  if (bands.is_none()) {
    quendrel::bands::gather_series(r, sum_bands, s);
  } else {
    // A decomposition's own band signals: 32 rows of n values.
    const array rows = bands.cast<array>();
    if (rows.ndim() != 2 ||
        static_cast<std::size_t>(rows.shape(0)) != static_cast<std::size_t>(nbands) ||
        static_cast<std::size_t>(rows.shape(1)) != n) {
      throw py::value_error("bands must be 32 rows of the record's " + std::to_string(n) +
                            " samples");
    }
    quendrel::bands::gather_series(r, sum_bands, s, rows.data());
  }
  return s;
}

// PSA of the record, the band-passed record, the sum and the 32 bands: an
// array of (dampings, 35, periods), or with a second component (dampings,
// 2, 35, periods), RotD50 then RotD100. x_bands, when given, are x's band
// signals as a decomposition made them (32 rows), else x is decomposed here.
// The band-passed record is made in quendrel-bands' single storage: the lock
// is held throughout.
array band_spectra(const array& x, py::object y, double dt, const array& periods,
                   const std::vector<double>& dampings, const std::vector<int>& sum_bands,
                   const py::object& x_bands) {
  for (const int b : sum_bands) {
    if (b < 1 || b > nbands)
      throw py::value_error("bands are numbered 1 to 32, not " + std::to_string(b));
  }
  for (const double z : dampings) {
    const std::string e = quendrel::response::check_oscillator(1.0, z, 1.0);
    if (!e.empty()) throw py::value_error(e);
  }
  quendrel::bands::spectrum_request q;
  const std::size_t np = length_of(periods, "periods");
  q.periods.assign(periods.data(), periods.data() + np);
  q.dampings = dampings;
  q.sum_bands = sum_bands;
  // The solver's checks before the decomposition's work.
  for (const double z : dampings) oscillators(periods, z, dt);
  const quendrel::bands::band_series sx = series_of(x, dt, sum_bands, x_bands);
  quendrel::bands::band_series sy;
  const bool pair = !y.is_none();
  if (pair) {
    const array ya = y.cast<array>();
    if (length_of(ya, "y") != static_cast<std::size_t>(sx.npts)) {
      throw py::value_error("the two components must have the same number of samples");
    }
    sy = series_of(ya, dt, sum_bands, py::none());
  }
  std::string error;
  const quendrel::bands::spectrum_result r =
      quendrel::bands::spectra_of(sx, pair ? &sy : nullptr, q, error);
  if (!error.empty()) throw py::value_error(error);
  const auto series = static_cast<py::ssize_t>(quendrel::bands::spectrum_series);
  const auto nd = static_cast<py::ssize_t>(dampings.size());
  array out = pair ? array({nd, py::ssize_t{2}, series, static_cast<py::ssize_t>(np)})
                   : array({nd, series, static_cast<py::ssize_t>(np)});
  double* data = out.mutable_data();
  // Blocks come damping by damping (RotD50 before RotD100); each holds
  // values[p * series + s], written here as [s][p].
  for (const quendrel::bands::spectrum_block& block : r.blocks) {
    for (py::ssize_t s = 0; s < series; ++s) {
      for (std::size_t p = 0; p < np; ++p)
        data[static_cast<std::size_t>(s) * np + p] =
            block.values[p * static_cast<std::size_t>(series) + static_cast<std::size_t>(s)];
    }
    data += static_cast<std::size_t>(series) * np;
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_response, m) {
  m.doc() = "The oscillator solver and response spectra of quendrel's own library";
  m.def("spectrum", &spectrum, py::arg("samples"), py::arg("dt"), py::arg("periods"),
        py::arg("damping"));
  m.def("rotd", &rotd, py::arg("x"), py::arg("y"), py::arg("dt"), py::arg("periods"),
        py::arg("damping"));
  m.def("band_spectra", &band_spectra, py::arg("x"), py::arg("y"), py::arg("dt"),
        py::arg("periods"), py::arg("dampings"), py::arg("sum_bands"),
        py::arg("x_bands") = py::none());
  m.def("default_periods", [] { return quendrel::response::default_periods(); });
}
