"""The Pillow plugin: opening lazily, saving, and never claiming what is not a stream."""

import io
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import PICTURE_NAMES, read_ppm
from PIL import Image, UnidentifiedImageError

import rankpic
import rankpic.pillow


@pytest.fixture
def picture(pictures):
    return pictures[PICTURE_NAMES[0]]


@pytest.fixture
def stream(picture):
    return rankpic.encode(picture)


# A flat dark picture's stream starts 0x28 0x00 0x00 0x00, which Pillow's DIB
# format accepts and then fails on with an error that ends the search.
DARK = np.full((400, 640, 3), 40, np.uint8)


def test_format_is_registered():
    assert Image.registered_extensions()[".rkp"] == "RANKPIC"
    assert Image.MIME["RANKPIC"] == "image/x-rankpic"
    assert "RANKPIC" in Image.SAVE


def _named_file(path):
    """An open file with the path as its name, as open(path, "rb") gives."""
    file = io.BytesIO(path.read_bytes())
    file.name = str(path)
    return file


OPENERS = {
    "str path": lambda path: Image.open(str(path)),
    "Path": lambda path: Image.open(path),
    "bytes path": lambda path: Image.open(os.fsencode(path)),
    "file object with a .rkp name": lambda path: Image.open(_named_file(path)),
    "formats=[RANKPIC], no name": lambda path: Image.open(io.BytesIO(path.read_bytes()), formats=["RANKPIC"]),
    "formats naming others too": lambda path: Image.open(io.BytesIO(path.read_bytes()), formats=["PNG", "rankpic"]),
}


FLAT = {
    "photograph": None,
    "flat dark": DARK,
    "flat black, all zero bytes": np.zeros((400, 640, 3), np.uint8),
    "flat 1, starting 01 00 00 00 as EMF does": np.ones((400, 640, 3), np.uint8),
}


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("content", FLAT)
def test_streams_open_and_decode(opener, content, picture, tmp_path):
    original = picture if FLAT[content] is None else FLAT[content]
    path = tmp_path / "picture.rkp"
    path.write_bytes(rankpic.encode(original))
    with OPENERS[opener](path) as image:
        assert (image.format, image.mode, image.size) == ("RANKPIC", "RGB", (640, 400))
        assert image.get_format_mimetype() == "image/x-rankpic"
        np.testing.assert_array_equal(np.asarray(image), rankpic.decode(path.read_bytes()))


def test_decoding_waits_for_load(stream, tmp_path):
    path = tmp_path / "cut.rkp"
    path.write_bytes(stream[:5000])
    image = Image.open(path)  # no decoding yet, so no error yet
    assert image.size == (640, 400)
    with pytest.raises(OSError, match="it ends before the picture is complete") as caught:
        image.load()
    assert isinstance(caught.value.__cause__, rankpic.Error)
    image.close()


def _png(picture):
    buffer = io.BytesIO()
    Image.fromarray(picture).save(buffer, "PNG")
    return buffer.getvalue()


def _jpeg(picture):
    buffer = io.BytesIO()
    Image.fromarray(picture).save(buffer, "JPEG")
    return buffer.getvalue()


def _saved_as(format_name):
    def make(picture):
        buffer = io.BytesIO()
        Image.fromarray(picture).save(buffer, format_name)
        return buffer.getvalue()

    return make


def _random_stream_like(picture):
    # Random bytes whose second byte could start a stream, so that only the
    # name keeps them from being claimed.
    data = bytearray(np.random.default_rng(5).integers(0, 256, 300000, dtype=np.uint8).tobytes())
    data[1] = 0x05
    return bytes(data)


