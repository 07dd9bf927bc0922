"""python3 -m rankpic convert SRC DST [--encoder quality|standard] [--to rkp|png|ppm] [--scheduler ADDRESS] [--workers N]"""

import argparse
import os
import sys

from . import ENCODERS


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m rankpic", epilog="rankpic from Python.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    convert = commands.add_parser(
        "convert",
        help="convert a folder of pictures on Dask",
        epilog=(
            "Converts every picture under SRC (PPM and PNG, and .rkp streams when --to is a picture format) "
            "into DST, keeping relative paths and changing the extension. Outputs are written atomically, "
            "and one that is already complete is skipped, so an interrupted batch can be run again. "
            "A failing file is reported and the batch goes on. Exit status: 0, 1 if any file failed, "
            "2 for a wrong command line."
        ),
    )
    convert.add_argument("src", metavar="SRC", help="folder of pictures")
    convert.add_argument("dst", metavar="DST", help="folder for the outputs, made if missing")
    convert.add_argument("--to", choices=("rkp", "png", "ppm"), default="rkp", help="output format (default: rkp)")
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
    where = convert.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler, e.g. tcp://host:8786")
    where.add_argument(
        "--workers",
        metavar="N",
        type=_positive,
        help="worker processes of the local cluster (default: one per core)",
    )
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.encoder and args.to != "rkp":
        parser.error("--encoder and --quality apply only to --to rkp")
    if not os.path.isdir(args.src):
        parser.error(f"{args.src}: not a folder")
    from .batch import run

    try:
        encoder = args.encoder or ENCODERS[0]
        return run(args.src, args.dst, to=args.to, encoder=encoder, scheduler=args.scheduler, workers=args.workers)
    except KeyboardInterrupt:
        # Every output is complete or absent: a rerun finishes the batch.
        print("rankpic: interrupted; run the same command again to finish", file=sys.stderr)
        return 130


# Dask's worker processes start by importing this module under another name:
# they must not run the command again.
if __name__ == "__main__":
    sys.exit(main())
