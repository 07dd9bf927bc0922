"""python3 -m rankpic convert: a folder of pictures, on threads here or on a Dask cluster."""

import importlib.util
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest
from conftest import PICTURE_NAMES, PICTURES_DIR, write_ppm
from fixture_files import animated_webp, smooth_picture
from PIL import Image

import rankpic
from rankpic import batch
from rankpic.batch import Settings, plan

# An in-process cluster's event loop, in the Tornado Debian ships.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

VARIANTS = {
    "same": lambda p: p,
    "mirrored": lambda p: p[:, ::-1],
    "upside_down": lambda p: p[::-1],
    "inverted": lambda p: 255 - p,
    "bgr": lambda p: p[:, :, ::-1],
}
FORMATS = {"ppm": {}, "png": {}, "jpg": {"quality": 90}, "webp": {"lossless": True}, "pgm": {}}


def _convert(*arguments, env=None):
    return subprocess.run(
        [sys.executable, "-m", "rankpic", "convert", *map(str, arguments)],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )


SUMMARY = re.compile(
    r"(\d+) files: (\d+) converted, (\d+) skipped \(already complete\), (\d+) passed over, (\d+) failed"
)


def _summary(stdout):
    """(files, converted, skipped, passed over, failed)"""
    match = SUMMARY.search(stdout)
    assert match, stdout
    return tuple(int(group) for group in match.groups())


def _converter():
    program = os.environ.get("RANKPIC_CONVERT_PROGRAM")
    if not program:
        pytest.skip("RANKPIC_CONVERT_PROGRAM is not set (ctest sets it)")
    return program


def _stream_of(converter, path, folder, *options):
    out = folder / "expected.rkp"
    subprocess.run([converter, *map(str, options), str(path), str(out)], check=True)
    return out.read_bytes()


@pytest.fixture(scope="module")
def tree(tmp_path_factory, pictures):
    """Pictures in every format the converter reads, in nested folders, some
    named for another format; files that are no pictures, a named pipe, a
    socket and a link to nothing; and four that cannot be converted. With the
    stream rankpic-convert gives for each picture."""
    root = tmp_path_factory.mktemp("tree")
    source = root / "src"
    converter = _converter()
    expected = {}
    for index, (name, variant) in enumerate((n, v) for n in PICTURE_NAMES for v in VARIANTS):
        picture = np.ascontiguousarray(VARIANTS[variant](pictures[name]))
        folder = source / f"set{index % 3}" / f"group{index % 2}" if index % 4 else source
        folder.mkdir(parents=True, exist_ok=True)
        kind = list(FORMATS)[index % len(FORMATS)]
        image = Image.fromarray(picture).convert("L") if kind == "pgm" else Image.fromarray(picture)
        if kind == "png" and index % 3 == 0:
            image.putalpha(128)
        # The content tells the format: one in seven is named for another.
        extension = "png" if index % 7 == 6 else kind
        path = folder / f"{name}_{variant}.{extension}"
        image.save(path, format={"jpg": "JPEG", "pgm": "PPM"}.get(kind, kind.upper()), **FORMATS[kind])
        expected[path.relative_to(source).with_suffix(".rkp")] = _stream_of(converter, path, root)
    (source / "set1").mkdir(exist_ok=True)
    write_ppm(source / "set1" / "whole.ppm", pictures[PICTURE_NAMES[0]])
    (source / "set1" / "cut.ppm").write_bytes((source / "set1" / "whole.ppm").read_bytes()[:400000])
    (source / "set1" / "whole.ppm").unlink()
    Image.new("RGB", (320, 200)).save(source / "small.png")
    (source / "fake.png").write_text("not a picture, though named like one")
    animated_webp(source / "moving.webp", 640, 400)
    failed = {
        "set1/cut.ppm": "truncated PPM",
        "small.png": "320 x 200, expected 640 x 400; give --fit cover, contain or stretch",
        "fake.png": "not a PNG picture",
        "moving.webp": "animated WebP is not supported",
    }
    (source / "README").write_text("notes on these pictures\n")
    (source / "set2" / "notes.txt").write_text("more notes\n")
    os.mkfifo(source / "pipe.ppm")  # would hang a reader that opened it
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(source / "socket.png"))
    (source / "gone.png").symlink_to("nowhere.png")
    passed = {
        "README": "not a picture, passed over",
        "set2/notes.txt": "not a picture, passed over",
        "pipe.ppm": "a named pipe, passed over",
        "socket.png": "a socket, passed over",
        "gone.png": "a link to nothing, passed over",
    }
    yield source, expected, failed, passed
    listener.close()


