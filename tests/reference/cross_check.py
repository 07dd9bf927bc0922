#!/usr/bin/env python3
"""Cross-checks the rankpic program against the independent Python codec.

For each picture: the program's "a" must equal the Python encoder's stream
byte for byte, the program's "b" must equal the Python decoder's picture, and
a stream written with the plain truncating quantizer (which wraps, and which
other encoders of the format use) must expand identically in both. With
--quality, the quality encoder's stream from rankpic-convert must expand to the
same picture in the Python decoder as in rankpic-convert.

Usage: cross_check.py PROGRAM [--quality CONVERT_PROGRAM] PICTURE.ppm... [--synthetic]
"""

import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_codec as ref  # noqa: E402


def synthetic_pictures():
    """(name, R, G, B) pictures that stress wrapping, edges and rare symbols."""
    n = ref.PLANE_SIZE
    rng = random.Random(2026)
    noise = [bytes(rng.randrange(256) for _ in range(n)) for _ in range(3)]
    yield "noise", noise[0], noise[1], noise[2]
    half = (b"\xff" * 320 + b"\x00" * 320) * ref.HEIGHT
    yield "white_left_black_right", half, half, half
    dark = bytes(rng.randrange(8) for _ in range(n))
    yield "dark_noise", dark, bytes(reversed(dark)), dark
    edges = bytes(250 if (i % 640 // 4 + i // 640 // 3) % 2 else 2 for i in range(n))
    yield "hard_edges", edges, bytes(255 - v for v in edges), edges


def run(program, directory, *args):
    result = subprocess.run([program, *args], cwd=directory, capture_output=True)
    if result.returncode != 0 or result.stdout or result.stderr:
        raise AssertionError("%s %s: exit %d, %r" % (program, " ".join(args), result.returncode,
                                                     result.stderr.decode(errors="replace")))


read = ref.read_file
write = ref.write_file


def check_quality(convert, name, directory):
    """The quality encoder's stream of picture.ppm, expanded by both decoders."""
    subprocess.run([convert, "--quality", "picture.ppm", "quality.rkp"], cwd=directory, check=True)
    subprocess.run([convert, "quality.rkp", "quality.ppm"], cwd=directory, check=True)
    stream = read(os.path.join(directory, "quality.rkp"))
    if read(os.path.join(directory, "quality.ppm")) != ref.format_ppm(*ref.decode_stream(stream)):
        return ["%s: the quality encoder's stream expands differently in the reference decoder" % name]
    return []


def check(program, name, planes, directory, convert=None):
    """Returns a list of failures for one picture."""
    failures = []
    picture = os.path.join(directory, "picture.ppm")
    write(picture, ref.format_ppm(*planes))

    run(program, directory, "picture.ppm")
    stream = read(os.path.join(directory, "a"))
    want, _ = ref.encode_planes(*planes, rule="nowrap")
    if stream != want:
        first = next((i for i, (x, y) in enumerate(zip(stream, want)) if x != y), min(len(stream), len(want)))
        failures.append("%s: stream differs from the reference at byte %d (%d vs %d bytes)"
                        % (name, first, len(stream), len(want)))

    run(program, directory)
    if read(os.path.join(directory, "b")) != ref.format_ppm(*ref.decode_stream(want)):
        failures.append("%s: expanded picture differs from the reference decoder's" % name)

    truncating, _ = ref.encode_planes(*planes, rule="truncate")
    write(os.path.join(directory, "a"), truncating)
    run(program, directory)
    if read(os.path.join(directory, "b")) != ref.format_ppm(*ref.decode_stream(truncating)):
        failures.append("%s: a truncating encoder's stream expands differently" % name)
    if convert:
        failures.extend(check_quality(convert, name, directory))
    return failures


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(argv[1])
    pictures = []
    convert = None
    args = argv[2:]
    if args[:1] == ["--quality"]:
        convert, args = os.path.abspath(args[1]), args[2:]
    for arg in args:
        if arg == "--synthetic":
            pictures.extend((name, (r, g, b)) for name, r, g, b in synthetic_pictures())
        else:
            pictures.append((os.path.basename(arg), ref.parse_ppm(read(arg))))
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        for name, planes in pictures:
            found = check(program, name, planes, directory, convert)
            print("%-28s %s" % (name, "same" if not found else "DIFFERENT"))
            failures.extend(found)
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
