# SPDX-License-Identifier: Apache-2.0
"""The four pictures, checked on the matplotlib objects: axes, labels, trace
counts and the data drawn."""
import numpy as np
import pytest
from matplotlib.collections import LineCollection, QuadMesh
from matplotlib.patches import Rectangle

from quendrel import bands, plot


@pytest.fixture(scope="module")
def real(elcentro):
    return plot.Decomposition(str(elcentro), units="g")


@pytest.fixture(scope="module")
def empty_top(coarse):
    return plot.Decomposition(str(coarse))


def main_axes(fig):
    return fig.axes[0]


@pytest.mark.parametrize("scale", ["common", "band"])
def test_stack(real, scale):
    fig = plot.figure("stack", real, scale=scale)
    ax = main_axes(fig)
    assert len(ax.lines) == 32
    assert [line.get_label() for line in ax.lines] == [f"band {b}" for b in range(1, 33)]
    assert ax.get_xlabel() == "time (s)"
    assert [t.get_text() for t in ax.get_yticklabels()] == [bands.label(b) for b in range(1, 33)]
    assert fig.axes[1].get_ylabel() == "band peak (g)"
    assert fig._suptitle.get_text() == "elcentro0: band signals"
    peaks = np.abs(real.bands).max(axis=0)
    for b, line in enumerate(ax.lines, 1):
        x, y = line.get_data()
        offset = 32 - b
        peak = peaks.max() if scale == "common" else peaks[b - 1]
        assert np.array_equal(x, real.time)
        assert np.allclose((y - offset) * peak / plot.HALF_SPAN, real.bands[:, b - 1],
                           rtol=0, atol=1e-13 * peak)  # the offset costs digits
        assert np.all(np.abs(y - offset) <= plot.HALF_SPAN * (1 + 1e-12))
    assert ("one scale" in ax.get_ylabel()) == (scale == "common")


def test_stack_draws_empty_bands_as_such(empty_top):
    fig = plot.figure("stack", empty_top)
    ax = main_axes(fig)
    assert len(ax.lines) == 32
    assert list(np.flatnonzero(empty_top.empty) + 1) == [1, 2, 3, 4]
    for b, line in enumerate(ax.lines, 1):
        empty = b <= 4
        assert line.get_label().endswith("(empty)") == empty
        assert (line.get_linestyle() == ":") == empty
        assert ax.get_yticklabels()[b - 1].get_text().endswith("(empty)") == empty


