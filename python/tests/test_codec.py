"""rankpic.encode and rankpic.decode against the programs, their arguments and their errors."""

import array
import re
import subprocess
import tracemalloc
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from conftest import PICTURE_NAMES, PICTURES_DIR, read_ppm

import rankpic


@pytest.mark.parametrize("name", PICTURE_NAMES)
def test_standard_encoder_and_decoder_give_the_programs_bytes(name, pictures, programs):
    stream = rankpic.encode(pictures[name], encoder="standard")
    assert stream == programs.compress(PICTURES_DIR / f"{name}.ppm")
    status, expanded = programs.expand(stream)
    assert status == 0
    decoded = rankpic.decode(stream)
    assert decoded.shape == (400, 640, 3) and decoded.dtype == np.uint8
    np.testing.assert_array_equal(decoded, expanded)


@pytest.mark.parametrize("name", PICTURE_NAMES)
def test_quality_encoder_is_the_default_and_gives_the_converters_bytes(name, pictures, programs):
    programs.convert("--encoder", "quality", PICTURES_DIR / f"{name}.ppm", programs.folder / "q.rkp")
    expected = (programs.folder / "q.rkp").read_bytes()
    stream = rankpic.encode(pictures[name])
    assert stream == expected
    assert rankpic.encode(pictures[name], encoder="quality") == expected
    assert stream != rankpic.encode(pictures[name], encoder="standard")
    programs.convert(programs.folder / "q.rkp", programs.folder / "q.ppm")
    np.testing.assert_array_equal(rankpic.decode(stream), read_ppm(programs.folder / "q.ppm"))


def _strided(picture):
    """The picture as every other row and column of a larger array: no contiguous view of it exists."""
    larger = np.zeros((800, 1280, 3), np.uint8)
    larger[::2, ::2] = picture
    return larger[::2, ::2]


def _rows_of_wider(picture, channels=3, fill=0):
    """The picture as the left 640 columns of a 700-column array, whose rows are 2100 or 2800 bytes apart."""
    wider = np.full((400, 700, channels), fill, np.uint8)
    wider[:, :640, : picture.shape[2]] = picture
    return wider[:, :640]


def _with_alpha(picture):
    """RGBA with an alpha that varies, which the encoder must ignore."""
    alpha = (np.arange(400 * 640) % 251).astype(np.uint8).reshape(400, 640, 1)
    return np.concatenate([picture, alpha], axis=2)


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
    "RGBA array": _with_alpha,
    "rows of a wider array": _rows_of_wider,
    "RGBA rows of a wider array": lambda p: _rows_of_wider(p, channels=4, fill=99),
}


@pytest.mark.parametrize("form", PICTURE_FORMS)
def test_picture_forms_encode_alike(form, pictures):
    picture = pictures[PICTURE_NAMES[0]]
    expected = rankpic.encode(picture, encoder="standard")
    assert rankpic.encode(PICTURE_FORMS[form](picture), encoder="standard") == expected


def test_rgba_encodes_alike_with_the_quality_encoder_too(pictures):
    picture = pictures[PICTURE_NAMES[0]]
    assert rankpic.encode(_rows_of_wider(_with_alpha(picture), channels=4)) == rankpic.encode(picture)


