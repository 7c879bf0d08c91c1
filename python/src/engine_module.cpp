// SPDX-License-Identifier: Apache-2.0
// quendrel._engine: the decomposition, the importer and the band summary of
// the tool's own library, for the package's pure-Python functions
// (python/quendrel/engine.py). Arrays come in as contiguous float64; the
// checks and messages users see are made there.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bands/from_memory.h"
#include "bands/record_in.h"
#include "bands/record_json.h"
#include "driver/engine.h"
#include "import/in_memory.h"
#include "import/source.h"
#include "spectral/spectrum.h"
#include "textio/field.h"
#include "textio/writer.h"

namespace py = pybind11;

namespace {

using quendrel::nbands;
using array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One workspace per thread, made on its first decomposition and kept for
// the thread's life: its arrays stay warm from one record to the next.
quendrel::workspace& thread_workspace() {
  thread_local std::unique_ptr<quendrel::workspace> w;
  if (!w) w = std::make_unique<quendrel::workspace>(quendrel::capacity);
  return *w;
}

array copy_of(const double* values, std::size_t count) {
  array out(static_cast<py::ssize_t>(count));
  if (count > 0) std::memcpy(out.mutable_data(), values, count * sizeof(double));
  return out;
}

// The decomposition, the lock released while it runs. The band signals go
// straight into the array handed back: 32 rows of npts values, row b - 1
// band b.
py::dict decompose(const array& samples, double dt) {
  if (samples.ndim() != 1) throw py::value_error("samples must be a 1-D array");
  const std::size_t npts = static_cast<std::size_t>(samples.shape(0));
  if (npts > static_cast<std::size_t>(quendrel::capacity)) {
    throw py::value_error("too many samples: " + std::to_string(npts) +
                          " (a record holds at most " + std::to_string(quendrel::capacity) + ")");
  }
  array bands({static_cast<py::ssize_t>(nbands), static_cast<py::ssize_t>(npts)});
  array time(static_cast<py::ssize_t>(npts));
  double* const band_data = bands.mutable_data();
  double* const time_data = time.mutable_data();
  const double* const sample_data = samples.data();
  const quendrel::decomposition* d = nullptr;
  {
    py::gil_scoped_release unlocked;
    quendrel::workspace& w = thread_workspace();
    d = &w.decompose({sample_data, npts}, dt, {band_data, nbands * npts});
    for (std::size_t i = 0; i < npts; ++i) time_data[i] = static_cast<double>(i) * dt;
  }
  const std::size_t lines = static_cast<std::size_t>(d->nfft) + 1;
  py::list empty;
  for (int b = 0; b < nbands; ++b) empty.append(py::bool_(d->empty[b]));
  py::dict out;
  out["bands"] = bands;
  out["time"] = time;
  out["nfft"] = d->nfft;
  out["omega"] = copy_of(d->omega, lines);
  out["amplitude"] = copy_of(d->amplitude, lines);
  out["phase"] = copy_of(d->phase, lines);
  out["empty"] = empty;
  return out;
}

// The band edges in Hz, band 1 first.
py::tuple band_edges() {
  py::list low, high;
  for (int b = 1; b <= nbands; ++b) {
    const quendrel::band_edges_hz e = quendrel::band_edges_in_hz(b);
    low.append(e.low);
    high.append(e.high);
  }
  return py::make_tuple(low, high);
}

// The rows of the table quendrel writes for a time column and 32 band
// rows (as decompose gives them), bytes for bytes: what the tests compare
// with the tool's table.
py::bytes table_bytes(const array& time, const array& bands) {
  const std::size_t npts = static_cast<std::size_t>(time.shape(0));
  if (bands.ndim() != 2 || bands.shape(0) != nbands ||
      static_cast<std::size_t>(bands.shape(1)) != npts) {
    throw py::value_error("bands must be 32 rows of npts values");
  }
  std::string out(npts * quendrel::row_bytes, '\0');
  const double* t = time.data();
  const double* b = bands.data();
  {
    py::gil_scoped_release unlocked;
    double row[quendrel::row_fields];
    for (std::size_t i = 0; i < npts; ++i) {
      row[0] = t[i];
      for (int k = 0; k < nbands; ++k) row[k + 1] = b[static_cast<std::size_t>(k) * npts + i];
      char* at = out.data() + i * quendrel::row_bytes;
      quendrel::format_fields(row, quendrel::row_fields, at);
      at[quendrel::row_bytes - 2] = '\r';
      at[quendrel::row_bytes - 1] = '\n';
    }
  }
  return py::bytes(out);
}

// The records of a source file through the importer; nothing is written.
py::list read_source(const std::string& path, const std::string& channel,
                     const std::string& format) {
  std::vector<quendrel::import::record_in_memory> records;
  {
    py::gil_scoped_release unlocked;
    records = quendrel::import::read_source(path, channel, format);
  }
  py::list out;
  for (const auto& r : records) {
    py::dict d;
    d["format"] = r.format;
    d["channel"] = r.channel;
    d["number"] = r.number;
    d["dt_text"] = r.dt_text;
    d["dt"] = r.dt;
    d["samples"] = copy_of(r.samples.data(), r.samples.size());
    d["json"] = r.json;
    d["warnings"] = r.warnings;
    out.append(d);
  }
  return out;
}

// accelerogram.dat of a folder read as quendrel reads it: (dt, samples).
py::tuple read_accelerogram(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw py::value_error(folder + ": cannot open the folder");
  quendrel::bands::record r;
  const quendrel::bands::record_problem p = quendrel::bands::read_record(fd, r);
  ::close(fd);
  if (p.fault != quendrel::bands::record_fault::none)
    throw py::value_error(quendrel::bands::describe(p));
  return py::make_tuple(r.dt, copy_of(r.samples, static_cast<std::size_t>(r.npts)));
}

// The band summary of a decomposed record, from its samples, band signals
// and centred spectrum; `record_json` is the text of a record.json (or
// empty). The lock is kept: the summary's storage is one.
py::dict summary(const array& samples, double dt, const array& bands, const array& omega,
                 const array& amplitude, const array& phase, int nfft,
                 const std::string& record_json) {
  const std::size_t npts = static_cast<std::size_t>(samples.shape(0));
  const py::ssize_t lines = static_cast<py::ssize_t>(nfft) + 1;
  if (npts > static_cast<std::size_t>(quendrel::capacity) || bands.ndim() != 2 ||
      bands.shape(0) != nbands || static_cast<std::size_t>(bands.shape(1)) != npts ||
      nfft != quendrel::transform_length(static_cast<int>(npts)) || omega.size() != lines ||
      amplitude.size() != lines || phase.size() != lines) {
    throw py::value_error("the bands and the spectrum do not belong to the samples");
  }
  quendrel::decomposition spectrum;
  spectrum.nfft = nfft;
  spectrum.omega = omega.data();
  spectrum.amplitude = amplitude.data();
  spectrum.phase = phase.data();
  quendrel::bands::record_facts facts;
  std::string warning;
  if (!record_json.empty()) {
    const std::string error = quendrel::bands::read_record_facts(record_json, facts);
    if (!error.empty())
      warning = "record.json: not a JSON object (" + error + "); units and filter corners unknown";
  }
  const quendrel::bands::folder_summary s = quendrel::bands::summarise_in_memory(
      samples.data(), static_cast<int>(npts), dt, bands.data(), facts, &spectrum);
  py::list rows;
  for (const auto& g : s.bands) {
    py::dict b;
    b["band"] = g.band;
    b["f_low_hz"] = g.f_low_hz;
    b["f_high_hz"] = g.f_high_hz;
    b["lines"] = g.lines;
    b["empty"] = g.empty;
    b["peak"] = g.peak;
    b["peak_time_s"] = g.peak_time_s;
    b["rms"] = g.rms;
    b["energy"] = g.energy;
    b["share"] = g.share;
    b["kept"] = g.kept;
    b["t5_s"] = g.t5_s;
    b["t95_s"] = g.t95_s;
    b["arias_m_s"] = g.arias_m_s ? py::object(py::float_(*g.arias_m_s)) : py::object(py::none());
    b["usable"] = g.usable;
    rows.append(b);
  }
  const quendrel::bands::record_figures& r = s.record;
  py::dict rec;
  rec["npts"] = r.npts;
  rec["dt_s"] = r.dt;
  rec["nfft"] = r.nfft;
  rec["dominant_band"] = r.dominant_band;
  rec["mean_freq_hz"] = r.mean_freq_hz;
  rec["empty_bands"] = r.empty_bands;
  rec["closure_residual"] = r.closure_residual;
  rec["edge_lines"] = r.edge_lines;
  rec["closure"] = r.closure;
  rec["outside_share"] = r.outside_share;
  rec["mean"] = r.mean;
  py::dict out;
  out["bands"] = rows;
  out["record"] = rec;
  out["warning"] = warning;
  return out;
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The decomposition, importer and band summary of quendrel's own library.";
  m.attr("capacity") = quendrel::capacity;
  m.attr("nbands") = nbands;
  // The importer's errors become quendrel.SourceError (a ValueError of the
  // package's own, defined where the package's functions are).
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const quendrel::import::import_error& e) {
      py::object error_class = py::module_::import("quendrel.engine").attr("SourceError");
      PyErr_SetString(error_class.ptr(), e.what());
    }
  });
  m.def("decompose", &decompose, py::arg("samples"), py::arg("dt"));
  m.def("band_edges", &band_edges);
  m.def("table_bytes", &table_bytes, py::arg("time"), py::arg("bands"));
  m.def("read_source", &read_source, py::arg("path"), py::arg("channel"), py::arg("format"));
  m.def("read_accelerogram", &read_accelerogram, py::arg("folder"));
  m.def("summary", &summary, py::arg("samples"), py::arg("dt"), py::arg("bands"), py::arg("omega"),
        py::arg("amplitude"), py::arg("phase"), py::arg("nfft"), py::arg("record_json"));
}
