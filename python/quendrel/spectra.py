# SPDX-License-Identifier: Apache-2.0
"""Response spectra through the tool's own solver (the compiled module
quendrel._response): a linear oscillator solved exactly for the record taken
as a straight line between samples, from rest at the first sample.

    import quendrel
    s = quendrel.response_spectrum(samples, 0.01, [0.2, 1.0])    # s.psa, s.sd, ...
    b = quendrel.band_spectra(samples, 0.01)                      # b.bands[17]: band 18's PSA
    r = quendrel.rotd(x, y, 0.01, [0.2, 1.0])                     # r.rotd50, r.rotd100

Values are in the record's unit (PSA and the peak absolute acceleration in
it, SD in it times s^2). A period must be above 0 and a damping ratio at
least 0 and below 1 (ValueError otherwise); no period is treated apart.
"""
import numpy as np

try:
    from . import _response
except ImportError as e:  # a source tree without its build, or another Python
    _response = None
    _missing = e

NBANDS = 32


def _module():
    if _response is None:
        raise ImportError("the compiled part of quendrel (quendrel._response) is not built or installed "
                          f"for this Python: {_missing}")
    return _response


def default_periods():
    """The default periods: 100, log-spaced from 0.01 to 10 s, both included."""
    return np.array(_module().default_periods())


def _samples(samples, name="samples"):
    try:
        values = np.asarray(samples)
    except Exception as e:  # ragged lists and the like
        raise ValueError(f"{name} must be a 1-D array of numbers: {e}") from None
    if values.dtype.kind not in "biuf":
        raise ValueError(f"{name} must be numbers, not {values.dtype}")
    if values.ndim != 1:
        raise ValueError(f"{name} must be a 1-D array, not {values.ndim}-D")
    return np.ascontiguousarray(values, dtype=np.float64)


def _periods(periods):
    if periods is None:
        return default_periods()
    values = np.atleast_1d(np.asarray(periods, dtype=np.float64))
    if values.ndim != 1:
        raise ValueError("periods must be a number or a 1-D array of numbers")
    return np.ascontiguousarray(values)


def _number(x, name):
    try:
        return float(x)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {x!r}") from None


def _dampings(damping):
    values = np.atleast_1d(np.asarray(damping, dtype=np.float64))
    if values.ndim != 1:
        raise ValueError("damping must be a number or a 1-D array of numbers")
    return [float(z) for z in values]


class Spectrum:
    """The response spectrum of one record at one damping ratio.

    periods   s
    sd        peak |relative displacement|
    sv        peak |relative velocity|
    sa        peak |absolute acceleration|
    psv, psa  omega SD and omega^2 SD
    NaN throughout for a record that holds a NaN or an infinity.
    """

    def __init__(self, periods, damping, out):
        self.periods = periods
        self.damping = damping
        self.sd = out["sd"]
        self.sv = out["sv"]
        self.sa = out["sa"]
        self.psv = out["psv"]
        self.psa = out["psa"]

    def __repr__(self):
        return f"<quendrel.Spectrum {self.periods.size} periods, damping {self.damping!r}>"


def response_spectrum(samples, dt, periods=None, damping=0.05):
    """The response spectrum of samples (1-D numbers) at time step dt (s),
    at these periods (s; default: default_periods()), damping ratio damping."""
    values = _samples(samples)
    p = _periods(periods)
    z = _number(damping, "damping")
    return Spectrum(p, z, _module().spectrum(values, _number(dt, "dt"), p, z))


