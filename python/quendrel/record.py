# SPDX-License-Identifier: Apache-2.0
"""Reads a record folder's accelerogram.dat and, when present, record.json.

The reader takes the number forms records are written in: the first value of
each non-blank line, "1", "-2.5", ".5", "5.", "1.5e-3", the exponent letters
E e D d Q q, an exponent with no letter ("1.5-3"), "inf", "infinity", "nan"
and "nan(...)". Forms the tool also reads but records do not use (repeat
counts, empty values) are refused with the line named. As the tool does, it
reads at most 100000 samples.
"""
import math
import os
import re

import numpy as np

from . import record_json

CAPACITY = 100000

_BLANKS = " \t\r"
_TOKEN_END = re.compile(r"[ \t\r,;/]")
_NUMBER = re.compile(
    r"([+-]?)(?:(\d+\.?\d*|\.\d+)(?:[EeDdQq]([+-]?\d+)|([+-]\d+))?"
    r"|(inf|infinity)|(nan(?:\([^ \t\r,;/)]*\))?))",
    re.IGNORECASE)


class RecordError(ValueError):
    """The record cannot be read; the message names the file and line."""


class Record:
    """dt in seconds, samples as float64, and record.json's content as meta
    ({} without the file)."""

    def __init__(self, folder, dt, samples, meta):
        self.folder = folder
        self.dt = dt
        self.samples = samples
        self.meta = meta

    @property
    def time(self):
        """(i - 1) * dt for sample i, as the table's time column."""
        return np.arange(self.samples.size, dtype=np.float64) * self.dt

    @property
    def units(self):
        """The normalised name quendrel-import gives (g, cm/s^2, ...), else
        the units as the source states them."""
        return _text(self.meta, "units_normalised") or _text(self.meta, "units")

    @property
    def station(self):
        return _text(self.meta, "station")

    @property
    def channel(self):
        return _text(self.meta, "channel")

    @property
    def highpass_hz(self):
        """The high-pass corner as quendrel-bands reads it from record.json
        (a transition band "a-b" gives b, where the filter passes in full),
        else None."""
        return _corner(self.meta.get("highpass_hz"), True)

    @property
    def lowpass_hz(self):
        """The low-pass corner (of "a-b", a), else None."""
        return _corner(self.meta.get("lowpass_hz"), False)


# A frequency as quendrel-bands takes it: the whole text a decimal number
# (no sign but a minus, no blanks), above zero and finite.
_FREQUENCY = re.compile(r"-?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?")


def _frequency(text):
    if not _FREQUENCY.fullmatch(text):
        return None
    x = float(text)
    return x if 0 < x < math.inf else None


def _corner(value, high_pass):
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        x = float(value) if abs(value) < 1e308 or isinstance(value, float) else math.inf
        return x if 0 < x < math.inf else None
    if not isinstance(value, str):
        return None
    x = _frequency(value)
    if x is not None:
        return x
    dash = value.find("-", 1)
    if dash < 0:
        return None
    a, b = _frequency(value[:dash]), _frequency(value[dash + 1:])
    if a is None or b is None or a > b:
        return None
    return b if high_pass else a


def _text(meta, key):
    value = meta.get(key)
    return value if isinstance(value, str) and value else None


def load_record(path):
    """Reads the record in folder path (or the accelerogram.dat file path).
    Raises RecordError for a value it cannot read or a bad record.json,
    OSError when a file cannot be opened."""
    if os.path.isdir(path):
        folder, name = path, os.path.join(path, "accelerogram.dat")
    else:
        folder, name = os.path.dirname(path) or ".", path
    with open(name, "rb") as f:
        values = read_values(f.read().decode("latin-1"), name)
    if not values:
        raise RecordError(f"{name}: no time step")
    meta = {}
    json_name = os.path.join(folder, "record.json")
    if os.path.exists(json_name):
        with open(json_name, "rb") as f:
            text = f.read()
        try:
            meta = record_json.loads(text)
        except ValueError as e:  # strict JSON, as quendrel-bands reads it (record_json.py)
            raise RecordError(f"{json_name}: {e}") from None
        if not isinstance(meta, dict):
            raise RecordError(f"{json_name}: not an object")
    return Record(folder, values[0], np.array(values[1:], dtype=np.float64), meta)


# Records nearly always hold one plain number a line: a text of nothing but
# digits, signs, points, exponent letters e and E and blanks, and no line
# with two words, is read in one pass by Python's float(), which gives the
# same correctly rounded doubles as _number; a word float() refuses sends
# the text the long way, for its exact reading or message.
_NOT_PLAIN = re.compile(r"[^0-9eE.+\- \t\r\n]|[^ \t\r\n][ \t\r]+[^ \t\r\n]")


def read_values(text, name="record"):
    """The time step and the samples, at most CAPACITY of them."""
    if not _NOT_PLAIN.search(text):
        try:
            return [float(v) for v in text.split()[:CAPACITY + 1]]
        except ValueError:
            pass
    values = []
    for number, line in enumerate(text.split("\n"), 1):
        line = line.strip(_BLANKS)
        if not line:
            continue
        token = _TOKEN_END.split(line, 1)[0]
        values.append(_number(token, name, number))
        if len(values) > CAPACITY:
            break
    return values


def _number(token, name, line):
    m = _NUMBER.fullmatch(token)
    if not m:
        raise RecordError(f"{name}: line {line}: not a number: {token!r}")
    sign, mantissa, exponent, bare_exponent, inf, nan = m.groups()
    if inf:
        return float(sign + "inf")
    if nan:
        return float(sign + "nan")
    return float(f"{sign}{mantissa}e{exponent or bare_exponent or 0}")
