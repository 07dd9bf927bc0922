"""rankpic.encode and rankpic.decode against the programs, their arguments and their errors."""

import array
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from conftest import PICTURE_NAMES, PICTURES_DIR, read_ppm

import rankpic


@pytest.mark.parametrize("name", PICTURE_NAMES)
def test_standard_encoder_and_decoder_give_the_programs_bytes(name, pictures, programs):
    stream = rankpic.encode(pictures[name])
    assert stream == programs.compress(PICTURES_DIR / f"{name}.ppm")
    status, expanded = programs.expand(stream)
    assert status == 0
    decoded = rankpic.decode(stream)
    assert decoded.shape == (400, 640, 3) and decoded.dtype == np.uint8
    np.testing.assert_array_equal(decoded, expanded)


@pytest.mark.parametrize("name", PICTURE_NAMES)
def test_quality_encoder_gives_the_converters_bytes(name, pictures, programs):
    programs.convert("--quality", PICTURES_DIR / f"{name}.ppm", programs.folder / "q.rkp")
    expected = (programs.folder / "q.rkp").read_bytes()
    stream = rankpic.encode(pictures[name], quality=True)
    assert stream == expected
    assert stream != rankpic.encode(pictures[name])
    programs.convert(programs.folder / "q.rkp", programs.folder / "q.ppm")
    np.testing.assert_array_equal(rankpic.decode(stream), read_ppm(programs.folder / "q.ppm"))


def _strided(picture):
    """The picture as every other row and column of a larger array: no contiguous view of it exists."""
    larger = np.zeros((800, 1280, 3), np.uint8)
    larger[::2, ::2] = picture
    return larger[::2, ::2]


PICTURE_FORMS = {
    "bytes": lambda p: p.tobytes(),
    "bytearray": lambda p: bytearray(p.tobytes()),
    "memoryview": lambda p: memoryview(p.tobytes()),
    "array.array": lambda p: array.array("B", p.tobytes()),
    "flat array": lambda p: p.reshape(-1).copy(),
    "Fortran-order array": np.asfortranarray,
    "strided view": _strided,
    "memoryview of a strided view": lambda p: memoryview(_strided(p)),
    "read-only array": lambda p: np.frombuffer(p.tobytes(), np.uint8).reshape(400, 640, 3),
}


@pytest.mark.parametrize("form", PICTURE_FORMS)
def test_picture_forms_encode_alike(form, pictures):
    picture = pictures[PICTURE_NAMES[0]]
    assert rankpic.encode(PICTURE_FORMS[form](picture)) == rankpic.encode(picture)


def test_flipped_view_encodes_as_the_flipped_picture(pictures):
    picture = pictures[PICTURE_NAMES[0]]
    view = picture[::-1, ::-1]  # negative strides
    assert not view.flags.c_contiguous
    assert rankpic.encode(view) == rankpic.encode(np.ascontiguousarray(view))
    assert rankpic.encode(view) != rankpic.encode(picture)


WRONG_PICTURES = [
    ("767999 bytes", bytes(767999), ValueError),
    ("768001 bytes", bytes(768001), ValueError),
    ("transposed", np.zeros((640, 400, 3), np.uint8), ValueError),
    ("four channels", np.zeros((400, 640, 4), np.uint8), ValueError),
    ("grey", np.zeros((400, 640), np.uint8), ValueError),
    ("16-bit samples", np.zeros((400, 640, 3), np.uint16), TypeError),
    ("float samples", np.zeros((400, 640, 3), np.float64), TypeError),
    ("16-bit buffer of 768000 bytes", array.array("H", bytes(768000)), TypeError),
    ("str", "x" * 768000, TypeError),
    ("list", [0] * 768000, TypeError),
    ("None", None, TypeError),
]


@pytest.mark.parametrize("picture, error", [case[1:] for case in WRONG_PICTURES], ids=[c[0] for c in WRONG_PICTURES])
def test_wrong_pictures_are_refused_naming_the_expected_shape(picture, error):
    with pytest.raises(error, match=r"\(400, 640, 3\)"):
        rankpic.encode(picture)


@pytest.mark.parametrize("quality", [90, "yes", None])
def test_quality_is_true_or_false(quality, pictures):
    with pytest.raises(ValueError, match="quality"):
        rankpic.encode(pictures[PICTURE_NAMES[0]], quality=quality)


def test_quality_is_keyword_only(pictures):
    with pytest.raises(TypeError):
        rankpic.encode(pictures[PICTURE_NAMES[0]], True)


def _first_stream(pictures):
    return rankpic.encode(pictures[PICTURE_NAMES[0]])


