# SPDX-License-Identifier: Apache-2.0
"""quendrel.decom.load: exact doubles for every field form, damaged tables
refused with the row named, and the tool's own table of a real record."""
import math
import os
import random
from fractions import Fraction

import numpy as np
import pytest

from conftest import real_record, record_folder
from quendrel import decom

# Every field form, with the double it denotes.
FORMS = [
    ("   0.12346E+03", 123.46),
    ("  -0.12346E-03", -0.00012346),
    ("   0.10000E+01", 1.0),
    ("  -0.10000E+01", -1.0),
    ("   0.10000E+00", 0.1),
    ("   0.10000E-01", 0.01),
    ("   0.99999E+01", 9.9999),
    ("   0.10312E+01", 1.0312),
    ("   0.10000E+99", 1e98),
    ("   0.10000E-99", 1e-100),
    ("   0.10000+100", 1e99),
    ("  -0.10000+100", -1e99),
    ("   0.10000-100", 1e-101),
    ("  -0.10000-100", -1e-101),
    ("   0.17977+309", 1.7977e308),
    ("   0.22251-307", 2.2251e-308),
    ("   0.49407-323", 5e-324),
    ("   0.99999E+22", 9.9999e21),
    ("   0.99999E+37", 9.9999e36),
    ("   0.12345E-17", 1.2345e-18),
    ("   0.00000E+00", 0.0),
    ("  -0.00000E+00", -0.0),
    ("           NaN", math.nan),
    ("      Infinity", math.inf),
    ("     -Infinity", -math.inf),
]


def table(fields):
    """Rows of 33 fields and CR LF, filled up with zeros."""
    fields = list(fields)
    fields += ["   0.00000E+00"] * (-len(fields) % 33)
    return b"".join("".join(fields[i:i + 33]).encode() + b"\r\n"
                    for i in range(0, len(fields), 33))


def bits(a):
    return np.asarray(a, np.float64).view(np.uint64)


def exact(m, k):
    """The double nearest to m * 10**k, ties to even: int true division
    rounds correctly."""
    try:
        return float(Fraction(m) * Fraction(10) ** k)
    except OverflowError:
        return math.inf


def test_every_field_form(tmp_path):
    path = tmp_path / "accelerogram.decom"
    path.write_bytes(table(text for text, _ in FORMS))
    time, bands = decom.load(path)
    got = np.concatenate([time[:, None], bands], axis=1).ravel()[:len(FORMS)]
    want = np.array([value for _, value in FORMS])
    for (text, value), g in zip(FORMS, got):
        assert bits(g) == bits(value) or (math.isnan(value) and math.isnan(g)), text
    assert np.signbit(got[[t for t, _ in FORMS].index("  -0.00000E+00")])
    assert got.dtype == np.float64 and bands.shape == (1, 32) and time.shape == (1,)
    assert np.array_equal(np.isnan(got), np.isnan(want))


def test_correctly_rounded_at_every_exponent():
    # Every exponent a double can carry, every path of the conversion (the
    # exact products and quotients, and the text route beyond them), and the
    # two ends of the digits.
    rng = random.Random(15)
    cases = [(m, q) for q in range(-330, 312)
             for m in (10000, 99999, *(rng.randrange(10000, 100000) for _ in range(30)))]
    cases += [(rng.randrange(10000, 100000), rng.randrange(-20, 40)) for _ in range(30000)]
    fields = []
    for m, q in cases:
        sign, digits = rng.choice(["   ", "  -"]), f"{m:05d}"
        exponent = f"E{q:+03d}" if abs(q) <= 99 else f"{q:+04d}"
        fields.append(f"{sign}0.{digits}{exponent}")
    values = decom.parse(table(fields)).ravel()[:len(cases)]
    want = np.array([exact(m, q - 5) for m, q in cases])
    want = np.where([f[2] == "-" for f in fields], -want, want)
    wrong = np.flatnonzero(bits(values) != bits(want))
    assert wrong.size == 0, [(fields[i], values[i].hex(), want[i].hex()) for i in wrong[:5]]


