# SPDX-License-Identifier: Apache-2.0
"""Reading what quendrel reads and writes, and drawing it.

    from quendrel import decom, bands, load_record
    time, columns = decom.load("accelerogram.decom")   # columns[:, b-1]: band b
    record = load_record(".")                           # accelerogram.dat, record.json
    s = quendrel.response_spectrum(samples, 0.01, [0.2, 1.0])  # s.psa, s.sd ...
"""
from . import bands, decom
from .record import Record, RecordError, load_record
from .spectra import BandSpectra, RotD, Spectrum, band_spectra, response_spectrum, rotd

__all__ = ["bands", "decom", "Record", "RecordError", "load_record",
           "BandSpectra", "RotD", "Spectrum", "band_spectra", "response_spectrum", "rotd"]
