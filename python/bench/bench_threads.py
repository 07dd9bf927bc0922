"""How encode and decode scale from one thread to two.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_threads.py [--repetitions 15] [--calls 16]

Each measurement is one batch of --calls codings of the shipped pictures,
done by one thread, then split evenly between two threads that start together
(pools made beforehand; the wall time from start to the last result). The
configurations take turns within each repetition, in a fresh random order
each time, so that changes in the machine's load fall on all of them alike.
Printed: median batch times, pictures per second, and the speed-up of two
threads over one (2.0 would be perfect on two free cores).

hashlib.sha256 over 4 MB, which releases the interpreter lock too, runs
beside them as the control: the speed-up the machine itself allows in that
run.
"""

import argparse
import hashlib
import os
import platform
import random
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import rankpic

PICTURES = Path(__file__).resolve().parents[2] / "pictures"


def _read_pictures():
    pictures = []
    for path in sorted(PICTURES.glob("*.ppm")):
        data = path.read_bytes()
        pictures.append(np.frombuffer(data[len(data) - rankpic.PICTURE_BYTES :], np.uint8).reshape(rankpic.SHAPE))
    return pictures


def _operations(pictures):
    streams = [rankpic.encode(picture, encoder="standard") for picture in pictures]
    block = os.urandom(4 << 20)
    return {
        "encode (standard)": [lambda p=p: rankpic.encode(p, encoder="standard") for p in pictures],
        "encode (quality)": [lambda p=p: rankpic.encode(p, encoder="quality") for p in pictures],
        "decode": [lambda s=s: rankpic.decode(s) for s in streams],
        "control: sha256 of 4 MB": [lambda: hashlib.sha256(block).digest()],
    }


def _batch(pool, threads, jobs):
    """Wall time of running the jobs split evenly over the pool's threads."""
    shares = [jobs[start::threads] for start in range(threads)]
    started = time.perf_counter()
    for future in [pool.submit(lambda share=share: [job() for job in share]) for share in shares]:
        future.result()
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(epilog=__doc__.split("\n\n")[0])
    parser.add_argument("--repetitions", type=int, default=15)
    parser.add_argument("--calls", type=int, default=16, help="codings per batch (even)")
    args = parser.parse_args()

    operations = _operations(_read_pictures())
    pools = {1: ThreadPoolExecutor(1), 2: ThreadPoolExecutor(2)}
    configurations = [(name, threads) for name in operations for threads in pools]
    jobs = {name: [calls[i % len(calls)] for i in range(args.calls)] for name, calls in operations.items()}
    for name, threads in configurations:  # warm-up, untimed
        _batch(pools[threads], threads, jobs[name])
    times = {configuration: [] for configuration in configurations}
    for _ in range(args.repetitions):
        random.shuffle(configurations)
        for name, threads in configurations:
            times[(name, threads)].append(_batch(pools[threads], threads, jobs[name]))

    load = os.getloadavg()
    print(f"rankpic {rankpic.__version__}, Python {platform.python_version()}, {os.cpu_count()} cores, "
          f"{args.repetitions} repetitions of {args.calls} calls, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print()
    print("| operation | 1 thread: ms per batch | per second | 2 threads: ms per batch | per second | speed-up |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in operations:
        one, two = (statistics.median(times[(name, threads)]) for threads in (1, 2))
        print(f"| {name} | {one * 1000:.1f} | {args.calls / one:.0f} | {two * 1000:.1f} | {args.calls / two:.0f} | "
              f"{one / two:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
