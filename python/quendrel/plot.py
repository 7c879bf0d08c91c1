# SPDX-License-Identifier: Apache-2.0
"""The pictures of a decomposition, and the quendrel-plot command.

Each kind draws into a matplotlib Figure or SubFigure, so "all" puts the four
on one page. Only the object-oriented interface is used (no pyplot state),
so one process draws many folders; a Painter keeps the figure of stack,
energy, map and closure from one record to the next (their axes and ticks cost more
than the record's lines), and the tests check that a kept figure shows to the
pixel what a new one would.

What a picture shows beyond the table:
- the onset: the first time the record's cumulative energy (the running sum
  of a**2 over its finite samples) reaches ONSET_SHARE of its total, marked
  on every time axis; a band's ringing before it is the zero-phase filter's,
  not motion;
- each band's usability against the filter corners of record.json, as
  quendrel-bands says it (no: wholly outside a corner; partly: straddling
  one), greyed with the reason in the legend;
- lines thinned to what the pixels can show: per pixel column of the figure,
  the samples holding the column's least and greatest value, in time order,
  so every peak on the picture is a sample's exact value.
"""
import argparse
import gc
import math
import os
import sys
import tempfile
import textwrap

import matplotlib
import numpy as np
from PIL import Image
from PIL.PngImagePlugin import PngInfo
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.patches import Patch
from matplotlib.ticker import FuncFormatter, NullLocator

from . import bands, decom, spectrum_plot, version
from .record import RecordError, load_record

FORMATS = (".png", ".svg", ".pdf")
HALF_SPAN = 0.45  # of the spacing between stacked traces, for the scale's peak
MAP_COLUMNS = 2000  # at most, for the map's time axis
ONSET_SHARE = 0.001  # of the record's energy, for the onset marker
KONNO_OHMACHI_B = 40.0
SMOOTH_POINTS = 200  # centre frequencies of the smoothed spectrum
GREY = {"no": "0.72", "partly": "0.45"}
BAND_COLOUR = "C0"


class Decomposition:
    """A record and its table, for drawing."""

    def __init__(self, folder, units=None, title=None):
        self.folder = folder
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
        self.title, self.subtitle = (title, "") if title else _titles(self.record, folder)
        self.empty = np.isnan(self.bands).all(axis=0)
        self.nyquist = 0.5 / self.record.dt
        self.onset = onset_time(self.samples, self.record.dt)
        self.usable = usability(self.record.highpass_hz, self.record.lowpass_hz)

    def energy(self):
        """Each band's energy, sum of a**2 * dt (NaN for an empty band)."""
        return (self.bands ** 2).sum(axis=0) * self.record.dt

    def band_sum(self):
        """The sum of the bands, the empty ones left out."""
        return np.nansum(self.bands, axis=1)


def _titles(record, folder):
    """(station and channel, else the folder's name; the event and date from
    record.json, else '')."""
    names = [n for n in (record.station, record.channel) if n]
    title = " ".join(names) if names else os.path.basename(os.path.abspath(folder))
    facts = [v for v in (record.meta.get(k) for k in ("event", "date")) if isinstance(v, str)]
    return title, " \N{EM DASH} ".join(f for f in facts if f.strip())


def onset_time(samples, dt):
    """The time of the first sample at which the running sum of a**2 (finite
    samples only) reaches ONSET_SHARE of its total; None for a record with
    no energy."""
    e = np.square(np.where(np.isfinite(samples), samples, 0.0))
    running = np.cumsum(e)
    total = running[-1] if running.size else 0.0
    if not (0 < total < math.inf):
        return None
    return int(np.searchsorted(running, ONSET_SHARE * total)) * dt


def usability(highpass, lowpass):
    """Per band (row b-1): (state, reason), state '' (no corner known),
    'yes', 'partly' or 'no' as quendrel-bands decides it, and the reason
    the legend gives."""
    out = []
    for lo, hi in zip(bands.lo, bands.hi):
        if highpass is None and lowpass is None:
            out.append(("", ""))
        elif highpass is not None and hi <= highpass:
            out.append(("no", f"below the high-pass corner, {highpass:g} Hz"))
        elif lowpass is not None and lo >= lowpass:
            out.append(("no", f"above the low-pass corner, {lowpass:g} Hz"))
        elif highpass is not None and lo < highpass:
            out.append(("partly", f"across the high-pass corner, {highpass:g} Hz"))
        elif lowpass is not None and hi > lowpass:
            out.append(("partly", f"across the low-pass corner, {lowpass:g} Hz"))
        else:
            out.append(("yes", ""))
    return out


