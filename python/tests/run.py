#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Runs one test file of the Python package under pytest, for CTest. Exits 77
# (CTest's skip) with the line to run when numpy, matplotlib or pytest is
# missing.
import importlib.util
import os
import sys

INSTALL = "apt-get install -y python3-numpy python3-matplotlib python3-pytest"

missing = [m for m in ("numpy", "matplotlib", "pytest") if importlib.util.find_spec(m) is None]
if missing:
    print(f"SKIP: {', '.join(missing)} not installed for {sys.executable}; run: {INSTALL}")
    sys.exit(77)

import matplotlib  # noqa: E402
import pytest  # noqa: E402

matplotlib.use("Agg")
here = os.path.dirname(os.path.abspath(__file__))
# The package as the build tree holds it (the pure-Python files beside the
# compiled module), else the source tree's.
sys.path.insert(0, os.environ.get("QUENDREL_PACKAGE_DIR") or os.path.join(here, ".."))
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "--rootdir", here, *sys.argv[1:]]))
