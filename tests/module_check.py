# SPDX-License-Identifier: Apache-2.0
"""Run by the install tests with the interpreter and package under test:
decomposes FOLDER's accelerogram.dat with quendrel.decompose and compares
the rows, written with the tool's own field formatter, with FOLDER's table.
Prints where the package it imported lies; exits 1 when the bytes differ.

    python3 module_check.py FOLDER
"""
import os
import sys

import quendrel
from quendrel import _engine

folder = sys.argv[1]
print(os.path.dirname(os.path.abspath(quendrel.__file__)))
r = quendrel.decompose(quendrel.load_record(folder))
with open(os.path.join(folder, "accelerogram.decom"), "rb") as f:
    table = f.read()
if _engine.table_bytes(r.time, r._rows) != table:
    print(f"quendrel.decompose does not give the table of {folder}", file=sys.stderr)
    sys.exit(1)
