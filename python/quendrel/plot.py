# SPDX-License-Identifier: Apache-2.0
"""The pictures of a decomposition, and the quendrel-plot command.

Each kind draws into a matplotlib Figure or SubFigure, so "all" puts the four
on one page. Only the object-oriented interface is used (no pyplot state):
a figure is built, saved and dropped.
"""
import argparse
import os
import sys
import tempfile

import matplotlib
import numpy as np
from matplotlib.figure import Figure

from . import bands, decom, version
from .record import RecordError, load_record

KINDS = ("stack", "energy", "map", "closure", "all")
SIZES = {"stack": (10, 12), "energy": (10, 6), "map": (10, 6), "closure": (10, 7),
         "all": (18, 14)}
FORMATS = (".png", ".svg", ".pdf")
HALF_SPAN = 0.45  # of the spacing between stacked traces, for the scale's peak
MAP_COLUMNS = 2000  # at most, for the map's time axis


class Decomposition:
    """A record and its table, for drawing."""

    def __init__(self, folder, units=None, title=None):
        self.record = load_record(folder)
        self.table = os.path.join(folder, "accelerogram.decom")
        _, self.bands = decom.load(self.table)
        rows, npts = self.bands.shape[0], self.record.samples.size
        if rows != npts:
            raise RecordError(f"{self.table}: {rows} rows for the {npts} samples of "
                              "accelerogram.dat (run quendrel again)")
        if rows == 0:
            raise RecordError(f"{self.table}: no rows to draw")
        if not self.record.dt > 0:
            raise RecordError(f"{folder}: the time step {self.record.dt} is not positive")
        self.time = self.record.time
        self.samples = self.record.samples
        self.units = units or self.record.units or "record units"
        self.title = title or _title(self.record, folder)
        self.empty = np.isnan(self.bands).all(axis=0)

    def energy(self):
        """Each band's energy, sum of a**2 * dt (NaN for an empty band)."""
        return (self.bands ** 2).sum(axis=0) * self.record.dt

    def band_sum(self):
        """The sum of the bands, the empty ones left out."""
        return np.nansum(self.bands, axis=1)


def _title(record, folder):
    names = [n for n in (record.station, record.channel) if n]
    return " ".join(names) if names else os.path.basename(os.path.abspath(folder))


HZ_TICKS = (0.1, 0.2, 0.5, 1, 2, 5, 10, 20)


def _hz_axis(axis):
    """A logarithmic frequency axis with ticks in plain numbers."""
    axis.set_ticks(HZ_TICKS, [f"{f:g}" for f in HZ_TICKS])
    axis.set_minor_formatter("")


def _time_axis(ax, d):
    """The record's duration; a record of one sample keeps the default."""
    if d.time[-1] > d.time[0]:
        ax.set_xlim(d.time[0], d.time[-1])


def stack(fig, d, scale="common"):
    """The 32 band signals on one time axis, band 1 on top; each trace is
    scaled so that the peak (of all bands, or of its own) spans HALF_SPAN."""
    ax = fig.add_subplot()
    peaks = np.max(np.abs(d.bands), axis=0, initial=0.0, where=~np.isnan(d.bands))
    common = peaks.max() or 1.0
    for b in range(1, bands.COUNT + 1):
        offset = bands.COUNT - b
        if d.empty[b - 1]:
            ax.plot(d.time[[0, -1]], [offset, offset], color="0.6", linestyle=":",
                    linewidth=0.8, label=f"band {b} (empty)")
            continue
        peak = common if scale == "common" else (peaks[b - 1] or 1.0)
        ax.plot(d.time, offset + HALF_SPAN * d.bands[:, b - 1] / peak, color="C0",
                linewidth=0.5, label=f"band {b}")
    offsets = bands.COUNT - np.arange(1, bands.COUNT + 1)
    ax.set_yticks(offsets, [bands.label(b) + (" (empty)" if d.empty[b - 1] else "")
                            for b in range(1, bands.COUNT + 1)], fontsize="x-small")
    ax.set_ylim(-1, bands.COUNT)
    _time_axis(ax, d)
    ax.set_xlabel("time (s)")
    right = ax.twinx()
    right.set_ylim(ax.get_ylim())
    right.set_yticks(offsets, ["" if d.empty[b - 1] else f"{peaks[b - 1]:.3g}"
                               for b in range(1, bands.COUNT + 1)], fontsize="x-small")
    right.set_ylabel(f"band peak ({d.units})")
    if scale == "common":
        ax.set_ylabel(f"band (one scale: {common:.3g} {d.units} = {HALF_SPAN} of a row)")
    else:
        ax.set_ylabel("band (each trace scaled to its own peak)")
    return ax


