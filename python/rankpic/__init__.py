"""rankpic: a codec for true-colour pictures of exactly 640 x 400 pixels.

A picture is interleaved 8-bit RGB, rows from the top: a numpy array of shape
(400, 640, 3) and dtype uint8, or any buffer of 768000 bytes in that order.
A stream is the headerless bytes the rankpic program writes to "a".

    picture = rankpic.decode(open("photo.rkp", "rb").read())
    stream = rankpic.encode(picture, quality=True)

The interpreter lock is released while a picture is coded, so threads that
encode or decode run on several cores at once.

``import rankpic.pillow`` registers the format with Pillow, and
``python3 -m rankpic convert SRC DST`` converts folders of pictures on Dask.
"""

import numpy as np

from . import _rankpic
from ._rankpic import Error

__all__ = ["Error", "HEIGHT", "MAX_STREAM_BYTES", "PICTURE_BYTES", "SHAPE", "WIDTH", "decode", "encode"]

__version__ = _rankpic.version
WIDTH = _rankpic.WIDTH
HEIGHT = _rankpic.HEIGHT
PICTURE_BYTES = _rankpic.PICTURE_BYTES
MAX_STREAM_BYTES = _rankpic.MAX_STREAM_BYTES
SHAPE = (HEIGHT, WIDTH, 3)

_PICTURE = f"a uint8 array of shape {SHAPE} or {PICTURE_BYTES} bytes"
_OUT = f"a uint8 numpy array of shape {SHAPE}"


def _picture_array(picture):
    """The picture as a C-contiguous uint8 array, copied only if it is not one."""
    if isinstance(picture, np.ndarray):
        array = picture
    else:
        try:
            view = memoryview(picture)
        except TypeError:
            raise TypeError(f"picture must be {_PICTURE}, not {type(picture).__name__}") from None
        # Keeps the buffer's item format, shape and strides, so that a buffer
        # of 16-bit samples or of the wrong shape is refused like an array.
        array = np.asarray(view)
    if array.dtype != np.uint8:
        raise TypeError(f"picture of dtype {array.dtype}, expected {_PICTURE}")
    if array.shape != SHAPE and array.shape != (PICTURE_BYTES,):
        if array.ndim == 1:
            raise ValueError(f"picture of {array.size} bytes, expected {_PICTURE}")
        # Same number of bytes in another shape is refused too: (640, 400, 3)
        # is far more often a transposed picture than a wish.
        raise ValueError(f"picture of shape {array.shape}, expected {_PICTURE}")
    return np.ascontiguousarray(array)


def _stream_view(data):
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"data must be a bytes-like object, not {type(data).__name__}") from None
    return view if view.c_contiguous else memoryview(view.tobytes())


def _check_out(out):
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be {_OUT}, not {type(out).__name__}")
    if out.dtype != np.uint8:
        raise TypeError(f"out of dtype {out.dtype}, expected {_OUT}")
    if out.shape != SHAPE:
        raise ValueError(f"out of shape {out.shape}, expected {_OUT}")
    if not out.flags.c_contiguous:
        raise ValueError(f"out must be C-contiguous, {_OUT}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


def _check_quality(quality):
    # Not any truthy value: quality=90, as for JPEG, would silently mean True.
    if quality not in (True, False):
        raise ValueError(f"quality must be True (the quality encoder) or False (the standard one), not {quality!r}")
    return bool(quality)


def encode(picture, *, quality=False):
    """Compresses a picture into a stream (bytes).

    picture: a uint8 array of shape (400, 640, 3), contiguous or not, or any
    buffer of 768000 bytes of interleaved RGB.
    quality: False for the standard encoder, whose bytes are exactly those of
    the rankpic program; True for the quality encoder, closer to the picture at
    no more bits. Every decoder reads both.

    Raises TypeError for a wrong type or dtype and ValueError for a wrong shape
    or size.
    """
    chosen = _check_quality(quality)
    return _rankpic.encode(_picture_array(picture), chosen)


def decode(data, *, out=None):
    """Expands a stream into a picture: a uint8 array of shape (400, 640, 3).

    data: any bytes-like object; bytes past the end of the stream are ignored.
    out: None, or a writable C-contiguous uint8 array of shape (400, 640, 3) to
    fill and return instead of a new one.

    Raises rankpic.Error, with the library's message and its error code as
    ``code``, for a damaged or truncated stream (``out`` is then left as it
    was); TypeError or ValueError for a wrong argument.
    """
    view = _stream_view(data)
    if out is None:
        out = np.empty(SHAPE, np.uint8)
    else:
        _check_out(out)
    _rankpic.decode_into(view, out)
    return out
