#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes examples/accelerogram.dat: a synthetic strong-motion record.

Band-limited random ground motion: white noise shaped by a ground filter
(a damped oscillator at 2.5 Hz, 60 % of critical damping, acting as the soil
column) and a high-pass at 0.2 Hz, under an envelope that builds up over 2 s,
holds the strong phase for 8 s and decays over the rest of the 40 s record.
Scaled to a peak ground acceleration of 3.0 m/s^2. The seed is fixed, so the
file is remade byte for byte:

    python3 examples/make_example.py > examples/accelerogram.dat
"""
import math
import random

DT = 0.01
NPTS = 4000
SEED = 19400518
PGA = 3.0


def oscillator(signal, freq, damping):
    """Absolute acceleration of a damped oscillator driven at its base
    (Newmark average acceleration)."""
    w = 2.0 * math.pi * freq
    u = v = 0.0
    a = -signal[0]
    k_eff = w * w + 2.0 * damping * w * 2.0 / DT + 4.0 / (DT * DT)
    out = []
    for g in signal:
        p = -g + (4.0 / (DT * DT)) * u + (4.0 / DT) * v + a \
            + 2.0 * damping * w * ((2.0 / DT) * u + v)
        u_new = p / k_eff
        v_new = (2.0 / DT) * (u_new - u) - v
        a_new = (4.0 / (DT * DT)) * (u_new - u) - (4.0 / DT) * v - a
        u, v, a = u_new, v_new, a_new
        out.append(-(2.0 * damping * w * v + w * w * u))
    return out


def high_pass(signal, corner):
    """First-order high-pass filter, run forward and backward (zero phase)."""
    rc = 1.0 / (2.0 * math.pi * corner)
    alpha = rc / (rc + DT)

    def once(x):
        y = [0.0] * len(x)
        for i in range(1, len(x)):
            y[i] = alpha * (y[i - 1] + x[i] - x[i - 1])
        return y

    return once(once(signal)[::-1])[::-1]


def envelope(t):
    if t < 2.0:
        return (t / 2.0) ** 2
    if t < 10.0:
        return 1.0
    return math.exp(-0.25 * (t - 10.0))


def main():
    rng = random.Random(SEED)
    noise = [rng.gauss(0.0, 1.0) for _ in range(NPTS)]
    shaped = high_pass(oscillator(noise, 2.5, 0.6), 0.2)
    record = [envelope(i * DT) * x for i, x in enumerate(shaped)]
    peak = max(abs(x) for x in record)
    print(f"{DT}")
    for x in record:
        print(f"{x * PGA / peak: .6e}")


if __name__ == "__main__":
    main()