class BandSpectra:
    """PSA of a record and of its bands at one damping ratio (or RotD50 or
    RotD100 of a pair).

    periods   s
    record, passed, sum   the record, the record band-passed to the bands'
              range, the sum of the chosen bands (one value per period)
    bands     32 x periods: row b-1 is band b; NaN for an empty band
    share     32 x periods: each band's value over the sum of the bands'
              values at that period (NaN for an empty band). Peaks do not
              add: the share ranks the bands, it does not split Sa.
    """

    def __init__(self, periods, damping, measure, values):
        self.periods = periods
        self.damping = damping
        self.measure = measure
        self.record = values[0]
        self.passed = values[1]
        self.sum = values[2]
        self.bands = values[3:]
        # Summed band by band, band 1 first, as quendrel-bands sums them.
        total = np.zeros(self.bands.shape[1])
        for row in self.bands:
            total = total + np.where(np.isnan(row), 0.0, row)
        with np.errstate(invalid="ignore", divide="ignore"):
            self.share = np.where(total > 0, self.bands / total, np.nan)

    def ranking(self, k):
        """The bands (1 ... 32) that are not empty at period index k, from
        the largest value down (equal values by band number)."""
        v = self.bands[:, k]
        order = [b for b in range(NBANDS) if not np.isnan(v[b])]
        order.sort(key=lambda b: (-v[b], b))
        return [b + 1 for b in order]

    def __repr__(self):
        return f"<quendrel.BandSpectra {self.measure} {self.periods.size} periods, damping {self.damping!r}>"


def _sum_bands(sum_bands):
    if sum_bands is None:
        return []
    bands = [int(b) for b in np.atleast_1d(sum_bands)]
    for b in bands:
        if not 1 <= b <= NBANDS:
            raise ValueError(f"bands are numbered 1 to 32, not {b}")
    return bands


def band_spectra(samples, dt, periods=None, damping=0.05, sum_bands=None, bands=None):
    """PSA of the record, the band-passed record, the sum of sum_bands
    (default: every band) and each of the 32 band signals, the bands made by
    the tool's own decomposition (the exact doubles, not the rounded
    table), or given as bands (32 x npts, a decomposition's own rows). A
    BandSpectra, or a list of them when damping is a sequence."""
    values = _samples(samples)
    if values.size > 100000:
        raise ValueError(f"too many samples: {values.size} (a record holds at most 100000)")
    p = _periods(periods)
    dampings = _dampings(damping)
    rows = None if bands is None else np.ascontiguousarray(bands, dtype=np.float64)
    out = _module().band_spectra(values, None, _number(dt, "dt"), p, dampings, _sum_bands(sum_bands), rows)
    result = [BandSpectra(p, z, "psa", out[k]) for k, z in enumerate(dampings)]
    return result if np.ndim(damping) else result[0]


class RotD:
    """RotD50 and RotD100 (PSA, the record's unit) of a pair of horizontal
    components, and the whole degree at which RotD100 is reached."""

    def __init__(self, periods, damping, out):
        self.periods = periods
        self.damping = damping
        self.rotd50 = out["rotd50"]
        self.rotd100 = out["rotd100"]
        self.angle100 = out["angle100"]

    def __repr__(self):
        return f"<quendrel.RotD {self.periods.size} periods, damping {self.damping!r}>"


def rotd(x, y, dt, periods=None, damping=0.05, per_band=False):
    """RotD50 and RotD100 of the components x and y (same dt and length): the
    median and the largest over the angles 0, 1, ... 179 degrees of the peak
    response to x cos(theta) + y sin(theta), as PSA. With per_band, the
    (rotd50, rotd100) pair of BandSpectra of the record, the band-passed
    record, the sum and each band instead."""
    xs, ys = _samples(x, "x"), _samples(y, "y")
    if xs.size != ys.size:
        raise ValueError(f"the two components must have the same number of samples, not {xs.size} and {ys.size}")
    p = _periods(periods)
    if not per_band:
        z = _number(damping, "damping")
        return RotD(p, z, _module().rotd(xs, ys, _number(dt, "dt"), p, z))
    if xs.size > 100000:
        raise ValueError(f"too many samples: {xs.size} (a record holds at most 100000)")
    z = _number(damping, "damping")
    out = _module().band_spectra(xs, ys, _number(dt, "dt"), p, [z], [])
    return (BandSpectra(p, z, "rotd50", out[0, 0]), BandSpectra(p, z, "rotd100", out[0, 1]))
