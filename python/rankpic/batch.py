"""Batch conversion of a folder of pictures: python3 -m rankpic convert.

Every picture under SRC is converted into DST at the same relative path with
the new extension. A file is read exactly as rankpic-convert reads its input,
by the converter's own code (rankpic.read_picture): its format comes from its
content, and only where the content shows none from its name. Outputs are
written by the same code as the converter's (rankpic.encode, and the
converter's PNG, PPM and JPEG writers), so a file gives the bytes here that
rankpic-convert gives with the same options.

On one machine the files are converted by a pool of threads in this process:
the codec and the readers release the interpreter lock, so threads use every
core without a cluster of processes, and a run that has nothing to do starts
none. With --scheduler the same task function (convert_file) runs on an
existing Dask cluster, whose workers must be able to import rankpic and see
SRC and DST under the same paths.

A task never raises: a file that cannot be converted comes back as a failure
with its reason, and the batch goes on. Each output is written to a temporary
file in its own folder (.NAME.XXXXXXXXXXXX.tmp) and renamed into place once
complete, so an output that exists is whole; a rerun skips any output at
least as new as its input and removes the temporaries an interrupted run
left behind.
"""

import errno
import os
import re
import secrets
import stat
import sys
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass

import numpy as np

from . import SHAPE, Error, _rankpic, encode

# --to and the extension its outputs get.
EXTENSIONS = {"rkp": "rkp", "png": "png", "ppm": "ppm", "jpeg": "jpg"}
# Names that say what a file is where its first bytes show no picture format,
# as rankpic-convert takes them: such a file is read as that format (and
# fails there if it is none), where any other file is no picture at all.
PICTURE_NAMES = {".ppm": "ppm", ".pgm": "pgm", ".png": "png", ".jpg": "jpeg", ".jpeg": "jpeg", ".webp": "webp"}
STREAM_NAME = ".rkp"
# The temporary files this batch writes its outputs through.
TEMPORARY = re.compile(r"^\.(?P<output>.+\.(?:rkp|png|ppm|jpg))\.[0-9a-f]{12}\.tmp$")
SIZE_ADVICE = "; give --fit cover, contain or stretch"
DEFAULT_JPEG_QUALITY = 90  # rankpic-convert's


@dataclass(frozen=True)
class Settings:
    to: str = "rkp"  # a key of EXTENSIONS
    encoder: str = "quality"  # used when the output is a stream
    fit: str | None = None
    background: str = "black"
    jpeg_quality: int = DEFAULT_JPEG_QUALITY


@dataclass(frozen=True)
class Task:
    source: str  # absolute paths, the same on every worker
    target: str
    relative: str  # the source's path under SRC, for messages
    settings: Settings


@dataclass(frozen=True)
class Outcome:
    relative: str
    # "converted", "skipped" (the output is already complete), "passed" (not
    # a picture, or not a file to read: passed over) or "failed"
    status: str
    bytes_in: int = 0
    bytes_out: int = 0
    reason: str = ""


def _kind_of(mode):
    if stat.S_ISFIFO(mode):
        return "a named pipe"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "not a regular file"


def _format_of(path, name):
    """The picture format of a regular file: from its first bytes, else from
    its name; None for a file that is no picture."""
    # Without waiting: should the file have become a pipe since it was looked at.
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        first = os.read(descriptor, 12)
    finally:
        os.close(descriptor)
    found = _rankpic.format_of(first)
    if found:
        return found
    extension = os.path.splitext(name)[1].lower()
    if extension == STREAM_NAME:
        return "rkp"
    return PICTURE_NAMES.get(extension)


def _key(path):
    return os.path.normcase(os.path.abspath(path))