def _band_list(numbers):
    """'bands 1-4, 7' for [1, 2, 3, 4, 7]."""
    runs, start = [], None
    for i, b in enumerate(numbers):
        if start is None:
            start = b
        if i + 1 == len(numbers) or numbers[i + 1] != b + 1:
            runs.append(f"{start}" if start == b else f"{start}\N{EN DASH}{b}")
            start = None
    return ("band " if len(numbers) == 1 else "bands ") + ", ".join(runs)


def _grey_legend(d, patch=False):
    """Legend handles for the greyed bands, one per reason."""
    reasons = {}
    for b, (state, reason) in enumerate(d.usable, 1):
        if state in GREY and not d.empty[b - 1]:
            reasons.setdefault((state, reason), []).append(b)
    handles = []
    for (state, reason), numbers in reasons.items():
        text = f"{_band_list(numbers)}: {'not' if state == 'no' else 'partly'} usable, {reason}"
        if patch:
            handles.append(Patch(color=GREY[state], label=text))
        else:
            handles.append(Line2D([], [], color=GREY[state], label=text))
    return handles


def _band_colour(d, b):
    return GREY.get(d.usable[b - 1][0], BAND_COLOUR)


def thin(x, y, columns, position=None):
    """(x, y) cut to at most two points per column, the columns equal parts
    of position's range (default x; log10 of x for a logarithmic axis): in
    each, the points holding its least and greatest value, in their order.
    A line of no more than two points a column is returned as it is."""
    n = y.size
    if columns < 1 or n <= 2 * columns:
        return x, y
    position = x if position is None else position
    span = position[-1] - position[0]
    if not span > 0:
        return x, y
    column = np.minimum(((position - position[0]) * (columns / span)).astype(np.int64), columns - 1)
    starts = np.flatnonzero(np.concatenate([[True], column[1:] != column[:-1]]))
    runs = np.repeat(np.arange(starts.size), np.diff(np.append(starts, n)))
    picks = []
    for reduce in (np.fmin, np.fmax):  # NaN only where a run holds nothing else
        extreme = reduce.reduceat(y, starts)[runs]
        hit = np.flatnonzero((y == extreme) | (np.isnan(extreme) & np.isnan(y)))
        # Every run holds its extreme: the first hit of each run is where
        # the hits' run number steps.
        hit_run = runs[hit]
        picks.append(hit[np.concatenate([[True], hit_run[1:] != hit_run[:-1]])])
    low, high = picks
    pick = np.stack([np.minimum(low, high), np.maximum(low, high)], axis=1).ravel()
    return x[pick], y[pick]


def _columns(fig):
    """Pixel columns across the (sub)figure: no axes in it is wider."""
    return int(math.ceil(fig.bbox.width))


def _onset_line(ax, d, label=True):
    if d.onset is None:
        return None
    return ax.axvline(d.onset, color="C3", linestyle="--", linewidth=0.9,
                      label=f"onset, {d.onset:.3g} s: 0.1 % of the record's energy"
                      if label else "_onset")


def _legend_above(ax, handles, columns=1):
    """The legend between the axes and the title: it covers no data and no
    label."""
    if handles:
        ax.legend(handles=handles, loc="lower left", bbox_to_anchor=(0, 1.01), ncol=columns,
                  fontsize="small", frameon=False, borderaxespad=0, handlelength=1.6)


HZ_TICKS = (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100)


def _hz_axis(axis, low, high):
    """A logarithmic frequency axis with ticks in plain numbers."""
    ticks = [f for f in HZ_TICKS if low <= f <= high]
    axis.set_ticks(ticks, [f"{f:g}" for f in ticks])
    axis.set_minor_formatter("")


def _time_axis(ax, d):
    """The record's duration; a record of one sample keeps the default."""
    if d.time[-1] > d.time[0]:
        ax.set_xlim(d.time[0], d.time[-1])


def stack(fig, d, scale="common"):
    """The record on top, then the 32 band signals on one time axis, band 1
    highest; each band is scaled so that the peak (of all bands, or of its
    own) spans HALF_SPAN, the record to its own peak."""
    return Stack(fig).fill(d, scale)


