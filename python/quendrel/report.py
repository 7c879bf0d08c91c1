# SPDX-License-Identifier: Apache-2.0
"""quendrel-plot --report DIR FOLDER...: a static site to browse records.

DIR/index.html holds the catalogue picture and a table of the records,
sortable by any column (a little plain JavaScript; index.html#sort=COLUMN,
or #sort=-COLUMN for descending order, opens it sorted); each row links to
DIR/records/rNNNN/index.html, the record's four pictures and its band
summary. Nothing but HTML, CSS and PNG files: it opens from the file system
in any browser, without a server or a network.

Every name and fact from a folder or a record.json is escaped; pages and
pictures are named by the record's place in the list (r0001, ...), never by
its folder's name.
"""
import html
import os
import shutil
import subprocess
import sys

from . import bands, catalogue, plot

PICTURES = ("stack", "energy", "map", "closure")
STYLE = """\
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
p.sub { color: #555; margin-top: 0; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
th { background: #eee; }
table.records th { cursor: pointer; user-select: none; }
table.records th[aria-sort=ascending]::after { content: " \\25B2"; }
table.records th[aria-sort=descending]::after { content: " \\25BC"; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
tr.failed td { background: #fdecea; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
img.catalogue { max-height: 45vh; width: auto; }
figure { margin: 1em 0; }
ul.warnings { margin: 0; padding-left: 1.2em; }
"""
SCRIPT = """\
// Sorts the records table by a column: a click on its heading (again for
// the other way), or index.html#sort=COLUMN / #sort=-COLUMN on opening.
(function () {
  "use strict";
  var table = document.querySelector("table.records");
  if (!table) return;
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  function value(row, index) {
    var cell = row.cells[index];
    return cell.hasAttribute("data-sort") ? cell.getAttribute("data-sort") : cell.textContent;
  }
  // Negative, zero or positive as a comes before b; empty cells last
  // whichever the direction.
  function compare(a, b, number, descending) {
    var c;
    if (number) {
      var x = parseFloat(a), y = parseFloat(b);
      var xn = isNaN(x), yn = isNaN(y);
      if (xn || yn) return xn === yn ? 0 : (xn ? 1 : -1);
      c = x < y ? -1 : (x > y ? 1 : 0);
    } else {
      if (a === "" || b === "") return a === b ? 0 : (a === "" ? 1 : -1);
      c = a < b ? -1 : (a > b ? 1 : 0);
    }
    return descending ? -c : c;
  }
  function sortBy(key, descending) {
    var index = -1;
    heads.forEach(function (th, i) { if (th.getAttribute("data-key") === key) index = i; });
    if (index < 0) return;
    var number = heads[index].getAttribute("data-type") === "number";
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows).map(function (row, i) {
      return { row: row, key: value(row, index), place: i };
    });
    rows.sort(function (a, b) {
      var c = compare(a.key, b.key, number, descending);
      return c !== 0 ? c : a.place - b.place;
    });
    rows.forEach(function (r) { body.appendChild(r.row); });
    heads.forEach(function (th, i) {
      if (i === index) th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      else th.removeAttribute("aria-sort");
    });
    table.setAttribute("data-sorted", (descending ? "-" : "") + key);
  }
  heads.forEach(function (th) {
    th.addEventListener("click", function () {
      sortBy(th.getAttribute("data-key"), th.getAttribute("aria-sort") === "ascending");
    });
  });
  var match = /(?:^#|&)sort=(-?)([A-Za-z_]+)/.exec(window.location.hash);
  if (match) sortBy(match[2], match[1] === "-");
})();
"""
COLUMNS = (  # key, heading, number?
    ("folder", "folder", False), ("station", "station", False), ("channel", "channel", False),
    ("npts", "npts", True), ("dt", "dt (s)", True), ("dominant", "dominant band", True),
    ("closure", "closure", False), ("warnings", "warnings", True), ("status", "status", False))
BAND_COLUMNS = ("band", "f_low_hz", "f_high_hz", "empty", "peak", "peak_time_s", "rms",
                "share", "kept", "t5_s", "t95_s", "usable")
FACTS = ("format", "source", "station", "channel", "event", "date", "units", "units_normalised",
         "dt", "npts", "highpass_hz", "lowpass_hz", "peak", "peak_time_s")


def shown(text):
    """Text for a page: control characters as \\xHH, then escaped."""
    text = "".join(c if c.isprintable() or c == " " else f"\\x{ord(c):02x}" for c in str(text))
    return html.escape(text, quote=True)


class Row:
    """A record of the report: its folder, its page, what it holds or why it
    could not be drawn."""

    def __init__(self, number, folder):
        self.number, self.folder = number, folder
        self.page = f"records/r{number:04d}/index.html"
        self.d = None
        self.summary = None
        self.problems = []


