# SPDX-License-Identifier: Apache-2.0
"""quendrel.load_record and quendrel.bands."""
import json
import math
import os
import re

import numpy as np
import pytest

from conftest import SOURCE, real_record
from quendrel import RecordError, bands, load_record
from quendrel.record import read_values


@pytest.mark.parametrize("line, value", [
    ("0.02", 0.02), ("   -1.25e-3   ", -0.00125), ("5.", 5.0), (".5", 0.5), ("+.5", 0.5),
    ("1.5d-3", 0.0015), ("1.5D-3", 0.0015), ("1.5q-3", 0.0015), ("1.5-3", 0.0015),
    ("15+2", 1500.0), ("1.5e+03", 1500.0), ("007", 7.0), ("-0", -0.0),
    ("1e400", math.inf), ("-1e-400", -0.0), ("inf", math.inf), ("+Inf", math.inf),
    ("-infinity", -math.inf), ("nan", math.nan), ("NaN(0x7ff)", math.nan),
    ("1.5 2.5", 1.5), ("1.5,2.5", 1.5), ("1.5;2.5", 1.5), ("1.5/", 1.5), ("\t1.5 abc\r", 1.5),
    ("0.1000000000000000055511151231257827021181583404541015625", 0.1),
    ("2.4703282292062328e-324", 5e-324),
])
def test_number_forms(line, value):
    got = read_values(f"1\n{line}\n")[1]
    assert got == value or (math.isnan(value) and math.isnan(got))
    assert math.copysign(1, got) == math.copysign(1, value)


@pytest.mark.parametrize("line", ["1.5x", "1.5.2", "1.5e", "+", "e5", "0x10", "infinite",
                                  "1_000", "3*2.5", ",", "nan(a"])
def test_bad_value_names_the_line(line):
    token = re.escape(line.split(",")[0])
    with pytest.raises(RecordError, match=rf"^rec: line 4: not a number: '{token}'$"):
        read_values(f"0.01\n\n1\n{line}\n2\n", "rec")


def test_blank_lines_cr_lf_and_the_sample_limit():
    text = "\r\n  \r\n0.01\r\n\t\r\n" + "".join(f"{i}\r\n" for i in range(100005))
    values = read_values(text)
    assert values[0] == 0.01 and len(values) == 1 + 100000 and values[-1] == 99999.0


def test_real_record_against_numpy():
    folder = real_record("CHICHI1999_CHY067_W")
    record = load_record(folder)
    plain = np.loadtxt(os.path.join(folder, "accelerogram.dat"))
    assert record.dt == plain[0] == 0.004
    assert np.array_equal(record.samples, plain[1:]) and record.samples.dtype == np.float64
    assert record.meta == {} and record.units is None
    assert record.time[1] == 0.004 and record.time.size == record.samples.size


def test_record_json(tmp_path):
    (tmp_path / "accelerogram.dat").write_text("0.005\n1\n-2\n")
    # As quendrel-import writes it.
    meta = {"format": "geonet-v2a", "channel": "N28W", "station": "WTMC", "event": None,
            "units": "mm/s/s", "units_normalised": "mm/s^2", "dt": "0.005", "npts": 2}
    (tmp_path / "record.json").write_text(json.dumps(meta))
    record = load_record(str(tmp_path / "accelerogram.dat"))
    assert (record.units, record.station, record.channel) == ("mm/s^2", "WTMC", "N28W")
    assert record.meta == meta and list(record.samples) == [1.0, -2.0]
    meta.update(units_normalised=None, station=None)
    (tmp_path / "record.json").write_text(json.dumps(meta))
    record = load_record(tmp_path)
    assert (record.units, record.station, record.channel) == ("mm/s/s", None, "N28W")


@pytest.mark.parametrize("text, message", [
    (b"{", "Expecting property name"),
    (b"[1]", "not an object"),
    (b"", "Expecting value"),
    (b'{"station": "\xff"}', "'utf-8' codec can't decode byte 0xff"),
    (b"[" * 200000, "nested too deeply to be a record's facts"),
    (b'{"a": ' * 200000, "nested too deeply to be a record's facts"),
    (b'{"npts": ' + b"9" * 5000 + b"}", "Exceeds the limit"),
])
def test_bad_record_json(tmp_path, text, message):
    (tmp_path / "accelerogram.dat").write_text("0.005\n1\n")
    (tmp_path / "record.json").write_bytes(text)
    with pytest.raises(RecordError) as caught:
        load_record(tmp_path)
    assert str(caught.value).startswith(f"{tmp_path}/record.json: ")
    assert message in str(caught.value) and "\n" not in str(caught.value)
    assert (tmp_path / "record.json").read_bytes() == text


def test_record_without_time_step(tmp_path):
    (tmp_path / "accelerogram.dat").write_text("\n  \n")
    with pytest.raises(RecordError, match="accelerogram.dat: no time step"):
        load_record(tmp_path)


def test_band_edges_as_the_tool_computes_them():
    # The running power of r held with a 64-bit mantissa, rounded once;
    # then pi*r/a and pi/a each rounded once.
    if np.finfo(np.longdouble).nmant != 63:
        pytest.skip("long double has no 64-bit mantissa here")
    r, pi = np.longdouble(1.189207115002721), np.longdouble(3.141592653589793)
    for b in range(1, 33):
        n = abs(b - 22)
        y = r if n & 1 else np.longdouble(1)
        factor, n = r, n >> 1
        while n:
            factor *= factor
            if n & 1:
                y *= factor
            n >>= 1
        a = np.float64(1 / y if b < 22 else y)
        assert float(pi * r / np.longdouble(a)) == bands.hi_rad[b - 1], b
        assert float(pi / np.longdouble(a)) == bands.lo_rad[b - 1], b
    assert np.array_equal(bands.lo, bands.lo_rad / (2 * math.pi))


def test_band_edges_against_the_readme():
    readme = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    rows = re.findall(r"(\d+) \| (\d+\.\d{3})–(\d+\.\d{3})", readme)
    table = {int(b): (float(lo), float(hi)) for b, lo, hi in rows}
    assert sorted(table) == list(range(1, 33))
    for b, (lo, hi) in table.items():
        assert (round(bands.lo[b - 1], 3), round(bands.hi[b - 1], 3)) == (lo, hi)
    assert bands.label(7) == "b7 6.727–8.000 Hz"
    # Shared edges: equal, or one unit in the last place apart.
    gap = (bands.lo_rad[:-1] - bands.hi_rad[1:]) / np.spacing(bands.hi_rad[1:])
    assert sorted(np.unique(gap, return_counts=True)[1]) == [3, 10, 18]