class Stack:
    """The stack's axes and traces, made once and filled for each record: a
    run over many records keeps their 66 ticks and 33 lines (making them
    was a third of the picture's cost)."""

    def __init__(self, fig):
        self.fig = fig
        self.ax = fig.add_subplot()
        self.right = self.ax.twinx()
        self.traces = [self.ax.plot([], [])[0] for _ in range(bands.COUNT + 1)]
        self.onset = None

    def fill(self, d, scale="common"):
        """Draws record d into the axes, over what an earlier record left."""
        ax, right = self.ax, self.right
        if self.onset is not None:
            self.onset.remove()
        if ax.get_legend() is not None:
            ax.get_legend().remove()
        columns = _columns(self.fig)
        peaks = np.max(np.abs(d.bands), axis=0, initial=0.0, where=~np.isnan(d.bands))
        common = peaks.max() or 1.0
        finite = np.isfinite(d.samples)
        record_peak = np.max(np.abs(d.samples), initial=0.0, where=finite)
        self.traces[0].set(data=thin(d.time, bands.COUNT + HALF_SPAN * d.samples
                                     / (record_peak or 1.0), columns),
                           color="k", linewidth=0.5, linestyle="-", label="record")
        for b, line in enumerate(self.traces[1:], 1):
            offset = bands.COUNT - b
            if d.empty[b - 1]:
                line.set(data=(d.time[[0, -1]], [offset, offset]), color="0.6",
                         linestyle=":", linewidth=0.8, label=f"band {b} (empty)")
                continue
            peak = common if scale == "common" else (peaks[b - 1] or 1.0)
            line.set(data=thin(d.time, offset + HALF_SPAN * d.bands[:, b - 1] / peak, columns),
                     color=_band_colour(d, b), linewidth=0.5, linestyle="-", label=f"band {b}")
        offsets = np.arange(bands.COUNT, -1, -1)
        ax.set_yticks(offsets, ["record"] + [bands.label(b) + (" (empty)" if d.empty[b - 1] else "")
                                             for b in range(1, bands.COUNT + 1)],
                      fontsize="x-small")
        ax.set_ylim(-1, bands.COUNT + 1)
        ax.relim()
        ax.autoscale(axis="x")  # as a new axes would, for a record of one sample
        _time_axis(ax, d)
        ax.set_xlabel("time (s)")
        right.set_ylim(ax.get_ylim())
        right.set_yticks(offsets, [f"{record_peak:.3g}"] + [
            "" if d.empty[b - 1] else f"{peaks[b - 1]:.3g}" for b in range(1, bands.COUNT + 1)],
            fontsize="x-small")
        right.set_ylabel(f"peak ({d.units})")
        if scale == "common":
            ax.set_ylabel(f"band (one scale: {common:.3g} {d.units} = {HALF_SPAN} of a row; "
                          "the record to its own peak)")
        else:
            ax.set_ylabel("band (each trace scaled to its own peak)")
        self.onset = _onset_line(ax, d)
        _legend_above(ax, [h for h in [self.onset] if h] + _grey_legend(d))
        return self


def fourier_spectrum(samples, dt):
    """Frequencies (Hz) and |X(f)| * dt over the record zero-padded to a
    power of two of at least 16384 points, as the tool pads it; the last
    frequency is the Nyquist frequency."""
    nfft = max(16384, 1 << max(samples.size - 1, 0).bit_length())
    return np.fft.rfftfreq(nfft, dt), np.abs(np.fft.rfft(samples, nfft)) * dt


def konno_ohmachi(f, amplitude, centres, b=KONNO_OHMACHI_B):
    """The amplitude smoothed at each centre frequency fc:
    sum W(f, fc) A(f) / sum W(f, fc) over the frequencies f > 0, with
    W = (sin(b log10(f/fc)) / (b log10(f/fc)))**4, and W = 1 at f = fc.

    sin(b log10(f/fc)) is sin(u - v) = sin u cos v - cos u sin v with
    u = b log10 f and v = b log10 fc: sines of the frequencies and of the
    centres, not of every pair (the sines were most of a picture's cost).
    Its error, a few units of the last place of 1, would be large against
    the sine itself where f is within a hair of fc: there the sine is taken
    directly."""
    keep = f > 0
    log_f, a = np.log10(f[keep]), amplitude[keep]
    sin_f, cos_f = np.sin(b * log_f), np.cos(b * log_f)
    weights_of = np.stack([a, np.ones_like(a)], axis=1)
    out = np.empty(len(centres))
    for first in range(0, len(centres), 8):  # a block of weights stays in the cache
        part = np.log10(np.asarray(centres[first:first + 8]))[:, None]
        x = b * (log_f[None, :] - part)
        w = sin_f * np.cos(b * part)
        w -= cos_f * np.sin(b * part)
        near = np.nonzero(np.abs(x) < 0.01)
        w[near] = np.sin(x[near])
        with np.errstate(invalid="ignore", divide="ignore"):
            w /= x
        w[x == 0] = 1.0
        w *= w
        w *= w
        sums = w @ weights_of
        out[first:first + 8] = sums[:, 0] / sums[:, 1]
    return out


