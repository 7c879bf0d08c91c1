# SPDX-License-Identifier: Apache-2.0
"""The four pictures, checked on the matplotlib objects: axes, labels, trace
counts, the data drawn (thinned to the pixels, peaks exact), the onset, the
greyed bands, the smoothed spectrum; and no text over another on the
rendered figure."""
import json
import shutil
import subprocess

import matplotlib.colors
import numpy as np
import pytest
from matplotlib.collections import LineCollection, QuadMesh
from matplotlib.patches import Rectangle

from conftest import assert_no_overlapping_text, bands_tool
from quendrel import bands, plot, spectra


@pytest.fixture(scope="module")
def real(elcentro):
    return plot.Decomposition(str(elcentro), units="g")


@pytest.fixture(scope="module")
def empty_top(coarse):
    return plot.Decomposition(str(coarse))


def with_facts(source, folder, facts):
    """A copy of the decomposed folder source with record.json facts."""
    folder.mkdir(exist_ok=True)
    for name in ("accelerogram.dat", "accelerogram.decom"):
        shutil.copyfile(source / name, folder / name)
    (folder / "record.json").write_text(json.dumps(facts))
    return folder


@pytest.fixture(scope="module")
def filtered(elcentro, tmp_path_factory):
    """The real record with filter corners in record.json, as an importer
    writes them."""
    folder = with_facts(elcentro, tmp_path_factory.mktemp("filtered"), {
        "station": "ELC", "channel": "180", "event": "Imperial Valley", "date": "1940-05-19",
        "units_normalised": "g", "highpass_hz": ".10-.25", "lowpass_hz": 15})
    return plot.Decomposition(str(folder))


def main_axes(fig):
    return fig.axes[0]


def drawn_points_are_samples(x, y, t, values):
    """Every drawn point is a sample (its time, its value exactly)."""
    i = np.rint(x / (t[1] - t[0])).astype(int)
    assert np.array_equal(t[i], x) and np.array_equal(values[i], y)
    return i


@pytest.mark.parametrize("scale", ["common", "band"])
def test_stack(real, scale):
    fig = plot.figure("stack", real, scale=scale)
    ax = main_axes(fig)
    traces = [line for line in ax.lines if not line.get_label().startswith("onset")]
    assert [line.get_label() for line in traces] == ["record"] + [f"band {b}"
                                                                  for b in range(1, 33)]
    assert ax.get_xlabel() == "time (s)"
    assert [t.get_text() for t in ax.get_yticklabels()] == ["record"] + [
        bands.label(b) for b in range(1, 33)]
    assert fig.axes[1].get_ylabel() == "peak (g)"
    assert fig._suptitle.get_text() == "elcentro0: band signals"
    peaks = np.abs(real.bands).max(axis=0)
    columns = 1000  # 10 inches at 100 dpi
    for b, line in enumerate(traces):
        x, y = line.get_data()
        assert x.size <= 2 * columns and np.all(np.diff(x) >= 0)
        if b == 0:
            offset, peak, values = 32, np.abs(real.samples).max(), real.samples
        else:
            offset, values = 32 - b, real.bands[:, b - 1]
            peak = peaks.max() if scale == "common" else peaks[b - 1]
        scaled = offset + plot.HALF_SPAN * values / peak
        i = drawn_points_are_samples(x, y, real.time, scaled)
        # Each run of samples keeps its least and greatest value: the trace's
        # peak is on the picture exactly.
        assert np.abs(values[i]).max() == np.abs(values).max()
        assert np.all(np.abs(y - offset) <= plot.HALF_SPAN * (1 + 1e-12))
    assert ("one scale" in ax.get_ylabel()) == (scale == "common")


@pytest.mark.parametrize("logarithmic", [False, True])
def test_thinning_keeps_each_columns_extremes_in_order(logarithmic):
    rng = np.random.default_rng(3)
    y = rng.standard_normal(10007)
    y[5000:5040] = np.nan  # a gap stays a gap, its neighbours' extremes stay
    x = np.arange(1, y.size + 1) * 0.01
    position = np.log10(x) if logarithmic else x
    tx, ty = plot.thin(x, y, 300, position)
    column = np.minimum(((position - position[0]) / (position[-1] - position[0]) * 300)
                        .astype(int), 299)
    got = iter(zip(tx.reshape(-1, 2), ty.reshape(-1, 2)))
    for c in np.unique(column):
        part = np.flatnonzero(column == c)
        values = y[part]
        if np.isnan(values).all():
            i = j = part[0]
        else:
            i, j = sorted((part[np.nanargmin(values)], part[np.nanargmax(values)]))
        (xi, xj), (yi, yj) = next(got)
        assert (xi, xj) == (x[i], x[j]) and np.array_equal([yi, yj], y[[i, j]], equal_nan=True)
    assert next(got, None) is None
    short = plot.thin(x[:600], y[:600], 300)
    assert short[1] is y[:600] or np.array_equal(short[1], y[:600])


