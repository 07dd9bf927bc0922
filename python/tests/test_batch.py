"""python3 -m rankpic convert: a folder of pictures on a Dask cluster."""

import os
import re
import select
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest
from conftest import PICTURE_NAMES, PICTURES_DIR, Programs, read_ppm, write_ppm
from PIL import Image

import rankpic
from rankpic import batch
from rankpic.batch import plan

# An in-process LocalCluster's event loop, in the Tornado Debian ships.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

VARIANTS = {
    "same": lambda p: p,
    "mirrored": lambda p: p[:, ::-1],
    "upside_down": lambda p: p[::-1],
    "turned": lambda p: p[::-1, ::-1],
    "rolled": lambda p: np.roll(p, 37, axis=1),
    "inverted": lambda p: 255 - p,
    "bgr": lambda p: p[:, :, ::-1],
    "centre_doubled": lambda p: p[100:300, 160:480].repeat(2, axis=0).repeat(2, axis=1),
}


def _convert(*arguments):
    return subprocess.run(
        [sys.executable, "-m", "rankpic", "convert", *map(str, arguments)],
        capture_output=True,
        text=True,
        timeout=240,
    )


def _summary(stdout):
    match = re.search(r"(\d+) files: (\d+) converted, (\d+) skipped \(already complete\), (\d+) failed", stdout)
    assert match, stdout
    return tuple(int(group) for group in match.groups())


def _programs(folder):
    for variable in ("RANKPIC_PROGRAM", "RANKPIC_CONVERT_PROGRAM"):
        if not os.environ.get(variable):
            pytest.skip(f"{variable} is not set (ctest sets it)")
    folder.mkdir()
    return Programs(os.environ["RANKPIC_PROGRAM"], os.environ["RANKPIC_CONVERT_PROGRAM"], folder)


@pytest.fixture(scope="module")
def tree(tmp_path_factory, pictures):
    """Thirty-two pictures as PPM and PNG (RGB, grey, RGBA) in nested folders,
    three that cannot be converted and a file that is no picture; with the
    stream each picture should give, from the rankpic program for a PPM and
    from rankpic-convert for a PNG."""
    root = tmp_path_factory.mktemp("tree")
    source = root / "src"
    programs = _programs(root / "programs")
    expected = {}
    for index, (name, variant) in enumerate((n, v) for n in PICTURE_NAMES for v in VARIANTS):
        picture = np.ascontiguousarray(VARIANTS[variant](pictures[name]))
        folder = source / f"set{index % 3}" / f"group{index % 2}" if index % 4 else source
        folder.mkdir(parents=True, exist_ok=True)
        stem = f"{name}_{variant}"
        if index % 2 == 0:
            path = folder / f"{stem}.ppm"
            write_ppm(path, picture)
            expected[path.relative_to(source).with_suffix(".rkp")] = programs.compress(path)
        else:
            path = folder / f"{stem}.png"
            image = Image.fromarray(picture)
            if index % 8 == 3:
                image = image.convert("L")
            elif index % 8 == 5:
                image.putalpha(128)
            image.save(path)
            programs.convert("--encoder", "standard", path, programs.folder / "png.rkp")
            expected[path.relative_to(source).with_suffix(".rkp")] = (programs.folder / "png.rkp").read_bytes()
    damaged = {
        "set1/cut.ppm": "truncated",
        "set2/group0/small.png": "320 x 200, expected 640 x 400",
        "fake.png": "not a PNG file",
    }
    write_ppm(source / "set1" / "whole.ppm", pictures[PICTURE_NAMES[0]])
    (source / "set1" / "cut.ppm").write_bytes((source / "set1" / "whole.ppm").read_bytes()[:400000])
    (source / "set1" / "whole.ppm").unlink()
    Image.new("RGB", (320, 200)).save(source / "set2" / "group0" / "small.png")
    (source / "fake.png").write_text("not a picture")
    (source / "notes.txt").write_text("not a picture either, and not named like one")
    return source, expected, damaged


@pytest.fixture(scope="module")
def first_run(tree, tmp_path_factory):
    source, _, _ = tree
    destination = tmp_path_factory.mktemp("first") / "dst"
    return _convert(source, destination, "--encoder", "standard", "--workers", "2"), destination


def _outputs(folder):
    return {path.relative_to(folder) for path in folder.rglob("*") if path.is_file()}


def test_every_picture_converted_and_every_failure_reported(tree, first_run):
    source, expected, damaged = tree
    done, destination = first_run
    assert done.returncode == 1, done.stderr
    assert _summary(done.stdout) == (len(expected) + len(damaged), len(expected), 0, len(damaged))
    assert _outputs(destination) == set(expected)  # no temporary files, nothing for the failures
    for relative, stream in expected.items():
        assert (destination / relative).read_bytes() == stream, relative
    for relative, reason in damaged.items():
        assert re.search(rf"^rankpic: {re.escape(str(source / relative))}: .*{reason}", done.stderr, re.M), done.stderr