@pytest.fixture(scope="module")
def first_run(tree, tmp_path_factory):
    source, _, _, _ = tree
    destination = tmp_path_factory.mktemp("first") / "dst"
    return _convert(source, destination, "--workers", "2"), destination


def _outputs(folder):
    return {path.relative_to(folder) for path in folder.rglob("*") if path.is_file()}


def test_every_picture_converted_and_every_other_file_reported(tree, first_run):
    source, expected, failed, passed = tree
    done, destination = first_run
    assert done.returncode == 1, done.stderr
    assert _summary(done.stdout) == (len(expected) + len(failed) + len(passed), len(expected), 0, len(passed), len(failed))
    assert _outputs(destination) == set(expected)  # no temporary files, nothing for the others
    for relative, stream in expected.items():
        assert (destination / relative).read_bytes() == stream, relative
    for relative, reason in {**failed, **passed}.items():
        line = f"rankpic: {source / relative}: {reason}"
        assert done.stderr.count(line) == 1, (line, done.stderr)
    assert "Traceback" not in done.stderr


def test_rerun_skips_complete_outputs_redoes_the_rest_and_removes_stale_temporaries(tree, first_run, tmp_path):
    source, expected, failed, passed = tree
    _, first = first_run
    destination = tmp_path / "dst"
    shutil.copytree(first, destination)  # with the first run's times
    missing, stale, *kept = sorted(expected)
    (destination / missing).unlink()
    os.utime(destination / stale, ns=(0, 0))  # older than its input
    # What a killed run leaves behind: temporary files, never outputs.
    leftovers = [destination / missing.parent / f".{missing.name}.0123456789ab.tmp", destination / ".x.png.abcdefabcdef.tmp"]
    for leftover in leftovers:
        leftover.write_bytes(b"half")
    unrelated = destination / ".notes.0123456789ab.tmp"  # not a name this command writes
    unrelated.write_bytes(b"someone else's")
    times = {relative: (destination / relative).stat().st_mtime_ns for relative in kept}

    done = _convert(source, destination, "--workers", "2")

    assert done.returncode == 1, done.stderr
    assert _summary(done.stdout) == (
        len(expected) + len(failed) + len(passed),
        2,
        len(expected) - 2,
        len(passed),
        len(failed),
    )
    assert f"rankpic: removed 2 temporary files an interrupted run left in {destination}" in done.stderr
    assert not any(leftover.exists() for leftover in leftovers) and unrelated.exists()
    assert {relative: (destination / relative).stat().st_mtime_ns for relative in kept} == times
    for relative in (missing, stale):
        assert (destination / relative).read_bytes() == expected[relative]


@pytest.mark.parametrize("to", ["rkp", "png"])
def test_a_run_into_its_own_source_folder_converges(to, pictures, tmp_path):
    """Its outputs are never read as inputs: the second run finds everything complete."""
    source = tmp_path / "src"
    (source / "inner").mkdir(parents=True)
    Image.fromarray(pictures[PICTURE_NAMES[0]]).save(source / "a.jpg", quality=90)
    Image.fromarray(pictures[PICTURE_NAMES[1]]).save(source / "inner" / "b.webp", lossless=True)
    write_ppm(source / "c.ppm", pictures[PICTURE_NAMES[2]])
    (source / "README").write_text("notes\n")
    first = _convert(source, source, "--to", to)
    assert first.returncode == 0, first.stderr
    assert _summary(first.stdout) == (4, 3, 0, 1, 0)
    made = {path.relative_to(source) for path in source.rglob(f"*.{to}")}
    assert made == {Path(f"a.{to}"), Path(f"inner/b.{to}"), Path(f"c.{to}")}
    second = _convert(source, source, "--to", to)
    assert second.returncode == 0, second.stderr
    assert _summary(second.stdout) == (4, 0, 3, 1, 0)
    assert {path.relative_to(source) for path in source.rglob(f"*.{to}")} == made


