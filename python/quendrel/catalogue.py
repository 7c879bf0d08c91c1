# SPDX-License-Identifier: Apache-2.0
"""A catalogue at a glance: the flat file of quendrel-bands --flat (as
quendrel-batch --bands gathers it) read, and drawn as records x bands
coloured by each band's share of the record's energy.

The flat file has one header line, then 32 lines per record: the folder
(backslash, tab, newline and CR written \\\\ \\t \\n \\r), the band columns, and
the record's columns repeated on each line.
"""
import math
import os

import numpy as np
from matplotlib.figure import Figure
from matplotlib.lines import Line2D

from . import bands

NEEDED = ("folder", "band", "share", "dominant_band")
_UNESCAPE = {"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}


class FlatError(ValueError):
    """The flat file is not one quendrel-bands --flat writes; the message
    names the line."""


class Entry:
    """One record of the flat file: its folder, its 32 band rows and its
    record columns, as text keyed by column name."""

    def __init__(self, folder, band_rows, record):
        self.folder = folder
        self.band_rows = band_rows
        self.record = record

    def share(self):
        """Each band's share (row b-1), NaN where the cell is empty."""
        return np.array([_number(row["share"]) for row in self.band_rows])

    def dominant(self):
        """The dominant band's number, or None."""
        value = _number(self.record.get("dominant_band", ""))
        return int(value) if math.isfinite(value) and 1 <= value <= bands.COUNT else None


def _number(text):
    try:
        return float(text) if text else math.nan
    except ValueError:
        return math.nan


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in _UNESCAPE:
            out.append(_UNESCAPE[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_flat(text, name="flat file"):
    """The entries of a flat file's text, in its order. Raises FlatError."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines:
        raise FlatError(f"{name}: empty, not a quendrel-bands --flat file")
    header = lines[0].split("\t")
    missing = [c for c in NEEDED if c not in header]
    if missing:
        raise FlatError(f"{name}: line 1: not a quendrel-bands --flat header (no column "
                        f"'{missing[0]}')")
    band_columns = header[:header.index("usable") + 1] if "usable" in header else header
    entries, current = [], None
    for number, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) != len(header):
            raise FlatError(f"{name}: line {number}: {len(fields)} fields, the header has "
                            f"{len(header)}")
        row = dict(zip(header, fields))
        folder = unescape(row["folder"])
        if current is None or current.folder != folder or len(current.band_rows) == bands.COUNT:
            if current is not None and len(current.band_rows) != bands.COUNT:
                raise FlatError(f"{name}: line {number}: {current.folder!r} has "
                                f"{len(current.band_rows)} band lines, not {bands.COUNT}")
            record = {k: v for k, v in row.items() if k not in band_columns}
            current = Entry(folder, [], record)
            entries.append(current)
        if row["band"] != str(len(current.band_rows) + 1):
            raise FlatError(f"{name}: line {number}: band {row['band']!r} where band "
                            f"{len(current.band_rows) + 1} of {current.folder!r} belongs")
        current.band_rows.append({k: v for k, v in row.items() if k in band_columns})
    if current is not None and len(current.band_rows) != bands.COUNT:
        raise FlatError(f"{name}: line {len(lines)}: {current.folder!r} has "
                        f"{len(current.band_rows)} band lines, not {bands.COUNT}")
    return entries


def load_flat(path):
    """The entries of the flat file at path. Raises FlatError, OSError."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise FlatError(f"{path}: not UTF-8 text ({e.reason} at byte {e.start})") from None
    return read_flat(text, path)


def order(entries, column="dominant_band"):
    """The entries sorted by a record column (numbers as numbers, empty
    cells last) or by folder; equal ones stay in the file's order."""
    if column == "folder":
        return sorted(entries, key=lambda e: e.folder)

    def key(e):
        text = e.record.get(column, "")
        value = _number(text)
        if math.isfinite(value) or text.lower() in ("nan", "inf", "-inf"):
            return (0, value if not math.isnan(value) else math.inf, "")
        return (1 if text else 2, 0.0, text)
    return sorted(entries, key=key)


def columns(entries):
    """The record columns a flat file has (what --order may name)."""
    return list(entries[0].record) + ["folder"] if entries else ["folder"]


def label(folder):
    """A record's name on the picture: the folder's last part, control
    characters shown as \\xHH."""
    name = os.path.basename(folder.rstrip("/")) or folder
    return "".join(c if c.isprintable() else f"\\x{ord(c):02x}" for c in name)


LABEL_PIXELS = 11  # height of a record's name, x-small at 100 dpi


def picture(entries, column="dominant_band", title=None, dpi=100, size=None):
    """A Figure of records (rows, in the chosen order) x bands (columns on a
    frequency axis), coloured by the band's share of the record's energy;
    the dominant band marked."""
    rows = order(entries, column)
    n = len(rows)
    if size is None:
        size = (10.0, min(40.0, max(4.0, 2.6 + 0.17 * n)))
    fig = Figure(figsize=size, dpi=dpi, layout="constrained")
    ax = fig.add_subplot()
    share = np.array([e.share() for e in rows]).reshape(n, bands.COUNT)
    # Columns from band 32 (lowest) up, on the frequency axis like the
    # energy picture; rows from the first record at the top.
    f_edges = np.append(bands.lo[::-1], bands.hi[0])
    mesh = ax.pcolormesh(f_edges, np.arange(n + 1), np.ma.masked_invalid(share[:, ::-1]),
                         cmap="magma_r", vmin=0, vmax=max(np.nanmax(share, initial=0), 1e-300),
                         shading="flat")
    mesh.cmap.set_bad("0.85")
    dominant = [(np.sqrt(bands.lo[b - 1] * bands.hi[b - 1]), i + 0.5)
                for i, e in enumerate(rows) for b in [e.dominant()] if b]
    if dominant:
        x, y = zip(*dominant)
        ax.plot(x, y, linestyle="none", marker="o", markersize=4, markerfacecolor="w",
                markeredgecolor="k", markeredgewidth=0.6, label="dominant band")
    ax.set_xscale("log")
    ax.set_xlim(f_edges[0], f_edges[-1])
    ticks = [f for f in (0.1, 0.2, 0.5, 1, 2, 5, 10, 20)]
    ax.set_xticks(ticks, [f"{f:g}" for f in ticks])
    ax.xaxis.set_minor_formatter("")
    ax.set_xlabel("band frequency (Hz)")
    ax.set_ylim(n, 0)
    # As many names as fit one above the other.
    axes_pixels = max(1.0, (size[1] - 1.8) * dpi)
    step = max(1, math.ceil(LABEL_PIXELS * n / axes_pixels))
    shown = list(range(0, n, step))
    ax.set_yticks([i + 0.5 for i in shown], [label(rows[i].folder) for i in shown],
                  fontsize="x-small")
    ax.set_ylabel("record" + ("" if step == 1 else f" (every {step}th named)"))
    fig.colorbar(mesh, ax=ax, label="share of the record's band energy", shrink=min(1.0, 8 / size[1]))
    by = "dominant band" if column == "dominant_band" else column
    ax.legend(handles=[Line2D([], [], linestyle="none", marker="o", markersize=4,
                              markerfacecolor="w", markeredgecolor="k", label="dominant band"),
                       Line2D([], [], linestyle="none", marker="s", markersize=6,
                              color="0.85", label="empty band")],
              loc="lower left", bbox_to_anchor=(0, 1.01), ncol=2, fontsize="small",
              frameon=False, borderaxespad=0)
    fig.suptitle(title or f"{n} records by {by}")
    for artist in (*ax.lines, *ax.collections):
        artist.set_in_layout(False)
    return fig


def main(args, fail):
    """quendrel-plot --catalogue FLATFILE: the picture beside the flat file
    (or -o)."""
    from . import plot
    try:
        entries = load_flat(args.catalogue)
    except (OSError, ValueError) as e:
        return fail(e)
    if not entries:
        return fail(FlatError(f"{args.catalogue}: no records to draw"))
    column = args.order or "dominant_band"
    if column not in columns(entries):
        return fail(FlatError(f"{args.catalogue}: no column '{column}' to order by "
                              f"(there are: {', '.join(columns(entries))})"))
    output = args.output or os.path.join(os.path.dirname(args.catalogue) or ".",
                                         f"quendrel-catalogue.{args.format}")
    fig = picture(entries, column, args.title, args.dpi, args.size)
    try:
        plot.save(fig, output, args.dpi)
    except OSError as e:
        return fail(e, output)
    return 0
