# SPDX-License-Identifier: Apache-2.0
"""Response spectra from Python: the same doubles as quendrel-bands
--spectrum, RotD's identities, empty bands, and the ValueErrors."""
import math
import os
import subprocess

import numpy as np
import pytest

from quendrel import spectra

BANDS = os.environ.get("QUENDREL_BANDS", "")

pytestmark = pytest.mark.skipif(spectra._response is None, reason="quendrel._response is not built")


def wiggle(n, dt):
    t = np.arange(n) * dt
    return np.sin(6.0 * t + 0.3 * t * t) * np.exp(-0.1 * t) + 0.2 * np.sin(40.0 * t)


def write_record(folder, dt, samples):
    folder.mkdir(exist_ok=True)
    with open(folder / "accelerogram.dat", "w") as f:
        f.write(repr(dt) + "\n")
        for x in samples:
            f.write(repr(float(x)) + "\n")
    return folder


def cli_spectrum(folder, periods, damping):
    if not BANDS or not os.access(BANDS, os.X_OK):
        pytest.skip(f"the built quendrel-bands is not available (QUENDREL_BANDS={BANDS!r})")
    out = subprocess.run([BANDS, "--spectrum", "--periods", ",".join(repr(p) for p in periods),
                          "--damping", repr(damping), str(folder)],
                         check=True, capture_output=True, text=True).stdout
    lines = [line.split("\t") for line in out.splitlines()]
    header = lines[0]
    return [dict(zip(header, line)) for line in lines[1:]]


def cell(text):
    return float(text) if text else math.nan


def test_the_same_doubles_as_quendrel_bands(tmp_path):
    dt, periods = 0.01, [0.05, 0.3, 1.0, 4.0]
    a = wiggle(3000, dt)
    rows = cli_spectrum(write_record(tmp_path / "r", dt, a), periods, 0.05)
    s = spectra.response_spectrum(a, dt, periods, damping=0.05)
    b = spectra.band_spectra(a, dt, periods, damping=0.05)
    for k, row in enumerate(rows):
        assert cell(row["record"]) == s.psa[k] == b.record[k]
        assert cell(row["passed"]) == b.passed[k]
        assert cell(row["sum"]) == b.sum[k]
        for band in range(1, 33):
            assert cell(row[f"b{band:02d}"]) == b.bands[band - 1, k]
            got, want = cell(row[f"share_b{band:02d}"]), b.share[band - 1, k]
            assert got == want or (math.isnan(got) and math.isnan(want))
        assert row["ranking"] == ",".join(str(x) for x in b.ranking(k))
    assert np.array_equal(s.psv, s.sd * (2 * np.pi / np.array(periods)))


def test_default_periods_and_several_dampings():
    a = wiggle(1000, 0.01)
    p = spectra.default_periods()
    assert p.size == 100 and p[0] == 0.01 and p[-1] == 10.0
    both = spectra.band_spectra(a, 0.01, damping=[0.0, 0.05])
    assert [x.damping for x in both] == [0.0, 0.05]
    for one in both:
        alone = spectra.band_spectra(a, 0.01, damping=one.damping)
        assert np.array_equal(one.record, alone.record) and np.array_equal(one.bands, alone.bands, equal_nan=True)
    assert both[0].bands.shape == (32, 100)


def test_empty_bands_are_nan_and_take_no_share():
    a = wiggle(1200, 0.05)
    b = spectra.band_spectra(a, 0.05, [0.1, 1.0])
    assert np.all(np.isnan(b.bands[:4])) and np.all(np.isnan(b.share[:4]))
    assert np.all(b.bands[4:] > 0) and np.all(np.isfinite(b.record))
    assert all(r not in b.ranking(0) for r in (1, 2, 3, 4)) and len(b.ranking(0)) == 28


def test_rotd_identities():
    dt, periods = 0.01, [0.05, 0.5, 2.0]
    a = wiggle(2000, dt)
    own = spectra.response_spectrum(a, dt, periods)
    same = spectra.rotd(a, a, dt, periods)
    assert np.allclose(same.rotd100 / own.psa, math.sqrt(2), rtol=1e-12, atol=0)
    assert list(same.angle100) == [45, 45, 45]
    zero = spectra.rotd(a, np.zeros_like(a), dt, periods)
    assert np.array_equal(zero.rotd100, own.psa)
    r50, r100 = spectra.rotd(a, a, dt, periods, per_band=True)
    assert r50.measure == "rotd50" and r100.measure == "rotd100"
    assert np.allclose(r100.bands[9] / spectra.band_spectra(a, dt, periods).bands[9], math.sqrt(2), rtol=1e-12, atol=0)


