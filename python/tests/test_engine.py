# SPDX-License-Identifier: Apache-2.0
"""The decomposition in memory (quendrel.decompose and the rest) against the
programs: the tool's table byte for byte, quendrel-import's folders, the
figures of quendrel-bands; threads; every error."""
import json
import os
import subprocess
import threading

import numpy as np
import pytest

from conftest import IMPORT, SHARED, TOOL, decompose as run_tool

import quendrel  # noqa: E402
from quendrel import _engine  # noqa: E402

BANDS_TOOL = os.environ.get("QUENDREL_BANDS", "")


def text_of(dt, samples):
    """accelerogram.dat holding exactly these doubles: the shortest text of
    each reads back as itself."""
    return repr(float(dt)) + "\n" + "".join(repr(float(v)) + "\n" for v in samples)


def table_of(folder):
    with open(os.path.join(folder, "accelerogram.decom"), "rb") as f:
        return f.read()


def module_table(r):
    return _engine.table_bytes(r.time, r._rows)


def tool_table(tmp_path, name, dt, samples):
    folder = tmp_path / name
    folder.mkdir()
    (folder / "accelerogram.dat").write_text(text_of(dt, samples))
    run_tool(folder)
    return table_of(folder)


def real_records():
    root = os.path.join(SHARED, "data", "records") if SHARED else ""
    if not root or not os.path.isdir(root):
        pytest.skip(f"real records not available (QUENDREL_SHARED_DIR={SHARED!r})")
    names = sorted(n for n in os.listdir(root) if os.path.isfile(os.path.join(root, n, "accelerogram.dat")))
    return [os.path.join(root, n) for n in names]


def random_records():
    """A few hundred records of every length class, time steps zero,
    negative, tiny, huge and powers of two, NaN and infinite samples, all
    zeros."""
    rng = np.random.default_rng(2024)
    steps = [0.01, 0.005, 0.02, 0.05, 2.0 ** -7, 0.0, -0.01, 1e-300, 1e300, 5e-324, float("nan")]
    lengths = [0, 1, 2, 5, 16383, 16384, 16385, 20000, 65535, 65536, 100000]
    records = []
    for k in range(260):
        n = lengths[k] if k < len(lengths) else int(rng.integers(3, 3000))
        dt = steps[k % len(steps)] if k >= len(lengths) else 0.01
        x = rng.standard_normal(n) * 10.0 ** rng.integers(-6, 4)
        if k % 13 == 5 and n > 2:
            x[rng.integers(n)] = np.nan
        if k % 17 == 6 and n > 2:
            x[rng.integers(n)] = -np.inf if k % 2 else np.inf
        if k % 19 == 7:
            x[:] = 0.0
        if k % 23 == 8 and n > 10:
            x[::3] = -0.0
        records.append((f"r{k:03d}_{n}", dt, x))
    return records


def test_bands_give_the_tools_table_byte_for_byte_on_the_real_records(tmp_path):
    for folder in real_records():
        dt, samples = _engine.read_accelerogram(folder)
        r = quendrel.decompose(samples, dt)
        work = tmp_path / os.path.basename(folder)
        work.mkdir()
        with open(os.path.join(folder, "accelerogram.dat"), "rb") as f:
            (work / "accelerogram.dat").write_bytes(f.read())
        run_tool(work)
        assert module_table(r) == table_of(work), folder


def test_bands_give_the_tools_table_byte_for_byte_on_random_records(tmp_path):
    empty_seen = set()
    for name, dt, x in random_records():
        r = quendrel.decompose(x, dt)
        assert r.bands.shape == (x.size, 32)
        assert r.time.tobytes() == (np.arange(x.size, dtype=np.float64) * dt).tobytes()
        assert module_table(r) == tool_table(tmp_path, name, dt, x), name
        for b in range(32):
            assert r.empty[b] == bool(np.all(np.isnan(r.bands[:, b]))), (name, b + 1)
        empty_seen.add(int(r.empty.sum()))
    assert {0, 4, 32} <= empty_seen   # every band full, bands 1 to 4 empty, all empty


