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
a PNG, JPEG, GIF, BMP or TIFF file named .rkp still opens as what it is; and
so does a file that starts with the signature of one of the few formats whose
second byte is below 0x20 too (ICO, CUR, JPEG 2000, PCX, EMF).

Saving needs a picture of exactly 640 x 400; any other size is refused, never
resized, and refused before Pillow opens the file, so that an existing file of
that name is left as it was. Other modes are converted to RGB as Pillow's own
convert("RGB") converts them (grey spread to three channels, palettes looked
up, 32-bit and 16-bit grey clipped to 0-255 as Pillow clips them), except that
alpha, a channel or a transparent colour, is blended over black as
rankpic-convert blends it: each channel becomes (colour * alpha + 127) // 255.
A picture file is read as the converter reads it by rankpic.read_picture, not
through Pillow's own readers: those differ in 16-bit samples and orientation.
"""

import functools
import os
import sys

import numpy as np
from PIL import Image, ImageFile

from . import HEIGHT, MAX_STREAM_BYTES, WIDTH, Error, _encoder_code, decode, encode

FORMAT = "RANKPIC"
EXTENSION = ".rkp"
MIME = "image/x-rankpic"


def _has_alpha(image):
    """Whether the image has alpha: a channel (RGBA, LA, PA, and the
    premultiplied RGBa and La), or a transparent colour or palette entry."""
    return "A" in image.mode or "a" in image.mode or image.info.get("transparency") is not None


def _check_size(image):
    if image.size != (WIDTH, HEIGHT):
        width, height = image.size
        raise ValueError(
            f"{width} x {height}, expected {WIDTH} x {HEIGHT}: rankpic pictures have that one size "
            "(crop or scale first, or read the file with rankpic.read_picture(path, fit=...))"
        )


def to_picture(image):
    """The Pillow image as a uint8 array of shape (400, 640, 3), converted to
    RGB as described above. Raises ValueError for any size but 640 x 400, and
    for a mode Pillow cannot convert."""
    _check_size(image)
    return to_picture_of_any_size(image)


def to_picture_of_any_size(image):
    if image.mode == "RGB" and not _has_alpha(image):
        return np.asarray(image)
    if not _has_alpha(image):
        return np.asarray(image.convert("RGB"))
    # Blended over black with the converter's rounding; Pillow's own
    # convert("RGB") would drop the alpha and keep the colour stored under it.
    if image.mode == "La":
        image = image.convert("LA")  # Pillow takes premultiplied grey to RGBA only by way of LA
    rgba = np.asarray(image.convert("RGBA"), dtype=np.uint32)
    blended = (rgba[:, :, :3] * rgba[:, :, 3:] + 127) // 255
    return blended.astype(np.uint8)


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


def _other_format(head):
    """The format whose signature starts head, among those Pillow reads whose
    second byte is below 0x20 as a stream's is; None for none. Each is checked
    with enough of its structure that a stream is not taken for it: a flat
    black picture's stream starts with zero bytes, a flat grey one's 80 00 00 00."""
    if len(head) >= 22 and head[:4] in (b"\0\0\1\0", b"\0\0\2\0"):
        count = int.from_bytes(head[4:6], "little")
        offset = int.from_bytes(head[18:22], "little")  # of the first picture: after the directory
        if count and head[9] == 0 and offset >= 6 + 16 * count:
            return "ICO" if head[2] == 1 else "CUR"
    if head.startswith(b"\0\0\0\x0cjP  \r\n\x87\n"):
        return "JPEG2000"
    if len(head) >= 66 and head[0] == 0x0A and head[1] in (0, 2, 3, 4, 5) and head[2] == 1 and head[3] in (1, 2, 4, 8):
        if head[64] == 0 and 1 <= head[65] <= 4:  # reserved, then the number of planes
            return "PCX"
    if len(head) >= 44 and head[:4] == b"\1\0\0\0" and head[40:44] == b" EMF":
        return "WMF"
    return None


class RankpicImageFile(ImageFile.ImageFile):
    format = FORMAT

    def _open(self):
        named = _has_stream_name(self.filename) or _has_stream_name(getattr(self.fp, "name", None))
        if not named and not _caller_asked_for_format():
            raise SyntaxError("not a .rkp file, and RANKPIC was not asked for")
        start = self.fp.tell()
        other = _other_format(self.fp.read(80))
        self.fp.seek(start)
        if other:
            raise SyntaxError(f"a {other} file, not a rankpic stream")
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


def _check_save(image, options):
    """Everything a save can be refused for, checked before a byte is written."""
    # quality= once chose the encoder, with True and False; taken as an
    # unknown option now, quality=False would silently give the other encoder.
    if "quality" in options:
        raise ValueError("rankpic has no quality option: choose encoder='quality' or encoder='standard'")
    _encoder_code(options.get("encoder", "quality"))
    _check_size(image)
    # A mode Pillow cannot convert (I;16N, say) is found on one pixel, not the picture.
    try:
        to_picture_of_any_size(image.crop((0, 0, 1, 1)))
    except ValueError as error:
        raise ValueError(f"mode {image.mode}: {error}") from None


def _save(image, fp, filename):
    options = image.encoderinfo
    _check_save(image, options)
    fp.write(encode(to_picture(image), encoder=options.get("encoder", "quality")))


def _saves_here(fp, format):
    """Whether Image.save(fp, format) would save as RANKPIC, as Image.save decides it."""
    if format:
        return format.upper() == FORMAT
    name = fp if isinstance(fp, (str, bytes, os.PathLike)) else getattr(fp, "name", None)
    if not isinstance(name, (str, bytes, os.PathLike)):
        return False
    extension = os.path.splitext(os.fsdecode(name))[1].lower()
    return Image.EXTENSION.get(extension) == FORMAT


def _refusing_before_open(save):
    """Image.save, checking a RANKPIC save before Pillow opens the file. Pillow
    opens a named file for writing, emptying it, before it hands the picture
    to a format's save function, and on an error removes only a file it
    created: a picture of the wrong size saved over an existing photo.rkp
    would leave it empty."""

    @functools.wraps(save)
    def checked_save(self, fp, format=None, **params):
        if _saves_here(fp, format) and not params.get("save_all"):
            _check_save(self, params)
        return save(self, fp, format, **params)

    checked_save.rankpic_checks = True
    return checked_save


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
    if not getattr(Image.Image.save, "rankpic_checks", False):
        Image.Image.save = _refusing_before_open(Image.Image.save)
    Image.register_extension(FORMAT, EXTENSION)
    Image.register_mime(FORMAT, MIME)
    Image.register_decoder(FORMAT, _Decoder)


_register()
