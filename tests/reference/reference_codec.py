#!/usr/bin/env python3
"""Independent implementation of the rankpic stream format in plain Python.

The tests use it to cross-check the C++ codec byte for byte: both are given
the same picture, and their compressed streams and decoded pictures must be
identical.  It depends on nothing but the standard library.

Usage:
  reference_codec.py encode [--rule truncate|nowrap] INPUT.ppm OUTPUT.bin
  reference_codec.py decode INPUT.bin OUTPUT.ppm
  reference_codec.py reconstruct [--rule truncate|nowrap] INPUT.ppm OUTPUT.ppm
  reference_codec.py selftest

`reconstruct` writes the picture the encoder expects any decoder to give back
(its reconstructed planes after the inverse colour transform), so a test can
check a decoder without running this one.

Quantizer rules:
  truncate  q = (c - p) AND 248, rebuilt as (p + q) mod 256; the rebuilt
            sample may wrap to the top of the range (2 after 5 becomes 253).
  nowrap    (default) as truncate, but when the rebuilt sample wrapped and
            lies above c, q is raised by one step so the rebuilt sample
            lies 1..7 above c instead (2 after 5 becomes 5).
"""

import argparse
import itertools
import sys

WIDTH = 640
HEIGHT = 400
PLANE_SIZE = WIDTH * HEIGHT
PPM_HEADER = b"P6\n640 400\n255\n"
PIXEL_BYTES = 3 * PLANE_SIZE

UPPER_FLAG = 256          # bit 8 of a symbol: predicted from the sample above
RULES = ("truncate", "nowrap")
DEFAULT_RULE = "nowrap"


class CodecError(Exception):
    """A malformed input picture or a damaged compressed stream."""


# ---------------------------------------------------------------------------
# Colour transform
# ---------------------------------------------------------------------------

def _trunc_div(n, d):
    """Integer division truncating toward zero, as C does (// floors)."""
    q = abs(n) // d
    return q if n >= 0 else -q


# U or V of a pixel from its dividend (2B - R - G or 2R - G - B, both in
# -510..510), indexed with an offset of 510 so the hot loop is one look-up.
_CHROMA = [_trunc_div(t, 4) + 128 for t in range(-510, 511)]

# Clamp to 0..255, indexed by value + 256; covers every value the inverse
# transform can produce (-256..511).
_CLAMP = [min(255, max(0, v)) for v in range(-256, 512)]


def rgb_to_yuv(red, green, blue):
    """Return the Y, U and V planes (lists) of three RGB planes."""
    chroma = _CHROMA
    y = [(r + 2 * g + b) >> 2 for r, g, b in zip(red, green, blue)]
    u = [chroma[2 * b - r - g + 510] for r, g, b in zip(red, green, blue)]
    v = [chroma[2 * r - g - b + 510] for r, g, b in zip(red, green, blue)]
    return y, u, v


