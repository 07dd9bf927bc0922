"""Batch conversion of a folder of pictures on Dask: python3 -m rankpic convert.

Every picture under SRC (PPM, PNG, and .rkp streams when the output is a
picture format) is converted into DST at the same relative path with the new
extension. One Dask task per file; the code that runs in a task (convert_file)
is the same whether the cluster is a LocalCluster started here or an existing
scheduler, whose workers must be able to import rankpic and see SRC and DST
under the same paths.

A task never raises: a file that cannot be converted comes back as a failure
with its reason, and the batch goes on. Each output is written to a temporary
file in its own folder and renamed into place once complete, so an output that
exists is whole; a rerun skips any output at least as new as its input.
"""

import logging
import os
import secrets
import stat
import sys
from dataclasses import dataclass
from io import BytesIO

from PIL import Image, UnidentifiedImageError

from . import MAX_STREAM_BYTES, decode, encode
from .pillow import to_picture

PICTURE_FORMATS = {".ppm": "PPM", ".png": "PNG"}  # what Pillow reads and writes for us
STREAM_EXTENSION = ".rkp"
TARGETS = ("rkp", "png", "ppm")


@dataclass(frozen=True)
class Task:
    source: str  # absolute paths, the same on every worker
    target: str
    relative: str  # the source's path under SRC, for messages
    encoder: str  # "quality" or "standard"; used when the target is a stream


@dataclass(frozen=True)
class Outcome:
    relative: str
    status: str  # "converted", "skipped" (output already complete) or "failed"
    bytes_in: int = 0
    bytes_out: int = 0
    reason: str = ""


def _input_extensions(to):
    extensions = set(PICTURE_FORMATS)
    if to != "rkp":
        extensions.add(STREAM_EXTENSION)
    return extensions


def plan(src, dst, to, encoder):
    """The tasks for every input under src, and failures found before any runs
    (two inputs that would write the same output, or an output that would be
    its own input)."""
    src, dst = os.path.abspath(src), os.path.abspath(dst)
    real_dst = os.path.realpath(dst)
    extensions = _input_extensions(to)
    by_target = {}
    for directory, subdirectories, files in os.walk(src):
        # Outputs written inside SRC are not inputs of this batch or the next.
        subdirectories[:] = sorted(
            name for name in subdirectories if os.path.realpath(os.path.join(directory, name)) != real_dst
        )
        for name in sorted(files):
            stem, extension = os.path.splitext(name)
            if extension.lower() not in extensions:
                continue
            source = os.path.join(directory, name)
            relative = os.path.relpath(source, src)
            target = os.path.join(dst, os.path.dirname(relative), f"{stem}.{to}")
            by_target.setdefault(target, []).append(Task(source, target, relative, encoder))
    tasks, failures = [], []
    for target, claimants in sorted(by_target.items()):
        if len(claimants) > 1:
            names = ", ".join(task.relative for task in claimants)
            failures += [Outcome(task.relative, "failed", reason=f"{names} would all become {target}") for task in claimants]
        elif os.path.realpath(claimants[0].source) == os.path.realpath(target):
            failures.append(Outcome(claimants[0].relative, "failed", reason="the output would replace the input"))
        else:
            tasks.append(claimants[0])
    return tasks, failures


def _read(source):
    """The picture in the file, a uint8 array of shape (400, 640, 3), and the file's size."""
    extension = os.path.splitext(source)[1].lower()
    if extension == STREAM_EXTENSION:
        with open(source, "rb") as file:
            data = file.read(MAX_STREAM_BYTES)  # a decoder never needs more
        return decode(data), os.path.getsize(source)
    format_name = PICTURE_FORMATS[extension]
    try:
        # Only the format the extension names: a .png that is something else is refused.
        with Image.open(source, formats=[format_name]) as image:
            picture = to_picture(image)  # checks the size before reading the pixels
    except UnidentifiedImageError:
        raise ValueError(f"not a {format_name} file Pillow can read") from None
    return picture, os.path.getsize(source)


def _output_bytes(picture, to, encoder):
    if to == "rkp":
        return encode(picture, encoder=encoder)
    buffer = BytesIO()
    Image.fromarray(picture, "RGB").save(buffer, format=to.upper())
    return buffer.getvalue()


