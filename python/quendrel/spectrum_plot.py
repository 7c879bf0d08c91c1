# SPDX-License-Identifier: Apache-2.0
"""The spectrum picture of quendrel-plot (--kind spectrum): the record's
PSA on log axes, the PSA of the three strongest bands beneath it, and the
band edges as periods (T = 1/f), the three bands' ranges shaded."""
import numpy as np

from . import bands, spectra

DAMPING = 0.05
STRONGEST = 3


def strongest_bands(b, count=STRONGEST):
    """The bands (1 ... 32) of the largest PSA over the periods, largest
    first; empty bands never."""
    peak = np.where(np.isnan(b.bands), -np.inf, b.bands).max(axis=1)
    order = [k for k in np.argsort(-peak, kind="stable") if np.isfinite(peak[k])]
    return [int(k) + 1 for k in order[:count]]


def draw(fig, d, damping=DAMPING):
    """Draws into fig (a Figure or SubFigure) the spectrum of decomposition
    d (plot.Decomposition: samples, record.dt, units). Returns the axes."""
    ax = fig.add_subplot()
    b = spectra.band_spectra(d.samples, d.record.dt, damping=damping)
    periods = b.periods
    ax.plot(periods, b.record, color="k", linewidth=1.6, label="record", zorder=3)
    for colour, band in zip(("C0", "C1", "C2"), strongest_bands(b)):
        lo, hi = bands.lo[band - 1], bands.hi[band - 1]
        ax.plot(periods, b.bands[band - 1], color=colour, linewidth=1.0, zorder=2,
                label=f"band {band} ({lo:.3g}\N{EN DASH}{hi:.3g} Hz)")
        ax.axvspan(1 / hi, 1 / lo, color=colour, alpha=0.12, linewidth=0, zorder=0)
    edges = 1 / np.append(bands.lo, bands.hi[0])
    ax.vlines(edges, 0, 1, transform=ax.get_xaxis_transform(), color="0.6", linewidth=0.4,
              linestyle=":", zorder=1, label="band edges (1/f)")
    ax.set_xscale("log")
    if np.nanmax(b.record) > 0:  # an all-zero record has nothing to put on a log axis
        ax.set_yscale("log")
        floor = np.nanmax(b.record) * 1e-3
        ax.set_ylim(bottom=max(floor, np.nanmin(np.where(b.record > 0, b.record, np.inf)) / 10))
    ax.set_xlim(periods[0], periods[-1])
    ax.set_xlabel("period (s)")
    ax.set_ylabel(f"PSA ({d.units}), damping {damping:g}")
    ax.legend(loc="lower left", fontsize="small")
    ax.grid(True, which="major", color="0.9", linewidth=0.5)
    return ax
