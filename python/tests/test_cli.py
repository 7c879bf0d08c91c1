# SPDX-License-Identifier: Apache-2.0
"""quendrel-plot as a user runs it: options, the files it writes, exit
statuses and messages, and nothing changed when it fails."""
import os
import re
import shutil
import struct
import subprocess
import sys

import pytest

from conftest import PLOT, SOURCE

PROGRAM = PLOT or os.path.join(SOURCE, "plot", "quendrel-plot")


def run(*args, cwd=None, prefix=(), stdin=None, input=None):
    return subprocess.run([*prefix, sys.executable, PROGRAM, *map(str, args)], cwd=cwd,
                          stdin=stdin, input=input, capture_output=True, text=True, timeout=300)


@pytest.fixture
def folder(elcentro, tmp_path):
    """A private copy of a decomposed real record."""
    copy = tmp_path / "ELC180"
    copy.mkdir()
    for name in ("accelerogram.dat", "accelerogram.decom"):
        shutil.copyfile(elcentro / name, copy / name)
    return copy


def project_version():
    cmake = open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8").read()
    return re.search(r"project\(quendrel VERSION ([0-9.]+)", cmake).group(1)


def test_help():
    r = run("--help")
    assert r.returncode == 0 and r.stderr == ""
    assert r.stdout.startswith("usage: quendrel-plot [-h] [-0] [-o FILE]")
    for word in ("stack", "energy", "map", "closure", "--scale", "--size", "--version",
                 "--catalogue", "--report", "--order", "--format"):
        assert word in r.stdout


def test_version():
    r = run("--version")
    assert r.returncode == 0 and r.stderr == ""
    assert re.fullmatch(rf"quendrel-plot \(quendrel\) {re.escape(project_version())}( \(.+\))?\n", r.stdout)
    pyproject = open(os.path.join(SOURCE, "python", "pyproject.toml"), encoding="utf-8").read()
    assert f'version = "{project_version()}"' in pyproject


@pytest.mark.parametrize("args, message", [
    (["--kind", "lines"], "argument --kind: invalid choice: 'lines'"),
    (["-o", "x.jpg"], "x.jpg: the file name must end in .png, .svg or .pdf"),
    (["-o", "png"], "png: the file name must end in .png, .svg or .pdf"),
    (["--size", "0x3"], "argument --size: '0x3': each side must be above 0 and at most 100"),
    (["--size", "6"], "argument --size: '6' is not WIDTHxHEIGHT in inches"),
    (["--dpi", "5"], "argument --dpi: '5' is not a whole number from 10 to 1200"),
    (["--scale", "log"], "argument --scale: invalid choice: 'log'"),
    (["--bogus"], "unrecognized arguments: --bogus"),
    ([".", "-o", "x.png", "."], "-o names one picture: 2 folders were given"),
    (["--format", "gif"], "argument --format: invalid choice: 'gif'"),
    (["--catalogue", "f.tsv", "."], "--catalogue draws the flat file: FOLDERs go with --report"),
    (["--report", "r", "-o", "x.png", "."], "--report writes into DIR: -o does not go with it"),
    (["--report", "", "."], "--report needs a folder name"),
    (["--order", "npts", "."], "--order sorts the catalogue picture of --catalogue FLATFILE"),
    (["--bands-tool", "b", "."], "--bands-tool goes with --report"),
])
def test_bad_command_line(folder, args, message):
    r = run(*args, cwd=folder, stdin=subprocess.DEVNULL)
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr.startswith("usage: quendrel-plot")
    assert r.stderr.splitlines()[-1].startswith(f"quendrel-plot: error: {message}")
    assert sorted(os.listdir(folder)) == ["accelerogram.dat", "accelerogram.decom"]


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.mark.parametrize("kind", ["stack", "energy", "map", "closure"])
def test_each_kind_as_png_of_the_requested_size(folder, kind):
    out = folder / f"{kind}.png"
    r = run("--kind", kind, "--size", "6x4", "--dpi", "50", "-o", out, folder)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    data = out.read_bytes()
    assert png_size(data) == (300, 200) and data.endswith(b"IEND\xaeB`\x82")


def test_svg_and_pdf(folder):
    r = run("--kind", "energy", "--size", "6x4.5", "-o", folder / "e.svg", folder)
    assert r.returncode == 0
    svg = (folder / "e.svg").read_text()
    assert re.search(r'<svg [^>]*width="432pt" height="324pt"', svg)
    assert svg.rstrip().endswith("</svg>")
    r = run("--kind", "map", "--size", "6x4.5", "-o", folder / "m.PDF", folder)
    assert r.returncode == 0
    pdf = (folder / "m.PDF").read_bytes()
    assert pdf.startswith(b"%PDF-") and pdf.rstrip().endswith(b"%%EOF")
    assert re.search(rb"/MediaBox \[ ?0 0 432 324 ?\]", pdf)


