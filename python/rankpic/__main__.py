"""python3 -m rankpic convert SRC DST [--to FORMAT] [--encoder E] [--fit MODE] [--background C] [--jpeg-quality N]
[--workers N | --scheduler ADDRESS | --dashboard [ADDRESS]]"""

import argparse
import os
import sys

from . import ENCODERS, FITS, _rankpic


def _positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def _jpeg_quality(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if not 1 <= value <= 100:
        raise argparse.ArgumentTypeError("needs a number from 1 to 100")
    return value


def _colour(text):
    if _rankpic.colour(text) is None:
        raise argparse.ArgumentTypeError(
            "needs #rrggbb or one of black, white, grey, red, green, blue, yellow, cyan, magenta"
        )
    return text


def _loopback(text):
    """--dashboard's address: a port, or 127.0.0.1:PORT; nothing listens on another address."""
    host, _, port = text.rpartition(":")
    if host not in ("", "127.0.0.1", "localhost") or not port.isdigit() or int(port) > 65535:
        raise argparse.ArgumentTypeError(f"{text}: give a port, or 127.0.0.1:PORT (the dashboard listens on 127.0.0.1 only)")
    return f"127.0.0.1:{port}"


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m rankpic", epilog="rankpic from Python.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    convert = commands.add_parser(
        "convert",
        help="convert a folder of pictures",
        epilog=(
            "Converts every picture under SRC (PNG, JPEG, WebP, PPM and PGM, told by their content, and .rkp streams "
            "when --to is a picture format) into DST, keeping relative paths and changing the extension, as "
            "rankpic-convert converts each. Other files are passed over with a line. Outputs are written "
            "atomically, and one that is already complete is skipped, so an interrupted batch can be run again. "
            "A failing file is reported and the batch goes on. Exit status: 0, 1 if any file failed, 2 for a "
            "wrong command line or a scheduler that cannot be used."
        ),
    )
    convert.add_argument("src", metavar="SRC", help="folder of pictures")
    convert.add_argument("dst", metavar="DST", help="folder for the outputs, made if missing")
    convert.add_argument(
        "--to",
        choices=("rkp", "png", "ppm", "jpeg", "jpg"),
        default="rkp",
        help="output format (default: rkp)",
    )
    encoders = convert.add_mutually_exclusive_group()
    encoders.add_argument(
        "--encoder",
        choices=ENCODERS,
        help="with --to rkp: quality (the default), or standard for the very bytes of the rankpic program",
    )
    # rankpic-convert's spelling too, from before the quality encoder was the
    # default: kept so that scripts that ask for it run on.
    encoders.add_argument(
        "--quality", dest="encoder", action="store_const", const="quality", help="the same as --encoder quality"
    )
    convert.add_argument(
        "--fit",
        choices=FITS,
        help="bring pictures of another size to 640 x 400: cover (fill, the overhang cut off), contain (fit "
        "inside, padded with --background) or stretch; without it they fail",
    )
    convert.add_argument(
        "--background", metavar="COLOUR", type=_colour, help="what alpha is blended over and --fit contain pads with: #rrggbb or black (default), white, ..."
    )
    convert.add_argument(
        "--jpeg-quality", metavar="N", type=_jpeg_quality, help="with --to jpeg: 1 to 100 (default 90)"
    )
    where = convert.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler, e.g. tcp://host:8786")
    where.add_argument(
        "--workers",
        metavar="N",
        type=_positive,
        help="threads converting on this machine (default: one per core)",
    )
    convert.add_argument(
        "--dashboard",
        metavar="ADDRESS",
        nargs="?",
        const="127.0.0.1:8787",
        type=_loopback,
        help="run on a Dask cluster in this process with its dashboard on 127.0.0.1 (default port 8787; needs bokeh)",
    )
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    to = "jpeg" if args.to == "jpg" else args.to
    # An option that would change nothing is refused, as rankpic-convert refuses it.
    if args.encoder and to != "rkp":
        parser.error("--encoder and --quality apply only to --to rkp")
    if args.jpeg_quality and to != "jpeg":
        parser.error("--jpeg-quality applies only to --to jpeg")
    if args.dashboard and args.scheduler:
        parser.error("--dashboard applies only without --scheduler: that scheduler has its own")
    if not os.path.isdir(args.src):
        parser.error(f"{args.src}: not a folder")
    from .batch import DEFAULT_JPEG_QUALITY, Settings, run

    settings = Settings(
        to=to,
        encoder=args.encoder or ENCODERS[0],
        fit=args.fit,
        background=args.background or "black",
        jpeg_quality=args.jpeg_quality or DEFAULT_JPEG_QUALITY,
    )
    try:
        return run(args.src, args.dst, settings, scheduler=args.scheduler, threads=args.workers, dashboard=args.dashboard)
    except KeyboardInterrupt:
        # Every output is complete or absent: a rerun finishes the batch.
        print("rankpic: interrupted; run the same command again to finish", file=sys.stderr)
        return 130


# A Dask worker may import this module under another name: it must not run the command.
if __name__ == "__main__":
    sys.exit(main())
