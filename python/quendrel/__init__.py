# SPDX-License-Identifier: Apache-2.0
"""Decomposing records in memory, reading what quendrel reads and writes, and
drawing it.

    import quendrel
    r = quendrel.decompose(samples, dt)                 # r.bands[:, b-1]: band b
    s = quendrel.summary(r)                             # quendrel-bands' figures
    records = quendrel.read("AOM0011801241951.EW")      # a network file, nothing written

    from quendrel import decom, bands, load_record
    time, columns = decom.load("accelerogram.decom")   # columns[:, b-1]: band b
    record = load_record(".")                           # accelerogram.dat, record.json
    p = quendrel.response_spectrum(samples, dt, [0.2, 1.0])   # p.psa, p.sd ...; r.spectra()
"""
from . import bands, decom
from .engine import (Result, SourceError, SourceRecord, Summary, band_edges_hz, decompose,
                     decompose_many, read, summary)
from .record import Record, RecordError, load_record
from .spectra import BandSpectra, RotD, Spectrum, band_spectra, response_spectrum, rotd

__all__ = ["bands", "decom", "Record", "RecordError", "load_record", "Result", "SourceError",
           "SourceRecord", "Summary", "band_edges_hz", "decompose", "decompose_many", "read", "summary",
           "BandSpectra", "RotD", "Spectrum", "band_spectra", "response_spectrum", "rotd"]