def test_default_is_all_into_the_folder(folder):
    r = run(cwd=folder)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert png_size((folder / "quendrel.png").read_bytes()) == (1800, 1450)
    assert sorted(os.listdir(folder)) == ["accelerogram.dat", "accelerogram.decom", "quendrel.png"]


def snapshot(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


def damage_table(folder):
    table = folder / "accelerogram.decom"
    table.write_bytes(table.read_bytes().replace(b"\r\n", b"\n", 2))


def stale_table(folder):
    table = folder / "accelerogram.decom"
    table.write_bytes(table.read_bytes()[:-464])


def bad_sample(folder):
    record = folder / "accelerogram.dat"
    lines = record.read_text().splitlines(True)
    lines[3] = "0.1x\n"
    record.write_text("".join(lines))


@pytest.mark.parametrize("change, message", [
    (lambda f: (f / "accelerogram.decom").unlink(),
     "{f}/accelerogram.decom: No such file or directory"),
    (lambda f: (f / "accelerogram.dat").unlink(),
     "{f}/accelerogram.dat: No such file or directory"),
    (damage_table, "{f}/accelerogram.decom: row 1 is not 464 bytes ending in CR LF"),
    (stale_table, "{f}/accelerogram.decom: 3999 rows for the 4000 samples of accelerogram.dat "
                  "(run quendrel again)"),
    (bad_sample, "{f}/accelerogram.dat: line 4: not a number: '0.1x'"),
    (lambda f: (f / "record.json").write_text("[" * 100000),
     "{f}/record.json: nested too deeply to be a record's facts"),
])
def test_bad_folder(folder, change, message):
    change(folder)
    (folder / "quendrel.png").write_bytes(b"an older picture")
    before = snapshot(folder)
    r = run(folder)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "quendrel-plot: " + message.format(f=folder) + "\n"
    assert snapshot(folder) == before


def test_failed_write_keeps_the_older_picture(folder):
    if shutil.which("prlimit") is None:
        pytest.skip("prlimit (util-linux) is not installed")
    (folder / "quendrel.png").write_bytes(b"an older picture")
    before = snapshot(folder)
    r = run("--kind", "closure", folder, prefix=("prlimit", "--fsize=20000"))
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"quendrel-plot: {folder}/quendrel.png: File too large\n"
    assert snapshot(folder) == before  # no temporary file left either


def test_output_folder_missing(folder):
    r = run("--kind", "map", "-o", folder / "no" / "such.png", folder)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"quendrel-plot: {folder}/no/such.png: No such file or directory\n"


@pytest.mark.parametrize("samples", [[0.0] * 500, [1.5]], ids=["all zeros", "one sample"])
def test_degenerate_records_draw_without_warnings(tmp_path, samples):
    from conftest import decompose
    (tmp_path / "accelerogram.dat").write_text("0.01\n" + "".join(f"{v}\n" for v in samples))
    decompose(tmp_path)
    r = run(tmp_path)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert png_size((tmp_path / "quendrel.png").read_bytes()) == (1800, 1450)


def test_many_folders_in_one_run(elcentro, tmp_path):
    """Each folder gets its picture; one that cannot be drawn is named and
    the others are drawn all the same; status 1."""
    names = ["a", "b c", "bad", "d\nnewline"]
    for name in names:
        (tmp_path / name).mkdir()
        shutil.copyfile(elcentro / "accelerogram.dat", tmp_path / name / "accelerogram.dat")
        if name != "bad":
            shutil.copyfile(elcentro / "accelerogram.decom", tmp_path / name / "accelerogram.decom")
    r = run("--kind", "closure", "--dpi", "20", "a", "-", cwd=tmp_path, input="b c\nbad\n\n")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "quendrel-plot: bad/accelerogram.decom: No such file or directory\n"
    assert [os.path.exists(tmp_path / n / "quendrel.png") for n in names] == [True, True,
                                                                               False, False]
    # NUL-terminated names hold any character; -0 alone reads standard input.
    r = run("-0", "--kind", "map", "--format", "svg", "--dpi", "20", cwd=tmp_path,
            input="d\nnewline\0a\0")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert [os.path.exists(tmp_path / n / "quendrel.svg") for n in names] == [True, False,
                                                                               False, True]


def test_no_list_from_a_terminal(folder):
    """A list is not typed in: '-' on a terminal is refused, as the batch
    refuses it."""
    import pty
    leader, follower = pty.openpty()
    try:
        r = run("-", cwd=folder, stdin=follower)
    finally:
        os.close(leader)
        os.close(follower)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.splitlines()[-1] == ("quendrel-plot: error: the list of folders cannot be "
                                         "read from a terminal")