def _peak_traced_bytes(call):
    """The most memory Python's allocators and numpy held at once during call()."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize(
    "form, copied",
    [
        ("rows of a wider array", False),
        ("RGBA rows of a wider array", False),
        ("read-only array", False),
        ("bytes", False),
        ("Fortran-order array", True),
        ("strided view", True),
    ],
)
def test_only_views_the_library_cannot_read_are_copied(form, copied, pictures):
    picture = PICTURE_FORMS[form](pictures[PICTURE_NAMES[0]])
    peak = _peak_traced_bytes(lambda: rankpic.encode(picture, encoder="standard"))
    # The stream is under a third of a picture; a copy is a whole one.
    assert (peak >= rankpic.PICTURE_BYTES) == copied, peak


def test_flipped_view_encodes_as_the_flipped_picture(pictures):
    picture = pictures[PICTURE_NAMES[0]]
    view = picture[::-1, ::-1]  # negative strides
    assert not view.flags.c_contiguous
    flipped = rankpic.encode(view, encoder="standard")
    assert flipped == rankpic.encode(np.ascontiguousarray(view), encoder="standard")
    assert flipped != rankpic.encode(picture, encoder="standard")


WRONG_PICTURES = [
    ("767999 bytes", bytes(767999), ValueError),
    ("768001 bytes", bytes(768001), ValueError),
    ("transposed", np.zeros((640, 400, 3), np.uint8), ValueError),
    ("two channels", np.zeros((400, 640, 2), np.uint8), ValueError),
    ("five channels", np.zeros((400, 640, 5), np.uint8), ValueError),
    ("grey", np.zeros((400, 640), np.uint8), ValueError),
    ("16-bit samples", np.zeros((400, 640, 3), np.uint16), TypeError),
    ("float samples", np.zeros((400, 640, 3), np.float64), TypeError),
    ("16-bit buffer of 768000 bytes", array.array("H", bytes(768000)), TypeError),
    ("str", "x" * 768000, TypeError),
    ("list", [0] * 768000, TypeError),
    ("None", None, TypeError),
]


@pytest.mark.parametrize("picture, error", [case[1:] for case in WRONG_PICTURES], ids=[c[0] for c in WRONG_PICTURES])
def test_wrong_pictures_are_refused_naming_the_expected_shapes(picture, error):
    with pytest.raises(error, match=r"\(400, 640, 3\) or \(400, 640, 4\)"):
        rankpic.encode(picture)


@pytest.mark.parametrize("encoder", [True, False, 0, 1, 1.0, 90, "high", "Quality", "standard ", b"standard", None])
def test_encoder_is_one_of_two_names(encoder, pictures):
    with pytest.raises(ValueError, match=r"encoder must be 'quality' or 'standard', not "):
        rankpic.encode(pictures[PICTURE_NAMES[0]], encoder=encoder)


def test_encoder_is_keyword_only_and_quality_is_no_keyword(pictures):
    picture = pictures[PICTURE_NAMES[0]]
    with pytest.raises(TypeError):
        rankpic.encode(picture, "standard")
    with pytest.raises(TypeError, match="quality"):
        rankpic.encode(picture, quality=True)
    assert rankpic.ENCODERS == ("quality", "standard")


def _first_stream(pictures):
    return rankpic.encode(pictures[PICTURE_NAMES[0]], encoder="standard")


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


def test_damaged_stream_leaves_the_padding_of_out_alone(pictures):
    """The picture is rebuilt in out as the stream is read, so a damaged stream
    leaves out's pixels unspecified; the bytes between its rows are never written."""
    wider = np.full((400, 700, 4), 7, np.uint8)
    with pytest.raises(rankpic.Error) as caught:
        rankpic.decode(_first_stream(pictures)[:1000], out=wider[:, :640])
    assert caught.value.code == rankpic._rankpic.ERROR_STREAM_ENDS_EARLY
    assert (wider[:, 640:] == 7).all()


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


def _out_form(channels=3, padded=False, kind="array"):
    """An out to decode into, and views of it: (out, its RGB, its alpha or None, its padding or None)."""
    if kind != "array":
        memory = bytearray(rankpic.PICTURE_BYTES)
        rgb = np.frombuffer(memory, np.uint8).reshape(rankpic.SHAPE)
        out = {"bytearray": memory, "memoryview": memoryview(memory), "flat array": np.frombuffer(memory, np.uint8)}
        return out[kind], rgb, None, None
    whole = np.full((400, 700 if padded else 640, channels), 7, np.uint8)
    out = whole[:, :640]
    return out, out[:, :, :3], out[:, :, 3] if channels == 4 else None, whole[:, 640:] if padded else None


OUT_FORMS = {
    "RGB array": lambda: _out_form(),
    "RGBA array": lambda: _out_form(channels=4),
    "RGB rows of a wider array": lambda: _out_form(padded=True),
    "RGBA rows of a wider array": lambda: _out_form(channels=4, padded=True),
    "bytearray": lambda: _out_form(kind="bytearray"),
    "memoryview of a bytearray": lambda: _out_form(kind="memoryview"),
    "flat array": lambda: _out_form(kind="flat array"),
}


@pytest.mark.parametrize("form", OUT_FORMS)
def test_decode_fills_and_returns_out(form, pictures):
    stream = _first_stream(pictures)
    out, rgb, alpha, padding = OUT_FORMS[form]()
    assert rankpic.decode(stream, out=out) is out
    np.testing.assert_array_equal(rgb, rankpic.decode(stream))
    if alpha is not None:
        assert (alpha == 255).all()
    if padding is not None:
        assert (padding == 7).all()


