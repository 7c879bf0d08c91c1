# SPDX-License-Identifier: Apache-2.0
"""What the tests share: the built tool, the real records, a decomposed
record folder."""
import os
import shutil
import subprocess

import numpy as np
import pytest

TOOL = os.environ.get("QUENDREL_EXE", "")
IMPORT = os.environ.get("QUENDREL_IMPORT", "")
SHARED = os.environ.get("QUENDREL_SHARED_DIR", "")
PLOT = os.environ.get("QUENDREL_PLOT", "")
BANDS = os.environ.get("QUENDREL_BANDS", "")
SOURCE = os.environ.get("QUENDREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def real_record(name):
    """The folder of a real record, or a skip when the shared data is not
    set up."""
    folder = os.path.join(SHARED, "data", "records", name) if SHARED else ""
    if not folder or not os.path.isfile(os.path.join(folder, "accelerogram.dat")):
        pytest.skip(f"real record {name} not available (QUENDREL_SHARED_DIR={SHARED!r})")
    return folder


def decompose(folder):
    """Runs the built tool in folder, which holds an accelerogram.dat."""
    if not TOOL or not os.access(TOOL, os.X_OK):
        pytest.skip(f"the built quendrel is not available (QUENDREL_EXE={TOOL!r})")
    subprocess.run([TOOL], cwd=folder, check=True)


def bands_tool():
    """The built quendrel-bands, or a skip."""
    if not BANDS or not os.access(BANDS, os.X_OK):
        pytest.skip(f"the built quendrel-bands is not available (QUENDREL_BANDS={BANDS!r})")
    return BANDS


def record_folder(path, source):
    """A decomposed copy of the accelerogram.dat at source, in path."""
    path.mkdir(exist_ok=True)
    shutil.copyfile(source, path / "accelerogram.dat")
    decompose(path)
    return path


@pytest.fixture(scope="session")
def imported(tmp_path_factory):
    """A real source file made into a record folder by quendrel-import, and
    decomposed."""
    source = os.path.join(SHARED, "data", "sources", "peer_at2", "RSN960_NORTHR_LOS270.AT2")
    if not SHARED or not os.path.isfile(source):
        pytest.skip(f"real source files not available (QUENDREL_SHARED_DIR={SHARED!r})")
    if not IMPORT or not os.access(IMPORT, os.X_OK):
        pytest.skip(f"the built quendrel-import is not available (QUENDREL_IMPORT={IMPORT!r})")
    out = tmp_path_factory.mktemp("imported")
    subprocess.run([IMPORT, "-o", out, source], check=True, capture_output=True)
    folder = out / "RSN960_NORTHR_LOS270"
    decompose(folder)
    return folder


@pytest.fixture(scope="session")
def elcentro(tmp_path_factory):
    """A decomposed copy of a real record: 4000 samples, dt 0.01 s, in g."""
    source = os.path.join(real_record("ELCENTRO1940_ELC180"), "accelerogram.dat")
    return record_folder(tmp_path_factory.mktemp("elcentro"), source)


@pytest.fixture(scope="session")
def coarse(tmp_path_factory):
    """A decomposed synthetic record with dt 0.05 s: bands 1 to 4 lie above
    its Nyquist frequency and are empty."""
    import numpy as np
    folder = tmp_path_factory.mktemp("coarse")
    t = np.arange(1200) * 0.05
    samples = np.sin(2 * np.pi * 1.3 * t) * np.exp(-((t - 20) / 8) ** 2) + 0.2 * np.sin(t)
    text = "0.05\n" + "".join(f"{v:.6e}\n" for v in samples)
    (folder / "accelerogram.dat").write_text(text)
    decompose(folder)
    return folder


def drawn_texts(fig):
    """(text, its window extent) of every non-blank text the rendered figure
    shows."""
    import matplotlib.text
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    seen = []
    original = matplotlib.text.Text.draw

    def draw(self, renderer):
        original(self, renderer)
        if self.get_visible() and self.get_text().strip():
            seen.append((self, self.get_window_extent(renderer)))

    matplotlib.text.Text.draw = draw
    try:
        FigureCanvasAgg(fig).draw()
    finally:
        matplotlib.text.Text.draw = original
    return seen


def overlap(a, b, slack=0.5):
    return (min(a.x1, b.x1) - max(a.x0, b.x0) > slack
            and min(a.y1, b.y1) - max(a.y0, b.y0) > slack)


def assert_no_overlapping_text(fig):
    """No text over another, none past the figure's edge, none over or next
    to another axes' area than its own (an axes and its twin share one)."""
    texts = drawn_texts(fig)
    assert len(texts) > 10
    width, height = fig.bbox.width, fig.bbox.height
    areas = [(ax, ax.get_window_extent()) for ax in fig.axes]
    for i, (text, box) in enumerate(texts):
        name = repr(text.get_text())
        assert box.x0 >= -1 and box.y0 >= -1 and box.x1 <= width + 1 and box.y1 <= height + 1, name
        for other, other_box in texts[i + 1:]:
            assert not overlap(box, other_box), (name, other.get_text())
        own = text.axes.get_window_extent() if text.axes else None
        for ax, area in areas:
            if own is not None and np.allclose(area.extents, own.extents):
                continue
            # Nor nearer than a few pixels: a label close to the next plot reads
            # as that plot's.
            assert not overlap(box, area, slack=-4), (name, ax.get_label() or ax.get_ylabel())