def find_bands_tool(given):
    """--bands-tool, else QUENDREL_BANDS, else beside this program, else on
    PATH; None when there is none."""
    if given:
        return given
    if os.environ.get("QUENDREL_BANDS"):
        return os.environ["QUENDREL_BANDS"]
    beside = os.path.join(os.path.dirname(os.path.realpath(sys.argv[0])), "quendrel-bands")
    if os.access(beside, os.X_OK) and os.path.isfile(beside):
        return beside
    return shutil.which("quendrel-bands")


def run_bands(tool, folders):
    """The flat entries of quendrel-bands --flat over folders (in chunks),
    and its messages by folder."""
    entries, messages = [], []
    for first in range(0, len(folders), 256):
        chunk = folders[first:first + 256]
        r = subprocess.run([tool, "--flat", "--", *chunk], capture_output=True)
        if r.returncode not in (0, 1):
            raise OSError(f"{tool} ended with status {r.returncode}: "
                          f"{r.stderr.decode('utf-8', 'replace').strip()}")
        text = r.stdout.decode("utf-8", "replace")
        if text:
            entries += catalogue.read_flat(text, tool)
        messages += r.stderr.decode("utf-8", "replace").splitlines()
    return entries, messages


def _keys(name, bases):
    return {os.path.realpath(os.path.join(base, name)) for base in bases}


def attach_summaries(rows, entries, bases):
    """Gives each row its flat entry, matched by the folder's name as given
    or by the folder it names (from the current folder or the flat file's)."""
    by_name, by_path = {}, {}
    for e in entries:
        by_name.setdefault(e.folder, e)
        for key in _keys(e.folder, bases):
            by_path.setdefault(key, e)
    for row in rows:
        row.summary = by_name.get(row.folder) or next(
            (by_path[k] for k in _keys(row.folder, bases) if k in by_path), None)


def main(args, folders, fail):
    out = args.report
    rows = [Row(i, folder) for i, folder in enumerate(folders, 1)]
    status = 0
    try:
        os.makedirs(os.path.join(out, "records"), exist_ok=True)
    except OSError as e:
        return fail(e, out)
    if args.catalogue:
        try:
            entries = catalogue.load_flat(args.catalogue)
        except (OSError, ValueError) as e:
            return fail(e)
        bases, source = [".", os.path.dirname(args.catalogue) or "."], args.catalogue
        messages = []
    else:
        tool = find_bands_tool(args.bands_tool)
        if not tool:
            print("quendrel-plot: no quendrel-bands to summarise the bands (give --bands-tool "
                  "PATH, or --catalogue FLATFILE)", file=sys.stderr)
            return 2
        try:
            entries, messages = run_bands(tool, folders)
        except (OSError, ValueError) as e:
            return fail(e)
        bases, source = ["."], "quendrel-bands"
    attach_summaries(rows, entries, bases)
    for row in rows:
        folder_dir = os.path.join(out, os.path.dirname(row.page))
        try:
            row.d = plot.Decomposition(row.folder)
        except (OSError, ValueError) as e:
            row.problems.append(plot.describe(e))
        if row.summary is None:
            said = [m for m in messages if row.folder in m]
            row.problems.append("no band summary" + (f" ({said[0]})" if said else
                                                     f" in {source}"))
        try:
            os.makedirs(folder_dir, exist_ok=True)
            if row.d is not None:
                for kind in PICTURES:
                    fig = plot.figure(kind, row.d, dpi=args.dpi, scale=args.scale)
                    plot.save(fig, os.path.join(folder_dir, f"{kind}.png"), args.dpi)
            write(os.path.join(out, row.page), record_page(row))
        except OSError as e:
            row.problems.append(plot.describe(e, folder_dir))
        for problem in row.problems:
            print(f"quendrel-plot: {problem}" if problem.startswith(row.folder) else
                  f"quendrel-plot: {row.folder}: {problem}", file=sys.stderr)
            status = 1
    summarised = [row.summary for row in rows if row.summary is not None]
    has_picture = False
    try:
        if summarised:
            fig = catalogue.picture(summarised, title=f"{len(summarised)} records by dominant band",
                                    dpi=args.dpi)
            plot.save(fig, os.path.join(out, "catalogue.png"), args.dpi)
            has_picture = True
        write(os.path.join(out, "report.css"), STYLE)
        write(os.path.join(out, "report.js"), SCRIPT)
        write(os.path.join(out, "index.html"), index_page(rows, has_picture))
    except OSError as e:
        return fail(e)
    return status


def write(path, text):
    """Writes text to path through a temporary name and a rename."""
    tmp = os.path.join(os.path.dirname(path), f".{os.path.basename(path)}.tmp")
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def _page(title, body, root):
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f"<title>{title}</title>\n"
            f'<link rel="stylesheet" href="{root}report.css">\n</head>\n<body>\n{body}'
            f'<script src="{root}report.js"></script>\n</body>\n</html>\n')


def _cell(text, sort=None, number=False):
    attributes = ' class="number"' if number else ""
    if sort is not None:
        attributes += f' data-sort="{shown(sort)}"'
    return f"<td{attributes}>{text}</td>"


