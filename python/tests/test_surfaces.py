"""The same file gives the same bytes through rankpic-convert and through
python3 -m rankpic convert: every format and layout the converter reads, with
every --fit, compared byte for byte. Both read through the converter's code;
these tests keep it so."""

import os
import subprocess
import sys

import numpy as np
import pytest
from fixture_files import write_every_format

import rankpic

FITS = [
    # (name, options): the 640 x 400 files need no fit, the others one of these
    ("none", []),
    ("cover", ["--fit", "cover"]),
    ("contain", ["--fit", "contain"]),
    ("stretch", ["--fit", "stretch"]),
    ("contain on a colour", ["--fit", "contain", "--background", "#336699"]),
]


def _converter():
    program = os.environ.get("RANKPIC_CONVERT_PROGRAM")
    if not program:
        pytest.skip("RANKPIC_CONVERT_PROGRAM is not set (ctest sets it)")
    return program


def _batch(*arguments):
    return subprocess.run(
        [sys.executable, "-m", "rankpic", "convert", *map(str, arguments)], capture_output=True, text=True, timeout=300
    )


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    root = tmp_path_factory.mktemp("inputs")
    # 640 x 400 as they stand, and an odd size of other proportions to fit
    return {"exact": write_every_format(root / "exact", 640, 400), "other": write_every_format(root / "other", 301, 187)}


@pytest.mark.parametrize("fit, options", FITS, ids=[name for name, _ in FITS])
def test_every_format_gives_the_converters_stream(fit, options, inputs, tmp_path):
    converter = _converter()
    files = inputs["exact" if fit == "none" else "other"]
    source = next(iter(files.values())).parent
    done = _batch(source, tmp_path / "batch", *options, "--workers", "2")
    assert done.returncode == 0, done.stderr
    assert f"{len(files)} converted" in done.stdout
    for name, path in files.items():
        expected = tmp_path / f"{name}.rkp"
        subprocess.run([converter, *options, path, expected], check=True)
        output = tmp_path / "batch" / f"{os.path.splitext(name)[0]}.rkp"
        assert output.read_bytes() == expected.read_bytes(), name


def test_read_picture_gives_the_converters_picture(inputs, tmp_path):
    """The call itself, every format, each fit: the converter's pixels exactly."""
    converter = _converter()
    for fit in ("cover", "contain", "stretch"):
        for name, path in inputs["other"].items():
            expected = tmp_path / "expected.ppm"
            subprocess.run([converter, "--fit", fit, path, expected], check=True)
            pixels = np.frombuffer(expected.read_bytes()[-rankpic.PICTURE_BYTES :], np.uint8).reshape(rankpic.SHAPE)
            np.testing.assert_array_equal(rankpic.read_picture(path, fit=fit), pixels, err_msg=f"{name} {fit}")


@pytest.mark.parametrize("to, options", [("png", []), ("ppm", []), ("jpg", []), ("jpg", ["--jpeg-quality", "55"])])
def test_picture_outputs_are_the_converters_bytes(to, options, inputs, tmp_path):
    converter = _converter()
    files = {name: path for name, path in inputs["other"].items() if name in ("png_rgb16.png", "jpeg_exif_turned.jpg", "webp_alpha.webp")}
    source = tmp_path / "source"
    source.mkdir()
    for name, path in files.items():
        (source / name).write_bytes(path.read_bytes())
    done = _batch(source, tmp_path / "batch", "--to", "jpeg" if to == "jpg" else to, "--fit", "cover", *options)
    assert done.returncode == 0, done.stderr
    for name, path in files.items():
        expected = tmp_path / f"expected.{to}"
        subprocess.run([converter, "--fit", "cover", *options, path, expected], check=True)
        assert (tmp_path / "batch" / f"{os.path.splitext(name)[0]}.{to}").read_bytes() == expected.read_bytes(), name
