"""Small picture files in every format and layout rankpic-convert reads, made
with Pillow and numpy, for the tests that hold the package's surfaces against
the converter byte for byte; the web tests run it as a program:

    python3 fixture_files.py FOLDER WIDTH HEIGHT    # prints {name: path} as JSON
"""

import json
import struct
import sys
import zlib

import numpy as np
from PIL import Image


def smooth_picture(width, height, seed=0):
    """Gradients with a little noise: every channel varies, the files stay small."""
    y, x = np.mgrid[0:height, 0:width]
    rng = np.random.default_rng(seed)
    noise = rng.integers(0, 24, (height, width, 3))
    channels = np.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), (x + y) * 255 // (width + height)], 2)
    return np.clip(channels + noise - 12, 0, 255).astype(np.uint8)


def alpha_ramp(width, height):
    """Every alpha from 0 to 255 across the picture, some rows fully opaque."""
    alpha = (np.arange(width) * 255 // max(width - 1, 1)).astype(np.uint8)
    plane = np.repeat(alpha[np.newaxis, :], height, axis=0)
    plane[: height // 8] = 255
    return plane


def png_file(samples, colour_type, bit_depth):
    """A PNG written by hand (Pillow writes no 16-bit colour): samples of shape
    (height, width, channels) in the bit depth, big-endian as PNG stores them."""
    height, width = samples.shape[:2]
    dtype = ">u2" if bit_depth == 16 else np.uint8
    rows = samples.astype(dtype).reshape(height, -1).view(np.uint8).reshape(height, -1)
    raw = np.hstack([np.zeros((height, 1), np.uint8), rows]).tobytes()  # filter type 0 on every row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def netpbm_file(magic, samples, max_value):
    height, width = samples.shape[:2]
    dtype = ">u2" if max_value > 255 else np.uint8
    return f"{magic}\n{width} {height}\n{max_value}\n".encode() + samples.astype(dtype).tobytes()


def _save(image, path, **options):
    image.save(path, **options)
    return path.read_bytes()


def write_every_format(folder, width, height):
    """One file a format and layout in folder, each width x height as it
    stands upright; returns {name: path}."""
    folder.mkdir(parents=True, exist_ok=True)
    rgb = smooth_picture(width, height, seed=width)
    grey = rgb[:, :, 1]
    alpha = alpha_ramp(width, height)
    wide = rgb.astype(np.uint16) * 257 + np.random.default_rng(3).integers(0, 257, rgb.shape).astype(np.uint16)
    files = {}

    def add(name, data):
        path = folder / name
        path.write_bytes(data)
        files[name] = path

    image = Image.fromarray(rgb)
    add("png_rgb8.png", _save(image, folder / "png_rgb8.png"))
    add("png_rgb16.png", png_file(wide, 2, 16))
    add("png_grey16.png", png_file(wide[:, :, 1:2], 0, 16))
    add("png_rgba8.png", _save(Image.fromarray(np.dstack([rgb, alpha]), "RGBA"), folder / "png_rgba8.png"))
    add("png_rgba16.png", png_file(np.dstack([wide, alpha.astype(np.uint16) * 257]), 6, 16))
    add("png_grey_alpha.png", _save(Image.fromarray(np.dstack([grey, alpha]), "LA"), folder / "png_grey_alpha.png"))
    add("png_grey.png", _save(Image.fromarray(grey, "L"), folder / "png_grey.png"))
    palette = image.quantize(48)
    add("png_palette.png", _save(palette, folder / "png_palette.png"))
    add("png_palette_transparent.png", _save(palette, folder / "png_palette_transparent.png", transparency=5))
    add("jpeg_rgb.jpg", _save(image, folder / "jpeg_rgb.jpg", quality=92))
    add("jpeg_grey.jpg", _save(Image.fromarray(grey, "L"), folder / "jpeg_grey.jpg", quality=92))
    exif = Image.Exif()
    exif[0x0112] = 6  # stored on its side: turned a quarter clockwise to stand upright
    stored = Image.fromarray(np.ascontiguousarray(np.rot90(rgb)))  # on its side, height x width
    add("jpeg_exif_turned.jpg", _save(stored, folder / "jpeg_exif_turned.jpg", quality=92, exif=exif.tobytes()))
    add("webp_lossy.webp", _save(image, folder / "webp_lossy.webp", quality=90))
    add("webp_lossless.webp", _save(image, folder / "webp_lossless.webp", lossless=True))
    add("webp_alpha.webp", _save(Image.fromarray(np.dstack([rgb, alpha]), "RGBA"), folder / "webp_alpha.webp", lossless=True))
    add("ppm_rgb.ppm", netpbm_file("P6", rgb, 255))
    add("ppm_rgb16.ppm", netpbm_file("P6", wide, 65535))
    add("pgm_grey.pgm", netpbm_file("P5", grey, 255))
    add("pgm_max_1000.pgm", netpbm_file("P5", (grey.astype(np.uint32) * 1000 // 255), 1000))
    # The alpha pictures blended over black as the converter blends them, each
    # channel (colour * alpha + 127) // 255, as plain RGB: what a surface that
    # blends gives where the converter itself does not blend yet.
    blended = ((rgb.astype(np.uint32) * alpha[:, :, np.newaxis] + 127) // 255).astype(np.uint8)
    grey_blended = ((grey.astype(np.uint32) * alpha + 127) // 255).astype(np.uint8)
    add("blended.png_rgba8.ppm", netpbm_file("P6", blended, 255))
    add("blended.webp_alpha.ppm", netpbm_file("P6", blended, 255))
    add("blended.png_grey_alpha.ppm", netpbm_file("P5", grey_blended, 255))
    return files


def animated_webp(path, width, height):
    frames = [Image.fromarray(smooth_picture(width, height, seed)) for seed in (1, 2)]
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=100, lossless=True)
    return path


if __name__ == "__main__":
    from pathlib import Path

    made = write_every_format(Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]))
    print(json.dumps({name: str(path) for name, path in made.items()}))
