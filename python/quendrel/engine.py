# SPDX-License-Identifier: Apache-2.0
"""The decomposition in memory, through the tool's own library (the compiled
module quendrel._engine): no accelerogram.dat written, no table read back.

    import quendrel
    r = quendrel.decompose(samples, 0.01)     # any 1-D numbers, dt in seconds
    r.bands[:, 17]                            # band 18 (1.0 ... 1.19 Hz), float64
    quendrel.summary(r).bands                 # quendrel-bands' band summary

Every value of r.bands is the very double quendrel formats into its table for
the same samples (the table rounds it to five digits); r.time is the table's
time column, (i - 1) * dt.
"""
import json
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from .record import Record

try:
    from . import _engine
except ImportError as e:  # a source tree without its build, or another Python
    _engine = None
    _missing = e

CAPACITY = 100000
NBANDS = 32


class SourceError(ValueError):
    """A source file the importer cannot read; the message names the file,
    the line and the channel as quendrel-import does."""


def _module():
    if _engine is None:
        raise ImportError("the compiled part of quendrel (quendrel._engine) is not built or installed "
                          f"for this Python: {_missing}")
    return _engine


class Result:
    """The decomposition of one record.

    bands      npts x 32 float64, column b-1 is band b (band 1 the highest);
               a view of 32 contiguous band signals, as decom.load orients them
    time       (i - 1) * dt, the table's first column
    dt, npts, nfft
    band_low_hz, band_high_hz   the band edges in Hz (both included)
    empty      32 booleans: the band is NaN in every row
    omega, amplitude, phase     the centred spectrum, nfft + 1 entries each:
               entry m at omega[m] = (m - nfft/2) * dw rad/s
    samples    the record as decomposed (float64); meta: its record.json facts
               when it came from read() or load_record(), else None
    (samples, the spectrum and empty are read-only: summary() takes them as
    the record's)
    """

    def __init__(self, samples, dt, out, meta):
        self.samples = samples
        self.dt = dt
        self._rows = out["bands"]           # 32 x npts: row b-1 is band b
        self.bands = self._rows.T
        self.time = out["time"]
        self.nfft = out["nfft"]
        self.omega = out["omega"]
        self.amplitude = out["amplitude"]
        self.phase = out["phase"]
        self.empty = np.array(out["empty"], dtype=bool)
        # What summary() takes as the record's own: read-only, so that it
        # cannot silently stop being the record's.
        for a in (self.samples, self.omega, self.amplitude, self.phase, self.empty):
            a.flags.writeable = False
        self.band_low_hz, self.band_high_hz = band_edges_hz()
        self.meta = meta

    @property
    def npts(self):
        return self.samples.size

    def band(self, b):
        """The signal of band b (1 ... 32)."""
        return self._rows[b - 1]

    def spectra(self, periods=None, damping=0.05, sum_bands=None):
        """The response spectra (PSA) of the record, the band-passed record,
        the sum of sum_bands and each band, from this decomposition's own
        band signals: a quendrel.BandSpectra (bands: 32 x periods), or a
        list of them when damping is a sequence (see quendrel.band_spectra)."""
        from .spectra import band_spectra
        return band_spectra(self.samples, self.dt, periods, damping, sum_bands, bands=self._rows)

    @property
    def frequency_hz(self):
        """The spectrum's axis in Hz, omega / 2 pi."""
        return self.omega / (2 * np.pi)

    def __repr__(self):
        return f"<quendrel.Result npts={self.npts} dt={self.dt!r} nfft={self.nfft}>"


_edges = None


def band_edges_hz():
    """(low, high): the edges of bands 1 ... 32 in Hz, as float64 arrays."""
    global _edges
    if _edges is None:
        low, high = _module().band_edges()
        _edges = (np.array(low), np.array(high))
    return _edges[0].copy(), _edges[1].copy()


def _record_of(samples, dt):
    """(values, dt, meta) of what decompose takes."""
    meta = None
    if hasattr(samples, "data") and hasattr(samples, "stats"):     # an ObsPy Trace, or alike
        if dt is None:
            dt = getattr(samples.stats, "delta", None)
        samples = samples.data
    elif isinstance(samples, Record):                               # load_record, read
        if dt is None:
            dt = samples.dt
        meta = samples.meta
        samples = samples.samples
    if dt is None:
        raise ValueError("dt is missing: give the time step in seconds "
                         "(or a trace whose stats.delta holds it)")
    try:
        dt = float(dt)
    except (TypeError, ValueError):
        raise ValueError(f"dt must be a number, not {dt!r}") from None
    try:
        values = np.asarray(samples)
    except Exception as e:  # ragged lists and the like
        raise ValueError(f"samples must be a 1-D array of numbers: {e}") from None
    if values.dtype.kind not in "biuf":
        raise ValueError(f"samples must be numbers, not {values.dtype}")
    if values.ndim != 1:
        raise ValueError(f"samples must be a 1-D array, not {values.ndim}-D")
    if values.size > CAPACITY:
        raise ValueError(f"too many samples: {values.size} (a record holds at most {CAPACITY})")
    return np.array(values, dtype=np.float64, order="C"), dt, meta


