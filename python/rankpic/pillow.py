"""Pillow plugin: ``import rankpic.pillow`` registers the format "RANKPIC"
(extension .rkp, MIME type image/x-rankpic) for opening and saving.

    from PIL import Image
    import rankpic.pillow

    im = Image.open("photo.rkp")                               # decoded in load()
    im = Image.open(file_object, formats=["RANKPIC"])
    im.save("copy.rkp")                                       # quality encoder
    im.save(file_object, format="RANKPIC", encoder="standard")  # the rankpic program's bytes

A stream has no magic number, so any file could be one. The plugin therefore
claims a file only when its name ends in .rkp (a path, or a file object with
such a ``name``) or when the caller listed "RANKPIC" in ``formats``; any other
file goes to the other formats, and one none of them knows is refused by
Pillow as usual rather than decoded into noise. Among .rkp files it also lets
pass anything whose second byte cannot start a stream (every stream's first
code is an escape of a first-row symbol, so its second byte is below 0x20):
a PNG, JPEG, GIF, BMP or TIFF file named .rkp still opens as what it is.

Saving needs a picture of exactly 640 x 400; any other size is refused, never
resized. Other modes are converted to RGB first with Pillow's convert("RGB")
(alpha dropped, not blended; grey spread to three channels; palettes looked
up), except 16-bit grey (modes I and I;16*, as Pillow reads 16-bit grey PNG),
which is scaled to 8 bits with rounding as libpng does, so that such a PNG
gives the same picture here as in rankpic-convert.
"""

import sys

import numpy as np
from PIL import Image, ImageFile

from . import HEIGHT, MAX_STREAM_BYTES, WIDTH, Error, _encoder_code, decode, encode

FORMAT = "RANKPIC"
EXTENSION = ".rkp"
MIME = "image/x-rankpic"

_SIXTEEN_BIT_GREY = ("I", "I;16", "I;16L", "I;16B", "I;16N")


def to_picture(image):
    """The Pillow image as a uint8 array of shape (400, 640, 3), converted to
    RGB as described above. Raises ValueError for any size but 640 x 400."""
    if image.size != (WIDTH, HEIGHT):
        width, height = image.size
        raise ValueError(
            f"{width} x {height}, expected {WIDTH} x {HEIGHT}: rankpic pictures have that one size (crop or scale first)"
        )
    if image.mode in _SIXTEEN_BIT_GREY:
        sample = np.clip(np.asarray(image), 0, 65535).astype(np.int64)
        high, low = sample >> 8, sample & 0xFF
        grey = (high + (((low - high + 128) * 65535) >> 24)).astype(np.uint8)
        return np.repeat(grey[:, :, np.newaxis], 3, axis=2)
    return np.asarray(image if image.mode == "RGB" else image.convert("RGB"))


def _caller_asked_for_format():
    """Whether the Image.open call under way named RANKPIC in its formats.

    Pillow hands a format's opener only the file, so the caller's formats are
    read from Image.open's frame. Should a later Pillow keep them elsewhere,
    this answers False, and only .rkp names are claimed.
    """
    frame = sys._getframe(1)
    while frame is not None:
        code = frame.f_code
        if code.co_name == "open" and frame.f_globals.get("__name__") == Image.__name__:
            formats = frame.f_locals.get("formats")
            # Image.open puts its own list of every format there when given none.
            if formats is None or formats is Image.ID or list(formats) == Image.ID:
                return False
            return any(isinstance(name, str) and name.upper() == FORMAT for name in formats)
        frame = frame.f_back
    return False


def _has_stream_name(name):
    if isinstance(name, bytes):
        name = name.decode(sys.getfilesystemencoding(), "surrogateescape")
    return isinstance(name, str) and name.lower().endswith(EXTENSION)


def _could_start_stream(prefix):
    return len(prefix) >= 2 and prefix[1] < 0x20


class RankpicImageFile(ImageFile.ImageFile):
    format = FORMAT

    def _open(self):
        named = _has_stream_name(self.filename) or _has_stream_name(getattr(self.fp, "name", None))
        if not named and not _caller_asked_for_format():
            raise SyntaxError("not a .rkp file, and RANKPIC was not asked for")
        # Pillow 10.1 made mode a read-only property over _mode.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "RGB"
        else:
            self.mode = "RGB"
        self._size = (WIDTH, HEIGHT)
        # Nothing is read here: the stream has no header, and it is decoded in load().
        self.tile = [(FORMAT, (0, 0, WIDTH, HEIGHT), 0, None)]


class _Decoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        data = self.fd.read(MAX_STREAM_BYTES)  # a decoder never needs more
        try:
            picture = decode(data)
        except Error as error:
            # OSError, as Pillow's own formats report damaged files.
            raise OSError(f"damaged rankpic stream: {error}") from error
        self.set_as_raw(picture.tobytes())
        return -1, 0


def _save(image, fp, filename):
    options = image.encoderinfo
    # quality= once chose the encoder, with True and False; taken as an
    # unknown option now, quality=False would silently give the other encoder.
    if "quality" in options:
        raise ValueError("rankpic has no quality option: choose encoder='quality' or encoder='standard'")
    encoder = options.get("encoder", "quality")
    _encoder_code(encoder)  # refused before the picture is converted
    fp.write(encode(to_picture(image), encoder=encoder))


def _register():
    Image.preinit()
    Image.register_open(FORMAT, RankpicImageFile, _could_start_stream)
    # First in Pillow's list, ahead of formats whose loose checks could take a
    # stream (DIB accepts one that starts 0x28 0x00 0x00 0x00, as a flat dark
    # picture's does, and then fails with an error that stops the search).
    # Files not meant for this plugin are refused in _open at once.
    Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, EXTENSION)
    Image.register_mime(FORMAT, MIME)
    Image.register_decoder(FORMAT, _Decoder)


_register()
