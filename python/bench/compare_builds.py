"""Times builds of the extension module against each other in one process:
for example the CMake-built one and one pip built, or two builds with other
compiler flags.

    /usr/bin/python3 python/bench/compare_builds.py build/python/rankpic/_rankpic*.so DIR/rankpic/_rankpic*.so

Each build is loaded from its file under a name of its own. First every build
must give the first build's streams and pictures for the shipped pictures;
then each repetition times every (build, operation) pair once, in a fresh
random order, as the mean of one call per picture. Printed: the medians over
the repetitions, and each build's time over the first build's.
"""

import argparse
import importlib
import random
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

PICTURES = Path(__file__).resolve().parents[2] / "pictures"
PICTURE_BYTES = 640 * 400 * 3


def _load(index, path, folder):
    """Imports the build as build<index>._rankpic: the module's own name must
    stay _rankpic, which its init function carries."""
    package = Path(folder) / f"build{index}"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / Path(path).name).symlink_to(Path(path).resolve())
    return importlib.import_module(f"build{index}._rankpic")


def main():
    parser = argparse.ArgumentParser(epilog=__doc__.split("\n\n")[0])
    parser.add_argument("modules", nargs="+", help="_rankpic extension files; the first is the reference")
    parser.add_argument("--repetitions", type=int, default=15)
    args = parser.parse_args()

    folder = tempfile.mkdtemp()
    sys.path.insert(0, folder)
    try:
        builds = [_load(index, path, folder) for index, path in enumerate(args.modules)]
    finally:
        shutil.rmtree(folder)  # the modules stay loaded
    pictures = []
    for path in sorted(PICTURES.glob("*.ppm")):
        data = path.read_bytes()
        pictures.append(np.frombuffer(data[len(data) - PICTURE_BYTES :], np.uint8).reshape(400, 640, 3))
    reference = builds[0]
    streams = [reference.encode(picture, reference.ENCODER_STANDARD) for picture in pictures]
    out, expected = np.empty((400, 640, 3), np.uint8), np.empty((400, 640, 3), np.uint8)
    for path, build in zip(args.modules, builds):
        for picture, stream in zip(pictures, streams):
            if build.encode(picture, build.ENCODER_STANDARD) != stream:
                sys.exit(f"{path}: another stream than {args.modules[0]}")
            build.decode_into(stream, out)
            reference.decode_into(stream, expected)
            if not np.array_equal(out, expected):
                sys.exit(f"{path}: another picture than {args.modules[0]}")

    operations = {
        "encode (standard)": lambda build: [build.encode(picture, build.ENCODER_STANDARD) for picture in pictures],
        "encode (quality)": lambda build: [build.encode(picture, build.ENCODER_QUALITY) for picture in pictures],
        "decode": lambda build: [build.decode_into(stream, out) for stream in streams],
    }
    pairs = [(index, name) for index in range(len(builds)) for name in operations]
    times = {pair: [] for pair in pairs}
    for pair in pairs:  # warm-up, untimed
        operations[pair[1]](builds[pair[0]])
    for _ in range(args.repetitions):
        random.shuffle(pairs)
        for index, name in pairs:
            started = time.perf_counter()
            operations[name](builds[index])
            times[(index, name)].append((time.perf_counter() - started) / len(pictures))

    print(f"{args.repetitions} repetitions, median ms per picture (ratio to the first build)")
    for index, path in enumerate(args.modules):
        cells = []
        for name in operations:
            median = statistics.median(times[(index, name)])
            ratio = median / statistics.median(times[(0, name)])
            cells.append(f"{name} {median * 1000:.2f} ({ratio:.2f})")
        print(f"{path}: " + ", ".join(cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