def energy(fig, d):
    """Each band's share of the energy over its frequency range, with the
    record's Fourier amplitude spectrum up to the Nyquist frequency, raw and
    Konno-Ohmachi smoothed, and the band edges."""
    return Energy(fig).fill(d)


class Energy:
    """The energy picture's axes, made once and filled for each record: a
    run over many records keeps their ticks, the minor ones of the
    logarithmic axis above all."""

    def __init__(self, fig):
        self.fig = fig
        self.ax = fig.add_subplot()
        self.right = None
        self.drawn = []  # what fill() drew for a record

    def fill(self, d):
        """Draws record d into the axes, over what an earlier record left."""
        fig, ax = self.fig, self.ax
        for artist in self.drawn:
            artist.remove()
        e = d.energy()
        total = np.nansum(e)
        share = np.where(d.empty, 0.0, 100.0 * e / total if total > 0 else 0.0)
        colours = [_band_colour(d, b) for b in range(1, bands.COUNT + 1)]
        drawn = [ax.bar(bands.lo, share, width=bands.hi - bands.lo, align="edge",
                        color=colours, alpha=0.6, edgecolor=colours, label="band energy share"),
                 ax.vlines(np.append(bands.lo, bands.hi[0]), 0, 1,
                           transform=ax.get_xaxis_transform(), color="0.5", linewidth=0.5,
                           linestyle="--", label="band edges")]
        ax.set_xscale("log")
        low, high = bands.lo[-1] / 2, min(bands.hi[0] * 2, d.nyquist)
        ax.set_xlim(low, high)
        _hz_axis(ax.xaxis, low, high)
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel("share of the bands' energy (%)")
        ax.set_ylim(0, max(share.max(), 1.0) * 1.1)
        f, amplitude = fourier_spectrum(d.samples, d.record.dt)
        shown = (f > 0) & (f <= high)
        if self.right is None:
            self.right = ax.twinx()
        right = self.right
        raw = right.plot(*thin(f[shown], amplitude[shown], _columns(fig), np.log10(f[shown])),
                         color="C3",
                         linewidth=0.5, alpha=0.35, label="Fourier amplitude of the record")
        centres = np.geomspace(max(low, f[1]), high, SMOOTH_POINTS)
        smooth = right.plot(centres, konno_ohmachi(f, amplitude, centres), color="C3",
                            linewidth=1.3, label="smoothed (Konno\N{EN DASH}Ohmachi, b = 40)")
        drawn += raw + smooth
        right.relim()  # without the lines of an earlier record
        if (amplitude[shown] > 0).any():  # an all-zero record has nothing to put on a log axis
            right.set_yscale("log")
            right.yaxis.set_major_formatter(FuncFormatter(_power_of_ten))
            right.yaxis.set_minor_locator(NullLocator())
        else:
            right.set_yscale("linear")
        right.set_ylabel(f"Fourier amplitude ({d.units}\N{MIDDLE DOT}s)")
        right.set_xlim(low, high)
        handles = [Patch(color=BAND_COLOUR, alpha=0.6, label="band energy share")]
        for b in np.flatnonzero(d.empty):
            centre = np.sqrt(bands.lo[b] * bands.hi[b])
            if centre < high:
                drawn.append(ax.text(centre, 0.02, "empty", rotation=90,
                                     transform=ax.get_xaxis_transform(), ha="center",
                                     fontsize="x-small", color="0.4"))
        above = [b + 1 for b in np.flatnonzero(d.empty) if bands.lo[b] > d.nyquist]
        if above:
            handles.append(Line2D([], [], color="none", label=f"{_band_list(above)}: empty, "
                                  f"above the Nyquist frequency, {d.nyquist:g} Hz"))
        wide = fig.bbox.width / fig.dpi >= 9.5  # inches: two columns of the longest entries
        _legend_above(ax, handles + raw + smooth + _grey_legend(d, patch=True), 2 if wide else 1)
        self.drawn = drawn + [legend for legend in [ax.get_legend()] if legend]
        return self