def test_rerun_skips_complete_outputs_and_redoes_the_rest(tree, first_run, tmp_path):
    source, expected, damaged = tree
    _, first = first_run
    destination = tmp_path / "dst"
    shutil.copytree(first, destination)  # with the first run's times
    missing, stale, *kept = sorted(expected)
    (destination / missing).unlink()
    os.utime(destination / stale, ns=(0, 0))  # older than its input
    # What a killed run leaves behind: a temporary file, never an output.
    leftover = destination / missing.parent / f".{missing.name}.0123456789ab.tmp"
    leftover.write_bytes(b"half")
    times = {relative: (destination / relative).stat().st_mtime_ns for relative in kept}

    done = _convert(source, destination, "--encoder", "standard", "--workers", "2")

    assert done.returncode == 1, done.stderr
    assert _summary(done.stdout) == (len(expected) + len(damaged), 2, len(expected) - 2, len(damaged))
    assert {relative: (destination / relative).stat().st_mtime_ns for relative in kept} == times
    for relative in (missing, stale):
        assert (destination / relative).read_bytes() == expected[relative]


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=40
    ) as local:
        yield local.scheduler_address


@pytest.fixture(scope="module")
def streams(tmp_path_factory, pictures):
    """The shipped pictures as .rkp streams, and one cut short."""
    folder = tmp_path_factory.mktemp("streams")
    for name in PICTURE_NAMES:
        (folder / "sub" / name).parent.mkdir(exist_ok=True)
        (folder / "sub" / f"{name}.rkp").write_bytes(rankpic.encode(pictures[name]))
    (folder / "short.rkp").write_bytes(rankpic.encode(pictures[PICTURE_NAMES[0]])[:1000])
    return folder


@pytest.mark.parametrize("to", ["png", "ppm"])
def test_streams_expand_on_an_existing_scheduler(to, cluster, streams, tmp_path):
    destination = tmp_path / "dst"
    done = _convert(streams, destination, "--to", to, "--scheduler", cluster)
    assert done.returncode == 1, done.stderr
    assert _summary(done.stdout)[1:] == (len(PICTURE_NAMES), 0, 1)
    assert f"rankpic: {streams / 'short.rkp'}: not a rankpic stream, or a damaged one: it ends before the picture is complete" in done.stderr
    for name in PICTURE_NAMES:
        expected = rankpic.decode((streams / "sub" / f"{name}.rkp").read_bytes())
        output = destination / "sub" / f"{name}.{to}"
        with Image.open(output, formats=[to.upper()]) as image:
            np.testing.assert_array_equal(np.asarray(image), expected)
    assert not (destination / f"short.{to}").exists()


# --quality is the converter's spelling too, kept so that scripts written
# for either command run on.
@pytest.mark.parametrize("choice", [[], ["--quality"]], ids=["default", "--quality"])
def test_quality_encoder_is_the_default_on_an_existing_scheduler(choice, cluster, pictures, tmp_path):
    source = tmp_path / "src"
    shutil.copytree(PICTURES_DIR, source, ignore=shutil.ignore_patterns("*.md"))
    done = _convert(source, tmp_path / "dst", *choice, "--scheduler", cluster)
    assert done.returncode == 0, done.stderr
    assert _summary(done.stdout) == (len(PICTURE_NAMES), len(PICTURE_NAMES), 0, 0)
    for name in PICTURE_NAMES:
        assert (tmp_path / "dst" / f"{name}.rkp").read_bytes() == rankpic.encode(pictures[name], encoder="quality")


def test_clashing_and_self_replacing_outputs_fail_before_running(tmp_path):
    source = tmp_path / "src"
    (source / "inner").mkdir(parents=True)
    for name in ("twin.ppm", "twin.png", "alone.ppm", "inner/kept.png"):
        (source / name).write_bytes(b"")
    tasks, failures = plan(source, source, "png", "quality")
    assert sorted(task.relative for task in tasks) == ["alone.ppm"]  # twin.png and inner/kept.png would replace themselves
    reasons = {failure.relative: failure.reason for failure in failures}
    assert reasons["twin.png"] == reasons["twin.ppm"] and "twin.png, twin.ppm" in reasons["twin.png"]
    assert "replace the input" in reasons["inner/kept.png"]


def test_outputs_inside_the_source_are_not_inputs(tmp_path):
    source = tmp_path / "src"
    (source / "out" / "deeper").mkdir(parents=True)
    for name in ("a.png", "out/a.png", "out/deeper/b.ppm"):
        (source / name).write_bytes(b"")
    tasks, failures = plan(source, source / "out", "ppm", "quality")
    assert [(task.relative, Path(task.target).relative_to(source)) for task in tasks] == [("a.png", Path("out/a.ppm"))]
    assert failures == []


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--to", "png", "--encoder", "standard"], "--encoder and --quality apply only to --to rkp"),
        (["--encoder", "high"], "invalid choice: 'high' (choose from 'quality', 'standard')"),
        (["--to", "ppm", "--quality"], "--encoder and --quality apply only to --to rkp"),
        (["--quality", "--encoder", "standard"], "argument --encoder: not allowed with argument --quality"),
        (["--workers", "0"], "not a positive number"),
        (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"], "not allowed with"),
        (["--to", "jpg"], "invalid choice"),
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


def test_unreachable_scheduler_is_reported(tmp_path):
    (tmp_path / "src").mkdir()
    write_ppm(tmp_path / "src" / "one.ppm", np.zeros((400, 640, 3), np.uint8))
    environment = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
    done = subprocess.run(
        [sys.executable, "-m", "rankpic", "convert", tmp_path / "src", tmp_path / "dst", "--scheduler", "tcp://127.0.0.1:9"],
        capture_output=True,
        text=True,
        env=environment,
        timeout=120,
    )
    assert done.returncode == 1
    assert "rankpic: cannot start on the scheduler at tcp://127.0.0.1:9" in done.stderr
    assert "Traceback" not in done.stderr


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