def plan(src, dst, settings):
    """The tasks for every picture under src whose output is missing or older,
    and the outcomes known without converting anything: outputs already
    complete, files passed over and failures found before any conversion (two
    inputs that would write the same output, an output that would replace its
    own input). Reads each regular file's first bytes; opens nothing else."""
    src, dst = os.path.abspath(src), os.path.abspath(dst)
    real_dst = os.path.realpath(dst)
    extension = EXTENSIONS[settings.to]
    outcomes, candidates = [], []
    for directory, subdirectories, files in os.walk(src):
        # Outputs written into a folder inside SRC are not inputs of this batch or the next.
        subdirectories[:] = sorted(
            name for name in subdirectories if os.path.realpath(os.path.join(directory, name)) != real_dst
        )
        for name in sorted(files):
            if TEMPORARY.match(name):
                continue  # this batch's own, never an input
            source = os.path.join(directory, name)
            relative = os.path.relpath(source, src)
            try:
                status = os.stat(source)
                if not stat.S_ISREG(status.st_mode):
                    outcomes.append(Outcome(relative, "passed", reason=f"{_kind_of(status.st_mode)}, passed over"))
                    continue
                found = _format_of(source, name)
            except FileNotFoundError:
                outcomes.append(Outcome(relative, "passed", reason="a link to nothing, passed over"))
                continue
            except OSError as error:
                outcomes.append(Outcome(relative, "failed", reason=error.strerror or str(error)))
                continue
            if found is None:
                outcomes.append(Outcome(relative, "passed", reason="not a picture, passed over"))
                continue
            stem = os.path.splitext(relative)[0]
            target = os.path.join(dst, f"{stem}.{extension}")
            candidates.append((Task(source, target, relative, settings), found, status))

    # A file at another input's output path is taken for that output: a run
    # into its own source folder never reads what it wrote, and a second run
    # finds everything complete.
    writers = {}
    for task, _, _ in candidates:
        writers.setdefault(_key(task.target), set()).add(_key(task.source))
    inputs = [
        (task, found, status)
        for task, found, status in candidates
        if not writers.get(_key(task.source), set()) - {_key(task.source)}
    ]
    by_target = {}
    for task, found, status in inputs:
        if found == "rkp" and settings.to == "rkp":
            outcomes.append(Outcome(task.relative, "passed", reason="already a rankpic stream, passed over"))
            continue
        by_target.setdefault(_key(task.target), []).append((task, status))
    tasks = []
    for claimants in by_target.values():
        if len(claimants) > 1:
            names = ", ".join(task.relative for task, _ in claimants)
            target = claimants[0][0].target
            outcomes += [Outcome(task.relative, "failed", reason=f"{names} would all become {target}") for task, _ in claimants]
            continue
        task, status = claimants[0]
        if os.path.realpath(task.source) == os.path.realpath(task.target):
            outcomes.append(Outcome(task.relative, "failed", reason="the output would replace the input"))
        elif _is_complete(task.target, status):
            outcomes.append(Outcome(task.relative, "skipped"))
        else:
            tasks.append(task)
    tasks.sort(key=lambda task: task.relative)
    return tasks, outcomes


def _is_complete(target, source_status):
    try:
        return os.stat(target).st_mtime_ns >= source_status.st_mtime_ns
    except OSError:
        return False


def remove_temporaries(dst):
    """Removes the temporary files an interrupted run left in dst; returns how many."""
    removed = 0
    for directory, _, files in os.walk(dst):
        for name in files:
            if TEMPORARY.match(name):
                path = os.path.join(directory, name)
                try:
                    if stat.S_ISREG(os.lstat(path).st_mode):
                        os.unlink(path)
                        removed += 1
                except FileNotFoundError:
                    pass
    return removed


def _output_bytes(picture, settings):
    if settings.to == "rkp":
        return encode(picture, encoder=settings.encoder)
    return _rankpic.write_picture(picture, settings.to, settings.jpeg_quality)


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


def _reason(error):
    if isinstance(error, Error) and getattr(error, "reason", None):
        return error.reason  # without the path, which the report names already
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    return str(error) or type(error).__name__


def convert_file(task):
    """Converts one file; runs in a thread here or on a Dask worker. Returns an
    Outcome, never raises."""
    try:
        settings = task.settings
        picture = np.frombuffer(_rankpic.new_picture(), np.uint8).reshape(SHAPE)
        _rankpic.read_picture(task.source, picture, settings.fit, settings.background, SIZE_ADVICE)
        data = _output_bytes(picture, settings)
        bytes_in = os.path.getsize(task.source)
        _write_atomically(task.target, data)
        return Outcome(task.relative, "converted", bytes_in, len(data))
    except Exception as error:  # any failure is this file's, not the batch's
        return Outcome(task.relative, "failed", reason=_reason(error))


class SchedulerError(Exception):
    """The scheduler named by --scheduler cannot be reached or used."""


def _on_threads(tasks, threads):
    """Yields each task's outcome as it finishes, converted by `threads` threads here."""
    pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="rankpic")
    try:
        futures = [pool.submit(convert_file, task) for task in tasks]
        for future in as_completed(futures):
            yield future.result()
    finally:
        # Interrupted: files under way finish (their outputs whole), the rest never start.
        pool.shutdown(wait=True, cancel_futures=True)


def _connect(scheduler):
    try:
        from distributed import Client
    except ImportError as error:
        raise SchedulerError(f"--scheduler needs Dask's distributed (Debian: python3-distributed): {error}") from None
    from distributed.comm import parse_address
    from distributed.comm.addressing import parse_host_port
    from distributed.comm.registry import get_backend

    try:
        # A malformed address is refused before a client exists: a client
        # that fails on one is left half made, and complains as it goes.
        scheme, location = parse_address(scheduler)
        get_backend(scheme)
        if scheme in ("tcp", "tls", "ws", "wss"):
            parse_host_port(location)
        return Client(scheduler, set_as_default=False)
    except Exception as error:  # a wrong address, a refused connection, a timeout: all the scheduler's
        text = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise SchedulerError(f"cannot use the scheduler at {scheduler}: {text}") from None


