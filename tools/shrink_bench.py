#!/usr/bin/python3
"""The measurements behind scripts/shrink-bench.

make PHOTO.jpg          a 12-megapixel (4000 x 3000) photograph-like JPEG, from
                        the shipped 640 x 400 pictures upscaled, with grain and
                        fine texture so that it compresses like a camera's
turned PHOTO.jpg OUT.jpg
                        the same photograph stored on its side, with EXIF
                        orientation 6 to stand it upright again
reference PHOTO.jpg OUT.ppm
                        the fitted picture as --fit cover should come out: the
                        full decode turned upright, the middle 16:10 part cut
                        out and shrunk by Lanczos to 640 x 400 (Pillow)
wide OUT.jpg            a grey baseline JPEG of 65500 x 1526 (100 megapixels)
                        whose every block is flat in two bits: 391 KB with all
                        its data
psnr A.ppm B.ppm        PSNR of two 640 x 400 PPM pictures, in dB
"""
import sys

import numpy as np
from PIL import Image, ImageOps

WIDTH, HEIGHT = 640, 400


def make(path, pictures):
    rng = np.random.default_rng(12345)
    tiles = []
    for name in pictures:
        picture = Image.open(name).convert("RGB")
        # The middle 4:3 part, upscaled to 2000 x 1500.
        left = (picture.width - picture.height * 4 // 3) // 2
        part = picture.crop((left, 0, left + picture.height * 4 // 3, picture.height))
        tiles.append(np.asarray(part.resize((2000, 1500), Image.LANCZOS), dtype=np.float32))
    top = np.concatenate(tiles[:2], axis=1)
    bottom = np.concatenate(tiles[2:4], axis=1)
    photo = np.concatenate([top, bottom], axis=0)
    # Texture at the scales an upscaled picture lacks: noise of 1, 2 and 4
    # pixels' grain, stronger in luma than in colour, as a sensor's.
    texture = np.zeros(photo.shape[:2], dtype=np.float32)
    for scale, strength in ((1, 5.0), (2, 4.0), (4, 3.0)):
        noise = rng.normal(0, strength, (3000 // scale, 4000 // scale)).astype(np.float32)
        texture += np.repeat(np.repeat(noise, scale, axis=0), scale, axis=1)
    photo += texture[:, :, None]
    photo += rng.normal(0, 1.5, photo.shape).astype(np.float32)
    Image.fromarray(np.clip(photo + 0.5, 0, 255).astype(np.uint8)).save(path, quality=92, subsampling=2)


def turned(path, out):
    picture = Image.open(path)
    exif = Image.Exif()
    exif[0x0112] = 6  # turn a quarter clockwise to stand upright
    # Stored a quarter anticlockwise, the very blocks recompressed.
    picture.transpose(Image.Transpose.ROTATE_90).save(out, quality=92, subsampling=2, exif=exif)


def reference(path, out):
    Image.MAX_IMAGE_PIXELS = None  # the wide one is 100 megapixels, made here
    picture = ImageOps.exif_transpose(Image.open(path)).convert("RGB")
    scale = max(WIDTH / picture.width, HEIGHT / picture.height)
    part_w, part_h = WIDTH / scale, HEIGHT / scale
    left, top = (picture.width - part_w) / 2, (picture.height - part_h) / 2
    fitted = picture.resize((WIDTH, HEIGHT), Image.LANCZOS, box=(left, top, left + part_w, top + part_h))
    fitted.save(out)


def wide(out, width=65500, height=1526):
    jpeg = bytes([0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0]) + bytes([1] * 64)  # quantization table 0, all ones
    jpeg += bytes([0xFF, 0xC0, 0, 11, 8, height >> 8, height & 255, width >> 8, width & 255, 1, 1, 0x11, 0])
    # DC and AC tables 0: one code of one bit each, "no difference" and "end of block".
    jpeg += bytes([0xFF, 0xC4, 0, 38, 0x00, 1]) + bytes(15) + bytes([0x00, 0x10, 1]) + bytes(15) + bytes([0x00])
    jpeg += bytes([0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0])
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    jpeg += bytes((blocks * 2 + 7) // 8) + bytes([0xFF, 0xD9])
    with open(out, "wb") as file:
        file.write(jpeg)


def psnr(a, b):
    x = np.asarray(Image.open(a).convert("RGB"), dtype=np.float64)
    y = np.asarray(Image.open(b).convert("RGB"), dtype=np.float64)
    mse = np.mean((x - y) ** 2)
    print("inf" if mse == 0 else f"{10 * np.log10(255 ** 2 / mse):.2f}")


if __name__ == "__main__":
    command, *arguments = sys.argv[1:]
    if command == "make":
        make(arguments[0], arguments[1:])
    elif command == "wide":
        wide(*arguments)
    elif command == "turned":
        turned(*arguments)
    elif command == "reference":
        reference(*arguments)
    elif command == "psnr":
        psnr(*arguments)
    else:
        sys.exit(__doc__)