def test_stack_draws_empty_bands_as_such(empty_top):
    fig = plot.figure("stack", empty_top)
    ax = main_axes(fig)
    traces = [line for line in ax.lines if line.get_label().startswith("band")]
    assert len(traces) == 32
    assert list(np.flatnonzero(empty_top.empty) + 1) == [1, 2, 3, 4]
    for b, line in enumerate(traces, 1):
        empty = b <= 4
        assert line.get_label().endswith("(empty)") == empty
        assert (line.get_linestyle() == ":") == empty
        assert ax.get_yticklabels()[b].get_text().endswith("(empty)") == empty


def test_onset_on_every_time_axis(real):
    # The first sample at which the running energy reaches 0.1 %.
    running = np.cumsum(real.samples ** 2)
    first = np.flatnonzero(running >= 0.001 * running[-1])[0]
    assert real.onset == first * real.record.dt and 0 < real.onset < real.time[-1]
    for kind, axes in (("stack", [0]), ("map", [0]), ("closure", [0, 1, 2])):
        fig = plot.figure(kind, real)
        for i in axes:
            (line,) = [ln for ln in fig.axes[i].lines if "onset" in ln.get_label()]
            assert list(line.get_xdata()) == [real.onset] * 2
        legend = fig.axes[0].get_legend()
        assert f"onset, {real.onset:.3g} s: 0.1 % of the record's energy" in [
            t.get_text() for t in legend.get_texts()]
    assert plot.onset_time(np.zeros(50), 0.01) is None
    assert plot.onset_time(np.array([0, np.nan, 0, 3.0, 1]), 0.5) == 1.5


@pytest.mark.parametrize("highpass, lowpass", [
    (".10-.25", 15), (0.5, None), (None, "12.0"), ("0.2", "24.50-25.50"), ("junk", "0"),
    (True, "-3"), ("1-0.5", 1e300), (None, None), ("+1", " 2"), ("1e-1", ".5e2"),
])
def test_usability_as_quendrel_bands_says(elcentro, tmp_path, highpass, lowpass):
    folder = with_facts(elcentro, tmp_path / "r", {"highpass_hz": highpass,
                                                   "lowpass_hz": lowpass})
    out = subprocess.run([bands_tool(), str(folder)], capture_output=True, text=True,
                         check=True).stdout
    lines = out.split("\n\n")[0].splitlines()
    column = lines[0].split("\t").index("usable")
    want = [line.split("\t")[column] for line in lines[1:]]
    d = plot.Decomposition(str(folder))
    assert [state for state, _ in d.usable] == want


