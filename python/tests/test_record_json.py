# SPDX-License-Identifier: Apache-2.0
"""record.json read by both readers of the project, quendrel-bands (C++,
nlohmann-json) and quendrel.load_record (Python): the same files, sound and
damaged, are taken or refused by both alike, and what both take gives the
same unit and filter corners."""
import os
import subprocess

import pytest

from conftest import decompose
from quendrel import RecordError, load_record

BANDS = os.environ.get("QUENDREL_BANDS", "")

DEEP_64 = b'{"a": ' + b"[" * 63 + b"]" * 63 + b"}"
DEEP_65 = b'{"a": ' + b"[" * 64 + b"]" * 64 + b"}"

# (what, bytes of record.json, taken)
CASES = [
    ("the importer's form", b'{"units_normalised": "g", "highpass_hz": "0.10", "lowpass_hz": 25,'
                            b' "station": "\\u00e9 \xc3\xa9 \\ud83d\\ude00", "warnings": []}', True),
    ("a corner as a transition band", b'{"units_normalised": "cm/s^2", "highpass_hz": ".10-.25"}', True),
    ("a key given twice", b'{"units_normalised": "m/s^2", "units_normalised": "g"}', True),
    ("numbers in every JSON form", b'{"lowpass_hz": 2.5E1, "highpass_hz": 1e-1, "n": -0, "m": 1e308}',
     True),
    ("nested 64 deep", DEEP_64, True),
    ("blanks all round", b' \r\n\t{ "units_normalised" : "mm/s^2" } \n', True),
    ("empty", b"", False),
    ("an array", b'["units_normalised", "g"]', False),
    ("cut short", b'{"units_normalised": "g",', False),
    ("a trailing comma", b'{"units_normalised": "g",}', False),
    ("a trailing comma in an array", b'{"warnings": [1, 2,], "units_normalised": "g"}', False),
    ("a byte-order mark", b'\xef\xbb\xbf{"units_normalised": "g"}', False),
    ("NaN", b'{"units_normalised": "g", "peak": NaN}', False),
    ("Infinity", b'{"units_normalised": "g", "peak": -Infinity}', False),
    ("a number beyond a double", b'{"units_normalised": "g", "peak": 1e400}', False),
    ("an integer beyond a double", b'{"units_normalised": "g", "npts": 1' + b"0" * 400 + b"}", False),
    ("a raw tab in a string", b'{"units_normalised": "g", "station": "A\tB"}', False),
    ("malformed UTF-8", b'{"units_normalised": "g", "station": "\xe9"}', False),
    ("a lone surrogate", b'{"units_normalised": "g", "station": "\\ud800"}', False),
    ("a comment", b'{"units_normalised": "g" /* g */}', False),
    ("single quotes", b"{'units_normalised': 'g'}", False),
    ("text after the object", b'{"units_normalised": "g"} x', False),
    ("nested 65 deep", DEEP_65, False),
]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    if not BANDS or not os.access(BANDS, os.X_OK):
        pytest.skip(f"the built quendrel-bands is not available (QUENDREL_BANDS={BANDS!r})")
    path = tmp_path_factory.mktemp("record")
    samples = "\n".join(f"{((i * 7919) % 2001 - 1000) / 1000:.3f}" for i in range(2000))
    (path / "accelerogram.dat").write_text(f"0.01\n{samples}\n")
    decompose(path)
    return path


def bands_reading(folder):
    """Whether quendrel-bands took record.json, and the unit and corners it
    shows: Arias intensity for an acceleration unit, usable for corners."""
    r = subprocess.run([BANDS, "--flat", str(folder)], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    taken = "record.json" not in r.stderr
    rows = [line.split("\t") for line in r.stdout.splitlines()]
    header, rows = rows[0], rows[1:]
    usable = [row[header.index("usable")] for row in rows]
    arias = rows[16][header.index("arias_m_s")]
    return taken, r.stderr, usable, arias != ""


def python_reading(folder):
    try:
        record = load_record(str(folder))
    except RecordError as e:
        return False, str(e), None
    return True, "", record.meta.get("units_normalised")


@pytest.mark.parametrize("what, text, taken", CASES, ids=[c[0] for c in CASES])
def test_both_readers_agree(folder, what, text, taken):
    (folder / "record.json").write_bytes(text)
    bands_taken, bands_message, usable, has_arias = bands_reading(folder)
    python_taken, python_message, unit = python_reading(folder)
    assert (bands_taken, python_taken) == (taken, taken), (bands_message, python_message)
    if taken:
        assert has_arias == (unit in ("g", "cm/s^2", "mm/s^2", "m/s^2"))
    else:
        assert set(usable) == {""} and not has_arias
