"""Shared fixtures: the shipped pictures, and the rankpic and rankpic-convert
programs whose outputs the package must reproduce byte for byte.

ctest sets RANKPIC_PROGRAM, RANKPIC_CONVERT_PROGRAM and RANKPIC_PICTURES_DIR;
run by hand, the programs' tests are skipped unless those are set.
"""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import rankpic

PICTURES_DIR = Path(os.environ.get("RANKPIC_PICTURES_DIR", Path(__file__).resolve().parents[2] / "pictures"))
PICTURE_NAMES = sorted(path.stem for path in PICTURES_DIR.glob("*.ppm"))


def read_ppm(path):
    """The pixels of a binary PPM with maximum value 255, as (400, 640, 3) uint8."""
    data = Path(path).read_bytes()
    return np.frombuffer(data[len(data) - rankpic.PICTURE_BYTES :], np.uint8).reshape(rankpic.SHAPE)


def write_ppm(path, picture):
    Path(path).write_bytes(b"P6\n640 400\n255\n" + np.ascontiguousarray(picture).tobytes())


@pytest.fixture(scope="session")
def pictures():
    """Every shipped picture by name."""
    assert PICTURE_NAMES, f"no pictures in {PICTURES_DIR}"
    return {name: read_ppm(PICTURES_DIR / f"{name}.ppm") for name in PICTURE_NAMES}


def _program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (ctest sets it)")
    return path


class Programs:
    """The project's two programs, run in a scratch folder."""

    def __init__(self, rankpic_program, convert_program, folder):
        self.rankpic_program = rankpic_program
        self.convert_program = convert_program
        self.folder = Path(folder)

    def compress(self, picture_path):
        """The stream the rankpic program writes to "a" for a PPM file."""
        subprocess.run([self.rankpic_program, str(picture_path)], cwd=self.folder, check=True)
        return (self.folder / "a").read_bytes()

    def expand(self, stream):
        """The picture the rankpic program writes to "b" for a stream: (exit status, pixels or stderr)."""
        (self.folder / "a").write_bytes(stream)
        done = subprocess.run([self.rankpic_program], cwd=self.folder, capture_output=True, text=True)
        if done.returncode != 0:
            return done.returncode, done.stderr
        return 0, read_ppm(self.folder / "b")

    def convert(self, *arguments):
        subprocess.run([self.convert_program, *map(str, arguments)], cwd=self.folder, check=True)


@pytest.fixture
def programs(tmp_path):
    folder = tmp_path / "programs"
    folder.mkdir()
    return Programs(_program("RANKPIC_PROGRAM"), _program("RANKPIC_CONVERT_PROGRAM"), folder)
