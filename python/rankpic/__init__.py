"""rankpic: a codec for true-colour pictures of exactly 640 x 400 pixels.

A picture is 8-bit RGB, rows from the top: a numpy array of shape
(400, 640, 3), or (400, 640, 4) whose fourth channel is ignored in and set to
255 out, or any buffer of 768000 bytes of interleaved RGB. A stream is the
headerless bytes the rankpic program writes to "a".

    picture = rankpic.decode(open("photo.rkp", "rb").read())
    stream = rankpic.encode(picture)                          # the quality encoder
    same_as_program = rankpic.encode(picture, encoder="standard")

Arrays whose rows lie at any distance apart, each row's pixels together, go
to the library as they are; other views are copied first. The interpreter
lock is released while a picture is coded, so threads that encode or decode
run on several cores at once.

Picture files are read as rankpic-convert reads them, by its own code:

    picture = rankpic.read_picture("photo.jpg", fit="cover")  # upright, cut to 640 x 400

``import rankpic.pillow`` registers the format with Pillow, and
``python3 -m rankpic convert SRC DST`` converts folders of pictures.
"""

import os

import numpy as np

from . import _rankpic
from ._rankpic import Error

__all__ = [
    "ENCODERS",
    "Error",
    "FITS",
    "HEIGHT",
    "MAX_STREAM_BYTES",
    "PICTURE_BYTES",
    "SHAPE",
    "WIDTH",
    "decode",
    "encode",
    "read_picture",
]

__version__ = _rankpic.version
WIDTH = _rankpic.WIDTH
HEIGHT = _rankpic.HEIGHT
PICTURE_BYTES = _rankpic.PICTURE_BYTES
MAX_STREAM_BYTES = _rankpic.MAX_STREAM_BYTES
SHAPE = (HEIGHT, WIDTH, 3)
_RGBA_SHAPE = (HEIGHT, WIDTH, 4)

# The names of the encoders, the default first: "quality" comes closer to the
# picture at no more bits; "standard" writes the very bytes of the rankpic
# program. Every decoder reads both.
ENCODERS = ("quality", "standard")
_ENCODER_CODES = {"quality": _rankpic.ENCODER_QUALITY, "standard": _rankpic.ENCODER_STANDARD}

# How read_picture brings a picture of another size to 640 x 400, as
# rankpic-convert --fit names them.
FITS = ("cover", "contain", "stretch")

_PICTURE = f"a uint8 array of shape {SHAPE} or {_RGBA_SHAPE}, or {PICTURE_BYTES} bytes"
_OUT = f"a uint8 array of shape {SHAPE} or {_RGBA_SHAPE}, or a writable buffer of {PICTURE_BYTES} bytes"


def _encoder_code(encoder):
    """The library's code for an encoder name; ValueError naming both names for anything else."""
    code = _ENCODER_CODES.get(encoder) if isinstance(encoder, str) else None
    if code is None:
        raise ValueError(f"encoder must be 'quality' or 'standard', not {encoder!r}")
    return code


def _as_array(value, what, expected):
    """The value as a uint8 array of a picture's shape, sharing its memory."""
    if isinstance(value, np.ndarray):
        array = value
    else:
        try:
            view = memoryview(value)
        except TypeError:
            raise TypeError(f"{what} must be {expected}, not {type(value).__name__}") from None
        # Keeps the buffer's item format, shape and strides, so that a buffer
        # of 16-bit samples or of the wrong shape is refused like an array.
        array = np.asarray(view)
    if array.dtype != np.uint8:
        raise TypeError(f"{what} of dtype {array.dtype}, expected {expected}")
    if array.shape not in (SHAPE, _RGBA_SHAPE, (PICTURE_BYTES,)):
        if array.ndim == 1:
            raise ValueError(f"{what} of {array.size} bytes, expected {expected}")
        # Same number of bytes in another shape is refused too: (640, 400, 3)
        # is far more often a transposed picture than a wish.
        raise ValueError(f"{what} of shape {array.shape}, expected {expected}")
    return array