def decompose(samples, dt=None):
    """Decomposes a record into its 32 bands; returns a Result.

    samples: any 1-D array-like of numbers (NaN and infinities flow through
    as in the tool), an object with .data and .stats.delta (an ObsPy Trace),
    or a record of read() or load_record(); dt, the time step in seconds, may
    then be omitted. The transform takes the entry after the last sample as
    0.0, as quendrel does for a file that ends after its last value.
    Raises ValueError for more than 100000 samples, samples that are not a
    1-D array of numbers, and a missing dt. The lock is released while it
    runs, so threads decompose at once.
    """
    values, dt, meta = _record_of(samples, dt)
    return Result(values, dt, _module().decompose(values, dt), meta)


def _item(item, dt):
    if isinstance(item, tuple) and len(item) == 2:
        return decompose(item[0], item[1])
    return decompose(item, dt)


def decompose_many(records, threads=None, dt=None):
    """Decomposes each record of an iterable on a pool of threads; yields
    the Results in the order of the records.

    Each record is what decompose takes (a trace, a record of read or
    load_record, an array with dt given here for all) or a pair
    (samples, dt). threads: how many at once; default the cores this process
    may use. At most twice that many records are read ahead, so a catalogue
    of any length streams through. A record that fails raises its error
    where its result would come.
    """
    if threads is None:
        threads = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    threads = int(threads)
    if threads < 1:
        raise ValueError(f"threads must be 1 or more, not {threads}")
    with ThreadPoolExecutor(max_workers=threads) as pool:
        pending = []
        for item in records:
            pending.append(pool.submit(_item, item, dt))
            if len(pending) >= 2 * threads:
                yield pending.pop(0).result()
        while pending:
            yield pending.pop(0).result()


class SourceRecord(Record):
    """One channel of a source file, as quendrel-import would write its
    folder: samples (the doubles quendrel reads from that accelerogram.dat,
    at most 100000), dt, meta (its record.json as a dict), and source,
    format, dt_text, warnings."""

    def __init__(self, source, d):
        super().__init__(None, d["dt"], d["samples"], json.loads(d["json"]))
        self.source = source
        self.format = d["format"]
        self.dt_text = d["dt_text"]
        self.warnings = list(d["warnings"])

    def __repr__(self):
        return (f"<quendrel.SourceRecord {self.source!r} channel {self.meta.get('channel')!r} "
                f"npts={self.samples.size} dt={self.dt_text}>")


def read(path, channel=None, format=None):
    """The records of a source file, through quendrel-import's readers
    (every format it reads), as a list of SourceRecord; nothing is written.

    channel: a 1-based number or a name, as --channel takes it; format: a
    format name, as --format takes it (default: recognised from the
    content). Raises SourceError, with quendrel-import's message, for a file
    that cannot be read or a channel that fails.
    """
    path = os.fspath(path)
    channel = "" if channel is None else str(channel)
    format = "" if format is None else str(format)
    return [SourceRecord(path, d) for d in _module().read_source(path, channel, format)]


BAND_COLUMNS = ("band", "f_low_hz", "f_high_hz", "lines", "empty", "peak", "peak_time_s", "rms",
                "energy", "share", "kept", "t5_s", "t95_s", "arias_m_s", "usable")
RECORD_COLUMNS = ("npts", "dt_s", "nfft", "dominant_band", "mean_freq_hz", "empty_bands",
                  "closure_residual", "edge_lines", "closure", "outside_share", "mean")
_FIGURES = ("peak", "peak_time_s", "rms", "energy", "share", "kept", "t5_s", "t95_s")
_DTYPE = [("band", "i4"), ("f_low_hz", "f8"), ("f_high_hz", "f8"), ("lines", "i4"), ("empty", "?"),
          *[(name, "f8") for name in _FIGURES], ("arias_m_s", "f8"), ("usable", "U6")]


class Summary:
    """quendrel-bands' output for a decomposed record.

    bands   one row per band, the columns of quendrel-bands: a pandas
            DataFrame when pandas is installed, else a numpy structured
            array; a figure that does not exist (an empty band's, an unknown
            unit's Arias intensity) is NaN, an unknown usability ''
    record  the record line as a dict (dominant_band None when every band
            is empty)
    warning why record.json's facts were left unknown, '' when they were not
    """

    def __init__(self, bands, record, warning):
        self.bands = bands
        self.record = record
        self.warning = warning

    def __repr__(self):
        return f"<quendrel.Summary npts={self.record['npts']} closure={self.record['closure']!r}>"


def summary(result, meta=None):
    """The band summary and record line of quendrel-bands for a Result.

    The figures are those quendrel-bands gives on the folder the tool would
    have written for the same samples: each band value counts as the double
    its table field denotes (five significant digits), and the spectrum is
    recomputed from the samples. meta: the record.json facts (a dict), for
    the Arias intensity and the usability; default the result's own, from
    read() or load_record().
    """
    if meta is None:
        meta = result.meta
    text = "" if meta is None else json.dumps(meta)
    out = _module().summary(result.samples, result.dt, result._rows, result.omega, result.amplitude,
                            result.phase, result.nfft, text)
    rows = np.zeros(NBANDS, dtype=_DTYPE)
    for i, b in enumerate(out["bands"]):
        for name in BAND_COLUMNS:
            value = b[name]
            if name == "arias_m_s" and value is None:
                value = np.nan
            if b["empty"] and name in _FIGURES + ("arias_m_s",):
                value = np.nan
            rows[i][name] = value
    record = dict(out["record"])
    if record["dominant_band"] == 0:
        record["dominant_band"] = None
    try:
        import pandas
    except ImportError:
        table = rows
    else:
        table = pandas.DataFrame.from_records(rows, columns=BAND_COLUMNS)
    return Summary(table, record, out["warning"])
