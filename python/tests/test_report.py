# SPDX-License-Identifier: Apache-2.0
"""The catalogue picture from a flat file, and the report to browse, opened
in a real browser (Debian's chromium, headless)."""
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest
from matplotlib.collections import QuadMesh

from conftest import PLOT, SOURCE, assert_no_overlapping_text, bands_tool
from quendrel import bands, catalogue

PROGRAM = PLOT or os.path.join(SOURCE, "plot", "quendrel-plot")
GOOD = ["elc", "coarse", "imported one", "elc json"]


def run(*args, cwd=None, env=None):
    return subprocess.run([sys.executable, PROGRAM, *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600)


@pytest.fixture(scope="module")
def records(elcentro, coarse, imported, tmp_path_factory):
    """Decomposed record folders (one with record.json warnings), two that
    cannot be drawn, and the flat file of the good ones."""
    root = tmp_path_factory.mktemp("records")
    for name, source in zip(GOOD, (elcentro, coarse, imported, elcentro)):
        shutil.copytree(source, root / name)
    meta = json.loads((root / "imported one" / "record.json").read_text())
    meta.update(warnings=["the block holds 3 values, the header states 4", "<b>not bold</b>"],
                station="ELC <script>", channel="180", highpass_hz="0.2", lowpass_hz="15")
    (root / "elc json" / "record.json").write_text(json.dumps(meta))
    shutil.copytree(elcentro, root / "no table")
    (root / "no table" / "accelerogram.decom").unlink()
    shutil.copytree(elcentro, root / "deep json")
    (root / "deep json" / "record.json").write_text("[" * 100000)
    flat = subprocess.run([bands_tool(), "--flat", "--", *GOOD], cwd=root, capture_output=True,
                          text=True, check=True).stdout
    (root / "bands.tsv").write_text(flat)
    return root


def test_flat_file_read(records):
    entries = catalogue.load_flat(records / "bands.tsv")
    assert [e.folder for e in entries] == GOOD
    lines = (records / "bands.tsv").read_text().splitlines()
    header = lines[0].split("\t")
    for i, e in enumerate(entries):
        rows = [dict(zip(header, line.split("\t"))) for line in lines[1 + 32 * i:33 + 32 * i]]
        assert np.array_equal(e.share(), [float(r["share"]) if r["share"] else np.nan
                                          for r in rows], equal_nan=True)
        assert e.dominant() == int(rows[0]["dominant_band"])
        assert e.record["npts"] == rows[0]["npts"] and "usable" not in e.record
    assert np.isnan(entries[1].share()[:4]).all()  # coarse: bands 1-4 empty
    assert catalogue.unescape(r"a\tb\\n\n\r\x") == "a\tb\\n\n\r\\x"


@pytest.mark.parametrize("damage, message", [
    (lambda t: "", "empty, not a quendrel-bands --flat file"),
    (lambda t: t.replace("share", "part", 1), "line 1: not a quendrel-bands --flat header "
                                              "(no column 'share')"),
    (lambda t: cut_field(t, 7), "line 7: {short} fields, the header has {columns}"),
    (lambda t: drop_line(t, 33), "line 33: 'elc' has 31 band lines, not 32"),
    (lambda t: drop_line(t, 20), "line 20: band '20' where band 19 of 'elc' belongs"),
    (lambda t: "\n".join(t.split("\n")[:40]), "line 40: 'coarse' has 7 band lines, not 32"),
])
def test_damaged_flat_file_names_the_line(records, tmp_path, damage, message):
    path = tmp_path / "bands.tsv"
    text = (records / "bands.tsv").read_text()
    columns = text.split("\n", 1)[0].count("\t") + 1
    message = message.format(short=columns - 1, columns=columns)
    path.write_text(damage(text))
    with pytest.raises(catalogue.FlatError) as caught:
        catalogue.load_flat(path)
    assert str(caught.value) == f"{path}: {message}"
    r = run("--catalogue", path)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"quendrel-plot: {path}: {message}\n"
    assert os.listdir(tmp_path) == ["bands.tsv"]


def cut_field(text, line):
    lines = text.split("\n")
    lines[line - 1] = lines[line - 1].rsplit("\t", 1)[0]
    return "\n".join(lines)


def drop_line(text, line):
    lines = text.split("\n")
    del lines[line - 1]
    return "\n".join(lines)


def picture_rows(fig):
    ax = fig.axes[0]
    (mesh,) = [c for c in ax.collections if isinstance(c, QuadMesh)]
    return ax, mesh.get_array().reshape(-1, 32)


@pytest.mark.parametrize("column", ["dominant_band", "npts", "mean_freq_hz", "folder"])
def test_catalogue_picture(records, column):
    entries = catalogue.load_flat(records / "bands.tsv")
    fig = catalogue.picture(entries, column)
    ax, cells = picture_rows(fig)
    keys = [e.folder if column == "folder" else float(e.record[column]) for e in entries]
    order = sorted(range(len(entries)), key=lambda i: keys[i])  # stable: ties keep file order
    assert [t.get_text() for t in ax.get_yticklabels()] == [GOOD[i] for i in order]
    for row, i in zip(cells, order):
        # Columns run from band 32 up, on the frequency axis.
        assert np.array_equal(row[::-1].filled(np.nan), entries[i].share(), equal_nan=True)
    assert np.array_equal(cells.mask, np.isnan(cells.data))
    (marks,) = ax.lines
    x, y = marks.get_data()
    dominant = [entries[i].dominant() for i in order]
    assert np.allclose(x, [np.sqrt(bands.lo[b - 1] * bands.hi[b - 1]) for b in dominant])
    assert list(y) == [k + 0.5 for k in range(len(order))]
    assert fig._suptitle.get_text() == f"4 records by {column.replace('_band', ' band')}"
    assert_no_overlapping_text(fig)


def test_catalogue_of_many_records_names_as_many_as_fit():
    fig = catalogue.picture(catalogue.read_flat(flat_text(1000)))
    ax, cells = picture_rows(fig)
    assert cells.shape == (1000, 32)
    names = [t.get_text() for t in ax.get_yticklabels()]
    step = 1000 // (len(names) - 1)
    assert 200 < len(names) < 1000 and ax.get_ylabel() == f"record (every {step}th named)"
    assert_no_overlapping_text(fig)


def flat_text(n):
    """A flat file of n made-up records, dominant band b cycling."""
    rng = np.random.default_rng(5)
    lines = ["folder\tband\tshare\tusable\tnpts\tdominant_band"]
    for i in range(n):
        share = rng.random(32)
        share /= share.sum()
        for b in range(1, 33):
            lines.append(f"rec{i:03d}\t{b}\t{share[b - 1]!r}\t\t{1000 + i}\t{1 + i % 32}")
    return "\n".join(lines) + "\n"


def test_catalogue_command(records, tmp_path):
    shutil.copyfile(records / "bands.tsv", tmp_path / "bands.tsv")
    r = run("--catalogue", tmp_path / "bands.tsv")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert (tmp_path / "quendrel-catalogue.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    r = run("--catalogue", tmp_path / "bands.tsv", "--order", "npts", "-o", tmp_path / "c.svg")
    assert r.returncode == 0 and (tmp_path / "c.svg").read_text().rstrip().endswith("</svg>")
    r = run("--catalogue", tmp_path / "bands.tsv", "--order", "share")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith(f"quendrel-plot: {tmp_path}/bands.tsv: no column 'share' to "
                               "order by (there are: npts, dt_s, nfft, dominant_band")
    r = run("--catalogue", tmp_path / "none.tsv")
    assert (r.returncode, r.stderr) == (1, f"quendrel-plot: {tmp_path}/none.tsv: "
                                           "No such file or directory\n")
    assert sorted(os.listdir(tmp_path)) == ["bands.tsv", "c.svg", "quendrel-catalogue.png"]


ALL = GOOD + ["no table", "deep json"]


@pytest.fixture(scope="module")
def report(records, tmp_path_factory):
    """The report of every folder, the band summaries from quendrel-bands."""
    out = tmp_path_factory.mktemp("report") / "site"
    env = dict(os.environ, QUENDREL_BANDS=bands_tool())
    r = run("--report", out, "--dpi", "40", *ALL, cwd=records, env=env)
    return out, r


def test_report_files_and_failures(report, records):
    out, r = report
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.splitlines() == [
        "quendrel-plot: no table/accelerogram.decom: No such file or directory",
        "quendrel-plot: no table: no band summary (quendrel-bands: no table: "
        "accelerogram.decom: No such file or directory)",
        "quendrel-plot: deep json/record.json: nested too deeply to be a record's facts",
    ]
    assert sorted(os.listdir(out)) == ["catalogue.png", "index.html", "records", "report.css",
                                       "report.js"]
    for i, name in enumerate(ALL, 1):
        page = out / "records" / f"r{i:04d}"
        pictures = ["closure.png", "energy.png", "map.png", "stack.png"] if name in GOOD else []
        assert sorted(os.listdir(page)) == sorted(pictures + ["index.html"])
    # A record's page: its pictures, its record.json facts, its figures and
    # its 32 bands, as quendrel-bands gave them.
    page = (out / "records" / "r0004" / "index.html").read_text()
    flat = catalogue.load_flat(records / "bands.tsv")[3]
    assert page.count('<img src="') == 4 and "<th>highpass_hz</th><td>0.2</td>" in page
    assert f"<th>closure_residual</th><td>{flat.record['closure_residual']}</td>" in page
    for band in flat.band_rows:
        assert f"<tr><td>{band['band']}</td><td>{band['f_low_hz']}</td>" in page
    index = (out / "index.html").read_text()
    # Outside text is escaped, never markup; nothing is fetched from elsewhere.
    assert "ELC &lt;script&gt;" in index and "&lt;b&gt;not bold&lt;/b&gt;" in index
    assert "<script>" not in index.replace('<script src="report.js"></script>', "")
    for path in [out / "index.html", out / "report.css", out / "report.js",
                 *out.glob("records/*/index.html")]:
        assert not re.search(r"(https?:)?//[a-z]", path.read_text()), path


def test_report_from_the_flat_file(records, tmp_path):
    out = tmp_path / "site"
    env = {k: v for k, v in os.environ.items() if k != "QUENDREL_BANDS"}
    r = run("--report", out, "--catalogue", "bands.tsv", "--dpi", "30", "elc", "coarse/",
            os.path.join(records, "elc json"), "unlisted", cwd=records, env=env)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.splitlines() == [
        "quendrel-plot: unlisted: No such file or directory",
        "quendrel-plot: unlisted: no band summary in bands.tsv"]
    dom = Page((out / "index.html").read_text())
    assert [row[6] for row in dom.rows] == ["ok", "ok", "ok", ""]  # closure


class Page(html.parser.HTMLParser):
    """The rows (cell texts), links and pictures of a page."""

    def __init__(self, text):
        super().__init__()
        self.rows, self.links, self.images, self.sorted = [], [], [], None
        self._cell = self._in_body = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table" and "records" in (a.get("class") or ""):
            self.sorted = a.get("data-sorted")
        if tag == "tbody":
            self._in_body = True
        elif tag == "tr" and self._in_body:
            self.rows.append([])
        elif tag == "td" and self._in_body:
            self._cell = []
        elif tag == "a":
            self.links.append(a["href"])
        elif tag == "img":
            self.images.append(a["src"])

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None:
            self.rows[-1].append("".join(self._cell).strip())
            self._cell = None
        elif tag == "tbody":
            self._in_body = False

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)


def chromium(*args):
    """Runs headless chromium with a fresh profile and no network; its
    standard output."""
    exe = shutil.which("chromium")
    if exe is None:
        pytest.skip("chromium is not installed (apt-get install chromium)")
    with tempfile.TemporaryDirectory() as profile:
        command = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
                   f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # chromium's sandbox refuses root
        r = subprocess.run(command + list(args), capture_output=True, text=True, timeout=180)
    assert r.returncode == 0, r.stderr
    return r.stdout


COLUMN = {"folder": 0, "npts": 3, "dominant": 5, "status": 8}


@pytest.mark.parametrize("sort", ["", "npts", "-npts", "-dominant", "folder", "-status"])
def test_report_in_a_browser(report, sort):
    out, _ = report
    url = (out / "index.html").as_uri() + (f"#sort={sort}" if sort else "")
    dom = Page(chromium("--dump-dom", url))
    assert len(dom.rows) == len(ALL) and all(len(row) == 9 for row in dom.rows)
    assert sorted(row[COLUMN["folder"]] for row in dom.rows) == sorted(ALL)
    assert dom.sorted == (sort or None)
    if sort:
        key = sort.lstrip("-")
        cells = [row[COLUMN[key]] for row in dom.rows]
        if key == "status":
            values = [cell != "ok" for cell in cells]
        elif key in ("npts", "dominant"):
            # Empty cells last, whichever the direction.
            filled = [c for c in cells if c]
            assert cells == filled + [""] * (len(cells) - len(filled))
            values = [float(c.split()[0]) for c in filled]
        else:
            values = cells
        assert values == sorted(values, reverse=sort.startswith("-"))
        assert [row[COLUMN["folder"]] for row in dom.rows] != ALL
    else:
        assert [row[COLUMN["folder"]] for row in dom.rows] == ALL
    failed = {row[0]: row[8] for row in dom.rows if row[8] != "ok"}
    assert failed == {"no table": "no table/accelerogram.decom: No such file or directory; "
                                  "no band summary (quendrel-bands: no table: "
                                  "accelerogram.decom: No such file or directory)",
                      "deep json": "deep json/record.json: nested too deeply to be a record's "
                                   "facts"}
    # Every link leads to a page there, every picture to a file there.
    assert dom.links[0] == dom.images[0] == "catalogue.png" and len(dom.images) == 1
    assert len(dom.links) == 1 + len(GOOD)
    for target in dom.links + dom.images:
        assert (out / target).is_file(), target
    for link in dom.links[1:]:
        page = out / link
        sub = Page(chromium("--dump-dom", page.as_uri()))
        assert sub.links == ["../../index.html"] and len(sub.images) == 4
        for target in sub.links + sub.images:
            assert (page.parent / target).is_file(), (link, target)


def test_report_screenshot(report):
    out, _ = report
    folder = os.environ.get("QUENDREL_BUILD_DIR") or str(out.parent)
    shot = os.path.join(folder, "report-screenshot.png")
    chromium(f"--screenshot={shot}", "--window-size=1280,1600",
             (out / "index.html").as_uri() + "#sort=-npts")
    with open(shot, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    print(f"a screenshot of the report: {shot}")
