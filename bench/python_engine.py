#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The decomposition in memory from Python, measured in interleaved rounds
(each round runs every contender once, in turn, so the machine's drift hits
them alike; medians over the rounds; processor time of the thread or of the
processes, wall time where threads are compared):

  1. quendrel.decompose against the C++ interface called in-process
     (bench/engine_timing, warm) and the decomposition of
     ../shared/bench/numpy_decom.py held in memory, at 8000 and 100000
     samples;
  2. quendrel.decompose + quendrel.summary against the route without the
     module: write accelerogram.dat, run quendrel, load the table, at
     100000 samples; the table loaded both with this tree's decom.load and
     with the one of commit 6e60dae (before the module, when that route was
     the only one; taken from git into a temporary folder);
  3. quendrel.decompose_many on 1, 2 and 4 threads: records per second.

    bench/python_engine.py [BUILD_DIR] [ROUNDS]     (default build/release, 7)

BUILD_DIR is a build of this tree with the module (cmake --preset release &&
cmake --build --preset release).
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
sys.path.insert(0, os.path.join(BUILD, "python", "package"))
sys.path.insert(0, os.path.join(ROOT, "..", "shared", "bench"))

import numpy as np  # noqa: E402

import numpy_decom  # noqa: E402
import quendrel  # noqa: E402

TOOL = os.path.join(BUILD, "quendrel")
TIMING = os.path.join(BUILD, "bench", "engine_timing")
CALLS = 9


def record(n, seed=1):
    t = np.arange(n) * 0.01
    rng = np.random.default_rng(seed)
    return rng.standard_normal(n) * np.exp(-((t - t[-1] / 3) / (t[-1] / 4 + 1)) ** 2)


def per_call_ms(f):
    """Median thread CPU of CALLS calls, after one that warms up."""
    f()
    ms = []
    for _ in range(CALLS):
        start = time.thread_time()
        f()
        ms.append((time.thread_time() - start) * 1000)
    return statistics.median(ms)


def cpp_ms(path, dt):
    out = subprocess.run([TIMING, path, repr(dt), str(CALLS)], capture_output=True, text=True, check=True)
    return float(out.stdout)


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def earlier_decom(work, commit="6e60dae"):
    """decom.py as it was at `commit`, as a module of its own."""
    try:
        text = subprocess.run(["git", "-C", ROOT, "show", f"{commit}:python/quendrel/decom.py"],
                              capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    path = os.path.join(work, f"decom_{commit}.py")
    with open(path, "w") as f:
        f.write(text)
    module = types.ModuleType(f"decom_{commit}")
    module.__file__ = path
    exec(compile(text, path, "exec"), module.__dict__)
    return module


def route_ms(x, dt, folder, decom):
    """Write the record, run the tool, load the table with `decom`: CPU of
    this process and of the tool."""
    start_self, start_children = time.process_time(), children_cpu()
    with open(os.path.join(folder, "accelerogram.dat"), "w") as f:
        f.write(repr(dt) + "\n")
        np.savetxt(f, x, fmt="%.17g")
    subprocess.run([TOOL], cwd=folder, check=True)
    decom.load(os.path.join(folder, "accelerogram.decom"))
    return ((time.process_time() - start_self) + (children_cpu() - start_children)) * 1000


def main():
    work = tempfile.mkdtemp(prefix="quendrel-python-engine-")
    print(f"build {BUILD}, {ROUNDS} rounds, {CALLS} calls per contender and round")
    print(f"{'samples':>8} {'C++ ms':>9} {'module ms':>10} {'module/C++':>11} {'numpy ms':>9} {'numpy/module':>13}")
    for n in (8000, 100000):
        x = record(n)
        path = os.path.join(work, f"r{n}.f64")
        x.astype("<f8").tofile(path)
        cpp, mod, npy, ratio = [], [], [], []
        for _ in range(ROUNDS):
            c = cpp_ms(path, 0.01)
            m = per_call_ms(lambda: quendrel.decompose(x, 0.01))
            p = per_call_ms(lambda: numpy_decom.decompose(x, 0.01))
            cpp.append(c)
            mod.append(m)
            npy.append(p)
            ratio.append(m / c)
        print(f"{n:>8} {statistics.median(cpp):>9.2f} {statistics.median(mod):>10.2f} "
              f"{statistics.median(ratio):>11.3f} {statistics.median(npy):>9.2f} "
              f"{statistics.median(p / m for p, m in zip(npy, mod)):>13.2f}")

    n = 100000
    x = record(n, 2)
    folder = os.path.join(work, "route")
    os.mkdir(folder)
    routes = {"this tree's decom.load": quendrel.decom}
    earlier = earlier_decom(work)
    if earlier is not None:
        routes["6e60dae's decom.load"] = earlier
    ours, theirs = [], {name: [] for name in routes}
    for _ in range(ROUNDS):
        ours.append(per_call_ms(lambda: quendrel.summary(quendrel.decompose(x, 0.01))))
        for name, decom in routes.items():
            theirs[name].append(statistics.median(route_ms(x, 0.01, folder, decom) for _ in range(3)))
    print(f"\n{n} samples: decompose + summary {statistics.median(ours):.1f} ms CPU")
    for name, times in theirs.items():
        print(f"  write, run quendrel, {name}: {statistics.median(times):.1f} ms CPU: "
              f"{statistics.median(t / o for t, o in zip(times, ours)):.1f}x (target >= 20x)")

    catalogue = [(record(20000, seed), 0.01) for seed in range(48)]
    print(f"\ndecompose_many, {len(catalogue)} records of 20000 samples (cores here: "
          f"{len(os.sched_getaffinity(0))})")
    rates = {1: [], 2: [], 4: []}
    cpu = {1: [], 2: [], 4: []}
    for _ in range(ROUNDS):
        for threads in rates:
            start, start_cpu = time.perf_counter(), time.process_time()
            for _r in quendrel.decompose_many(catalogue, threads=threads):
                pass
            rates[threads].append(len(catalogue) / (time.perf_counter() - start))
            cpu[threads].append((time.process_time() - start_cpu) * 1000 / len(catalogue))
    one = statistics.median(rates[1])
    for threads, r in rates.items():
        print(f"  {threads} thread(s): {statistics.median(r):7.1f} records/s  "
              f"({statistics.median(r) / one:.2f}x one thread, target >= {0.8 * threads:.1f}x); "
              f"{statistics.median(cpu[threads]):.2f} ms CPU per record")
    print(f"  (load average now {os.getloadavg()[0]:.1f}: records/s need idle cores; the CPU per record "
          "shows what the threads cost)")


main()