def test_energy(real):
    fig = plot.figure("energy", real)
    ax, right = fig.axes
    assert ax.get_xscale() == "log" and right.get_yscale() == "log"
    assert ax.get_xlabel() == "frequency (Hz)"
    assert "%" in ax.get_ylabel() and right.get_ylabel() == "Fourier amplitude (g\N{MIDDLE DOT}s)"
    bars = [p for p in ax.patches if isinstance(p, Rectangle)]
    assert len(bars) == 32
    energy = (real.bands ** 2).sum(axis=0) * real.record.dt
    share = np.array([bar.get_height() for bar in bars])
    assert np.allclose(share, 100 * energy / energy.sum(), rtol=1e-12)
    assert np.isclose(share.sum(), 100)
    assert np.array_equal([bar.get_x() for bar in bars], bands.lo)
    assert np.allclose([bar.get_x() + bar.get_width() for bar in bars], bands.hi, rtol=1e-15)
    edges = [c for c in ax.collections if isinstance(c, LineCollection)]
    assert len(edges) == 1 and len(edges[0].get_segments()) == 33
    (spectrum,) = right.lines
    f, amplitude = spectrum.get_data()
    nfft = 16384
    assert np.allclose(f, np.arange(1, nfft // 2 + 1) / (nfft * 0.01))
    reference = np.abs(np.fft.fft(real.samples, nfft))[1:nfft // 2 + 1] * 0.01
    assert np.allclose(amplitude, reference, rtol=1e-9, atol=1e-12 * reference.max())


def test_energy_marks_empty_bands(empty_top):
    fig = plot.figure("energy", empty_top)
    ax = fig.axes[0]
    assert [t.get_text() for t in ax.texts] == ["empty"] * 4
    heights = [bar.get_height() for bar in ax.patches]
    assert heights[:4] == [0.0] * 4 and np.isclose(sum(heights), 100)


def test_map(real, empty_top):
    fig = plot.figure("map", real)
    ax, colourbar = fig.axes
    (mesh,) = [c for c in ax.collections if isinstance(c, QuadMesh)]
    c = mesh.get_array().reshape(32, -1)  # rows from band 32 up
    assert ax.get_yscale() == "log" and ax.get_xlabel() == "time (s)"
    assert ax.get_ylabel() == "band frequency (Hz)"
    assert colourbar.get_ylabel() == "cumulative band energy (normalised to 1)"
    assert c.shape == (32, 2000)
    assert np.all(np.diff(c, axis=1) >= 0) and np.allclose(c[:, -1], 1) and c.min() >= 0
    cumulative = np.cumsum(real.bands ** 2, axis=0)
    cumulative /= cumulative[-1]
    pick = np.linspace(0, real.time.size - 1, 2000).astype(int)
    assert np.allclose(c[::-1], cumulative[pick].T)
    edges = mesh.get_coordinates()[:, 0, 1]
    assert np.array_equal(edges, np.append(bands.lo[::-1], bands.hi[0]))
    # Empty bands are masked, not drawn as energy.
    fig = plot.figure("map", empty_top)
    c = fig.axes[0].collections[0].get_array().reshape(32, -1)
    assert c.mask[-4:].all() and not c.mask[:-4].any()


def test_closure(real):
    fig = plot.figure("closure", real)
    axes = fig.axes
    assert len(axes) == 3 and all(len(ax.lines) == 1 for ax in axes)
    assert [ax.get_title(loc="left") for ax in axes] == [
        "record", "sum of the bands", "record \N{MINUS SIGN} sum"]
    assert all(ax.get_ylabel() == "g" for ax in axes) and axes[2].get_xlabel() == "time (s)"
    record, total, difference = (ax.lines[0].get_ydata() for ax in axes)
    assert np.array_equal(record, real.samples)
    assert np.array_equal(total, real.bands.sum(axis=1))
    assert np.array_equal(difference, real.samples - real.bands.sum(axis=1))
    assert axes[0].get_ylim() == axes[1].get_ylim()
    # What the bands leave out is small for this record.
    assert np.sqrt(np.mean(difference ** 2)) < 0.1 * np.sqrt(np.mean(record ** 2))


def test_closure_leaves_empty_bands_out(empty_top):
    fig = plot.figure("closure", empty_top)
    total = fig.axes[1].lines[0].get_ydata()
    assert np.array_equal(total, np.nansum(empty_top.bands, axis=1)) and np.isfinite(total).all()


def test_all_on_one_page(real):
    fig = plot.figure("all", real)
    assert fig.get_size_inches().tolist() == list(plot.SIZES["all"])
    assert fig._suptitle.get_text() == "elcentro0"
    titles = [sub._suptitle.get_text() for sub in fig.subfigs[:1] + fig.subfigs[1].subfigs]
    assert titles == ["band signals", "band energy", "when each band's energy arrives", "closure"]
    # stack and its peak axis, energy and its spectrum, map and colour bar, closure's three
    assert len(fig.axes) == 2 + 2 + 2 + 3
    assert len(fig.subfigs[0].axes[0].lines) == 32


def test_record_folder_made_by_quendrel_import(imported):
    d = plot.Decomposition(str(imported))
    assert (d.title, d.units) == ("Canyon Country - W Lost Cany 270", "g")
    fig = plot.figure("closure", d)
    assert fig._suptitle.get_text() == "Canyon Country - W Lost Cany 270: closure"
    assert [ax.get_ylabel() for ax in fig.axes] == ["g"] * 3
    assert np.array_equal(fig.axes[0].lines[0].get_ydata(), d.samples) and d.samples.size == 1999


def test_title_from_record_json(elcentro, tmp_path):
    import json
    import shutil
    for name in ("accelerogram.dat", "accelerogram.decom"):
        shutil.copyfile(elcentro / name, tmp_path / name)
    (tmp_path / "record.json").write_text(json.dumps(
        {"station": "ELC", "channel": "180", "units": "G", "units_normalised": "g"}))
    d = plot.Decomposition(str(tmp_path))
    assert (d.title, d.units) == ("ELC 180", "g")
    assert plot.figure("energy", d)._suptitle.get_text() == "ELC 180: band energy"
    assert plot.Decomposition(str(tmp_path), "m/s^2", "T").units == "m/s^2"