def _is_written_in_place(path):
    """Whether path is a device, a pipe or a socket, or a link to one: renaming
    a file over it would take the node away and leave its reader with nothing."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def _write_atomically(path, data):
    """Writes path through a temporary file beside it, renamed over it once
    complete and on disk; a failure leaves no temporary file behind. A device,
    pipe or socket is written where it stands instead."""
    if _is_written_in_place(path):
        with open(path, "wb") as file:
            file.write(data)
        return
    directory = os.path.dirname(path)
    os.makedirs(directory, exist_ok=True)
    temporary = os.path.join(directory, f".{os.path.basename(path)}.{secrets.token_hex(6)}.tmp")
    # Created with the usual permissions less the umask, unlike mkstemp's 0600.
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        with open(descriptor, "wb", closefd=True) as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def _is_complete(task):
    try:
        return os.stat(task.target).st_mtime_ns >= os.stat(task.source).st_mtime_ns
    except FileNotFoundError:
        return False


def _reason(error):
    text = str(error)
    if isinstance(error, OSError) and error.strerror:
        text = error.strerror  # without the path, which the report names already
    return text or type(error).__name__


def convert_file(task):
    """Converts one file; runs on a Dask worker. Returns an Outcome, never raises."""
    try:
        if _is_complete(task):
            return Outcome(task.relative, "skipped")
        picture, bytes_in = _read(task.source)
        data = _output_bytes(picture, os.path.splitext(task.target)[1][1:], task.encoder)
        _write_atomically(task.target, data)
        return Outcome(task.relative, "converted", bytes_in, len(data))
    except Exception as error:  # any failure is this file's, not the batch's
        return Outcome(task.relative, "failed", reason=_reason(error))


def _connect(scheduler, workers, stack):
    from distributed import Client, LocalCluster

    if scheduler:
        return stack.enter_context(Client(scheduler))
    cluster = stack.enter_context(
        LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            silence_logs=logging.ERROR,
        )
    )
    return stack.enter_context(Client(cluster))


def _run_tasks(client, tasks, report):
    from distributed import as_completed
    from tqdm import tqdm

    futures = client.map(convert_file, tasks, pure=False)
    task_of = {future.key: task for future, task in zip(futures, tasks)}
    outcomes = []
    with tqdm(total=len(tasks), unit="file", desc="converting", file=sys.stderr, disable=not tasks) as bar:
        for future in as_completed(futures):
            try:
                outcome = future.result()
            except Exception as error:  # the worker died, or the task could not run there
                outcome = Outcome(task_of[future.key].relative, "failed", reason=f"task lost: {_reason(error)}")
            if outcome.status == "failed":
                bar.write(report(outcome), file=sys.stderr)
            outcomes.append(outcome)
            bar.update(1)
            future.release()
    return outcomes


def run(src, dst, *, to="rkp", encoder="quality", scheduler=None, workers=None):
    """Converts everything under src into dst; returns the exit status: 0, or 1
    if any file failed. Prints failures and a progress bar on stderr and a
    summary on stdout."""
    from contextlib import ExitStack

    def report(outcome):
        return f"rankpic: {os.path.join(src, outcome.relative)}: {outcome.reason}"

    tasks, outcomes = plan(src, dst, to, encoder)
    for outcome in outcomes:
        print(report(outcome), file=sys.stderr)
    if tasks:
        with ExitStack() as stack:
            try:
                client = _connect(scheduler, workers or os.cpu_count() or 1, stack)
            except (OSError, TimeoutError) as error:
                where = f"the scheduler at {scheduler}" if scheduler else "a local cluster"
                print(f"rankpic: cannot start on {where}: {error}", file=sys.stderr)
                return 1
            outcomes += _run_tasks(client, tasks, report)

    count = {status: sum(outcome.status == status for outcome in outcomes) for status in ("converted", "skipped", "failed")}
    bytes_in = sum(outcome.bytes_in for outcome in outcomes)
    bytes_out = sum(outcome.bytes_out for outcome in outcomes)
    print(
        f"{len(outcomes)} files: {count['converted']} converted, {count['skipped']} skipped (already complete), "
        f"{count['failed']} failed; {bytes_in} bytes in, {bytes_out} bytes out"
    )
    return 1 if count["failed"] else 0
