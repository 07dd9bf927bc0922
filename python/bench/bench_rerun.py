"""Times a rerun of python3 -m rankpic convert over a folder whose outputs are
all complete: what an interrupted or repeated batch costs before it finds
there is nothing to do.

    /usr/bin/python3 python/bench/bench_rerun.py [--files 20] [--rounds 9] PACKAGE_DIR [PACKAGE_DIR ...]

Each PACKAGE_DIR holds a rankpic package (the build's build/python, or an
older version's copy): each converts the same folder of FILES 640 x 400 PPM
pictures once, then the reruns take turns, ROUNDS each, in a fresh random
order every round. Prints each one's median wall time and its summary line.
"""

import argparse
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("packages", nargs="+", metavar="PACKAGE_DIR")
    parser.add_argument("--files", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        source = Path(scratch) / "src"
        source.mkdir()
        rng = np.random.default_rng(1)
        for index in range(args.files):
            pixels = rng.integers(0, 256, (400, 640, 3), dtype=np.uint8)
            (source / f"p{index:02}.ppm").write_bytes(b"P6\n640 400\n255\n" + pixels.tobytes())

        def command(number, package):
            return [sys.executable, "-m", "rankpic", "convert", str(source), f"{scratch}/dst{number}"], package

        def run(number, package):
            arguments, path = command(number, package)
            started = time.perf_counter()
            done = subprocess.run(arguments, capture_output=True, text=True, env={"PYTHONPATH": path, "PATH": "/usr/bin:/bin"})
            elapsed = time.perf_counter() - started
            if done.returncode != 0:
                sys.exit(f"{package}: exit status {done.returncode}: {done.stderr}")
            return elapsed, done.stdout.strip().splitlines()[-1]

        for number, package in enumerate(args.packages):
            run(number, package)  # the first run converts everything
        times = {package: [] for package in args.packages}
        summaries = {}
        for _ in range(args.rounds):
            order = list(enumerate(args.packages))
            random.shuffle(order)
            for number, package in order:
                elapsed, summaries[package] = run(number, package)
                times[package].append(elapsed)
        for package in args.packages:
            print(f"{package}: median {statistics.median(times[package]):.2f} s over {args.rounds} reruns; {summaries[package]}")


if __name__ == "__main__":
    main()