_SUPERSCRIPT = str.maketrans("-0123456789", "\N{SUPERSCRIPT MINUS}\N{SUPERSCRIPT ZERO}"
                              "\N{SUPERSCRIPT ONE}\N{SUPERSCRIPT TWO}\N{SUPERSCRIPT THREE}"
                              "\N{SUPERSCRIPT FOUR}\N{SUPERSCRIPT FIVE}\N{SUPERSCRIPT SIX}"
                              "\N{SUPERSCRIPT SEVEN}\N{SUPERSCRIPT EIGHT}\N{SUPERSCRIPT NINE}")


def _power_of_ten(value, _position=None):
    """'10⁻³' for 0.001, in plain text (the default labels go through the
    math-text parser, a tenth of a second per picture)."""
    if not value > 0:
        return ""
    exponent = math.log10(value)
    if abs(exponent - round(exponent)) > 1e-9:
        return ""
    return "10" + str(round(exponent)).translate(_SUPERSCRIPT)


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
    return BandMap(fig).fill(d)


class BandMap:
    """The map's axes and colour bar, made once and filled for each record
    (the colour bar is the same for every record: viridis from 0 to 1)."""

    def __init__(self, fig):
        self.fig = fig
        self.ax = fig.add_subplot()
        self.colourbar = None
        self.drawn = []  # what fill() drew for a record

    def fill(self, d):
        """Draws record d into the axes, over what an earlier record left."""
        fig, ax = self.fig, self.ax
        for artist in self.drawn:
            artist.remove()
        ax.relim()  # the data limits of a new axes, for the mesh's
        t, c = cumulative_energy(d, min(MAP_COLUMNS, _columns(fig)))
        t_edges = np.concatenate([[t[0]], (t[1:] + t[:-1]) / 2, [t[-1]]])
        # Rows from band 32 (lowest) up; a band's row ends where the next starts.
        f_edges = np.append(bands.lo[::-1], bands.hi[0])
        mesh = ax.pcolormesh(t_edges, f_edges, np.ma.masked_invalid(c[::-1]), cmap="viridis",
                             vmin=0, vmax=1, shading="flat")
        mesh.cmap.set_bad("0.85")
        drawn = [mesh]
        for b, (state, _) in enumerate(d.usable, 1):
            if state in GREY and not d.empty[b - 1]:
                drawn.append(ax.axhspan(bands.lo[b - 1], bands.hi[b - 1], color=GREY[state],
                                        alpha=0.85 if state == "no" else 0.6, linewidth=0))
        ax.set_yscale("log")
        ax.set_ylim(f_edges[0], f_edges[-1])
        _hz_axis(ax.yaxis, f_edges[0], f_edges[-1])
        ax.set_xlabel("time (s)")
        ax.set_ylabel("band frequency (Hz)")
        onset = _onset_line(ax, d)
        if self.colourbar is None:
            self.colourbar = fig.colorbar(mesh, ax=ax,
                                          label="cumulative band energy (normalised to 1)")
        _legend_above(ax, [h for h in [onset] if h] + _grey_legend(d, patch=True))
        self.drawn = drawn + [a for a in [onset, ax.get_legend()] if a]
        return self


def closure(fig, d):
    """The record, the sum of the bands and their difference."""
    return Closure(fig).fill(d)


class Closure:
    """The closure's three axes, made once and filled for each record."""

    def __init__(self, fig):
        self.axes = fig.subplots(3, 1, sharex=True)
        self.fig = fig
        self.drawn = []  # what fill() drew for a record

    def fill(self, d):
        """Draws record d into the axes, over what an earlier record left."""
        axes = self.axes
        for artist in self.drawn:
            artist.remove()
        drawn = []
        total = d.band_sum()
        columns = _columns(self.fig)
        series = [(d.samples, "record", "C0"), (total, "sum of the bands", "C1"),
                  (d.samples - total, "record \N{MINUS SIGN} sum", "C3")]
        for ax, (y, name, colour) in zip(axes, series):
            ax.relim()  # the data limits of a new axes, for the line's
            ax.autoscale()
            drawn += ax.plot(*thin(d.time, y, columns), color=colour, linewidth=0.6, label=name)
            # At a fixed height: placing it by the axes above (shared x) costs
            # a third of the layout, and no tick label is above an axes here.
            ax.set_title(name, loc="left", fontsize="small", y=1.0, pad=3)
            ax.set_ylabel(d.units)
            drawn += [a for a in [_onset_line(ax, d, label=ax is axes[0])] if a]
        low = min(np.nanmin(d.samples), np.nanmin(total))
        high = max(np.nanmax(d.samples), np.nanmax(total))
        pad = 0.05 * (high - low or 1.0)
        if np.isfinite(low) and np.isfinite(high):
            for ax in axes[:2]:
                ax.set_ylim(low - pad, high + pad)
        axes[-1].set_xlabel("time (s)")
        _time_axis(axes[0], d)
        if d.onset is not None:
            drawn.append(axes[0].legend(handles=[axes[0].lines[-1]], loc="lower right",
                                        bbox_to_anchor=(1, 1.01), fontsize="small",
                                        frameon=False, borderaxespad=0))
        self.drawn = drawn
        return self