def _warnings(meta):
    warnings = meta.get("warnings")
    return [w for w in warnings if isinstance(w, str)] if isinstance(warnings, list) else []


def index_page(rows, has_picture):
    heads = "".join(f'<th data-key="{k}"{" data-type=number" if n else ""}>{shown(h)}</th>'
                    for k, h, n in COLUMNS)
    body_rows = []
    for row in rows:
        meta = row.d.record.meta if row.d else {}
        record = row.summary.record if row.summary else {}
        station = meta.get("station") if isinstance(meta.get("station"), str) else ""
        channel = meta.get("channel") if isinstance(meta.get("channel"), str) else ""
        npts = str(row.d.samples.size) if row.d else record.get("npts", "")
        dt = repr(row.d.record.dt) if row.d else record.get("dt_s", "")
        dominant = record.get("dominant_band", "")
        dominant_text = (f"{dominant} ({bands.label(int(dominant)).split(' ', 1)[1]})"
                         if dominant.isdigit() and 1 <= int(dominant) <= bands.COUNT else dominant)
        warnings = _warnings(meta)
        warning_text = ("<ul class=warnings>" + "".join(f"<li>{shown(w)}</li>" for w in warnings)
                        + "</ul>") if warnings else ""
        failed = bool(row.problems)
        status = "; ".join(shown(p) for p in row.problems) if failed else "ok"
        folder = shown(row.folder)
        link = folder if row.d is None else f'<a href="{row.page}">{folder}</a>'
        body_rows.append(
            f'<tr{" class=failed" if failed else ""}>'
            + _cell(link, sort=row.folder) + _cell(shown(station)) + _cell(shown(channel))
            + _cell(shown(npts), number=True) + _cell(shown(dt), number=True)
            + _cell(shown(dominant_text), sort=dominant, number=True)
            + _cell(shown(record.get("closure", ""))) + _cell(warning_text, sort=len(warnings))
            + _cell(status, sort="1" + status if failed else "0") + "</tr>")
    failed = sum(1 for row in rows if row.problems)
    picture = ('<figure><a href="catalogue.png"><img class="catalogue" src="catalogue.png" '
               'alt="records by bands, coloured by each band\'s share of the energy"></a>'
               "<figcaption>the catalogue (the whole picture: click)</figcaption></figure>\n"
               ) if has_picture else ""
    body = (f"<h1>{len(rows)} records</h1>\n"
            f'<p class="sub">{len(rows) - failed} drawn, {failed} with a problem. '
            "Click a heading to sort by it.</p>\n" + picture
            + f'<table class="records">\n<thead><tr>{heads}</tr></thead>\n<tbody>\n'
            + "\n".join(body_rows) + "\n</tbody>\n</table>\n")
    return _page("quendrel report", body, "")


def record_page(row):
    d, summary = row.d, row.summary
    title = shown(d.title if d else row.folder)
    parts = [f'<p><a href="../../index.html">all records</a></p>\n<h1>{title}</h1>\n']
    if d and d.subtitle:
        parts.append(f'<p class="sub">{shown(d.subtitle)}</p>\n')
    parts.append(f'<p class="sub">folder {shown(row.folder)}</p>\n')
    if row.problems:
        parts.append("<p>" + "<br>".join(shown(p) for p in row.problems) + "</p>\n")
    if d:
        meta = d.record.meta
        facts = [(k, meta[k]) for k in FACTS if k in meta and meta[k] is not None]
        if facts:
            parts.append("<h2>record.json</h2>\n<table>\n" + "".join(
                f"<tr><th>{shown(k)}</th><td>{shown(v)}</td></tr>\n" for k, v in facts))
            warnings = _warnings(meta)
            if warnings:
                parts.append("<tr><th>warnings</th><td><ul class=warnings>" + "".join(
                    f"<li>{shown(w)}</li>" for w in warnings) + "</ul></td></tr>\n")
            parts.append("</table>\n")
        for kind in PICTURES:
            parts.append(f'<figure><img src="{kind}.png" alt="{shown(plot.TITLES[kind])}">'
                         f"<figcaption>{shown(plot.TITLES[kind])}</figcaption></figure>\n")
    if summary:
        parts.append("<h2>The record's figures</h2>\n<table>\n" + "".join(
            f"<tr><th>{shown(k)}</th><td>{shown(v)}</td></tr>\n"
            for k, v in summary.record.items() if k != "folder") + "</table>\n")
        parts.append("<h2>Band summary</h2>\n<table>\n<tr>" + "".join(
            f"<th>{shown(c)}</th>" for c in BAND_COLUMNS) + "</tr>\n" + "".join(
            "<tr>" + "".join(f"<td>{shown(band.get(c, ''))}</td>" for c in BAND_COLUMNS)
            + "</tr>\n" for band in summary.band_rows) + "</table>\n")
    return _page(title, "".join(parts), "../../")
