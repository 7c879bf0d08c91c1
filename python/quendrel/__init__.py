# SPDX-License-Identifier: Apache-2.0
"""Reading what quendrel reads and writes, and drawing it.

    from quendrel import decom, bands, load_record
    time, columns = decom.load("accelerogram.decom")   # columns[:, b-1]: band b
    record = load_record(".")                           # accelerogram.dat, record.json
"""
from . import bands, decom
from .record import Record, RecordError, load_record

__all__ = ["bands", "decom", "Record", "RecordError", "load_record"]
