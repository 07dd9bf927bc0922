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


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("content", ["photograph", "flat dark"])
def test_streams_open_and_decode(opener, content, picture, tmp_path):
    original = picture if content == "photograph" else DARK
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


def test_modes_are_converted_to_rgb(picture, tmp_path):
    rgba = np.dstack([picture, np.arange(640 * 400, dtype=np.uint32).reshape(400, 640).astype(np.uint8)])
    grey = picture[:, :, 1]
    palette = Image.fromarray(picture).quantize(64)
    cases = {
        "RGBA, alpha dropped": (Image.fromarray(rgba, "RGBA"), picture),
        "L, spread to three channels": (Image.fromarray(grey, "L"), np.repeat(grey[:, :, None], 3, axis=2)),
        "P, looked up": (palette, np.asarray(palette.convert("RGB"))),
    }
    for label, (image, expected) in cases.items():
        path = tmp_path / "out.rkp"
        image.save(path)
        assert path.read_bytes() == rankpic.encode(expected), label


def test_sixteen_bit_grey_is_rounded_like_the_converter(programs):
    """A 16-bit grey PNG gives rankpic.pillow the picture rankpic-convert reads (libpng's rounding)."""
    ramp = (np.arange(640 * 400, dtype=np.uint64) * 65535 // (640 * 400 - 1)).astype(np.uint16).reshape(400, 640)
    png = programs.folder / "grey16.png"
    Image.fromarray(ramp).save(png)
    programs.convert(png, programs.folder / "grey16.ppm")
    with Image.open(png) as image:
        assert image.mode.startswith("I")
        np.testing.assert_array_equal(rankpic.pillow.to_picture(image), read_ppm(programs.folder / "grey16.ppm"))


@pytest.mark.parametrize("size", [(641, 400), (400, 640), (320, 200)])
def test_other_sizes_are_refused_not_resized(size, tmp_path):
    path = tmp_path / "out.rkp"
    with pytest.raises(ValueError, match=rf"{size[0]} x {size[1]}, expected 640 x 400"):
        Image.new("RGB", size).save(path)
    assert not path.exists()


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