def yuv_to_rgb(y_plane, u_plane, v_plane):
    """Return the R, G and B planes (lists) of three YUV planes.

    The dividends of R and B are never negative, so // is the truncating
    division here.
    """
    clamp = _CLAMP
    planes = list(zip(y_plane, u_plane, v_plane))
    red = [clamp[(3 * y + u + 5 * v) // 3] for y, u, v in planes]
    green = [clamp[y - u - v + 512] for y, u, v in planes]
    blue = [clamp[(3 * y + 5 * u + v) // 3] for y, u, v in planes]
    return red, green, blue


# ---------------------------------------------------------------------------
# Pictures
# ---------------------------------------------------------------------------

def parse_ppm(data):
    """Split a 640x400 binary PPM file into its R, G and B planes (bytes)."""
    if data[:len(PPM_HEADER)] != PPM_HEADER:
        raise CodecError("not a 640x400 P6 picture with maximum value 255 "
                         "and the plain 15-byte header")
    pixels = data[len(PPM_HEADER):]
    if len(pixels) != PIXEL_BYTES:
        raise CodecError("picture data is %d bytes, expected %d"
                         % (len(pixels), PIXEL_BYTES))
    return pixels[0::3], pixels[1::3], pixels[2::3]


def format_ppm(red, green, blue):
    """Interleave three planes into a PPM file (bytes)."""
    pixels = bytearray(PIXEL_BYTES)
    pixels[0::3] = bytes(red)
    pixels[1::3] = bytes(green)
    pixels[2::3] = bytes(blue)
    return PPM_HEADER + bytes(pixels)


# ---------------------------------------------------------------------------
# Bit stream
# ---------------------------------------------------------------------------

class BitWriter:
    """Packs bit fields most significant bit first into bytes.

    Bits collect in one Python integer and are moved out as whole bytes in
    batches, which keeps the per-field cost to a shift and an OR.
    """

    _DRAIN_AT = 512

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.nbits = 0

    def put(self, value, n):
        self.acc = (self.acc << n) | value
        self.nbits += n
        if self.nbits >= self._DRAIN_AT:
            self._drain()

    def _drain(self):
        whole, rest = divmod(self.nbits, 8)
        if whole:
            self.out += (self.acc >> rest).to_bytes(whole, "big")
            self.acc &= (1 << rest) - 1
            self.nbits = rest

    @property
    def pending_bits(self):
        """Bits written so far that do not yet fill a byte."""
        return self.nbits % 8

    def finish(self):
        """Return the stream, the last partial byte completed with zeros."""
        self._drain()
        if self.nbits:
            self.out.append((self.acc << (8 - self.nbits)) & 0xFF)
            self.acc = 0
            self.nbits = 0
        return bytes(self.out)


# Every field of the stream (rank groups, 6-bit literals, 8-bit first
# samples) is a whole number of 2-bit groups, so the reader splits the input
# into groups once and then only indexes a list.
_GROUPS_OF_BYTE = [(b >> 6, (b >> 4) & 3, (b >> 2) & 3, b & 3)
                   for b in range(256)]


class BitReader:
    """Reads the 2-bit groups of a stream, first group most significant."""

    def __init__(self, data):
        self.groups = list(itertools.chain.from_iterable(
            map(_GROUPS_OF_BYTE.__getitem__, data)))
        self.pos = 0

    def get(self, n):
        """Return the next n bits (n even) as an unsigned number."""
        end = self.pos + n // 2
        if end > len(self.groups):
            raise CodecError("compressed stream ends early")
        value = 0
        for g in self.groups[self.pos:end]:
            value = (value << 2) | g
        self.pos = end
        return value


# ---------------------------------------------------------------------------
# Adaptive rank model and rank code
# ---------------------------------------------------------------------------

def _rank_code(rank):
    """(bits, length) of a rank: rank // 3 groups "11", then rank % 3."""
    threes = rank // 3
    return ((((1 << (2 * threes)) - 1) << 2) | (rank % 3), 2 * threes + 2)


# 64 distinct symbols at most, so ranks 0..63 are all that can be written.
_RANK_CODES = [_rank_code(r) for r in range(64)]


class RankModel:
    """Symbols seen so far, in order of falling count.

    Among equal counts the symbol that reached the count first stays ahead,
    which is what makes the order reproducible on the decoding side.
    """

    def __init__(self):
        self.counts = [0] * 512
        self.symbol_at = []
        self.rank_of = [0] * 512

    @property
    def known_symbols(self):
        return len(self.symbol_at)

    def add(self, symbol):
        self.rank_of[symbol] = len(self.symbol_at)
        self.symbol_at.append(symbol)

    def bump(self, symbol):
        counts = self.counts
        symbol_at = self.symbol_at
        rank_of = self.rank_of
        count = counts[symbol] + 1
        counts[symbol] = count
        r = rank_of[symbol]
        # Pass only strictly smaller counts: on a tie the older holder stays.
        while r > 0 and counts[symbol_at[r - 1]] < count:
            ahead = symbol_at[r - 1]
            symbol_at[r] = ahead
            rank_of[ahead] = r
            r -= 1
        symbol_at[r] = symbol
        rank_of[symbol] = r


def encode_symbol(model, writer, symbol):
    """Write a symbol as its rank; a new one as rank `known` + literal."""
    if model.counts[symbol] == 0:
        model.add(symbol)
        bits, length = _RANK_CODES[model.rank_of[symbol]]
        writer.put((bits << 6) | (symbol >> 3), length + 6)
    else:
        bits, length = _RANK_CODES[model.rank_of[symbol]]
        writer.put(bits, length)
    model.bump(symbol)


def decode_symbol(model, reader):
    """Read one symbol and update the model exactly as the writer did."""
    groups = reader.groups
    pos = reader.pos
    known = model.known_symbols
    try:
        g = groups[pos]
        pos += 1
        rank = g
        while g == 3:
            # The rank only grows from here: stop a damaged run of "11"
            # groups now instead of at the end of the input.
            if rank > known:
                raise CodecError("rank %d past the list of %d symbols"
                                 % (rank, known))
            g = groups[pos]
            pos += 1
            rank += g
    except IndexError:
        raise CodecError("compressed stream ends early") from None
    reader.pos = pos
    if rank > known:
        raise CodecError("rank %d past the list of %d symbols" % (rank, known))
    if rank == known:
        symbol = reader.get(6) << 3
        if model.counts[symbol]:
            raise CodecError("escape of symbol %d, which is already listed"
                             % symbol)
        model.add(symbol)
    else:
        symbol = model.symbol_at[rank]
    model.bump(symbol)
    return symbol


# ---------------------------------------------------------------------------
# Plane coder
# ---------------------------------------------------------------------------

def quantize(c, p, rule):
    """Return (q, rebuilt sample) for input sample c predicted by p."""
    q = (c - p) & 248
    rebuilt = (p + q) & 255
    if rule == "nowrap" and rebuilt > c:
        # The rebuilt value can only exceed c by wrapping past 0 (it lies
        # 0..7 below c modulo 256); one more step lands it just above c.
        q = (q + 8) & 248
        rebuilt = (p + q) & 255
    return q, rebuilt


def encode_plane(s, model, writer, rule):
    """Code one plane; s (a list) is replaced by its reconstruction."""
    writer.put(s[0], 8)
    # Row 0 has no upper neighbour.
    for i in range(1, WIDTH):
        q, s[i] = quantize(s[i], s[i - 1], rule)
        encode_symbol(model, writer, q)
    # The plane is one long line: the left neighbour of a row's first sample
    # is the last sample of the row above.  The choice compares the input
    # sample with the reconstructed neighbours; on a tie the upper one wins.
    for i in range(WIDTH, PLANE_SIZE):
        c = s[i]
        left = s[i - 1]
        up = s[i - WIDTH]
        if abs(c - left) < abs(c - up):
            q, s[i] = quantize(c, left, rule)
        else:
            q, s[i] = quantize(c, up, rule)
            q |= UPPER_FLAG
        encode_symbol(model, writer, q)


def decode_plane(model, reader):
    """Rebuild one plane (a list) from the stream."""
    s = [0] * PLANE_SIZE
    s[0] = reader.get(8)
    for i in range(1, PLANE_SIZE):
        symbol = decode_symbol(model, reader)
        if symbol & UPPER_FLAG:
            if i < WIDTH:
                raise CodecError("upper-neighbour symbol in the first row, "
                                 "sample %d" % i)
            s[i] = (s[i - WIDTH] + (symbol & 255)) & 255
        else:
            s[i] = (s[i - 1] + symbol) & 255
    return s


def encode_planes(red, green, blue, rule=DEFAULT_RULE):
    """Return (stream, reconstructed Y, U and V planes) for an RGB picture."""
    if rule not in RULES:
        raise ValueError("unknown quantizer rule %r" % rule)
    planes = rgb_to_yuv(red, green, blue)
    model = RankModel()          # one model and one bit stream for all planes
    writer = BitWriter()
    for plane in planes:
        encode_plane(plane, model, writer, rule)
    return writer.finish(), planes


def decode_stream(data):
    """Return the R, G and B planes of a compressed stream."""
    model = RankModel()
    reader = BitReader(data)
    planes = [decode_plane(model, reader) for _ in range(3)]
    return yuv_to_rgb(*planes)


# ---------------------------------------------------------------------------
# Self-checks
# ---------------------------------------------------------------------------

def _flat_picture(rgb):
    return tuple(bytes([value]) * PLANE_SIZE for value in rgb)


def _half_white_picture():
    row = b"\xff" * (WIDTH // 2) + b"\x00" * (WIDTH // 2)
    plane = row * HEIGHT
    return plane, plane, plane


def _first_pixel_picture(rgb):
    """Black picture whose first pixel is rgb."""
    return tuple(bytes([value]) + bytes(PLANE_SIZE - 1) for value in rgb)


def _textured_picture():
    """A deterministic picture with edges, gradients and noise."""
    state = 12345
    red, green, blue = bytearray(), bytearray(), bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state >> 16) & 31
            red.append((x + noise) & 255)
            green.append((y * 3 + (x >> 5) * 40) & 255 if x < 500 else 255)
            blue.append(0 if (x // 16 + y // 16) % 2 else 250 - noise)
    return bytes(red), bytes(green), bytes(blue)


def _check_bits(check):
    writer = BitWriter()
    for value, n in ((1, 2), (3, 2), (42, 6), (255, 8)):
        writer.put(value, n)
    pending = writer.pending_bits
    check("bit packing 0x7A 0xBF 0xC0, 2 bits pending before the end",
          writer.finish() == bytes([0x7A, 0xBF, 0xC0]) and pending == 2)


def _check_rank_code(check):
    symbols = [8, 16, 16, 8, 0, 0, 0, 8, 24, 264]
    model, writer = RankModel(), BitWriter()
    for symbol in symbols:
        encode_symbol(model, writer, symbol)
    stream = writer.finish()
    check("symbol sequence bytes",
          stream == bytes([0x01, 0x42, 0x58, 0x0A, 0xB0, 0x3D, 0x84]))
    check("symbol sequence final list and counts",
          model.symbol_at == [0, 8, 16, 24, 264]
          and [model.counts[s] for s in model.symbol_at] == [3, 3, 2, 1, 1])
    model, reader = RankModel(), BitReader(stream)
    check("symbol sequence decodes back",
          [decode_symbol(model, reader) for _ in symbols] == symbols)
    # The first rank of each length class, and the longest code.
    for rank, bits, length in ((0, 0b00, 2), (2, 0b10, 2), (3, 0b1100, 4),
                               (4, 0b1101, 4), (63, (1 << 44) - 4, 44)):
        check("rank code of %d" % rank, _RANK_CODES[rank] == (bits, length))


def _check_quantizer(check):
    # (c, p, rule) -> (q, rebuilt)
    for c, p, rule, expected in ((2, 5, "truncate", (248, 253)),
                                 (2, 5, "nowrap", (0, 5)),
                                 (0, 255, "truncate", (0, 255)),
                                 (0, 255, "nowrap", (8, 7)),
                                 (100, 50, "nowrap", (48, 98)),
                                 (50, 100, "nowrap", (200, 44)),
                                 (7, 0, "nowrap", (0, 0))):
        check("quantize c=%d p=%d %s" % (c, p, rule),
              quantize(c, p, rule) == expected)


def _check_colour(check):
    # RGB -> YUV -> RGB; the chroma dividends -1 and -5 must truncate
    # toward zero, not floor.
    for rgb, yuv, back in (((1, 0, 0), (0, 128, 128), (0, 0, 0)),
                           ((0, 1, 0), (0, 128, 128), (0, 0, 0)),
                           ((255, 255, 255), (255, 128, 128), (255, 255, 255)),
                           ((0, 0, 5), (1, 130, 127), (0, 0, 4))):
        got_yuv = tuple(p[0] for p in rgb_to_yuv(*[[x] for x in rgb]))
        got_back = tuple(p[0] for p in yuv_to_rgb(*[[x] for x in got_yuv]))
        check("colour %s" % (rgb,), got_yuv == yuv and got_back == back)


def _black_stream():
    return encode_planes(*_flat_picture((0, 0, 0)))[0]


def _check_flat_pictures(check):
    black = _black_stream()
    bits = 8 + 2 * (PLANE_SIZE - 1) + 12 + 2 * (8 + 2 * (PLANE_SIZE - 1))
    layout = bytes(161) + bytes([0x06, 0x05]) + b"\x55" * 159 + bytes([0x40])
    check("all-black stream layout and length",
          black.startswith(layout) and len(black) == (bits + 7) // 8
          and black[-1] & 3 == 0)
    for rule in RULES:
        for name, picture, first_byte in (
                ("white", _flat_picture((255, 255, 255)), 0xFF),
                ("grey", _flat_picture((128, 128, 128)), 0x80)):
            stream = encode_planes(*picture, rule=rule)[0]
            check("all-%s equals all-black but byte 0 (%s)" % (name, rule),
                  stream[0] == first_byte and stream[1:] == black[1:])


def _check_wrapping(check):
    # A black sample right of a white one wraps to white under truncate
    # only, so there the half-white picture codes like the all-white one.
    white = encode_planes(*_flat_picture((255, 255, 255)), rule="truncate")[0]
    for rule, same in (("truncate", True), ("nowrap", False)):
        stream = encode_planes(*_half_white_picture(), rule=rule)[0]
        check("half-white equals all-white: %s (%s)" % (same, rule),
              (stream == white) == same)
    # First pixel (4, 4, 4) on black: truncate wraps the rest to 252,
    # nowrap keeps it at 4.
    for rule, rest in (("truncate", 252), ("nowrap", 4)):
        stream = encode_planes(*_first_pixel_picture((4, 4, 4)), rule=rule)[0]
        check("first pixel (4,4,4), rest comes back %d (%s)" % (rest, rule),
              all(p[0] == 4 and p[1:] == [rest] * (PLANE_SIZE - 1)
                  for p in decode_stream(stream)))


def _check_round_trip(check):
    textured = _textured_picture()
    for rule in RULES:
        stream, planes = encode_planes(*textured, rule=rule)
        check("textured picture decodes to the reconstruction (%s)" % rule,
              decode_stream(stream) == yuv_to_rgb(*planes))


def _check_damaged_streams(check):
    # Each must be stopped for its own reason; a decoder that ran on and
    # only tripped over the end of the input would hide a missing test.
    for name, data, reason in (
            ("empty stream", b"", "ends early"),
            ("stream cut by one byte", _black_stream()[:-1], "ends early"),
            ("rank past the list", bytes([0x00, 0x40]), "past the list"),
            ("endless rank code", b"\x00" + b"\xff" * 64, "past the list"),
            ("escape of a listed symbol", bytes([0x00, 0x01, 0x41]),
             "already listed"),
            ("upper flag in the first row", bytes([0x00, 0x20]),
             "first row")):
        try:
            decode_stream(data)
            message = "accepted"
        except CodecError as e:
            message = str(e)
        check("rejects %s (%s)" % (name, message), reason in message)


_SELF_CHECKS = (_check_bits, _check_rank_code, _check_quantizer,
                _check_colour, _check_flat_pictures, _check_wrapping,
                _check_round_trip, _check_damaged_streams)


def selftest():
    failures = 0
    total = 0

    def check(name, ok):
        nonlocal failures, total
        total += 1
        failures += not ok
        print("%s  %s" % ("ok  " if ok else "FAIL", name))

    for group in _SELF_CHECKS:
        try:
            group(check)
        except Exception as e:   # a crash is a failed check, not an abort
            check("%s raised %s: %s" % (group.__name__, type(e).__name__, e),
                  False)
    print("%d checks, %d failed" % (total, failures))
    return 1 if failures else 0


# ---------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------

def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="reference_codec.py")
    sub = parser.add_subparsers(dest="command", required=True)
    for command, help_text in (
            ("encode", "compress a PPM picture into a stream"),
            ("reconstruct", "write the picture a decoder must give back")):
        p = sub.add_parser(command, help=help_text)
        p.add_argument("--rule", choices=RULES, default=DEFAULT_RULE)
        p.add_argument("input")
        p.add_argument("output")
    p = sub.add_parser("decode", help="expand a stream into a PPM picture")
    p.add_argument("input")
    p.add_argument("output")
    sub.add_parser("selftest", help="run the built-in checks")
    args = parser.parse_args(argv)

    if args.command == "selftest":
        return selftest()
    try:
        data = read_file(args.input)
        if args.command == "decode":
            result = format_ppm(*decode_stream(data))
        else:
            stream, planes = encode_planes(*parse_ppm(data), rule=args.rule)
            if args.command == "encode":
                result = stream
            else:
                result = format_ppm(*yuv_to_rgb(*planes))
        write_file(args.output, result)
    except (CodecError, OSError) as e:
        print("reference_codec: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