def test_greyed_bands_with_the_reason(filtered):
    states = [s for s, _ in filtered.usable]
    # Corners 0.25 Hz (a transition band: where it passes in full) and 15 Hz.
    no = [b for b in range(1, 33) if bands.hi[b - 1] <= 0.25 or bands.lo[b - 1] >= 15]
    partly = [b for b in range(1, 33) if b not in no and (bands.lo[b - 1] < 0.25 or
                                                          bands.hi[b - 1] > 15)]
    # Band 27's upper edge is a little above 0.25 Hz.
    assert [b for b, s in enumerate(states, 1) if s == "no"] == no == [1, 2, 28, 29, 30, 31, 32]
    assert [b for b, s in enumerate(states, 1) if s == "partly"] == partly == [3, 27]
    fig = plot.figure("stack", filtered)
    traces = {ln.get_label(): ln for ln in main_axes(fig).lines}
    for b in range(1, 33):
        colour = {"no": plot.GREY["no"], "partly": plot.GREY["partly"]}.get(states[b - 1], "C0")
        assert traces[f"band {b}"].get_color() == colour
    texts = [t.get_text() for t in main_axes(fig).get_legend().get_texts()]
    assert texts[1:] == ["bands 1\N{EN DASH}2: not usable, above the low-pass corner, 15 Hz",
                         "band 3: partly usable, across the low-pass corner, 15 Hz",
                         "band 27: partly usable, across the high-pass corner, 0.25 Hz",
                         "bands 28\N{EN DASH}32: not usable, below the high-pass corner, 0.25 Hz"]
    bars = [p for p in plot.figure("energy", filtered).axes[0].patches]
    assert [tuple(bar.get_facecolor()[:3]) for bar in bars] == [
        matplotlib.colors.to_rgb(plot.GREY.get(s, "C0")) for s in states]
    spans = [p for p in plot.figure("map", filtered).axes[0].patches]
    assert len(spans) == len(no) + len(partly)
    assert fig._suptitle.get_text() == ("ELC 180: band signals\n"
                                        "Imperial Valley \N{EM DASH} 1940-05-19")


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
    raw, smooth = right.lines
    # dt 0.01 s: the axis stops at the Nyquist frequency, 50 Hz, past the
    # bands' twice 22.6 Hz: that is where it stops.
    assert ax.get_xlim()[1] == right.get_xlim()[1] == 2 * bands.hi[0]
    f, amplitude = raw.get_data()
    nfft = 16384
    all_f = np.arange(1, nfft // 2 + 1) / (nfft * 0.01)
    reference = np.abs(np.fft.fft(real.samples, nfft))[1:nfft // 2 + 1] * 0.01
    shown = all_f <= 2 * bands.hi[0]
    i = np.rint(f * nfft * 0.01).astype(int) - 1
    assert np.allclose(f, all_f[i]) and f.max() <= 2 * bands.hi[0]
    assert np.allclose(amplitude, reference[i], rtol=1e-9, atol=1e-12 * reference.max())
    assert amplitude.max() == pytest.approx(reference[shown].max(), rel=1e-12)
    assert smooth.get_label() == "smoothed (Konno\N{EN DASH}Ohmachi, b = 40)"
    check_smoothing(smooth, all_f, reference)


def check_smoothing(smooth, f, amplitude):
    """A few points of the smoothed curve against the sum written out."""
    centres, values = smooth.get_data()
    assert centres.size == plot.SMOOTH_POINTS and np.all(np.diff(centres) > 0)
    for k in (0, 37, 150, centres.size - 1):
        fc = centres[k]
        num = den = 0.0
        for fi, ai in zip(f, amplitude):
            x = 40 * np.log10(fi / fc)
            w = 1.0 if x == 0 else (np.sin(x) / x) ** 4
            num += w * ai
            den += w
        assert values[k] == pytest.approx(num / den, rel=1e-10)


def test_energy_stops_at_the_nyquist_frequency(empty_top):
    # dt 0.05 s: 10 Hz; bands 1 to 4 lie above it, empty.
    fig = plot.figure("energy", empty_top)
    ax, right = fig.axes
    assert ax.get_xlim()[1] == right.get_xlim()[1] == 10.0
    raw, smooth = right.lines
    assert raw.get_xdata().max() == 10.0 and smooth.get_xdata().max() == pytest.approx(10.0)
    texts = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "bands 1\N{EN DASH}4: empty, above the Nyquist frequency, 10 Hz" in texts
    assert len(ax.texts) == 0  # no "empty" beyond the axis
    heights = [bar.get_height() for bar in ax.patches]
    assert heights[:4] == [0.0] * 4 and np.isclose(sum(heights), 100)
    f, amplitude = plot.fourier_spectrum(empty_top.samples, 0.05)
    check_smoothing(smooth, f[1:], amplitude[1:])


def test_map(real, empty_top):
    fig = plot.figure("map", real)
    ax, colourbar = fig.axes
    (mesh,) = [c for c in ax.collections if isinstance(c, QuadMesh)]
    c = mesh.get_array().reshape(32, -1)  # rows from band 32 up
    assert ax.get_yscale() == "log" and ax.get_xlabel() == "time (s)"
    assert ax.get_ylabel() == "band frequency (Hz)"
    assert colourbar.get_ylabel() == "cumulative band energy (normalised to 1)"
    assert c.shape == (32, 1000)  # one column per pixel of the 10-inch figure
    assert np.all(np.diff(c, axis=1) >= 0) and np.allclose(c[:, -1], 1) and c.min() >= 0
    cumulative = np.cumsum(real.bands ** 2, axis=0)
    cumulative /= cumulative[-1]
    pick = np.linspace(0, real.time.size - 1, 1000).astype(int)
    assert np.allclose(c[::-1], cumulative[pick].T)
    edges = mesh.get_coordinates()[:, 0, 1]
    assert np.array_equal(edges, np.append(bands.lo[::-1], bands.hi[0]))
    # Empty bands are masked, not drawn as energy.
    fig = plot.figure("map", empty_top)
    (mesh,) = [c for c in fig.axes[0].collections if isinstance(c, QuadMesh)]
    c = mesh.get_array().reshape(32, -1)
    assert c.mask[-4:].all() and not c.mask[:-4].any()


def test_closure(real):
    fig = plot.figure("closure", real)
    axes = fig.axes
    assert len(axes) == 3
    assert [ax.get_title(loc="left") for ax in axes] == [
        "record", "sum of the bands", "record \N{MINUS SIGN} sum"]
    assert all(ax.get_ylabel() == "g" for ax in axes) and axes[2].get_xlabel() == "time (s)"
    total = real.bands.sum(axis=1)
    drawn = [ax.lines[0].get_data() for ax in axes]
    for (x, y), values in zip(drawn, (real.samples, total, real.samples - total)):
        drawn_points_are_samples(x, y, real.time, values)
        assert np.abs(y).max() == np.abs(values).max()
    assert axes[0].get_ylim() == axes[1].get_ylim()
    difference = real.samples - total
    # What the bands leave out is small for this record.
    assert np.sqrt(np.mean(difference ** 2)) < 0.1 * np.sqrt(np.mean(real.samples ** 2))


def test_closure_leaves_empty_bands_out(empty_top):
    fig = plot.figure("closure", empty_top)
    x, total = fig.axes[1].lines[0].get_data()
    assert np.isfinite(total).all()
    drawn_points_are_samples(x, total, empty_top.time, np.nansum(empty_top.bands, axis=1))


def test_all_on_one_page(real):
    fig = plot.figure("all", real)
    assert fig.get_size_inches().tolist() == list(plot.SIZES["all"])
    assert fig._suptitle.get_text() == "elcentro0"
    titles = [sub._suptitle.get_text() for sub in fig.subfigs[:1] + fig.subfigs[1].subfigs]
    assert titles == ["band signals", "band energy", "when each band's energy arrives", "closure"]
    # stack and its peak axis, energy and its spectrum, map and colour bar, closure's three
    assert len(fig.axes) == 2 + 2 + 2 + 3
    assert len([ln for ln in fig.subfigs[0].axes[0].lines if ln.get_label() != "_onset"]) == 34


@pytest.mark.parametrize("kind", [*plot.KINDS, "all"])
@pytest.mark.parametrize("which", ["real", "filtered", "empty_top"])
def test_no_text_over_another(request, kind, which):
    if kind == "spectrum" and spectra._response is None:
        pytest.skip("quendrel._response is not built")
    d = request.getfixturevalue(which)
    assert_no_overlapping_text(plot.figure(kind, d))


def test_no_text_over_another_at_other_sizes(filtered):
    for kind, size in (("stack", (7, 9)), ("energy", (8, 5)), ("closure", (6, 5)),
                       ("all", (14, 11))):
        assert_no_overlapping_text(plot.figure(kind, filtered, size=size))


def test_record_folder_made_by_quendrel_import(imported):
    d = plot.Decomposition(str(imported))
    assert (d.title, d.units) == ("Canyon Country - W Lost Cany 270", "g")
    fig = plot.figure("closure", d)
    assert fig._suptitle.get_text() == ("Canyon Country - W Lost Cany 270: closure\n"
                                        "Northridge-01, 1/17/1994")
    assert [ax.get_ylabel() for ax in fig.axes] == ["g"] * 3
    assert d.samples.size == 1999 and d.usable == [("", "")] * 32
    assert_no_overlapping_text(fig)


def test_title_from_record_json(elcentro, tmp_path):
    with_facts(elcentro, tmp_path, {"station": "ELC", "channel": "180", "units": "G",
                                    "units_normalised": "g", "event": None})
    d = plot.Decomposition(str(tmp_path))
    assert (d.title, d.subtitle, d.units) == ("ELC 180", "", "g")
    assert plot.figure("energy", d)._suptitle.get_text() == "ELC 180: band energy"
    d = plot.Decomposition(str(tmp_path), "m/s^2", "T")
    assert (d.units, d.title, d.subtitle) == ("m/s^2", "T", "")


def rendered(fig):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    canvas = FigureCanvasAgg(fig)
    canvas.draw()
    return np.asarray(canvas.buffer_rgba()).copy()


@pytest.mark.parametrize("kind, scale", [(k, "common") for k in (*plot.KINDS, "all")] +
                         [("stack", "band")])
def test_a_kept_figure_shows_what_a_new_one_does(real, filtered, empty_top, kind, scale):
    # A run over many records draws each into the figure the one before
    # left: nothing of that one may show, the layout included.
    if kind == "spectrum" and spectra._response is None:
        pytest.skip("quendrel._response is not built")
    painter = plot.Painter()
    for d in (filtered, empty_top, real, filtered):
        kept = painter.figure(kind, d, scale=scale)
        assert np.array_equal(rendered(kept), rendered(plot.figure(kind, d, scale=scale)))
    if plot.KINDS.get(kind) and plot.KINDS[kind].again:
        assert painter.figure(kind, real, scale=scale) is kept