@pytest.mark.parametrize("damage, message", [
    (lambda t: t[:-1], "row 3 is cut short (463 of 464 bytes)"),
    (lambda t: t + b"\r\n", "row 4 is cut short (2 of 464 bytes)"),
    (lambda t: t.replace(b"\r\n", b"\n"), "row 1 is not 464 bytes ending in CR LF"),
    (lambda t: t[:464] + t[465:] + b" ", "row 2 is not 464 bytes ending in CR LF"),
    (lambda t: at(t, 2, 5, b"   0.1x000E+01"),
     "row 2, field 5 is not a table field: '   0.1x000E+01'"),
    (lambda t: at(t, 3, 33, b"   1.00000E+00"), "row 3, field 33 is not a table field"),
    (lambda t: at(t, 1, 1, b"  +0.10000E+01"), "row 1, field 1 is not a table field"),
    (lambda t: at(t, 1, 2, b"   0.10000e+01"), "row 1, field 2 is not a table field"),
    (lambda t: at(t, 1, 2, b"   0.10000E*01"), "row 1, field 2 is not a table field"),
    (lambda t: at(t, 1, 2, b"   0.10000E+0 "), "row 1, field 2 is not a table field"),
    (lambda t: at(t, 1, 2, b"   0.10000 100"), "row 1, field 2 is not a table field"),
    (lambda t: at(t, 1, 2, b"  0.10000E+01 "), "row 1, field 2 is not a table field"),
    (lambda t: at(t, 2, 9, b"           nan"), "row 2, field 9 is not a table field"),
    (lambda t: at(t, 2, 9, b"          +NaN"), "row 2, field 9 is not a table field"),
    (lambda t: at(t, 2, 9, b"     +Infinity"), "row 2, field 9 is not a table field"),
    (lambda t: at(t, 2, 9, b"      INFINITY"), "row 2, field 9 is not a table field"),
    (lambda t: at(t, 2, 9, b"\0" * 14), "row 2, field 9 is not a table field"),
])
def test_damaged_table_names_the_row(tmp_path, damage, message):
    path = tmp_path / "accelerogram.decom"
    good = table(["   0.12346E+03"] * 99)
    path.write_bytes(damage(good))
    with pytest.raises(decom.TableError) as caught:
        decom.load(path)
    assert str(caught.value).startswith(f"{path}: {message}")


def at(t, row, field, text):
    """t with the field (1-based) of a row replaced."""
    start = (row - 1) * 464 + (field - 1) * 14
    return t[:start] + text + t[start + 14:]


def test_damage_far_down_a_long_table():
    good = table(["  -0.12346E-03"] * 33 * 9000)
    with pytest.raises(decom.TableError, match=r"^t: row 8765, field 7 is not a table field"):
        decom.parse(at(good, 8765, 7, b"   0.12346E-0-"), "t")
    with pytest.raises(decom.TableError, match=r"^t: row 6001 is not 464 bytes ending in CR LF"):
        decom.parse(good[:6000 * 464 + 100] + good[6000 * 464 + 101:] + b" ", "t")
    assert (decom.parse(good) == -0.00012346).all()


def test_table_read_through_a_pipe(tmp_path):
    # The file's size is only the first guess of the buffer: a FIFO has none.
    import threading
    data = table(["  -0.12346E-03"] * 33 * 700)
    fifo = tmp_path / "accelerogram.decom"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(data,))
    writer.start()
    time, bands = decom.load(fifo)
    writer.join()
    assert bands.shape == (700, 32) and (bands == -0.00012346).all() and time.shape == (700,)
    assert np.array_equal(decom.parse(np.frombuffer(data, np.uint8)), decom.parse(data))


def test_empty_table(tmp_path):
    path = tmp_path / "accelerogram.decom"
    path.write_bytes(b"")
    time, bands = decom.load(path)
    assert time.shape == (0,) and bands.shape == (0, 32)


def test_missing_table(tmp_path):
    with pytest.raises(FileNotFoundError):
        decom.load(tmp_path / "accelerogram.decom")


def test_the_tools_table_of_a_real_record(tmp_path):
    source = os.path.join(real_record("LOMAPRIETA1989_GIL067"), "accelerogram.dat")
    folder = record_folder(tmp_path / "record", source)
    data = (folder / "accelerogram.decom").read_bytes()
    time, bands = decom.load(folder / "accelerogram.decom")
    samples = np.loadtxt(source)  # dt, then the 7999 samples
    dt, n = samples[0], samples.size - 1
    assert time.shape == (n,) and bands.shape == (n, 32)
    # Each field read on its own by Python's float().
    rows = [data[i:i + 464] for i in range(0, len(data), 464)]
    fields = np.array([[float(row[j:j + 14]) for j in range(0, 462, 14)] for row in rows])
    assert np.array_equal(bits(fields[:, 0]), bits(time))
    assert np.array_equal(bits(fields[:, 1:]), bits(bands))
    # The time column is (i - 1) * dt to five significant digits.
    assert all(float(f"{i * dt:.4e}") == time[i] for i in range(n))