def energy(fig, d):
    """Each band's share of the energy over its frequency range, with the
    record's Fourier amplitude spectrum and the band edges."""
    ax = fig.add_subplot()
    e = d.energy()
    total = np.nansum(e)
    share = np.where(d.empty, 0.0, 100.0 * e / total if total > 0 else 0.0)
    ax.bar(bands.lo, share, width=bands.hi - bands.lo, align="edge", color="C0",
           alpha=0.6, edgecolor="C0", label="band energy share")
    ax.vlines(np.append(bands.lo, bands.hi[0]), 0, 1, transform=ax.get_xaxis_transform(),
              color="0.5", linewidth=0.5, linestyle="--", label="band edges")
    ax.set_xscale("log")
    _hz_axis(ax.xaxis)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("share of the bands' energy (%)")
    ax.set_ylim(0, max(share.max(), 1.0) * 1.1)
    f, amplitude = fourier_spectrum(d.samples, d.record.dt)
    right = ax.twinx()
    right.plot(f[1:], amplitude[1:], color="C3", linewidth=0.7,
               label="Fourier amplitude of the record")
    if (amplitude[1:] > 0).any():  # an all-zero record has nothing to put on a log axis
        right.set_yscale("log")
    right.set_ylabel(f"Fourier amplitude ({d.units}\N{MIDDLE DOT}s)")
    ax.set_xlim(bands.lo[-1] / 2, bands.hi[0] * 2)
    for b in np.flatnonzero(d.empty):
        ax.text(np.sqrt(bands.lo[b] * bands.hi[b]), 0.02, "empty", rotation=90,
                transform=ax.get_xaxis_transform(), ha="center", fontsize="x-small",
                color="0.4")
    return ax


def fourier_spectrum(samples, dt):
    """Frequencies (Hz) and |X(f)| * dt over the record zero-padded to a
    power of two of at least 16384 points, as the tool pads it."""
    nfft = max(16384, 1 << max(samples.size - 1, 0).bit_length())
    return np.fft.rfftfreq(nfft, dt), np.abs(np.fft.rfft(samples, nfft)) * dt


