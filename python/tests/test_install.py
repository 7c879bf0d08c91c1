# SPDX-License-Identifier: Apache-2.0
"""cmake --install into a scratch prefix: the package, its version file and
quendrel-plot, which finds the package under that prefix."""
import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("QUENDREL_BUILD_DIR", "")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if not BUILD:
        pytest.skip("QUENDREL_BUILD_DIR is not set")
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix, "--component", "python"],
                   check=True, capture_output=True)
    return prefix


def run_installed(prefix, *args, cwd):
    """Runs the installed program in a bare environment and prints, last,
    where the quendrel package it used lies."""
    program = prefix / "bin" / "quendrel-plot"
    probe = ("import atexit, runpy, sys\n"
             "atexit.register(lambda: print(sys.modules['quendrel'].__file__))\n"
             f"sys.argv = [{str(program)!r}, *{list(map(str, args))!r}]\n"
             f"runpy.run_path({str(program)!r}, run_name='__main__')\n")
    return subprocess.run([sys.executable, "-c", probe], cwd=cwd, capture_output=True,
                          text=True, env={"PATH": "/usr/bin:/bin"}, timeout=300)


def test_installed_files(prefix):
    package = prefix / "lib" / "python3" / "dist-packages" / "quendrel"
    names = sorted(os.listdir(package))
    compiled = [n for n in names if n.startswith(("_engine.", "_response."))]
    if os.environ.get("QUENDREL_HAVE_ENGINE", "1") == "1":
        assert len(compiled) == 2 and all(n.endswith(".so") for n in compiled), names
    names = [n for n in names if n not in compiled]
    assert names == ["__init__.py", "_version.py", "bands.py", "catalogue.py", "decom.py", "engine.py",
                     "plot.py", "record.py", "record_json.py", "report.py", "spectra.py", "spectrum_plot.py", "version.py"]
    assert os.access(prefix / "bin" / "quendrel-plot", os.X_OK)
    built = open(os.path.join(BUILD, "python", "_version.py"), encoding="utf-8").read()
    assert (package / "_version.py").read_text() == built


def test_installed_program_uses_the_installed_package(prefix, elcentro, tmp_path):
    package = prefix / "lib" / "python3" / "dist-packages" / "quendrel"
    r = run_installed(prefix, "--version", cwd=tmp_path)
    version_line, where = r.stdout.splitlines()
    namespace = {}
    exec((package / "_version.py").read_text(), namespace)
    assert version_line == f"quendrel-plot (quendrel) {namespace['VERSION']}"
    assert where == str(package / "__init__.py")
    r = run_installed(prefix, "--kind", "map", "-o", tmp_path / "map.svg", elcentro, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "map.svg").read_bytes().startswith(b"<?xml")
