#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Whole-process timing in interleaved rounds: each round runs every command
once, in turn, in the current folder, so the machine's drift hits them alike.

    rounds.py RUNS NAME=COMMAND [NAME=COMMAND ...]

A command is split on blanks. One warm-up round comes first and is not
counted. Per command it prints one line: `name cpu_ms wall_ms ratio`, the
medians over the rounds of the CPU time (user + sys of the child, from
wait4) and of the wall time, and the median of the per-round CPU ratio to
the first command (the paired figure, steadier than a ratio of medians on a
loaded machine). Peak memory is not measured here: a child started from
this process inherits its resident-size high-water mark.
"""
import os
import statistics
import sys
import time


def run_once(argv):
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"rounds.py: {' '.join(argv)} failed (status {status})")
    return usage.ru_utime + usage.ru_stime, wall


def main():
    runs = int(sys.argv[1])
    commands = [arg.split("=", 1) for arg in sys.argv[2:]]
    results = {name: [] for name, _ in commands}
    for round_number in range(runs + 1):
        for name, command in commands:
            result = run_once(command.split())
            if round_number > 0:
                results[name].append(result)
    first = results[commands[0][0]]
    for name, _ in commands:
        cpu = statistics.median(r[0] for r in results[name])
        wall = statistics.median(r[1] for r in results[name])
        ratio = statistics.median(r[0] / f[0] for r, f in zip(results[name], first))
        print(f"{name} {cpu * 1000:.1f} {wall * 1000:.1f} {ratio:.3f}")


main()