def _local_cluster(threads, dashboard):
    """A Dask cluster in this process, threads only, its dashboard on the loopback address."""
    import importlib.util
    import logging

    # The dashboard is a bokeh application: without bokeh Dask only logs that it is missing.
    try:
        from distributed import Client, LocalCluster
    except ImportError as error:
        raise SchedulerError(f"--dashboard needs Dask's distributed and bokeh: {error}") from None
    if importlib.util.find_spec("bokeh") is None:
        raise SchedulerError("--dashboard needs Dask's distributed and bokeh: No module named 'bokeh'")

    cluster = LocalCluster(
        n_workers=1,
        threads_per_worker=threads,
        processes=False,
        dashboard_address=dashboard,
        silence_logs=logging.ERROR,
    )
    client = Client(cluster, set_as_default=False)
    print(f"rankpic: dashboard on {client.dashboard_link}", file=sys.stderr)
    return cluster, client


def _on_dask(client, tasks):
    """Yields each task's outcome as it finishes, converted on the client's cluster."""
    from distributed import as_completed as dask_completed

    futures = client.map(convert_file, tasks, pure=False)
    task_of = {future.key: task for future, task in zip(futures, tasks)}
    for future in dask_completed(futures, loop=client.loop):
        try:
            outcome = future.result()
        except Exception as error:  # its worker died more often than the scheduler allows, or the task could not run
            outcome = Outcome(task_of[future.key].relative, "failed", reason=f"task lost: {_reason(error)}")
        future.release()
        yield outcome


def _progress(total):
    """A progress bar on stderr where stderr is a terminal; None elsewhere."""
    if not total or not sys.stderr.isatty():
        return None
    from tqdm import tqdm

    return tqdm(total=total, unit="file", desc="converting", file=sys.stderr)


def _lock(dst):
    """Holds dst for this run, so that a second run into it cannot take this
    one's temporary files for stale ones. Returns the descriptor to close, or
    None where the file system has no locks; raises BlockingIOError where
    another run holds dst."""
    import fcntl

    descriptor = os.open(dst, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | os.O_CLOEXEC)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        os.close(descriptor)
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            raise BlockingIOError(error.errno, "another convert is writing into this folder") from None
        return None
    return descriptor


def run(src, dst, settings=Settings(), *, scheduler=None, threads=None, dashboard=None):
    """Converts everything under src into dst; returns the exit status: 0, 1
    if any file failed, 2 where the scheduler cannot be used. Prints one line
    a file that is passed over or fails, a progress bar on a terminal, and a
    summary on stdout."""

    def report(outcome):
        return f"rankpic: {os.path.join(src, outcome.relative)}: {outcome.reason}"

    try:
        os.makedirs(dst, exist_ok=True)
        lock = _lock(dst)
    except OSError as error:
        print(f"rankpic: {dst}: {error.strerror or error}", file=sys.stderr)
        return 1
    try:
        removed = remove_temporaries(dst)
        if removed:
            print(f"rankpic: removed {removed} temporary files an interrupted run left in {dst}", file=sys.stderr)
        tasks, outcomes = plan(src, dst, settings)
        for outcome in outcomes:
            if outcome.reason:
                print(report(outcome), file=sys.stderr)
        if tasks:
            outcomes += _convert(tasks, report, scheduler, threads or os.cpu_count() or 1, dashboard)
    except SchedulerError as error:
        print(f"rankpic: {error}", file=sys.stderr)
        return 2
    finally:
        if lock is not None:
            os.close(lock)

    count = {status: sum(outcome.status == status for outcome in outcomes) for status in ("converted", "skipped", "passed", "failed")}
    bytes_in = sum(outcome.bytes_in for outcome in outcomes)
    bytes_out = sum(outcome.bytes_out for outcome in outcomes)
    print(
        f"{len(outcomes)} files: {count['converted']} converted, {count['skipped']} skipped (already complete), "
        f"{count['passed']} passed over, {count['failed']} failed; {bytes_in} bytes in, {bytes_out} bytes out"
    )
    return 1 if count["failed"] else 0


def _convert(tasks, report, scheduler, threads, dashboard):
    from contextlib import ExitStack

    outcomes = []
    with ExitStack() as stack:
        if scheduler:
            client = stack.enter_context(_connect(scheduler))
            results = _on_dask(client, tasks)
        elif dashboard:
            cluster, client = _local_cluster(threads, dashboard)
            stack.enter_context(cluster)
            stack.enter_context(client)
            results = _on_dask(client, tasks)
        else:
            results = _on_threads(tasks, threads)
        bar = _progress(len(tasks))
        if bar is not None:
            stack.enter_context(bar)
        try:
            for outcome in results:
                if outcome.status == "failed":
                    line = report(outcome)
                    if bar is not None:
                        bar.write(line, file=sys.stderr)
                    else:
                        print(line, file=sys.stderr)
                outcomes.append(outcome)
                if bar is not None:
                    bar.update(1)
        finally:
            results.close()
    return outcomes
