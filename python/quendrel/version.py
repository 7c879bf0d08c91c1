# SPDX-License-Identifier: Apache-2.0
"""The project's version: project()'s in the top-level CMakeLists.txt, then
what `git describe` says where the tree is a checkout, as every program of
the project prints it. An installed copy has it in _version.py, written by
CMake when the build was configured."""
import pathlib
import re
import subprocess


def text():
    try:
        from ._version import VERSION
        return VERSION
    except ImportError:
        pass
    root = pathlib.Path(__file__).resolve().parents[2]
    try:
        cmake = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    except OSError:
        return "unknown"
    m = re.search(r"project\(\s*quendrel\s+VERSION\s+([0-9.]+)", cmake)
    version = m.group(1) if m else "unknown"
    if (root / ".git").exists():
        try:
            described = subprocess.run(
                ["git", "describe", "--always", "--dirty", "--tags"], cwd=root,
                capture_output=True, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            described = ""
        if described:
            version = f"{version} ({described})"
    return version
