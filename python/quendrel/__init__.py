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
"""
from . import bands, decom
from .engine import (Result, SourceError, SourceRecord, Summary, band_edges_hz, decompose,
                     decompose_many, read, summary)
from .record import Record, RecordError, load_record

__all__ = ["bands", "decom", "Record", "RecordError", "load_record", "Result", "SourceError",
           "SourceRecord", "Summary", "band_edges_hz", "decompose", "decompose_many", "read", "summary"]