def test_plan_clashing_self_replacing_and_own_outputs(tmp_path):
    source = tmp_path / "src"
    (source / "inner").mkdir(parents=True)
    png = (PICTURES_DIR / "coffee.ppm").read_bytes()  # any picture: the plan reads the first bytes only
    for name in ("twin.ppm", "twin.pgm", "alone.ppm", "inner/kept.png", "inner/made.jpg", "inner/made.png"):
        (source / name).write_bytes(png)
    os.utime(source / "inner" / "made.png", ns=(0, 0))  # an output older than its input: to be made again
    tasks, outcomes = plan(source, source, Settings(to="png"))
    # inner/made.png is inner/made.jpg's output, not an input; inner/kept.png would replace itself
    assert sorted(task.relative for task in tasks) == ["alone.ppm", "inner/made.jpg"]
    reasons = {outcome.relative: outcome.reason for outcome in outcomes}
    assert set(reasons) == {"twin.ppm", "twin.pgm", "inner/kept.png"}
    assert reasons["twin.ppm"] == reasons["twin.pgm"] and "twin.pgm, twin.ppm would all become" in reasons["twin.ppm"]
    assert reasons["inner/kept.png"] == "the output would replace the input"


def test_outputs_inside_the_source_are_not_inputs(tmp_path):
    source = tmp_path / "src"
    (source / "out" / "deeper").mkdir(parents=True)
    ppm = (PICTURES_DIR / "coffee.ppm").read_bytes()
    for name in ("a.png", "out/a.png", "out/deeper/b.ppm"):
        (source / name).write_bytes(ppm)
    tasks, outcomes = plan(source, source / "out", Settings(to="ppm"))
    assert [(task.relative, Path(task.target).relative_to(source)) for task in tasks] == [("a.png", Path("out/a.ppm"))]
    assert outcomes == []


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--to", "png", "--encoder", "standard"], "--encoder and --quality apply only to --to rkp"),
        (["--encoder", "high"], "invalid choice: 'high' (choose from 'quality', 'standard')"),
        (["--to", "ppm", "--quality"], "--encoder and --quality apply only to --to rkp"),
        (["--quality", "--encoder", "standard"], "argument --encoder: not allowed with argument --quality"),
        (["--workers", "0"], "not a positive number"),
        (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"], "not allowed with"),
        (["--to", "gif"], "invalid choice"),
        (["--fit", "fill"], "invalid choice: 'fill' (choose from 'cover', 'contain', 'stretch')"),
        (["--fit", "contain", "--background", "mauve"], "needs #rrggbb or one of black, white"),
        (["--jpeg-quality", "80"], "--jpeg-quality applies only to --to jpeg"),
        (["--to", "jpeg", "--jpeg-quality", "101"], "needs a number from 1 to 100"),
        (["--dashboard", "0.0.0.0:8787"], "the dashboard listens on 127.0.0.1 only"),
        (["--dashboard", "--scheduler", "tcp://127.0.0.1:1"], "--dashboard applies only without --scheduler"),
    ],
)
def test_wrong_command_lines_exit_2(arguments, message, tmp_path):
    done = _convert(tmp_path, tmp_path / "dst", *arguments)
    assert done.returncode == 2
    assert message in done.stderr
    assert not (tmp_path / "dst").exists()


def test_missing_source_folder_exits_2(tmp_path):
    done = _convert(tmp_path / "nothing", tmp_path / "dst")
    assert done.returncode == 2
    assert "nothing: not a folder" in done.stderr


@pytest.mark.parametrize(
    "address, words",
    [
        ("tcp://127.0.0.1:9", "cannot use the scheduler at tcp://127.0.0.1:9: "),  # nothing listens there
        ("nonsense://127.0.0.1:8786", "cannot use the scheduler at nonsense://127.0.0.1:8786: "),
        ("tcp://127.0.0.1:notaport", "cannot use the scheduler at tcp://127.0.0.1:notaport: "),
    ],
)
def test_a_scheduler_that_cannot_be_used_is_one_line_and_status_2(address, words, tmp_path):
    (tmp_path / "src").mkdir()
    write_ppm(tmp_path / "src" / "one.ppm", np.zeros((400, 640, 3), np.uint8))
    environment = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
    done = _convert(tmp_path / "src", tmp_path / "dst", "--scheduler", address, env=environment)
    assert done.returncode == 2
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"rankpic: {words}"), done.stderr
    assert not (tmp_path / "dst" / "one.rkp").exists()


