# SPDX-License-Identifier: Apache-2.0
"""Reads a decomposition table (accelerogram.decom) exactly.

A row is 33 fields of 14 bytes and CR LF: the time, then band 1 (highest) to
band 32. A finite field is "   0.ddddd" or "  -0.ddddd" followed by an exponent
part "E+qq" / "E-qq", or "+qqq" / "-qqq" when |q| >= 100; the other fields are
"NaN", "Infinity" and "-Infinity", right-aligned. Such a field denotes
0.ddddd * 10**q, and load() gives the double nearest to it, ties to even:
what a correctly rounding reader of the text would give.
"""
import os

import numpy as np

ROW_BYTES = 464
FIELDS = 33
FIELD_BYTES = 14

# Whole fields compared as integers: bytes 0-7, 8-11 and 12-13 of a field.
_PARTS = ((0, "<u8"), (8, "<u4"), (12, "<u2"))
# Rows converted at a time: a block's temporaries stay below the allocator's
# 128 KiB threshold for mapping fresh pages, so they are reused, not faulted
# in anew for every block (that made a first load of 100000 rows three times
# slower).
_BLOCK = 256
_WORDS = ((b"           NaN", np.nan), (b"      Infinity", np.inf), (b"     -Infinity", -np.inf))

# Powers of ten that are exact doubles: a product or quotient of two exact
# doubles is rounded once, so M * 10**k (M < 10**5) comes out correctly
# rounded for -22 <= k <= 22, and for k up to 32 as (M * 10**(k-22)) * 1e22,
# whose first product is below 2**53 and so exact.
_POW10 = 10.0 ** np.arange(23)


class TableError(ValueError):
    """The table is not one the tool writes; the message names the row."""


def load(path):
    """Returns (time, bands) as float64 arrays: time[i] is row i+1's first
    field and bands[i, b-1] its band b. A table of no rows gives shapes (0,)
    and (0, 32). Raises TableError for a damaged table, OSError when the
    file cannot be read."""
    with open(path, "rb", buffering=0) as f:
        data = _read(f)
    values = parse(data, path)
    return values[:, 0].copy(), values[:, 1:]


def _read(f):
    """The file's bytes, read straight into a numpy buffer (no bytes object
    of the table's size in between). The size is a first guess only: a pipe
    or a file that grows is read to its end."""
    buf = np.empty(os.fstat(f.fileno()).st_size + 1, np.uint8)
    n = 0
    while True:
        if n == buf.size:
            buf = np.concatenate([buf, np.empty(max(buf.size, 1 << 16), np.uint8)])
        got = f.readinto(memoryview(buf)[n:])
        if not got:
            return buf[:n]
        n += got


def parse(data, name="table"):
    """The (rows, 33) array of a table's bytes (bytes, or a 1-D uint8
    array)."""
    data = np.ascontiguousarray(np.frombuffer(data, np.uint8) if not isinstance(data, np.ndarray)
                                else data.view(np.uint8).ravel())
    n, rest = divmod(data.size, ROW_BYTES)
    raw = data[: n * ROW_BYTES].reshape(n, ROW_BYTES)
    bad = np.flatnonzero((raw[:, -2] != 13) | (raw[:, -1] != 10))
    if bad.size:
        raise TableError(f"{name}: row {bad[0] + 1} is not {ROW_BYTES} bytes ending in CR LF")
    if rest:
        raise TableError(f"{name}: row {n + 1} is cut short ({rest} of {ROW_BYTES} bytes)")
    if n == 0:
        return np.empty((0, FIELDS))
    fields = raw[:, : FIELDS * FIELD_BYTES].reshape(n, FIELDS, FIELD_BYTES)
    parts = [np.ndarray((n, FIELDS), kind, raw, offset, (ROW_BYTES, FIELD_BYTES))
             for offset, kind in _PARTS]
    out = np.empty((n, FIELDS))
    for first in range(0, n, _BLOCK):
        rows = slice(first, first + _BLOCK)
        out[rows] = _convert(fields[rows], [part[rows] for part in parts], name, first)
    return out


def _is(parts, field):
    """Where the fields, given by their parts, are the 14 bytes of field."""
    out = True
    for (offset, kind), part in zip(_PARTS, parts):
        out = out & (part == np.frombuffer(field, kind, 1, offset)[0])
    return out


def _convert(f, parts, name, first_row):
    """Values of the fields f[row, column, byte]."""
    def byte(j):
        return f[..., j].astype(np.int32)

    def digits(first, last, value, ok):
        """Appends the digits at bytes first ... last to value."""
        for j in range(first, last + 1):
            d = byte(j) - 48
            ok &= d.view(np.uint32) < 10
            value *= 10
            value += d

    # "   0." or "  -0.", five digits, then "E" sign two digits or sign
    # three digits.
    negative = f[..., 2] == 45
    ok = (f[..., 0] == 32) & (f[..., 1] == 32) & (negative | (f[..., 2] == 32))
    ok &= (f[..., 3] == 48) & (f[..., 4] == 46)
    m = np.zeros(f.shape[:2], np.int32)
    digits(5, 9, m, ok)
    with_e = f[..., 10] == 69
    exp_sign = np.where(with_e, f[..., 11], f[..., 10])
    ok &= (exp_sign == 43) | (exp_sign == 45)
    q = np.where(with_e, 0, byte(11) - 48)
    ok &= q.view(np.uint32) < 10
    digits(12, 13, q, ok)

    # The other fields must be one of the words, whole.
    other = np.unravel_index(np.flatnonzero(~ok), ok.shape)
    words = [part[other] for part in parts]
    specials = [(_is(words, text), value) for text, value in _WORDS]
    bad = ~np.logical_or.reduce([where for where, _ in specials])
    if bad.any():
        row, col = other[0][bad][0], other[1][bad][0]
        text = bytes(f[row, col]).decode("latin-1")
        raise TableError(f"{name}: row {first_row + row + 1}, field {col + 1} "
                         f"is not a table field: {text!r}")

    # value = m * 10**k
    k = np.where(exp_sign == 45, -q, q)
    k -= 5
    k[~ok] = 0
    mf = m.astype(np.float64)
    scale = _POW10[np.minimum(np.abs(k), 22)]
    out = np.divide(mf, scale, where=k < 0)
    np.multiply(mf, scale, out=out, where=k >= 0)
    big = np.flatnonzero((k > 22) & (k <= 32))
    out.flat[big] = (mf.flat[big] * _POW10[k.flat[big] - 22]) * 1e22
    # The rest (|q| far beyond the band values' range) goes through a
    # correctly rounding conversion of the text "<m>e<k>".
    far = np.flatnonzero((k < -22) | (k > 32))
    if far.size:
        text = np.char.add(np.char.add(m.flat[far].astype("S5"), b"e"), k.flat[far].astype("S4"))
        out.flat[far] = text.astype(np.float64)
    np.negative(out, out=out, where=negative)
    for where, value in specials:
        out[other[0][where], other[1][where]] = value
    return out
