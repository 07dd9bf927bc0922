"""The package's calls beside the C library's, in one run.

    scripts/python-bench [--rounds 41] [--blocks 3] [PICTURE.ppm ...]

(which builds what it needs and runs this file as

    PYTHONPATH=BUILD/python /usr/bin/python3 python/bench/bench_calls.py \\
        --library BUILD/python/rankpic_python_bench_library [...]).

BLOCKS times, the C program (python/bench/library_calls.c) times ROUNDS rounds
of rankpic_encode and rankpic_decode into buffers it made once, then this
process times ROUNDS rounds of the package's calls as a program calls them:

    rankpic.encode(picture)                       quality encoder, the default
    rankpic.encode(picture, encoder="standard")
    rankpic.decode(stream)                        a new array each time
    rankpic.decode(stream, out=out)               into the same array

A round is every operation on every picture (the shipped ones by default),
in a fresh random order here; each side starts with an untimed round. The
result of each call stays until the next call's result replaces it, as in a
loop that works on one picture at a time. Both sides count the minor page faults
of each call with getrusage, outside the timed span: a fault is a page of
memory the kernel hands over fresh, which a call that reuses memory does not
need.

Printed: the median milliseconds of each operation over every call on every
picture, the package's time over the C library's (same encoder; both decodes
against rankpic_decode), and the mean page faults per call.
"""

import argparse
import json
import os
import platform
import random
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import rankpic

PICTURES = Path(__file__).resolve().parents[2] / "pictures"

# The package's operation and the library's it is held against.
OPERATIONS = {
    'rankpic.encode(picture)': "encode_quality",
    'rankpic.encode(picture, encoder="standard")': "encode_standard",
    "rankpic.decode(stream)": "decode",
    "rankpic.decode(stream, out=out)": "decode",
}
LIBRARY_CALLS = {
    "encode_quality": "rankpic_encode, quality encoder",
    "encode_standard": "rankpic_encode, standard encoder",
    "decode": "rankpic_decode",
}


def _read_picture(path):
    data = Path(path).read_bytes()
    return np.frombuffer(data[len(data) - rankpic.PICTURE_BYTES :], np.uint8).reshape(rankpic.SHAPE)


def _minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def _calls(picture, stream, out):
    return {
        'rankpic.encode(picture)': lambda: rankpic.encode(picture),
        'rankpic.encode(picture, encoder="standard")': lambda: rankpic.encode(picture, encoder="standard"),
        "rankpic.decode(stream)": lambda: rankpic.decode(stream),
        "rankpic.decode(stream, out=out)": lambda: rankpic.decode(stream, out=out),
    }


def _python_rounds(jobs, rounds, samples):
    """Times every (picture, operation) job `rounds` times, after an untimed round."""
    kept = None  # each call's result, alive until the next call's replaces it, as in a loop
    for round_number in range(-1, rounds):
        random.shuffle(jobs)
        for picture, operation, call in jobs:
            faults = _minor_faults()
            started = time.perf_counter()
            kept = call()
            took = time.perf_counter() - started
            faulted = _minor_faults() - faults
            if round_number >= 0:
                samples[(picture, operation)].append((took * 1000, faulted))


def main():
    parser = argparse.ArgumentParser(epilog=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True, help="the C timing program (rankpic_python_bench_library)")
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--blocks", type=int, default=3)
    parser.add_argument("pictures", nargs="*", help="640 x 400 P6 pictures (default: the shipped ones)")
    args = parser.parse_args()
    paths = [Path(path) for path in args.pictures] or sorted(PICTURES.glob("*.ppm"))

    pictures = {path.name: _read_picture(path) for path in paths}
    out = np.empty(rankpic.SHAPE, np.uint8)
    jobs = []
    for name, picture in pictures.items():
        stream = rankpic.encode(picture, encoder="standard")
        jobs += [(name, operation, call) for operation, call in _calls(picture, stream, out).items()]

    python = {(name, operation): [] for name in pictures for operation in OPERATIONS}
    library = {(name, operation): [] for name in pictures for operation in LIBRARY_CALLS}
    for block in range(args.blocks):
        done = subprocess.run(
            [args.library, str(args.rounds), *map(str, paths)], capture_output=True, text=True, check=True
        )
        for entry in json.loads(done.stdout):
            for operation in LIBRARY_CALLS:
                library[(entry["picture"], operation)] += zip(entry[operation]["ms"], entry[operation]["faults"])
        _python_rounds(jobs, args.rounds, python)
        print(f"block {block + 1} of {args.blocks} done", file=sys.stderr)

    def summary(samples, operation):
        values = [sample for name in pictures for sample in samples[(name, operation)]]
        return statistics.median(ms for ms, _ in values), statistics.mean(faults for _, faults in values)

    load = os.getloadavg()
    print(
        f"rankpic {rankpic.__version__}, Python {platform.python_version()}, {os.cpu_count()} cores, "
        f"{args.blocks} blocks of {args.rounds} rounds each side on {len(pictures)} pictures, "
        f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}"
    )
    print()
    print("| Python call | ms | page faults a call | C call | ms | page faults a call | Python / C |")
    print("|---|---:|---:|---|---:|---:|---:|")
    for operation, library_operation in OPERATIONS.items():
        python_ms, python_faults = summary(python, operation)
        library_ms, library_faults = summary(library, library_operation)
        print(
            f"| `{operation}` | {python_ms:.3f} | {python_faults:.1f} | {LIBRARY_CALLS[library_operation]} | "
            f"{library_ms:.3f} | {library_faults:.1f} | {python_ms / library_ms:.3f} |"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
