#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Whole-process timing in interleaved rounds: each round runs every command
once, in turn, in the current folder, so the machine's drift hits them alike.

    rounds.py RUNS NAME=COMMAND [NAME=COMMAND ...]

Per command it prints one line of medians over the rounds: CPU (user + sys of
the child, from wait4), wall time, peak resident memory and minor faults, as
`name cpu_ms wall_ms peak_mb minflt`. A command is split on blanks; the first
round is a warm-up and is not counted.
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
    return (usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024, usage.ru_minflt)


def main():
    runs = int(sys.argv[1])
    commands = [arg.split("=", 1) for arg in sys.argv[2:]]
    samples = {name: [] for name, _ in commands}
    for round_number in range(runs + 1):
        for name, command in commands:
            result = run_once(command.split())
            if round_number > 0:
                samples[name].append(result)
    for name, _ in commands:
        cpu, wall, peak, faults = (statistics.median(column) for column in zip(*samples[name]))
        print(f"{name} {cpu * 1000:.1f} {wall * 1000:.1f} {peak:.1f} {faults:.0f}")


main()