@pytest.mark.parametrize("with_out", [False, True], ids=["new array", "out"])
def test_decode_copies_nothing_of_picture_size(with_out, pictures):
    stream = _first_stream(pictures)
    out = np.empty(rankpic.SHAPE, np.uint8) if with_out else None
    assert _peak_traced_bytes(lambda: rankpic.decode(stream, out=out)) < 65536


def test_new_pictures_take_the_memory_earlier_ones_let_go(pictures):
    stream = _first_stream(pictures)
    first = rankpic.decode(stream)
    second = rankpic.decode(stream)
    assert not np.shares_memory(first, second)
    address = first.ctypes.data
    del first
    third = rankpic.decode(stream)
    assert third.ctypes.data == address
    assert not np.shares_memory(second, third)
    third[:] = 0  # each array its own
    np.testing.assert_array_equal(second, rankpic.decode(stream))
    assert second.flags.writeable and second.flags.c_contiguous


def _read_only():
    out = np.zeros((400, 640, 3), np.uint8)
    out.flags.writeable = False
    return out


WRONG_OUTS = [
    ("list", [0] * 768000, TypeError, r"\(400, 640, 3\)"),
    ("16-bit", np.zeros((400, 640, 3), np.uint16), TypeError, r"\(400, 640, 3\)"),
    ("transposed", np.zeros((640, 400, 3), np.uint8), ValueError, r"\(400, 640, 3\)"),
    ("one byte short", bytearray(767999), ValueError, "767999 bytes"),
    ("every other column", np.zeros((400, 1280, 3), np.uint8)[:, ::2], ValueError, "strides"),
    ("Fortran-order", np.zeros((400, 640, 3), np.uint8, order="F"), ValueError, "strides"),
    ("bottom row first", np.zeros((400, 640, 3), np.uint8)[::-1], ValueError, "strides"),
    ("read-only array", _read_only(), ValueError, "read-only"),
    ("bytes", bytes(768000), ValueError, "read-only"),
]


@pytest.mark.parametrize("out, error, message", [c[1:] for c in WRONG_OUTS], ids=[c[0] for c in WRONG_OUTS])
def test_wrong_outs_are_refused_before_decoding(out, error, message, pictures):
    before = np.array(out, copy=True) if isinstance(out, np.ndarray) else None
    with pytest.raises(error, match=message):
        rankpic.decode(_first_stream(pictures), out=out)
    if before is not None:
        np.testing.assert_array_equal(out, before)


def test_stream_inside_out_is_refused(pictures):
    stream = _first_stream(pictures)
    memory = bytearray(rankpic.PICTURE_BYTES)
    memory[: len(stream)] = stream
    with pytest.raises(ValueError, match="the stream lies in out's memory") as caught:
        rankpic.decode(memoryview(memory)[: len(stream)], out=memory)
    assert not isinstance(caught.value, rankpic.Error)


def _as_strided(shape, strides, size):
    return np.lib.stride_tricks.as_strided(np.zeros(size, np.uint8), shape, strides)


# Writable buffers the package never hands the extension, each wrong in one
# way only, so that every check of a layout in python/_rankpic.cpp has a case
# that it alone refuses. Dropping a check lets its case through to the
# library, which then codes the wrong pixels or fails with a rankpic.Error
# instead of the extension's ValueError.
EXTENSION_LAYOUTS = [
    ("768001 bytes", lambda: bytearray(768001)),
    ("768000 bytes two apart", lambda: memoryview(bytearray(1536000))[::2]),
    ("768000 x 1", lambda: np.zeros((768000, 1), np.uint8)),
    ("401 rows", lambda: np.zeros((401, 640, 3), np.uint8)),
    ("641 columns", lambda: np.zeros((400, 641, 3), np.uint8)),
    ("two channels", lambda: np.zeros((400, 640, 2), np.uint8)),
    ("five channels", lambda: np.zeros((400, 640, 5), np.uint8)),
    ("four axes", lambda: np.zeros((400, 640, 3, 1), np.uint8)),
    ("channels two bytes apart", lambda: _as_strided((400, 640, 3), (3840, 3, 2), 400 * 3840)),
    ("pixels six bytes apart", lambda: np.zeros((400, 1280, 3), np.uint8)[:, ::2]),
    ("rows overlapping", lambda: _as_strided((400, 640, 3), (1919, 3, 1), 768000)),
    ("bottom row first", lambda: np.zeros((400, 640, 3), np.uint8)[::-1]),
]