def test_the_same_bits_from_every_kind_of_input():
    x = np.random.default_rng(5).standard_normal(3000)
    want = quendrel.decompose(x, 0.01)

    class Stats:
        delta = 0.01

    class Trace:
        data = x.astype(np.float32).astype(np.float64)
        stats = Stats()

    forms = [x.tolist(), tuple(x), x[::-1][::-1], np.asfortranarray(x), x.astype(">f8")]
    for form in forms:
        assert quendrel.decompose(form, 0.01).bands.tobytes() == want.bands.tobytes()
    trace = quendrel.decompose(Trace())
    assert trace.dt == 0.01
    assert trace.bands.tobytes() == quendrel.decompose(Trace.data, 0.01).bands.tobytes()
    ints = quendrel.decompose(np.arange(100, dtype=np.int16), 0.5)
    assert ints.bands.tobytes() == quendrel.decompose(np.arange(100.0), 0.5).bands.tobytes()
    # The result is the caller's: a later decomposition changes nothing in it.
    kept = want.bands.copy()
    quendrel.decompose(np.ones(3000), 0.01)
    assert want.bands.tobytes() == kept.tobytes()
    assert want.nfft == 16384 and want.omega.size == want.amplitude.size == want.phase.size == 16385
    # What summary() takes as the record's cannot be changed behind its back.
    for array in (want.samples, want.omega, want.amplitude, want.phase, want.empty):
        with pytest.raises(ValueError, match="read-only"):
            array[0] = 1
    assert want.band_low_hz[21] == 0.5 and want.band_high_hz[0] == pytest.approx(22.627, abs=1e-3)


def test_two_threads_at_once_give_the_bits_of_one_after_the_other():
    rng = np.random.default_rng(9)
    records = [(rng.standard_normal(int(n)), dt) for n, dt in
               [(70000, 0.01), (9000, 0.004), (30000, 0.02), (1200, 0.05), (100000, 0.005), (5, 0.01)]]
    alone = [quendrel.decompose(x, dt).bands.tobytes() for x, dt in records]
    many = [r.bands.tobytes() for r in quendrel.decompose_many(records, threads=2)]
    assert many == alone
    # And two plain threads, each on its own records, several times over.
    got = {}

    def work(k):
        for _ in range(3):
            got[k] = [quendrel.decompose(x, dt).bands.tobytes() for x, dt in records[k::2]]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got[0] == alone[0::2] and got[1] == alone[1::2]


def test_decompose_many_streams_in_order_and_raises_where_the_bad_record_is():
    x = np.arange(10.0)
    results = quendrel.decompose_many(((x * k, 0.01) for k in range(9)), threads=3)
    assert [float(r.samples[1]) for r in results] == [float(k) for k in range(9)]
    seen = []
    with pytest.raises(ValueError, match="dt is missing"):
        for r in quendrel.decompose_many([x, x, np.ones(3)], dt=None, threads=2):
            seen.append(r)
    assert seen == []
    assert [r.dt for r in quendrel.decompose_many([x, x], dt=0.5, threads=1)] == [0.5, 0.5]


