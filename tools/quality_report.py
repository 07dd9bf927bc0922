#!/usr/bin/env python3
"""Writes the quality report: a Markdown table and a rate-distortion plot.

Input is the per-picture CSV the benchmark writes
(codec,setting,picture,bytes,bits_per_pixel,rgb_psnr_db,max_error).
Output: the table on standard output (or --table FILE) and, with --plot FILE,
a PNG drawn by gnuplot: bits per pixel against RGB PSNR, one point per codec
and picture, with each codec's mean marked. Means are of bits per pixel and of
squared error (so the mean PSNR is that of all pictures taken together).

Usage: quality_report.py RESULTS.csv [--table FILE] [--plot FILE.png]
"""

import argparse
import collections
import csv
import math
import os
import subprocess
import sys
import tempfile


def load(path):
    rows = collections.OrderedDict()  # (codec, setting) -> {picture: (bpp, psnr)}
    pictures = []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            key = (row["codec"], row["setting"])
            psnr = float(row["rgb_psnr_db"]) if row["rgb_psnr_db"] not in ("", "inf") else float("inf")
            rows.setdefault(key, {})[row["picture"]] = (float(row["bits_per_pixel"]), psnr)
            if row["picture"] not in pictures:
                pictures.append(row["picture"])
    return rows, pictures


def label(codec, setting):
    return "%s %s" % (codec, setting) if setting else codec


def mean(values):
    return sum(values) / len(values)


def pooled_psnr(values):
    """PSNR of the pictures taken together: their mean squared errors pooled."""
    errors = [0.0 if p == float("inf") else 255.0 ** 2 / 10 ** (p / 10) for p in values]
    pooled = mean(errors)
    return float("inf") if pooled == 0 else 10 * math.log10(255.0 ** 2 / pooled)


def table(rows, pictures):
    lines = ["| codec | " + " | ".join(pictures) + " | all pictures |",
             "|---" * (len(pictures) + 2) + "|"]
    for (codec, setting), figures in rows.items():
        cells = []
        for picture in pictures:
            bpp, psnr = figures.get(picture, (None, None))
            cells.append("—" if bpp is None else "%.2f bpp, %s" % (bpp, "lossless" if psnr == float("inf")
                                                                     else "%.1f dB" % psnr))
        psnr = pooled_psnr([p for _, p in figures.values()])
        summary = "%.2f bpp, %s" % (mean([b for b, _ in figures.values()]),
                                    "lossless" if psnr == float("inf") else "%.1f dB" % psnr)
        lines.append("| %s | %s | %s |" % (label(codec, setting), " | ".join(cells), summary))
    return "\n".join(lines) + "\n"


def plot(rows, path):
    """Draws lossy codecs only: a lossless one has no place on a PSNR axis."""
    with tempfile.TemporaryDirectory() as work:
        series = []
        for n, ((codec, setting), figures) in enumerate(rows.items()):
            points = [(b, p) for b, p in figures.values() if p != float("inf")]
            if not points:
                continue
            data = os.path.join(work, "series%d.dat" % n)
            with open(data, "w") as f:
                for b, p in points:
                    f.write("%f %f\n" % (b, p))
            mean_point = os.path.join(work, "mean%d.dat" % n)
            with open(mean_point, "w") as f:
                f.write("%f %f\n" % (mean([b for b, _ in points]), pooled_psnr([p for _, p in points])))
            series.append((label(codec, setting), data, mean_point, n))
        commands = [
            'set terminal pngcairo size 900,600 font "sans,11"',
            'set output "%s"' % path,
            'set title "Size and quality on the sample pictures (small: each picture, large: mean)"',
            'set xlabel "bits per pixel"',
            'set ylabel "RGB PSNR (dB)"',
            "set grid",
            "set key outside right top",
        ]
        plots = []
        for name, data, mean_point, n in series:
            colour = n + 1
            plots.append('"%s" using 1:2 with points pt %d ps 1 lc %d notitle' % (data, 7, colour))
            plots.append('"%s" using 1:2 with points pt %d ps 2.5 lc %d title "%s"' % (mean_point, 5, colour, name))
        commands.append("plot " + ", ".join(plots))
        subprocess.run(["gnuplot"], input="\n".join(commands).encode(), check=True)


BEGIN, END = "<!-- quality table: begin -->\n", "<!-- quality table: end -->\n"


def replace_between_markers(path, text):
    """Puts the table between the markers of a document, keeping the rest."""
    with open(path) as f:
        document = f.read()
    start, stop = document.find(BEGIN), document.find(END)
    if start < 0 or stop < start:
        raise SystemExit("quality_report: %s has no table markers" % path)
    with open(path, "w") as f:
        f.write(document[:start + len(BEGIN)] + text + document[stop:])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    parser.add_argument("--table")
    parser.add_argument("--plot")
    args = parser.parse_args(argv[1:])
    rows, pictures = load(args.results)
    if not rows:
        print("quality_report: %s: no results" % args.results, file=sys.stderr)
        return 1
    text = table(rows, pictures)
    if args.table:
        replace_between_markers(args.table, text)
    else:
        sys.stdout.write(text)
    if args.plot:
        plot(rows, args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