class Kind:
    """A kind of picture: how it is drawn, its default size in inches, its
    title after the record's, and, for a kind whose figure can take another
    record, how: draw(fig, d, options) draws record d into a new figure and
    returns what again(drawn, d, options) needs to draw another record into
    the same figure."""

    def __init__(self, draw, size, title, again=None):
        self.draw, self.size, self.title, self.again = draw, size, title, again


KINDS = {
    "stack": Kind(lambda fig, d, o: stack(fig, d, o.get("scale", "common")), (10, 12.5),
                  "band signals", lambda drawn, d, o: drawn.fill(d, o.get("scale", "common"))),
    "energy": Kind(lambda fig, d, o: energy(fig, d), (10, 6.5), "band energy",
                   lambda drawn, d, o: drawn.fill(d)),
    "map": Kind(lambda fig, d, o: band_map(fig, d), (10, 6.5),
                "when each band's energy arrives", lambda drawn, d, o: drawn.fill(d)),
    "closure": Kind(lambda fig, d, o: closure(fig, d), (10, 7), "closure",
                    lambda drawn, d, o: drawn.fill(d)),
    "spectrum": Kind(lambda fig, d, o: spectrum_plot.draw(fig, d), (10, 6.5), "response spectra"),
}
"""The kinds of one picture each; 'all' puts stack, energy, map and closure
on one page."""
ALL_SIZE = (18, 14.5)
TITLES = {name: kind.title for name, kind in KINDS.items()}
SIZES = {**{name: kind.size for name, kind in KINDS.items()}, "all": ALL_SIZE}


def everything(fig, d, scale="common"):
    """The four kinds on one page, each in a subfigure of its own."""
    left, right = fig.subfigures(1, 2, width_ratios=[1, 1.2])
    top, middle, bottom = right.subfigures(3, 1, height_ratios=[1.1, 1.1, 1.2])
    options = {"scale": scale}
    for sub, kind in zip((left, top, middle, bottom), ("stack", "energy", "map", "closure")):
        KINDS[kind].draw(sub, d, options)
        sub.suptitle(KINDS[kind].title)
    # Room between the pictures, so that no label reads as the neighbour's.
    fig.get_layout_engine().set(w_pad=0.2, h_pad=0.1)


def _full_title(d, kind_title, fig):
    """The record's title, the kind's after a colon, and the event and date
    on a second line, wrapped to the figure's width."""
    head = f"{d.title}: {kind_title}" if kind_title else d.title
    if not d.subtitle:
        return head
    width = max(20, int(fig.get_figwidth() * 9))
    return head + "\n" + textwrap.fill(d.subtitle, width)


def figure(kind, d, size=None, scale="common", dpi=100):
    """A new Figure of the kind for decomposition d, its lines thinned for
    dpi."""
    fig = Figure(figsize=size or SIZES[kind], dpi=dpi, layout="constrained")
    if kind == "all":
        everything(fig, d, scale)
        fig.suptitle(_full_title(d, "", fig), fontsize="x-large")
    else:
        KINDS[kind].draw(fig, d, {"scale": scale})
        fig.suptitle(_full_title(d, KINDS[kind].title, fig))
    _lay_out_once(fig)
    return fig