def test_errors_are_raised_with_their_messages(tmp_path):
    os.chdir(tmp_path)
    cases = [
        (lambda: quendrel.decompose(np.zeros(100001), 0.01), ValueError,
         "too many samples: 100001 (a record holds at most 100000)"),
        (lambda: quendrel.decompose(np.zeros((10, 2)), 0.01), ValueError, "samples must be a 1-D array, not 2-D"),
        (lambda: quendrel.decompose(np.float64(1.0), 0.01), ValueError, "samples must be a 1-D array, not 0-D"),
        (lambda: quendrel.decompose(["1", "2"], 0.01), ValueError, "samples must be numbers, not <U1"),
        (lambda: quendrel.decompose([1 + 2j], 0.01), ValueError, "samples must be numbers, not complex128"),
        (lambda: quendrel.decompose([[1.0], [1.0, 2.0]], 0.01), ValueError,
         "samples must be a 1-D array of numbers"),
        (lambda: quendrel.decompose([1.0, 2.0]), ValueError,
         "dt is missing: give the time step in seconds (or a trace whose stats.delta holds it)"),
        (lambda: quendrel.decompose([1.0, 2.0], "fast"), ValueError, "dt must be a number, not 'fast'"),
        (lambda: list(quendrel.decompose_many([], threads=0)), ValueError, "threads must be 1 or more, not 0"),
        (lambda: quendrel.read(tmp_path / "missing.AT2"), quendrel.SourceError,
         f"{tmp_path}/missing.AT2: "),
        (lambda: quendrel.read(__file__, format="nonesuch"), quendrel.SourceError, "unknown format 'nonesuch'"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as e:
            call()
        assert str(e.value).startswith(message), str(e.value)
    assert issubclass(quendrel.SourceError, ValueError)
    assert os.listdir(tmp_path) == []


def test_nan_and_infinite_samples_flow_through():
    x = np.ones(500)
    x[10] = np.nan
    r = quendrel.decompose(x, 0.01)
    assert np.isnan(r.bands).all() and r.empty.all()


def source_files():
    root = os.path.join(SHARED, "data", "sources") if SHARED else ""
    if not root or not os.path.isdir(root):
        pytest.skip(f"source files not available (QUENDREL_SHARED_DIR={SHARED!r})")
    if not IMPORT or not os.access(IMPORT, os.X_OK):
        pytest.skip(f"the built quendrel-import is not available (QUENDREL_IMPORT={IMPORT!r})")
    files = []
    for top, _, names in os.walk(root):
        files += [os.path.join(top, n) for n in names if not n.endswith(".md")]
    return sorted(files)


def test_read_gives_what_quendrel_reads_from_the_imported_folders(tmp_path):
    compared = 0
    for k, source in enumerate(source_files()):
        out = tmp_path / str(k)
        p = subprocess.run([IMPORT, "-o", out, source], capture_output=True, text=True)
        folders = p.stdout.split()
        if p.returncode != 0:
            with pytest.raises(quendrel.SourceError) as e:
                quendrel.read(source)
            first = p.stderr.splitlines()[0]
            assert "quendrel-import: " + str(e.value) == first, source
            continue
        records = quendrel.read(source)
        assert len(records) == len(folders), source
        for record, folder in zip(records, folders):
            dt, samples = _engine.read_accelerogram(folder)
            assert record.dt == dt, folder
            assert record.samples.tobytes() == samples.tobytes(), folder
            with open(os.path.join(folder, "record.json"), encoding="utf-8") as f:
                assert record.meta == json.load(f), folder
            warnings = [line for line in p.stderr.splitlines() if "warning:" in line]
            for w in record.warnings:
                assert "quendrel-import: " + w in warnings
            compared += 1
    assert compared > 0
    # And by channel, as --channel picks them.
    several = [s for s in source_files() if os.path.basename(os.path.dirname(s)) == "cosmos"][:1]
    for source in several:
        everything = quendrel.read(source)
        for i, record in enumerate(everything, start=1):
            (one,) = quendrel.read(source, channel=i)
            assert one.samples.tobytes() == record.samples.tobytes()


def test_read_takes_an_archive_member_by_member_as_quendrel_import(tmp_path):
    import zipfile
    sources = [s for s in source_files() if s.endswith((".AT2", ".EW"))][:2]
    archive = tmp_path / "two.zip"
    with zipfile.ZipFile(archive, "w") as z:
        for s in sources:
            z.write(s, "inner/" + os.path.basename(s))
    out = tmp_path / "out"
    p = subprocess.run([IMPORT, "-o", out, archive], capture_output=True, text=True, check=True)
    records = quendrel.read(archive)
    assert len(records) == len(p.stdout.split()) == 2
    for record, folder in zip(records, p.stdout.split()):
        dt, samples = _engine.read_accelerogram(folder)
        assert record.samples.tobytes() == samples.tobytes() and record.dt == dt
        with open(os.path.join(folder, "record.json"), encoding="utf-8") as f:
            assert record.meta == json.load(f)
    assert os.listdir(tmp_path) == ["two.zip", "out"] or sorted(os.listdir(tmp_path)) == ["out", "two.zip"]


def bands_tool_output(folder):
    if not BANDS_TOOL or not os.access(BANDS_TOOL, os.X_OK):
        pytest.skip(f"the built quendrel-bands is not available (QUENDREL_BANDS={BANDS_TOOL!r})")
    out = subprocess.run([BANDS_TOOL, folder], capture_output=True, text=True, check=True).stdout
    band_part, record_part = out.split("\n\n")
    band_lines = band_part.splitlines()
    head, rows = band_lines[0].split("\t"), [line.split("\t") for line in band_lines[1:]]
    record_head, record_row = [line.split("\t") for line in record_part.splitlines()]
    return head, rows, dict(zip(record_head, record_row))


ROUNDED = {"f_low_hz", "f_high_hz", "peak_time_s", "t5_s", "t95_s"}


def cell(value, column, record=False):
    """The cell quendrel-bands writes for a value of the summary: a value
    that is missing or NaN is an empty cell in a band's line, and NaN is
    written as a number, "nan", in the record's."""
    if isinstance(value, (bool, np.bool_)):
        return "yes" if value else "no"
    if isinstance(value, (int, np.integer)):
        return str(value)
    if isinstance(value, str):
        return value
    if value is None:
        return ""
    if np.isnan(value):
        return "nan" if record else ""
    return value


def same_cell(value, text, column, record=False):
    want = cell(value, column, record)
    if isinstance(want, str):
        return want == text
    if column in ROUNDED:   # written to 15 significant digits
        return float(text) == float("%.15g" % want)
    return float(text) == want


def check_summary_against_the_bands_tool(work, dt, samples, meta):
    """quendrel.summary of the record against quendrel-bands on the folder
    where quendrel has decomposed it, cell by cell."""
    (work / "record.json").write_text(json.dumps(meta))
    run_tool(work)
    head, rows, record = bands_tool_output(str(work))
    s = quendrel.summary(quendrel.decompose(samples, dt), meta)
    assert list(head) == list(quendrel.engine.BAND_COLUMNS)
    bands = s.bands
    for i, row in enumerate(rows):
        for j, column in enumerate(head):
            value = bands[column][i]
            value = value.item() if hasattr(value, "item") else value
            assert same_cell(value, row[j], column), (work.name, i + 1, column, value, row[j])
    for column, text in record.items():
        assert same_cell(s.record[column], text, column, record=True), (work.name, column)


META = {"units_normalised": "g", "highpass_hz": "0.1", "lowpass_hz": 25}


def test_summary_gives_the_figures_of_quendrel_bands_on_the_real_records(tmp_path):
    for folder in real_records():
        work = tmp_path / os.path.basename(folder)
        work.mkdir()
        with open(os.path.join(folder, "accelerogram.dat"), "rb") as f:
            (work / "accelerogram.dat").write_bytes(f.read())
        dt, samples = _engine.read_accelerogram(str(work))
        check_summary_against_the_bands_tool(work, dt, samples, META)


def test_summary_gives_the_figures_of_quendrel_bands_with_empty_bands_and_odd_samples(tmp_path):
    # Empty bands (above the Nyquist frequency of dt 0.05, or every band of a
    # record with a NaN or an infinite sample), signed zeros, a lone spike,
    # values past 10^4.
    rng = np.random.default_rng(7)
    x = rng.standard_normal(3000)
    cases = {"coarse": (0.05, x), "nan": (0.01, np.where(np.arange(3000) == 700, np.nan, x)),
             "infinite": (0.01, np.where(np.arange(3000) == 9, -np.inf, x)),
             "zeros": (0.01, np.zeros(500)), "signed_zeros": (0.02, np.where(x > 0, x, -0.0)),
             "spike": (0.01, np.where(np.arange(3000) == 1500, 1e6, 0.0)),
             "large": (0.005, x * 3e5)}
    for name, (dt, samples) in cases.items():
        work = tmp_path / name
        work.mkdir()
        (work / "accelerogram.dat").write_text(text_of(dt, samples))
        check_summary_against_the_bands_tool(work, dt, samples, META)


def test_summary_of_a_record_read_from_a_source_uses_its_facts():
    sources = [s for s in source_files() if s.endswith(".AT2")]
    (record,) = quendrel.read(sources[0])
    s = quendrel.summary(quendrel.decompose(record))
    assert record.meta["units_normalised"] == "g"
    full = [b for b in range(32) if not s.bands["empty"][b]]
    assert all(s.bands["arias_m_s"][b] > 0 for b in full)
    assert s.record["closure"] == "ok" and s.warning == ""