def test_on_one_machine_nothing_listens(pictures, tmp_path, monkeypatch, capsys):
    """Threads in this process: no cluster, so no socket listens anywhere."""
    listened = []
    real_listen = socket.socket.listen

    def listen(self, *arguments):
        listened.append(self.getsockname())
        return real_listen(self, *arguments)

    monkeypatch.setattr(socket.socket, "listen", listen)
    source = tmp_path / "src"
    source.mkdir()
    for name in PICTURE_NAMES:
        write_ppm(source / f"{name}.ppm", pictures[name])
    assert batch.run(str(source), str(tmp_path / "dst"), threads=2) == 0
    assert f"{len(PICTURE_NAMES)} converted" in capsys.readouterr().out
    assert listened == []


def test_the_dashboard_listens_on_the_loopback_address_only(tmp_path):
    source = tmp_path / "src"
    source.mkdir()
    write_ppm(source / "one.ppm", np.zeros((400, 640, 3), np.uint8))
    done = _convert(source, tmp_path / "dst", "--dashboard", "0")
    if importlib.util.find_spec("bokeh") is None:
        # Dask's dashboard is a bokeh application: without bokeh it is refused, not silently missing.
        assert done.returncode == 2
        assert done.stderr.startswith("rankpic: --dashboard needs Dask's distributed and bokeh")
        assert len(done.stderr.splitlines()) == 1
        return
    assert done.returncode == 0, done.stderr
    assert re.search(r"^rankpic: dashboard on http://127\.0\.0\.1:\d+/", done.stderr, re.M), done.stderr


def test_a_second_run_into_the_same_folder_waits_its_turn(tmp_path):
    """A run removes stale temporaries: it must not take a running one's for stale."""
    import fcntl

    (tmp_path / "src").mkdir()
    destination = tmp_path / "dst"
    destination.mkdir()
    held = os.open(destination, os.O_RDONLY)
    fcntl.flock(held, fcntl.LOCK_EX)
    running = destination / ".a.rkp.0123456789ab.tmp"
    running.write_bytes(b"being written")
    try:
        done = _convert(tmp_path / "src", destination)
    finally:
        os.close(held)
    assert done.returncode == 1
    assert done.stderr == f"rankpic: {destination}: another convert is writing into this folder\n"
    assert running.exists()


def test_progress_bar_only_on_a_terminal(pictures, tmp_path):
    source = tmp_path / "src"
    source.mkdir()
    write_ppm(source / "one.ppm", pictures[PICTURE_NAMES[0]])
    piped = _convert(source, tmp_path / "piped")
    assert piped.returncode == 0 and piped.stderr == ""
    controller, terminal = pty.openpty()
    try:
        run = subprocess.Popen(
            [sys.executable, "-m", "rankpic", "convert", str(source), str(tmp_path / "tty")],
            stdout=subprocess.PIPE,
            stderr=terminal,
        )
        os.close(terminal)
        shown = b""
        while True:
            ready, _, _ = select.select([controller], [], [], 60)
            try:
                chunk = os.read(controller, 4096) if ready else b""
            except OSError:  # the terminal's other side closed
                chunk = b""
            if not chunk:
                break
            shown += chunk
        assert run.wait(60) == 0
    finally:
        os.close(controller)
    assert b"converting" in shown and b"1/1" in shown


@pytest.fixture
def dask_cluster(tmp_path):
    """A Dask scheduler and two single-thread workers without nannies, each
    its own process, all on 127.0.0.1 with no dashboard; yields the scheduler's
    address and the worker processes."""
    pytest.importorskip("distributed")
    scheduler_file = tmp_path / "scheduler.json"
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    scheduler = subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
         "--no-dashboard", "--scheduler-file", str(scheduler_file)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment,
    )
    workers = []
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        for name in ("first", "second"):
            workers.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--name", name, "--nthreads", "1",
                 "--no-nanny", "--host", "127.0.0.1", "--no-dashboard"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment,
            ))
        from distributed import Client

        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        yield address, workers
    finally:
        for process in [*workers, scheduler]:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    process.kill()