class Painter:
    """Draws the pictures of many records: a kind whose figure can take
    another record keeps it (axes, ticks, lines) from one record to the
    next, and the figure figure() returns is good until the next call."""

    def __init__(self):
        # (kind, size, scale, dpi): the figure, what draw returned, the
        # layout engine and where the axes were before it ran
        self.kept = {}

    def figure(self, kind, d, size=None, scale="common", dpi=100):
        """The figure of the kind for d, as figure() draws it."""
        k = KINDS.get(kind)
        if k is None or k.again is None:
            return figure(kind, d, size, scale, dpi)
        key = (kind, size or SIZES[kind], scale, dpi)
        options = {"scale": scale}
        if key in self.kept:
            fig, drawn, engine, starts = self.kept[key]
            try:
                k.again(drawn, d, options)
            except BaseException:
                del self.kept[key]  # half drawn: the next record starts afresh
                raise
            # The layout starts from where a new figure's axes are: the
            # legend above an axes moves with it, so the layout's result
            # depends on where it starts.
            for ax, position, in_layout in starts:
                ax.set_position(position)
                ax.set_in_layout(in_layout)
            fig.set_layout_engine(engine)
        else:
            fig = Figure(figsize=key[1], dpi=dpi, layout="constrained")
            drawn = k.draw(fig, d, options)
            starts = [(ax, ax.get_position(original=True).frozen(), ax.get_in_layout())
                      for ax in fig.axes]
            self.kept[key] = fig, drawn, fig.get_layout_engine(), starts
        fig.suptitle(_full_title(d, k.title, fig))
        _lay_out_once(fig)
        return fig


def _lay_out_once(fig):
    """Runs the constrained layout now and keeps its positions: saving
    would otherwise draw the whole figure once more, with drawing disabled,
    only to run it."""
    _clipped_out_of_layout(fig)
    fig.get_layout_engine().execute(fig)
    fig.set_layout_engine(None)


def _clipped_out_of_layout(fig):
    """Leaves what an axes clips to itself (lines, bars, meshes) out of the
    layout's sums: it never reaches past the axes, and measuring it costs a
    third of drawing."""
    for ax in fig.axes:
        for artist in (*ax.lines, *ax.collections, *ax.patches, *ax.images):
            if artist.get_clip_on():
                artist.set_in_layout(False)