@pytest.mark.parametrize("call, message", [
    (lambda a: spectra.response_spectrum(a, 0.01, [0.0]), "the period must be a finite number above 0, not 0"),
    (lambda a: spectra.response_spectrum(a, 0.01, [-1.0]), "the period must be a finite number above 0, not -1"),
    (lambda a: spectra.response_spectrum(a, 0.01, [1.0], damping=1.0), "the damping ratio must be at least 0 and below 1, not 1"),
    (lambda a: spectra.response_spectrum(a, 0.01, [1.0], damping=-0.1), "the damping ratio must be at least 0 and below 1, not -0.1"),
    (lambda a: spectra.response_spectrum(a, 0.0, [1.0]), "the time step must be a finite number above 0, not 0"),
    (lambda a: spectra.band_spectra(a, 0.01, [1.0], damping=[0.05, 1.5]), "the damping ratio must be at least 0 and below 1, not 1.5"),
    (lambda a: spectra.band_spectra(a, 0.01, [0.0]), "the period must be a finite number above 0, not 0"),
    (lambda a: spectra.band_spectra(a, 0.01, [1.0], sum_bands=[33]), "bands are numbered 1 to 32, not 33"),
    (lambda a: spectra.rotd(a, a[:-1], 0.01, [1.0]), "the two components must have the same number of samples, not 500 and 499"),
    (lambda a: spectra.rotd(a, a, 0.01, [1.0], damping=1.0), "the damping ratio must be at least 0 and below 1, not 1"),
    (lambda a: spectra.response_spectrum(a.reshape(2, 250), 0.01, [1.0]), "samples must be a 1-D array, not 2-D"),
    (lambda a: spectra.response_spectrum(["x"], 0.01, [1.0]), "samples must be numbers, not <U1"),
    (lambda a: spectra.response_spectrum(a, "fast", [1.0]), "dt must be a number, not 'fast'"),
])
def test_bad_input_is_a_value_error(call, message):
    with pytest.raises(ValueError) as e:
        call(wiggle(500, 0.01))
    assert str(e.value) == message


def test_the_spectrum_picture(elcentro, tmp_path):
    from quendrel import plot, spectrum_plot
    d = plot.Decomposition(str(elcentro))
    fig = plot.figure("spectrum", d)
    ax = fig.axes[0]
    labels = [line.get_label() for line in ax.get_lines()]
    b = spectra.band_spectra(d.samples, d.record.dt)
    strongest = spectrum_plot.strongest_bands(b)
    assert len(strongest) == 3
    assert labels[0] == "record"
    assert [label.split()[1] for label in labels[1:4]] == [str(x) for x in strongest]
    peak = np.nanmax(b.bands, axis=1)
    assert sorted(peak[[x - 1 for x in strongest]]) == sorted(np.sort(peak[~np.isnan(peak)])[-3:])
    assert np.array_equal(ax.get_lines()[0].get_ydata(), b.record)
    assert ax.get_xscale() == "log" and ax.get_yscale() == "log"
    out = tmp_path / "spectrum.png"
    assert plot.main(["--kind", "spectrum", "-o", str(out), str(elcentro)]) == 0
    assert out.read_bytes().startswith(b"\x89PNG")


def test_the_decompositions_own_spectra():
    import quendrel
    a = wiggle(3000, 0.01)
    r = quendrel.decompose(a, 0.01)
    mine = r.spectra([0.1, 1.0])
    fresh = spectra.band_spectra(a, 0.01, [0.1, 1.0])
    assert mine.bands.shape == (32, 2)
    assert np.array_equal(mine.bands, fresh.bands, equal_nan=True)
    assert np.array_equal(mine.sum, fresh.sum) and np.array_equal(mine.passed, fresh.passed)
    with pytest.raises(ValueError, match="bands must be 32 rows of the record's 3000 samples"):
        spectra.band_spectra(a, 0.01, [1.0], bands=r._rows[:, :10])