def _lies_as_library_reads(array):
    """Whether the library can read the array where it is: each row's pixels
    together and rows in order, at any distance apart."""
    if array.ndim == 1:
        return array.strides[0] == 1
    channels = array.shape[2]
    return array.strides[2] == 1 and array.strides[1] == channels and array.strides[0] >= WIDTH * channels


def encode(picture, *, encoder="quality"):
    """Compresses a picture into a stream (bytes).

    picture: a uint8 array of shape (400, 640, 3), RGB, or (400, 640, 4),
    RGBA with the alpha ignored; or any buffer of 768000 bytes of interleaved
    RGB. An array whose rows lie at any stride, each row's pixels together (a
    crop of a wider picture, say), is read where it is; any other view is
    copied first.
    encoder: "quality" (the default), closer to the picture at no more bits,
    or "standard", whose bytes are exactly those of the rankpic program.
    Every decoder reads both.

    Raises TypeError for a wrong type or dtype and ValueError for a wrong
    shape, size or encoder.
    """
    code = _encoder_code(encoder)
    array = _as_array(picture, "picture", _PICTURE)
    if not _lies_as_library_reads(array):
        array = np.ascontiguousarray(array)
    return _rankpic.encode(array, code)


def decode(data, *, out=None):
    """Expands a stream into a picture: a new uint8 array of shape (400, 640, 3).

    data: any bytes-like object; bytes past the end of the stream are ignored.
    out: None, or a picture to fill and return instead of a new array: a
    writable uint8 array of shape (400, 640, 3) or (400, 640, 4) (alpha set to
    255) whose rows lie at any stride, each row's pixels together, or a
    writable buffer of 768000 bytes.

    Raises rankpic.Error, with the library's message and its error code as
    ``code``, for a damaged or truncated stream: the picture is rebuilt in
    ``out`` as the stream is read, so ``out``'s pixels then hold unspecified
    values (the padding between its rows is never written). TypeError or
    ValueError for a wrong argument, before anything is written.
    """
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"data must be a bytes-like object, not {type(data).__name__}") from None
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    if out is None:
        # Memory the thread's previous pictures let go, where there is some.
        out = np.frombuffer(_rankpic.new_picture(), np.uint8).reshape(SHAPE)
        _rankpic.decode_into(view, out)
        return out
    array = _as_array(out, "out", _OUT)
    if not array.flags.writeable:
        raise ValueError("out is read-only")
    if not _lies_as_library_reads(array):
        raise ValueError(
            f"out of strides {array.strides}: the library writes rows of whole pixels, strides (s, 3, 1) or "
            "(s, 4, 1) with s at least a row, or contiguous bytes"
        )
    _rankpic.decode_into(view, array)
    return out


def read_picture(path, *, fit=None, background="black"):
    """Reads a picture file as rankpic-convert reads its input, by the
    converter's own code: a new uint8 array of shape (400, 640, 3).

    The format comes from the file's first bytes (PNG, JPEG, WebP, binary PPM
    and PGM), and only where they show none from the name's extension; a file
    neither shows is taken for a rankpic stream. A JPEG is turned upright by
    its EXIF orientation. A picture of another size than 640 x 400 is refused
    unless fit says how to bring it there: "cover" (fill, the overhang cut
    off), "contain" (fit inside, padded with background) or "stretch".
    background: "#rrggbb" or black, white, grey, red, green, blue, yellow,
    cyan, magenta, as rankpic-convert --background takes it.

    Raises rankpic.Error ("PATH: reason", with ``filename`` and ``reason``,
    and ``code`` for a damaged stream) for a file that cannot be read as a
    picture, a named pipe, socket, device or folder included; OSError where
    the file cannot be opened; ValueError for a wrong fit or background. The
    interpreter lock is released while the file is read.
    """
    picture = np.frombuffer(_rankpic.new_picture(), np.uint8).reshape(SHAPE)
    _rankpic.read_picture(os.fspath(path), picture, fit, background, '; give fit="cover", "contain" or "stretch"')
    return picture