def save(fig, path, dpi):
    """Writes the figure to path, in the format of its extension, through a
    temporary file in the same folder: a failed write leaves an existing
    picture as it was."""
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".quendrel-plot.", dir=folder)
    try:
        kind = os.path.splitext(path)[1][1:].lower()
        with os.fdopen(fd, "wb") as f:
            if kind == "png" and fig.dpi == dpi and fig.get_layout_engine() is None:
                _write_png(fig, f)
            else:
                fig.savefig(f, format=kind, dpi=dpi)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def _write_png(fig, f):
    """The figure drawn by Agg at its own dpi into f as an RGB PNG. The
    figure is opaque: the alpha channel savefig writes says nothing, and
    leaving it out spares a fifth of the compression; zlib's level 3 packs
    a picture's large even areas tighter than the default 6, in half the
    time."""
    if not isinstance(fig.canvas, FigureCanvasAgg):
        FigureCanvasAgg(fig)
    fig.canvas.draw()
    image = Image.frombuffer("RGBA", fig.canvas.get_width_height(), fig.canvas.buffer_rgba(),
                             "raw", "RGBA", 0, 1)
    info = PngInfo()
    info.add_text("Software", f"Matplotlib version{matplotlib.__version__}, "
                              "https://matplotlib.org/")
    image.convert("RGB").save(f, format="png", compress_level=3, pnginfo=info,
                              dpi=(fig.dpi, fig.dpi))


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
        description="Draws the decomposition of record folders (accelerogram.dat and the "
                    "accelerogram.decom that quendrel wrote there) as PNG, SVG or PDF, all in "
                    "one process; or a catalogue picture of quendrel-batch --bands's flat file; "
                    "or a report to browse.",
        epilog="FOLDER '-' reads the folders from standard input, one per line (NUL-terminated "
               "with -0, which without FOLDERs reads standard input). Exit status: 0 success, "
               "1 when a folder or a picture failed (the others are drawn), 2 for a bad "
               "command line.")
    p.add_argument("folders", nargs="*", metavar="FOLDER",
                   help="record folders (default: the current folder)")
    p.add_argument("-0", "--null", action="store_true",
                   help="the list on standard input holds NUL-terminated names")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="picture to write, .png, .svg or .pdf, for one folder or the catalogue "
                        "(default: FOLDER/quendrel.FORMAT)")
    p.add_argument("--format", choices=[f[1:] for f in FORMATS], default="png",
                   help="format of the default FOLDER/quendrel.FORMAT (default png)")
    p.add_argument("--kind", choices=(*KINDS, "all"), default="all",
                   help="stack: the record and the band signals; energy: band energy and the "
                        "Fourier spectrum; map: band against time, coloured by cumulative "
                        "energy; closure: record, sum of the bands, difference; all: the four "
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
    p.add_argument("--catalogue", metavar="FLATFILE",
                   help="draw records x bands from quendrel-batch --bands's flat file "
                        "(default picture: quendrel-catalogue.png beside it); with --report, "
                        "the band summaries for the report")
    p.add_argument("--order", metavar="COLUMN",
                   help="catalogue rows sorted by this record column of the flat file "
                        "(default dominant_band), or by folder")
    p.add_argument("--report", metavar="DIR",
                   help="write a static site to browse the FOLDERs into DIR (index.html)")
    p.add_argument("--bands-tool", metavar="PATH",
                   help="the quendrel-bands a report without --catalogue runs")
    p.add_argument("--version", action="version", version=f"quendrel-plot (quendrel) {version.text()}")
    return p


def cli():
    """The quendrel-plot program: draws without a display."""
    matplotlib.use("Agg")
    # What the imports made lives as long as the process: kept out of the
    # collector's rounds, which each figure's cycles would otherwise make
    # walk it again and again.
    gc.freeze()
    sys.exit(main())


def read_list(stream, null):
    """Folder names from a binary stream, one per line or NUL-terminated;
    empty names are skipped."""
    data = stream.read()
    names = data.split(b"\0" if null else b"\n")
    return [os.fsdecode(n) for n in names if n]


def folder_list(args, stdin=None):
    """The folders to draw: the arguments, '-' replaced by standard input's
    list; none at all is the current folder (or standard input with -0)."""
    folders = args.folders or (["-"] if args.null else ["."])
    out = []
    for name in folders:
        if name == "-":
            out += read_list(stdin or sys.stdin.buffer, args.null)
        elif name:
            out.append(name)
    return out


def main(argv=None, stdin=None):
    """Runs quendrel-plot with argv (default sys.argv[1:]); returns the exit
    status, or raises SystemExit for --help, --version and a bad command line."""
    p = _parser()
    args = p.parse_intermixed_args(argv)
    if args.output and os.path.splitext(args.output)[1].lower() not in FORMATS:
        p.error(f"{args.output}: the file name must end in .png, .svg or .pdf")
    if args.order is not None and (args.catalogue is None or args.report is not None):
        p.error("--order sorts the catalogue picture of --catalogue FLATFILE")
    if args.bands_tool is not None and args.report is None:
        p.error("--bands-tool goes with --report")
    if "-" in args.folders or (args.null and not args.folders):
        if (stdin or sys.stdin.buffer).isatty():
            p.error("the list of folders cannot be read from a terminal")
    if args.report is not None:
        if args.output:
            p.error("--report writes into DIR: -o does not go with it")
        if not args.report:
            p.error("--report needs a folder name")
        from . import report
        return report.main(args, folder_list(args, stdin), _fail)
    if args.catalogue is not None:
        if args.folders or args.null:
            p.error("--catalogue draws the flat file: FOLDERs go with --report only")
        from . import catalogue
        return catalogue.main(args, _fail)
    folders = folder_list(args, stdin)
    if args.output and len(folders) != 1:
        p.error(f"-o names one picture: {len(folders)} folders were given")
    status = 0
    painter = Painter()
    for folder in folders:
        output = args.output or os.path.join(folder, f"quendrel.{args.format}")
        status |= draw_one(args, folder, output, painter)
    return status


def draw_one(args, folder, output, painter=None):
    """Draws folder's picture of args.kind into output (with painter's
    figures, when given); 0, or 1 after the message."""
    try:
        d = Decomposition(folder, args.units, args.title)
    except (OSError, ValueError) as e:
        return _fail(e)
    try:
        fig = (painter or Painter()).figure(args.kind, d, args.size, args.scale, args.dpi)
    except ImportError as e:  # the spectra's compiled module is not built
        return _fail(e)
    try:
        save(fig, output, args.dpi)
    except OSError as e:
        return _fail(e, output)
    return 0


def _fail(e, name=None):
    """Reports e (about the file name, when given) on stderr; returns 1, the
    status of a failed input or output."""
    print(f"quendrel-plot: {describe(e, name)}", file=sys.stderr)
    return 1


def describe(e, name=None):
    """The one line that names what failed."""
    if isinstance(e, OSError):
        return f"{name or e.filename}: {e.strerror or e}"
    return str(e)