def _raised_exactly(caught, error, message):
    """The exception is `error` itself, not a subclass such as rankpic.Error, and says `message`."""
    assert type(caught.value) is error, repr(caught.value)
    assert re.search(message, str(caught.value)), str(caught.value)


@pytest.mark.parametrize("make", [c[1] for c in EXTENSION_LAYOUTS], ids=[c[0] for c in EXTENSION_LAYOUTS])
def test_extension_refuses_layouts_it_cannot_hand_over(make):
    extension = rankpic._rankpic
    with pytest.raises(ValueError) as caught:
        extension.encode(make(), extension.ENCODER_STANDARD)
    _raised_exactly(caught, ValueError, "picture is not uint8 of shape")
    with pytest.raises(ValueError) as caught:
        extension.decode_into(b"\x00", make())
    _raised_exactly(caught, ValueError, "out is not uint8 of shape")


_EXTENSION = rankpic._rankpic
_STANDARD = _EXTENSION.ENCODER_STANDARD

# The extension's other checks, each with a call only it refuses: (picture,
# stream, out) -> the call.
EXTENSION_CALLS = [
    ("encode, 3 arguments", lambda p, s, o: _EXTENSION.encode(p, _STANDARD, None), TypeError, "takes 2 arguments"),
    ("encode, encoder by name", lambda p, s, o: _EXTENSION.encode(p, "standard"), TypeError, "integer"),
    ("encode, encoder 2", lambda p, s, o: _EXTENSION.encode(p, 2), ValueError, "encoder 2, expected"),
    ("encode, encoder -1", lambda p, s, o: _EXTENSION.encode(p, -1), ValueError, "encoder -1, expected"),
    ("encode, no buffer", lambda p, s, o: _EXTENSION.encode(object(), _STANDARD), TypeError, "bytes-like"),
    ("encode, int8", lambda p, s, o: _EXTENSION.encode(p.view(np.int8), _STANDARD), TypeError, "format 'b'"),
    ("decode_into, 3 arguments", lambda p, s, o: _EXTENSION.decode_into(s, o, None), TypeError, "takes 2 arguments"),
    ("decode_into, stream a str", lambda p, s, o: _EXTENSION.decode_into("text", o), TypeError, "bytes-like"),
    ("decode_into, out read-only", lambda p, s, o: _EXTENSION.decode_into(s, bytes(768000)), BufferError, "writable"),
    ("decode_into, out int8", lambda p, s, o: _EXTENSION.decode_into(s, o.view(np.int8)), TypeError, "format 'b'"),
    # Made otherwise than by new_picture, the memory would have no pixels.
    ("picture memory made directly", lambda p, s, o: type(_EXTENSION.new_picture())(), TypeError, "cannot create"),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in EXTENSION_CALLS], ids=[c[0] for c in EXTENSION_CALLS])
def test_extension_checks_its_arguments(call, error, message, pictures):
    out = np.empty(rankpic.SHAPE, np.uint8)
    with pytest.raises(error) as caught:
        call(pictures[PICTURE_NAMES[0]], _first_stream(pictures), out)
    _raised_exactly(caught, error, message)


def test_threads_give_the_results_of_one(pictures):
    """Many calls at once, the lock released, each on its own memory."""
    jobs = [(name, encoder) for name in PICTURE_NAMES for encoder in rankpic.ENCODERS] * 3
    serial = {job: rankpic.encode(pictures[job[0]], encoder=job[1]) for job in jobs}
    decoded = {job: rankpic.decode(serial[job]) for job in serial}

    def round_trip(job):
        stream = rankpic.encode(pictures[job[0]], encoder=job[1])
        return stream, rankpic.decode(stream)

    with ThreadPoolExecutor(8) as pool:
        for job, (stream, picture) in zip(jobs, pool.map(round_trip, jobs)):
            assert stream == serial[job]
            np.testing.assert_array_equal(picture, decoded[job])


def test_version_and_sizes_are_the_librarys(programs):
    version = subprocess.run([programs.convert_program, "--version"], capture_output=True, text=True, check=True)
    assert version.stdout.split() == ["rankpic-convert", rankpic.__version__]
    assert (rankpic.WIDTH, rankpic.HEIGHT, rankpic.SHAPE) == (640, 400, (400, 640, 3))
    assert rankpic.MAX_STREAM_BYTES == 4224035  # every symbol at the longest code, docs/FORMAT.md
