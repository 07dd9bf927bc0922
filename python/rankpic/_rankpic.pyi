# The extension module under the rankpic package: the C interface and the
# converter's picture files. Use the package's functions rather than these.
from os import PathLike
from typing import Final

from typing_extensions import Buffer as _Buffer  # read by type checkers only: a stub is never run

version: Final[str]
WIDTH: Final[int]
HEIGHT: Final[int]
PICTURE_BYTES: Final[int]
MAX_STREAM_BYTES: Final[int]
ENCODER_STANDARD: Final[int]
ENCODER_QUALITY: Final[int]
ERROR_STREAM_ENDS_EARLY: Final[int]
ERROR_RANK_PAST_LIST: Final[int]
ERROR_ESCAPE_OF_LISTED_SYMBOL: Final[int]
ERROR_UPPER_IN_FIRST_ROW: Final[int]

class Error(ValueError):
    """A stream the decoder cannot read, a picture file that cannot be read, or another codec failure."""

    code: int | None
    filename: str | bytes
    reason: str

class PictureMemory:
    """768000 writable bytes of a new picture, exported through the buffer protocol."""

def encode(picture: _Buffer, encoder: int, /) -> bytes: ...
def decode_into(data: _Buffer, out: _Buffer, /) -> None: ...
def new_picture() -> PictureMemory: ...
def read_picture(
    path: str | bytes | PathLike[str] | PathLike[bytes],
    out: _Buffer,
    fit: str | None,
    background: str,
    size_advice: str,
    /,
) -> str: ...
def format_of(first_bytes: _Buffer, /) -> str | None: ...
def write_picture(picture: _Buffer, format: str, jpeg_quality: int, /) -> bytes: ...
def colour(name: str, /) -> tuple[int, int, int] | None: ...
