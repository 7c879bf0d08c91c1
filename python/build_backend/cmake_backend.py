# SPDX-License-Identifier: Apache-2.0
"""The package's build backend (PEP 517): the wheel is built by the project's
own CMake, from the source tree this folder belongs to, with nothing fetched.

    python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation ./python

CMake configures a release build of the project without its tests in a
scratch folder, builds the compiled module quendrel._engine for the
interpreter that runs pip and the package beside it (python/package/ of the
build), and the wheel is made of that folder and the metadata below.
"""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.dirname(HERE)
SOURCE = os.path.dirname(PYTHON_DIR)
NAME = "quendrel"


def _project():
    """name, version, summary, dependencies and scripts from pyproject.toml."""
    try:
        import tomllib
    except ImportError:  # before 3.11
        import tomli as tomllib
    with open(os.path.join(PYTHON_DIR, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _tag():
    """The wheel's tag for this interpreter: cp311-cp311-linux_x86_64."""
    version = f"{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"cp{version}-cp{version}-{platform}"


def _cmake(*args, cwd=None):
    cmake = os.environ.get("CMAKE", shutil.which("cmake") or "cmake")
    subprocess.run([cmake, *args], cwd=cwd, check=True)


def _build_package(build):
    """The staged package folder of a fresh build in `build`."""
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 6)))
    _cmake("-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DQUENDREL_TESTS=OFF",
           "-DQUENDREL_BENCH=OFF", f"-DQUENDREL_PYTHON={sys.executable}")
    _cmake("--build", build, "--target", "quendrel_engine", "quendrel_response_module", "python_package",
           "-j", jobs)
    stage = os.path.join(build, "python", "package", NAME)
    if not any(n.startswith("_engine.") for n in os.listdir(stage)):
        raise RuntimeError("CMake did not build quendrel._engine: install pybind11-dev and python3-dev")
    return stage


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
             f"Summary: {project.get('description', '')}",
             f"License: {project.get('license', {}).get('text', '')}",
             f"Requires-Python: {project.get('requires-python', '')}"]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    return "\n".join(lines) + "\n"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    dist_info = f"{project['name']}-{project['version']}.dist-info"
    wheel_name = f"{project['name']}-{project['version']}-{_tag()}.whl"
    files = []
    with tempfile.TemporaryDirectory(prefix="quendrel-wheel-") as build:
        stage = _build_package(build)
        for name in sorted(os.listdir(stage)):
            path = os.path.join(stage, name)
            if os.path.isfile(path) and (name.endswith(".py") or name.startswith(("_engine.", "_response."))):
                with open(path, "rb") as f:
                    files.append((f"{NAME}/{name}", f.read()))
    files.append((f"{dist_info}/METADATA", _metadata(project).encode()))
    files.append((f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: {NAME} cmake_backend\n"
                                         f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()))
    scripts = project.get("scripts", {})
    if scripts:
        entry = "[console_scripts]\n" + "".join(f"{k} = {v}\n" for k, v in scripts.items())
        files.append((f"{dist_info}/entry_points.txt", entry.encode()))
    record = [_record_line(name, data) for name, data in files] + [f"{dist_info}/RECORD,,"]
    files.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))
    os.makedirs(wheel_directory, exist_ok=True)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    raise RuntimeError("quendrel is built from its source tree: pip install ./python in a checkout")