# Streams each decoder error comes from. After the first sample's 8 bits, the
# first symbol is always an escape ("00") and a 6-bit literal.
DAMAGED_STREAMS = {
    "empty": (lambda stream: b"", rankpic._rankpic.ERROR_STREAM_ENDS_EARLY),
    "cut in half": (lambda stream: stream[: len(stream) // 2], rankpic._rankpic.ERROR_STREAM_ENDS_EARLY),
    "last byte missing": (lambda stream: stream[:-1], rankpic._rankpic.ERROR_STREAM_ENDS_EARLY),
    # literal 100000: the upper neighbour, in the first row
    "upper in first row": (lambda stream: b"\x00\x20" + bytes(8), rankpic._rankpic.ERROR_UPPER_IN_FIRST_ROW),
    # symbol 0 listed, then the escape "01" naming symbol 0 again
    "escape of listed": (lambda stream: b"\x00\x00\x40" + bytes(8), rankpic._rankpic.ERROR_ESCAPE_OF_LISTED_SYMBOL),
    # one symbol listed, so rank 2 ("10") is past the escape
    "rank past list": (lambda stream: b"\x00\x00\x80" + bytes(8), rankpic._rankpic.ERROR_RANK_PAST_LIST),
}


@pytest.mark.parametrize("damage", DAMAGED_STREAMS)
def test_damaged_streams_raise_the_librarys_message(damage, pictures, programs):
    make, code = DAMAGED_STREAMS[damage]
    stream = make(_first_stream(pictures))
    with pytest.raises(rankpic.Error) as caught:
        rankpic.decode(stream)
    assert isinstance(caught.value, ValueError)
    assert caught.value.code == code
    status, stderr = programs.expand(stream)
    assert status == 1
    assert stderr == f"rankpic: a: {caught.value}\n"


def test_damaged_stream_leaves_out_as_it_was(pictures):
    out = np.full((400, 640, 3), 7, np.uint8)
    with pytest.raises(rankpic.Error):
        rankpic.decode(_first_stream(pictures)[:1000], out=out)
    assert (out == 7).all()


def test_bytes_after_the_stream_are_ignored(pictures):
    stream = _first_stream(pictures)
    np.testing.assert_array_equal(rankpic.decode(stream + b"trailing junk"), rankpic.decode(stream))


STREAM_FORMS = {
    "bytearray": bytearray,
    "memoryview": memoryview,
    "uint8 array": lambda s: np.frombuffer(s, np.uint8),
    "strided memoryview": lambda s: memoryview(np.repeat(np.frombuffer(s, np.uint8), 2)[::2]),
}


@pytest.mark.parametrize("form", STREAM_FORMS)
def test_stream_forms_decode_alike(form, pictures):
    stream = _first_stream(pictures)
    np.testing.assert_array_equal(rankpic.decode(STREAM_FORMS[form](stream)), rankpic.decode(stream))


@pytest.mark.parametrize("data", ["text", None, 5, [1, 2, 3]], ids=["str", "None", "int", "list"])
def test_decode_refuses_what_is_not_bytes_like(data):
    with pytest.raises(TypeError, match="bytes-like"):
        rankpic.decode(data)


def test_decode_fills_and_returns_out(pictures):
    stream = _first_stream(pictures)
    out = np.zeros((400, 640, 3), np.uint8)
    assert rankpic.decode(stream, out=out) is out
    np.testing.assert_array_equal(out, rankpic.decode(stream))


def _read_only():
    out = np.zeros((400, 640, 3), np.uint8)
    out.flags.writeable = False
    return out


WRONG_OUTS = [
    ("bytearray", bytearray(768000), TypeError, r"\(400, 640, 3\)"),
    ("16-bit", np.zeros((400, 640, 3), np.uint16), TypeError, r"\(400, 640, 3\)"),
    ("transposed", np.zeros((640, 400, 3), np.uint8), ValueError, r"\(400, 640, 3\)"),
    ("flat", np.zeros(768000, np.uint8), ValueError, r"\(400, 640, 3\)"),
    ("strided", np.zeros((800, 1280, 3), np.uint8)[::2, ::2], ValueError, "C-contiguous"),
    ("Fortran-order", np.zeros((400, 640, 3), np.uint8, order="F"), ValueError, "C-contiguous"),
    ("read-only", _read_only(), ValueError, "read-only"),
]


@pytest.mark.parametrize("out, error, message", [c[1:] for c in WRONG_OUTS], ids=[c[0] for c in WRONG_OUTS])
def test_wrong_outs_are_refused_before_decoding(out, error, message, pictures):
    before = np.array(out, copy=True) if isinstance(out, np.ndarray) else None
    with pytest.raises(error, match=message):
        rankpic.decode(_first_stream(pictures), out=out)
    if before is not None:
        np.testing.assert_array_equal(out, before)


def test_threads_give_the_results_of_one(pictures):
    """Many calls at once, the lock released, each on its own memory."""
    jobs = [(name, quality) for name in PICTURE_NAMES for quality in (False, True)] * 3
    serial = {job: rankpic.encode(pictures[job[0]], quality=job[1]) for job in jobs}
    decoded = {job: rankpic.decode(serial[job]) for job in serial}

    def round_trip(job):
        stream = rankpic.encode(pictures[job[0]], quality=job[1])
        return stream, rankpic.decode(stream)

    with ThreadPoolExecutor(4) as pool:
        for job, (stream, picture) in zip(jobs, pool.map(round_trip, jobs)):
            assert stream == serial[job]
            np.testing.assert_array_equal(picture, decoded[job])


def test_version_and_sizes_are_the_librarys(programs):
    version = subprocess.run([programs.convert_program, "--version"], capture_output=True, text=True, check=True)
    assert version.stdout.split() == ["rankpic-convert", rankpic.__version__]
    assert (rankpic.WIDTH, rankpic.HEIGHT, rankpic.SHAPE) == (640, 400, (400, 640, 3))
    assert rankpic.MAX_STREAM_BYTES == 4224035  # every symbol at the longest code, docs/FORMAT.md