def test_a_worker_killed_mid_run_loses_no_file(dask_cluster, tmp_path):
    """Its files go to the other worker: the run completes, exit status 0, every output whole."""
    address, workers = dask_cluster
    source = tmp_path / "src"
    source.mkdir()
    count = 48
    for index in range(count):
        # Larger than 640 x 400: each file takes a fit as well as an encode, so the run lasts.
        Image.fromarray(smooth_picture(1280, 800, seed=index)).save(source / f"p{index:02}.jpg", quality=90)
    destination = tmp_path / "dst"
    run = subprocess.Popen(
        [sys.executable, "-m", "rankpic", "convert", str(source), str(destination), "--fit", "cover",
         "--scheduler", address],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    deadline = time.monotonic() + 120
    while not (destination.exists() and any(destination.glob("*.rkp"))):
        assert run.poll() is None, run.communicate()
        assert time.monotonic() < deadline, "no output appeared"
        time.sleep(0.01)
    done_before = len(list(destination.glob("*.rkp")))
    workers[0].send_signal(signal.SIGKILL)
    workers[0].wait(30)
    assert run.poll() is None and done_before < count, "the run ended before the worker was killed"
    stdout, stderr = run.communicate(timeout=300)

    assert run.returncode == 0, stderr
    assert _summary(stdout) == (count, count, 0, 0, 0)
    for index in range(count):
        expected = rankpic.encode(rankpic.read_picture(source / f"p{index:02}.jpg", fit="cover"))
        assert (destination / f"p{index:02}.rkp").read_bytes() == expected, index
    # What the killed worker was writing may be left as a temporary file; the next run removes it.
    rerun = _convert(source, destination)
    assert rerun.returncode == 0, rerun.stderr
    assert _summary(rerun.stdout) == (count, 0, count, 0, 0)
    assert sorted(os.listdir(destination)) == [f"p{index:02}.rkp" for index in range(count)]


def test_an_output_reaches_the_disk_before_it_is_renamed(tmp_path, monkeypatch):
    """The bytes are flushed out of Python's buffer and synced before the rename:
    a rename first could put an empty or partial file in place after a power loss."""
    events = []
    real_fsync, real_replace = os.fsync, os.replace

    def fsync(fd):
        events.append(("fsync", os.fstat(fd).st_size))
        real_fsync(fd)

    def replace(source, target):
        events.append(("replace", os.path.getsize(source)))
        real_replace(source, target)

    monkeypatch.setattr(batch.os, "fsync", fsync)
    monkeypatch.setattr(batch.os, "replace", replace)
    data = b"x" * 100  # small enough to sit in Python's buffer until flushed
    batch._write_atomically(str(tmp_path / "out.rkp"), data)
    assert events == [("fsync", len(data)), ("replace", len(data))]
    assert (tmp_path / "out.rkp").read_bytes() == data


def test_a_failed_write_leaves_no_temporary_file(tmp_path):
    (tmp_path / "out.rkp").mkdir()  # the rename onto a folder fails
    with pytest.raises(IsADirectoryError):
        batch._write_atomically(str(tmp_path / "out.rkp"), b"stream")
    assert os.listdir(tmp_path) == ["out.rkp"]


@pytest.mark.parametrize("name", ["out.fifo", "link-to-fifo"])
def test_a_pipe_is_written_in_place(name, tmp_path):
    """A named pipe, or a link to one, is written into for its reader, not replaced by a file."""
    fifo = tmp_path / "out.fifo"
    os.mkfifo(fifo)
    (tmp_path / "link-to-fifo").symlink_to("out.fifo")
    data = bytes(range(256)) * 400  # more than a pipe holds: the writer waits for the reader
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # so that a writer that never comes cannot hang the test
    received = bytearray()

    def read_all():
        while select.select([reader], [], [], 10)[0]:
            try:
                chunk = os.read(reader, 65536)
            except BlockingIOError:
                continue
            if not chunk:
                break
            received.extend(chunk)

    thread = threading.Thread(target=read_all)
    thread.start()
    batch._write_atomically(str(tmp_path / name), data)
    thread.join()
    os.close(reader)
    assert bytes(received) == data
    assert fifo.is_fifo() and (tmp_path / "link-to-fifo").is_symlink()
    assert sorted(os.listdir(tmp_path)) == ["link-to-fifo", "out.fifo"]
