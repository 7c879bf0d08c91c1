// SPDX-License-Identifier: Apache-2.0
// The standard acceleration file of the Instituto de Ingenieria, UNAM.
//
// About 109 header lines "KEY : value" (a value may go on over lines that
// start with blanks and ":"); per-channel facts are lists "/a/b/c":
//   ORIENTACION C1-C6 (rumbo;orientacion)  : /V/N00E/N90E
//   INTERVALO DE MUESTREO, C1-C6 (s)       : /0.005/0.005/0.005
//   NUM. TOTAL DE MUESTRAS, C1-C6          : /48600/48600/48600
//   ACEL. MAX.(Gal), C1-C6                 : /53.3781/119.9722/-92.5023
//   ACEL. MAX., C1-C6, EN LA MUESTRA       : /13642/13759/14358
//   FORMATO DATOS ...                      : 3F10.4   (3 values of 10 characters)
// After "DATOS DE ACELERACION:" come a ruler "---------+---------+...", the
// channel heads, the orientations and a second ruler; then one row per
// sample, the channels side by side in fixed columns.
#include <string>

#include "import/format.h"
#include "import/text.h"

namespace quendrel::import {

namespace {

// The value of the first header line whose key begins with `key`.
std::string_view value_of(const source_file& f, std::size_t last, std::string_view key) {
  for (std::size_t n = 1; n < last; ++n) {
    const std::string_view line = f.line(n);
    if (starts_with(line, key) && line.find(':') != std::string_view::npos) return after(line, ':');
  }
  return {};
}

// "/a/b/c": the k-th entry (0-based), trimmed.
std::string_view list_entry(std::string_view list, std::size_t k) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  if (!list.empty() && list[0] == '/') start = 1;
  while (start <= list.size()) {
    const std::size_t slash = list.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? list.size() : slash;
    entries.push_back(trim(list.substr(start, end - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return k < entries.size() ? entries[k] : std::string_view();
}

// The first data row: the line after the second ruler below the data title.
std::size_t first_row(const source_file& f) {
  std::size_t n = 1;
  while (n <= f.line_count() && !starts_with(f.line(n), "DATOS DE ACELERACION")) ++n;
  int rulers = 0;
  for (++n; n <= f.line_count(); ++n) {
    if (starts_with(f.line(n), "---------+")) {
      if (++rulers == 2) return n + 1;
    }
  }
  return 0;
}

class unam final : public format {
 public:
  std::string_view name() const override { return "unam"; }
  std::string_view description() const override {
    return "UNAM Instituto de Ingenieria standard acceleration file";
  }

  bool recognises(const source_file& f) const override {
    for (std::size_t n = 1; n <= 12 && n <= f.line_count(); ++n) {
      if (starts_with(trim(f.line(n)), "ARCHIVO ESTANDAR DE ACELERACION")) return true;
    }
    return false;
  }

  std::vector<std::string> channels(const source_file& f) const override {
    const std::size_t data = first_row(f);
    if (data == 0) throw import_error("no data rows after 'DATOS DE ACELERACION'");
    const std::string_view orientations = value_of(f, data, "ORIENTACION C1-C6");
    std::int64_t count = 0;
    if (!read_integer(value_of(f, data, "NUMERO DE CANALES"), count) || count < 1 || count > 6) {
      throw import_error("no usable NUMERO DE CANALES");
    }
    std::vector<std::string> names;
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
      const std::string_view o = list_entry(orientations, k);
      std::string name(o);
      if (o.empty()) (name = std::to_string(k + 1)).insert(name.begin(), 'C');
      names.push_back(name);
    }
    return names;
  }

  channel_data read(const source_file& f, std::size_t index, const read_options&) const override {
    const std::size_t data = first_row(f);
    channel_data d;
    header_facts& h = d.facts;
    const std::string_view dt =
        list_entry(value_of(f, data, "INTERVALO DE MUESTREO, C1-C6"), index);
    d.dt_text = interval_text(dt);
    h.dt_source = "INTERVALO DE MUESTREO, C1-C6 (s), entry " + std::to_string(index + 1) + ": " +
                  std::string(dt);
    const std::string_view npts =
        list_entry(value_of(f, data, "NUM. TOTAL DE MUESTRAS, C1-C6"), index);
    if (!read_integer(npts, d.npts_stated) || d.npts_stated < 0) {
      throw import_error("NUM. TOTAL DE MUESTRAS states no count for channel " +
                         std::to_string(index + 1));
    }
    h.station = std::string(value_of(f, data, "CLAVE DE LA ESTACION"));
    const std::string_view station_name = value_of(f, data, "NOMBRE DE LA ESTACION");
    if (!station_name.empty())
      h.station += (h.station.empty() ? "" : ", ") + std::string(station_name);
    h.event = std::string(value_of(f, data, "FECHA DEL SISMO"));
    const std::string_view hour = value_of(f, data, "HORA EPICENTRO");
    if (!hour.empty()) (h.event += ' ') += hour;
    const std::string_view magnitude = value_of(f, data, "MAGNITUD(ES)");
    if (!magnitude.empty()) h.event += ", " + std::string(magnitude);
    h.units = std::string(value_of(f, data, "UNIDADES DE LOS DATOS"));
    h.units_normalised = normalise_units(h.units);
    h.peak = std::string(list_entry(value_of(f, data, "ACEL. MAX.(Gal), C1-C6"), index));
    std::int64_t sample = 0;
    if (read_integer(list_entry(value_of(f, data, "ACEL. MAX., C1-C6, EN LA MUESTRA"), index),
                     sample)) {
      h.peak_sample = sample;
    }

    const std::string_view layout_text = value_of(f, data, "FORMATO DATOS");
    const std::optional<fixed_layout> layout = parse_layout(layout_text);
    if (!layout) throw import_error("FORMATO DATOS states no layout such as 3F10.4");
    if (index >= layout->per_line)
      throw import_error("the data rows hold no column " + std::to_string(index + 1));
    read_fixed_column(f, data, *layout, index, d.samples);
    return d;
  }
};

}  // namespace

const format& unam_format() {
  static const unam instance;
  return instance;
}

}  // namespace quendrel::import