def cumulative_energy(d, columns=MAP_COLUMNS):
    """Times and, per band, the cumulative energy normalised to 1 at those
    times (at most columns of them); NaN rows for the empty bands."""
    c = np.cumsum(d.bands ** 2, axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        c = c / c[-1]
    pick = np.unique(np.linspace(0, d.time.size - 1, min(columns, d.time.size)).astype(int))
    return d.time[pick], c[pick].T


def band_map(fig, d):
    """Band against time, coloured by the band's cumulative energy."""
    ax = fig.add_subplot()
    t, c = cumulative_energy(d)
    t_edges = np.concatenate([[t[0]], (t[1:] + t[:-1]) / 2, [t[-1]]])
    # Rows from band 32 (lowest) up; a band's row ends where the next starts.
    f_edges = np.append(bands.lo[::-1], bands.hi[0])
    mesh = ax.pcolormesh(t_edges, f_edges, np.ma.masked_invalid(c[::-1]), cmap="viridis",
                         vmin=0, vmax=1, shading="flat")
    mesh.cmap.set_bad("0.85")
    ax.set_yscale("log")
    _hz_axis(ax.yaxis)
    ax.set_xlabel("time (s)")
    ax.set_ylabel("band frequency (Hz)")
    fig.colorbar(mesh, ax=ax, label="cumulative band energy (normalised to 1)")
    return ax


def closure(fig, d):
    """The record, the sum of the bands and their difference."""
    axes = fig.subplots(3, 1, sharex=True)
    total = d.band_sum()
    series = [(d.samples, "record", "C0"), (total, "sum of the bands", "C1"),
              (d.samples - total, "record \N{MINUS SIGN} sum", "C3")]
    for ax, (y, name, colour) in zip(axes, series):
        ax.plot(d.time, y, color=colour, linewidth=0.6, label=name)
        ax.set_title(name, loc="left", fontsize="small")
        ax.set_ylabel(d.units)
    low = min(np.nanmin(d.samples), np.nanmin(total))
    high = max(np.nanmax(d.samples), np.nanmax(total))
    pad = 0.05 * (high - low or 1.0)
    for ax in axes[:2]:
        ax.set_ylim(low - pad, high + pad)
    axes[-1].set_xlabel("time (s)")
    _time_axis(axes[0], d)
    return axes


TITLES = {"stack": "band signals", "energy": "band energy",
          "map": "when each band's energy arrives", "closure": "closure"}


def everything(fig, d, scale="common"):
    """The four kinds on one page, each in a subfigure of its own."""
    left, right = fig.subfigures(1, 2, width_ratios=[1, 1.2])
    top, middle, bottom = right.subfigures(3, 1, height_ratios=[1, 1, 1.3])
    stack(left, d, scale)
    energy(top, d)
    band_map(middle, d)
    closure(bottom, d)
    for sub, kind in zip((left, top, middle, bottom), ("stack", "energy", "map", "closure")):
        sub.suptitle(TITLES[kind])
    fig.suptitle(d.title, fontsize="x-large")


def figure(kind, d, size=None, scale="common"):
    """A new Figure of the kind for decomposition d."""
    fig = Figure(figsize=size or SIZES[kind], layout="constrained")
    if kind == "all":
        everything(fig, d, scale)
        return fig
    if kind == "stack":
        stack(fig, d, scale)
    elif kind == "energy":
        energy(fig, d)
    elif kind == "map":
        band_map(fig, d)
    else:
        closure(fig, d)
    fig.suptitle(f"{d.title}: {TITLES[kind]}")
    return fig


def save(fig, path, dpi):
    """Writes the figure to path, in the format of its extension, through a
    temporary file in the same folder: a failed write leaves an existing
    picture as it was."""
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".quendrel-plot.", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            fig.savefig(f, format=os.path.splitext(path)[1][1:].lower(), dpi=dpi)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def _size(text):
    try:
        w, h = (float(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not WIDTHxHEIGHT in inches") from None
    if not (0 < w <= 100 and 0 < h <= 100):
        raise argparse.ArgumentTypeError(f"'{text}': each side must be above 0 and at most 100")
    return w, h


def _dpi(text):
    try:
        dpi = int(text)
    except ValueError:
        dpi = 0
    if not 10 <= dpi <= 1200:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number from 10 to 1200")
    return dpi


def _parser():
    p = argparse.ArgumentParser(
        prog="quendrel-plot",
        description="Draws the decomposition of a record folder (accelerogram.dat and the "
                    "accelerogram.decom that quendrel wrote there) as PNG, SVG or PDF.",
        epilog="Exit status: 0 success, 1 when the folder or the picture failed, "
               "2 for a bad command line.")
    p.add_argument("folder", nargs="?", default=".", metavar="FOLDER",
                   help="the record folder (default: the current folder)")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="picture to write, .png, .svg or .pdf (default: FOLDER/quendrel.png)")
    p.add_argument("--kind", choices=KINDS, default="all",
                   help="stack: the band signals; energy: band energy and the Fourier "
                        "spectrum; map: band against time, coloured by cumulative energy; "
                        "closure: record, sum of the bands, difference; all: the four "
                        "(default)")
    p.add_argument("--scale", choices=("common", "band"), default="common",
                   help="stack amplitude: one scale for every band (default) or each band "
                        "scaled to its own peak")
    p.add_argument("--size", type=_size, metavar="WxH",
                   help="figure size in inches (default depends on the kind)")
    p.add_argument("--dpi", type=_dpi, default=100, help="PNG resolution (default 100)")
    p.add_argument("--title", help="title (default: station and channel from record.json, "
                                   "else the folder name)")
    p.add_argument("--units", help="the record's units (default: from record.json)")
    p.add_argument("--version", action="version", version=f"quendrel-plot (quendrel) {version.text()}")
    return p


def cli():
    """The quendrel-plot program: draws without a display."""
    matplotlib.use("Agg")
    sys.exit(main())


def main(argv=None):
    """Runs quendrel-plot with argv (default sys.argv[1:]); returns the exit
    status, or raises SystemExit for --help, --version and a bad command line."""
    p = _parser()
    args = p.parse_args(argv)
    output = args.output or os.path.join(args.folder, "quendrel.png")
    if os.path.splitext(output)[1].lower() not in FORMATS:
        p.error(f"{output}: the file name must end in .png, .svg or .pdf")
    try:
        d = Decomposition(args.folder, args.units, args.title)
    except (OSError, ValueError) as e:
        return _fail(e)
    fig = figure(args.kind, d, args.size, args.scale)
    try:
        save(fig, output, args.dpi)
    except OSError as e:
        return _fail(e, output)
    return 0


def _fail(e, name=None):
    """Reports e (about the file name, when given) on stderr; returns 1, the
    status of a failed input or output."""
    if isinstance(e, OSError):
        text = f"{name or e.filename}: {e.strerror or e}"
    else:
        text = str(e)
    print(f"quendrel-plot: {text}", file=sys.stderr)
    return 1