NOT_CLAIMED = [
    ("PNG", "photo.png", _png, None, "PNG"),
    ("JPEG", "photo.jpg", _jpeg, None, "JPEG"),
    ("PNG named .rkp", "photo.rkp", _png, None, "PNG"),
    ("JPEG named .rkp", "photo.rkp", _jpeg, None, "JPEG"),
    # Formats whose second byte is below 0x20, as a stream's is: told by their signatures.
    ("ICO named .rkp", "photo.rkp", _saved_as("ICO"), None, "ICO"),
    ("PCX named .rkp", "photo.rkp", _saved_as("PCX"), None, "PCX"),
    ("JPEG 2000 named .rkp", "photo.rkp", _saved_as("JPEG2000"), None, "JPEG2000"),
    ("GIF named .rkp", "photo.rkp", _saved_as("GIF"), None, "GIF"),
    ("TIFF named .rkp", "photo.rkp", _saved_as("TIFF"), None, "TIFF"),
    ("stream named .bin", "photo.bin", rankpic.encode, None, UnidentifiedImageError),
    ("random bytes named .dat", "noise.dat", _random_stream_like, None, UnidentifiedImageError),
    ("stream, other formats asked for", "photo.rkp", rankpic.encode, ["PNG", "JPEG"], UnidentifiedImageError),
    ("PNG, only RANKPIC asked for", "photo.png", _png, ["RANKPIC"], UnidentifiedImageError),
]


@pytest.mark.parametrize(
    "name, make, formats, expected", [case[1:] for case in NOT_CLAIMED], ids=[case[0] for case in NOT_CLAIMED]
)
def test_other_files_are_not_claimed(name, make, formats, expected, picture, tmp_path):
    path = tmp_path / name
    path.write_bytes(make(picture))
    if isinstance(expected, str):
        with Image.open(path, formats=formats) as image:
            assert image.format == expected
            image.load()
    else:
        with pytest.raises(expected):
            Image.open(path, formats=formats)


def test_unnamed_stream_is_not_claimed_unless_asked(stream):
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(stream))


def test_claims_stand_when_pillow_loaded_its_formats_first(tmp_path):
    """Registered after Image.init(), the plugin still comes before the formats loaded there."""
    path = tmp_path / "dark.rkp"
    path.write_bytes(rankpic.encode(DARK))
    script = (
        "import sys\nfrom PIL import Image\nImage.init()\nimport rankpic.pillow\n"
        "with Image.open(sys.argv[1]) as image:\n    image.load()\n    print(image.format, image.getpixel((5, 5)))\n"
    )
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, env=os.environ)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["RANKPIC", "(40,", "40,", "40)"]


def _save_to_file_object(image, path, **options):
    with open(path, "wb") as file:
        image.save(file, format="RANKPIC", **options)


SAVES = {
    "path, default": (lambda image, path: image.save(path), "quality"),
    "Path, standard": (lambda image, path: image.save(Path(path), encoder="standard"), "standard"),
    "file object, format given": (_save_to_file_object, "quality"),
    "file object, standard": (lambda image, path: _save_to_file_object(image, path, encoder="standard"), "standard"),
    "file object, quality": (lambda image, path: _save_to_file_object(image, path, encoder="quality"), "quality"),
}


@pytest.mark.parametrize("save", SAVES)
def test_save_writes_the_encoders_stream(save, picture, tmp_path):
    write, encoder = SAVES[save]
    path = str(tmp_path / "out.rkp")
    write(Image.fromarray(picture), path)
    assert Path(path).read_bytes() == rankpic.encode(picture, encoder=encoder)


def _blended_over_black(rgba):
    """Each channel (colour * alpha + 127) // 255, pixel by pixel in Python's integers."""
    colour, alpha = rgba[:, :, :3].astype(object), rgba[:, :, 3:].astype(object)
    return ((colour * alpha + 127) // 255).astype(np.uint8)


def _mode_image(mode, picture):
    """picture in `mode`, made the way Pillow makes it where it can convert to it."""
    rgb = Image.fromarray(picture)
    grey = np.asarray(rgb.convert("L"))
    alpha = (np.arange(640, dtype=np.uint32) * 255 // 639).astype(np.uint8)[np.newaxis, :].repeat(400, axis=0)
    if mode == "I (8-bit values)":
        return Image.fromarray(grey.astype(np.int32), "I")
    if mode == "I (16-bit values)":
        return Image.fromarray(grey.astype(np.int32) * 257, "I")  # Pillow clips these to 255
    if mode == "I;16N":
        return Image.new("I;16N", rgb.size)
    if mode == "RGBA":
        return Image.fromarray(np.dstack([picture, alpha]), "RGBA")
    if mode == "LA":
        return Image.fromarray(np.dstack([grey, alpha]), "LA")
    if mode == "RGBa":  # premultiplied
        return Image.frombytes("RGBa", rgb.size, np.dstack([picture * (alpha[:, :, None] / 255.0), alpha]).astype(np.uint8).tobytes())
    if mode == "La":
        return Image.frombytes("La", rgb.size, np.dstack([grey * (alpha / 255.0), alpha]).astype(np.uint8).tobytes())
    if mode == "PA":
        image = rgb.quantize(64).convert("PA")
        image.putalpha(Image.fromarray(alpha))
        return image
    if mode == "P with a transparent entry":
        palette = rgb.quantize(64)
        palette.info["transparency"] = int(np.asarray(palette)[0, 0])
        return palette
    if mode == "L with a transparent value":
        image = Image.fromarray(grey, "L")
        image.info["transparency"] = int(grey[0, 0])
        return image
    if mode == "RGB with a transparent colour":
        image = Image.fromarray(picture)
        image.info["transparency"] = tuple(int(value) for value in picture[0, 0])
        return image
    if mode in ("I;16", "I;16L", "I;16B", "I", "F"):
        return rgb.convert("L").convert(mode)
    return rgb.convert(mode)


WITHOUT_ALPHA = ["1", "L", "P", "RGB", "RGBX", "CMYK", "YCbCr", "LAB", "HSV", "I", "F", "I;16", "I;16L", "I;16B",
                 "I (8-bit values)", "I (16-bit values)"]
WITH_ALPHA = ["RGBA", "LA", "PA", "RGBa", "La", "P with a transparent entry", "L with a transparent value",
              "RGB with a transparent colour"]


@pytest.mark.parametrize("mode", WITHOUT_ALPHA)
def test_modes_without_alpha_convert_as_pillow_converts_them(mode, picture, tmp_path):
    image = _mode_image(mode, picture)
    expected = np.asarray(image.convert("RGB"))
    np.testing.assert_array_equal(rankpic.pillow.to_picture(image), expected)
    image.save(tmp_path / "out.rkp")
    assert (tmp_path / "out.rkp").read_bytes() == rankpic.encode(expected)


@pytest.mark.parametrize("mode", WITH_ALPHA)
def test_alpha_is_blended_over_black_as_the_converter_blends(mode, picture, tmp_path):
    image = _mode_image(mode, picture)
    # Pillow takes premultiplied grey to RGBA only by way of LA.
    rgba = np.asarray((image.convert("LA") if mode == "La" else image).convert("RGBA"))
    expected = _blended_over_black(rgba)
    np.testing.assert_array_equal(rankpic.pillow.to_picture(image), expected)
    assert expected.min() == 0 and not np.array_equal(expected, rgba[:, :, :3])  # the alpha made a difference
    image.save(tmp_path / "out.rkp")
    assert (tmp_path / "out.rkp").read_bytes() == rankpic.encode(expected)


def test_a_mode_pillow_cannot_convert_is_refused_before_the_file_is_opened(picture, tmp_path):
    image = _mode_image("I;16N", picture)
    with pytest.raises(ValueError):
        image.convert("RGB")  # Pillow's own refusal
    path = tmp_path / "photo.rkp"
    path.write_bytes(b"an existing file")
    with pytest.raises(ValueError, match="mode I;16N: conversion from I;16N to L not supported"):
        image.save(path)
    assert path.read_bytes() == b"an existing file"


def test_eight_bit_values_in_mode_i_are_kept():
    """Mode I holding 8-bit values (as Pillow's own operations make it) keeps them, as convert("RGB") does."""
    values = np.tile(np.arange(256, dtype=np.int32), 1000)[: 640 * 400].reshape(400, 640)
    picture = rankpic.pillow.to_picture(Image.fromarray(values, "I"))
    np.testing.assert_array_equal(picture[:, :, 0], values)
    np.testing.assert_array_equal(picture[:, :, 2], values)


@pytest.mark.parametrize(
    "colour, alpha, expected",
    [(200, 128, 100), (200, 0, 0), (200, 255, 200), (255, 1, 1), (1, 127, 0), (3, 128, 2), (255, 128, 128)],
)
def test_the_blend_rounds_to_the_nearest_level(colour, alpha, expected):
    """The converter's blend: (colour * alpha + background * (255 - alpha)) / 255, rounded, over black."""
    rgba = np.zeros((400, 640, 4), np.uint8)
    rgba[:, :, :3] = colour
    rgba[:, :, 3] = alpha
    assert rankpic.pillow.to_picture(Image.fromarray(rgba, "RGBA"))[7, 9].tolist() == [expected] * 3


def test_the_blend_is_the_converters(programs):
    """An RGBA picture saved as PNG: rankpic-convert's picture, where this
    converter blends alpha; where it still drops alpha the plugin leaves it."""
    rng = np.random.default_rng(9)
    rgba = rng.integers(0, 256, (400, 640, 4), dtype=np.uint8)
    png = programs.folder / "alpha.png"
    Image.fromarray(rgba, "RGBA").save(png)
    programs.convert(png, programs.folder / "alpha.ppm")
    converted = read_ppm(programs.folder / "alpha.ppm")
    if np.array_equal(converted, rgba[:, :, :3]):
        pytest.skip("this rankpic-convert drops alpha; the blend is checked against the rule above")
    np.testing.assert_array_equal(rankpic.pillow.to_picture(Image.fromarray(rgba, "RGBA")), converted)


@pytest.mark.parametrize("size", [(641, 400), (400, 640), (320, 200)])
def test_other_sizes_are_refused_not_resized(size, tmp_path):
    path = tmp_path / "out.rkp"
    with pytest.raises(ValueError, match=rf"{size[0]} x {size[1]}, expected 640 x 400"):
        Image.new("RGB", size).save(path)
    assert not path.exists()


SAVES_OVER = {
    "str path": lambda image, path, **options: image.save(str(path), **options),
    "Path": lambda image, path, **options: image.save(path, **options),
    "format named, other extension": lambda image, path, **options: image.save(path.with_suffix(".bin"), "RANKPIC", **options),
}


@pytest.mark.parametrize("save", SAVES_OVER)
@pytest.mark.parametrize(
    "size, options, message",
    [((800, 600), {}, "800 x 600, expected 640 x 400"), ((640, 400), {"encoder": "fast"}, "encoder must be")],
    ids=["wrong size", "wrong encoder"],
)
def test_a_refused_save_leaves_an_existing_file_as_it_was(save, size, options, message, picture, tmp_path):
    """Pillow empties a named file before a format's save function runs: the plugin refuses first."""
    path = tmp_path / "photo.rkp"
    target = path.with_suffix(".bin") if save == "format named, other extension" else path
    old = rankpic.encode(picture)
    target.write_bytes(old)
    with pytest.raises(ValueError, match=message):
        SAVES_OVER[save](Image.new("RGB", size), path, **options)
    assert target.read_bytes() == old


def test_saves_in_other_formats_are_not_checked(tmp_path):
    """The check before opening applies to RANKPIC saves only."""
    Image.new("RGB", (800, 600)).save(tmp_path / "big.png")
    with Image.open(tmp_path / "big.png") as image:
        assert image.size == (800, 600)


@pytest.mark.parametrize(
    "options, message",
    [
        ({"encoder": "high"}, "encoder must be 'quality' or 'standard', not 'high'"),
        ({"encoder": True}, "encoder must be 'quality' or 'standard', not True"),
        # quality= once chose the encoder: refused, never read as another encoder
        ({"quality": False}, "no quality option: choose encoder='quality' or encoder='standard'"),
        ({"quality": 90}, "no quality option"),
    ],
)
def test_save_refuses_other_encoders_and_writes_nothing(options, message, picture, tmp_path):
    path = tmp_path / "out.rkp"
    with pytest.raises(ValueError, match=message):
        Image.fromarray(picture).save(path, **options)
    assert not path.exists()


@pytest.mark.parametrize(
    "prefix, could",
    [(b"\x00\x00", True), (b"\xff\x1f", True), (b"\x00\x20", False), (b"\x89PNG", False), (b"\x00", False), (b"", False)],
)
def test_only_a_second_byte_below_0x20_can_start_a_stream(prefix, could):
    """The boundary of the signature rule: 0x1F can start a stream, 0x20 cannot."""
    assert rankpic.pillow._could_start_stream(prefix) is could
