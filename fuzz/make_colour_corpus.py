#!/usr/bin/env python3
"""Writes the seed corpus of colour_fuzz into corpus/colour_fuzz/.

Run it in this folder. Each seed is the two bytes that colour_fuzz.cpp reads
first (layout, palette format, palettes given; mirrors, most palettes, a
colour for entry 0), the palette file when one is given, then a small PNG
file built here: pictures in true colour, with see-through pixels, of grey
and alpha, indexed with a tRNS chunk, for each console's colours and tile
layouts, drawn as tiles of few colours with palette swaps and mirrored
copies; palettes given that fit or do not; and the pictures the conversion
refuses. Files that a fuzzer adds as regression cases are left alone.
"""
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "corpus", "colour_fuzz")

# Indices in the format table (tile_format.cpp) and among the palette formats (console_colour.cpp).
LAYOUT = {"snes4": 0, "nes2": 1, "gb2": 2, "nes1": 3, "snes3": 4, "snes8": 5, "mode7": 6, "gba4": 7,
          "gba8": 8, "md4": 9, "sms4": 10, "ngp2": 11}
CONSOLE = {"cgb": 0, "snes": 1, "gba": 2, "md": 3, "sms": 4, "gg": 5, None: 6}
CHANNEL_BITS = {"cgb": 5, "snes": 5, "gba": 5, "md": 3, "sms": 2, "gg": 4, None: 8}
MIRRORS = {"none": 0, "h": 1, "v": 2, "hv": 3}
PIXELS, GIVEN, COLOUR_ZERO = 0x80, 0x80, 0x40
GREY, RGB, PALETTE, GREY_ALPHA, RGB_ALPHA = 0, 2, 3, 4, 6
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGB_ALPHA: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(name, data):
    body = name.encode() + bytes(data)
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, colour, pixel, depth=8, plte=None, trns=None, interlace=0):
    """A PNG file; `pixel(x, y)` gives the samples of a pixel, of `depth` bits (8 or 16)."""
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = b""
    for x0, y0, dx, dy in passes:
        columns = range(x0, width, dx)
        if not columns:
            continue
        for y in range(y0, height, dy):
            samples = [s for x in columns for s in pixel(x, y)]
            raw += b"\0" + (b"".join(struct.pack(">H", s) for s in samples) if depth == 16 else bytes(samples))
    out = b"\x89PNG\r\n\x1a\n" + chunk("IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
    if plte is not None:
        out += chunk("PLTE", b"".join(bytes(c) for c in plte))
    if trns is not None:
        out += chunk("tRNS", trns)
    return out + chunk("IDAT", zlib.compress(raw, 9)) + chunk("IEND", b"")


def write(name, layout, console, picture, mirrors="hv", most=0, colour_zero=None, given=None):
    """A seed: `picture` is a PNG file (bytes) or the pixels that colour_fuzz writes as one (a Pixels)."""
    pixels = isinstance(picture, Pixels)
    first = LAYOUT[layout] | CONSOLE[console] << 4 | (PIXELS if pixels else 0)
    second = MIRRORS[mirrors] | most << 2 | (COLOUR_ZERO if colour_zero else 0) | (GIVEN if given is not None else 0)
    seed = bytes([first, second]) + (bytes(colour_zero) if colour_zero else b"")
    if given is not None:
        seed += struct.pack(">H", len(given)) + given
    os.makedirs(FOLDER, exist_ok=True)
    with open(os.path.join(FOLDER, "seed-" + name), "wb") as out:
        out.write(seed + (picture.encoded() if pixels else picture))


class Pixels:
    """Pixels as colour_fuzz reads them: whole tiles, a table of up to 256
    colours and an index per pixel."""

    def __init__(self, columns, rows, alpha, table, index):
        self.columns, self.rows, self.alpha, self.table, self.index = columns, rows, alpha, table, index

    def encoded(self):
        out = bytes([(self.columns - 1) | (self.rows - 1) << 3 | (0x40 if self.alpha else 0), len(self.table) - 1])
        for colour in self.table:
            out += bytes(colour if self.alpha else colour[:3])
        return out + bytes(self.index(x, y) for y in range(8 * self.rows) for x in range(8 * self.columns))


def console_colours(count, bits, rng):
    """`count` distinct colours at `bits` bits a channel."""
    colours = []
    while len(colours) < count:
        colour = tuple(rng.randrange(1 << bits) for _ in range(3))
        if colour not in colours:
            colours.append(colour)
    return colours


def widened(colour, bits, rng):
    """An 8-bit colour whose top `bits` bits are `colour`, anything below."""
    return tuple(c << (8 - bits) | rng.randrange(1 << (8 - bits)) for c in colour)


def drawn_tiles(columns, rows, sets, per_tile, bits, see_through, seed):
    """Tiles of `per_tile` colours of one of `sets` disjoint sets each; a few
    drawings recoloured in each set (palette swaps) and mirrored. Gives the
    Pixels, each console colour in the table twice (other low bits, the same
    colour once reduced), entry 0 see-through where asked, and the sets at
    the console's depth."""
    rng = random.Random(seed)
    palette_sets = [console_colours(per_tile, bits, rng) for _ in range(sets)]
    table = [(0, 0, 0, 0)] if see_through else []
    for colours in palette_sets:
        for colour in colours:
            table += [widened(colour, bits, rng) + (255,) for _ in range(2)]
    first = len(table) - 2 * per_tile * sets
    drawings = [[rng.randrange(per_tile) for _ in range(64)] for _ in range(3)]
    tiles = [(rng.randrange(3), rng.randrange(sets), rng.randrange(4)) for _ in range(columns * rows)]

    def index(x, y):
        drawing, colouring, turn = tiles[(y // 8) * columns + x // 8]
        px, py = (7 - x % 8 if turn & 1 else x % 8), (7 - y % 8 if turn & 2 else y % 8)
        colour = drawings[drawing][py * 8 + px]
        if see_through and colour == 0:
            return 0
        return first + 2 * (colouring * per_tile + colour) + (x + y) % 2
    return Pixels(columns, rows, see_through, table, index), palette_sets


def palette_file(sets, size, entry):
    """Palettes of `size` entries, each set padded with 0, in the form `entry` writes."""
    out = b""
    for colours in sets:
        padded = list(colours) + [(0, 0, 0)] * (size - len(colours))
        out += b"".join(entry(c) for c in padded)
    return out


def bgr15(colour):
    r, g, b = colour
    return struct.pack("<H", r | g << 5 | b << 10)


# Each console's colours, in its tile layouts, opaque and with see-through pixels.
write("cgb-gb2", "gb2", "cgb", drawn_tiles(4, 4, 3, 4, 5, False, 1)[0])
write("snes-snes4-see-through", "snes4", "snes", drawn_tiles(4, 2, 2, 15, 5, True, 2)[0], mirrors="h")
write("snes-snes2-colour-zero", "gb2", "snes", drawn_tiles(2, 2, 2, 3, 5, False, 3)[0], colour_zero=(255, 0, 128))
write("snes-snes8", "snes8", "snes", drawn_tiles(2, 2, 1, 40, 5, False, 4)[0], mirrors="v")
write("gba-gba4-see-through", "gba4", "gba", drawn_tiles(4, 4, 4, 15, 5, True, 5)[0])
write("gba-gba8", "gba8", "gba", drawn_tiles(2, 2, 2, 30, 5, False, 6)[0], mirrors="none")
write("md-md4-none", "md4", "md", drawn_tiles(4, 2, 3, 15, 3, False, 7)[0], mirrors="none")
write("sms-sms4", "sms4", "sms", drawn_tiles(4, 2, 2, 16, 2, False, 8)[0])
write("gg-sms4-see-through", "sms4", "gg", drawn_tiles(2, 2, 2, 15, 4, True, 9)[0], mirrors="h")
write("full-depth-nes2", "nes2", None, drawn_tiles(2, 1, 2, 4, 8, False, 10)[0])
write("cgb-nes1-two-colours", "nes1", "cgb", drawn_tiles(2, 1, 1, 2, 5, False, 11)[0])

# PNG files stored otherwise: 16-bit and interlaced, grey and alpha, indexed with a tRNS chunk.
write("png-rgba16-interlaced", "gb2", "cgb",
      png(16, 16, RGB_ALPHA, lambda x, y: ((x // 4 % 2 * 160) << 8 | x * 16 + y, (y // 8 * 90) << 8, 0x1234, 0 if x == y else 0xFFFF),
          depth=16, interlace=1))
write("png-rgb8", "snes4", "snes", png(16, 8, RGB, lambda x, y: ((x // 4) * 40, (y // 4) * 60, x // 8 * 200)))
write("png-grey-alpha", "gb2", "cgb",
      png(16, 8, GREY_ALPHA, lambda x, y: (x // 8 * 100 + (x * y) % 3 * 40, 0 if (x + y) % 5 == 0 else 255)))
write("png-indexed-trns", "gba4", "gba",
      png(16, 8, PALETTE, lambda x, y: ((x * 3 + y) % 12,), plte=[(i * 20, 255 - i * 20, i * 7) for i in range(12)],
          trns=bytes([0, 255, 255, 255])))

# Palettes given: ones that hold every tile, and ones that do not.
pixels, sets = drawn_tiles(2, 2, 2, 4, 5, False, 13)
write("cgb-given", "gb2", "cgb", pixels, given=palette_file(sets, 4, bgr15))
pixels, sets = drawn_tiles(2, 2, 2, 3, 5, True, 14)
write("cgb-given-see-through", "gb2", "cgb", pixels, given=palette_file([[(0, 0, 0)] + s for s in sets], 4, bgr15))
write("cgb-given-too-few", "gb2", "cgb", pixels, given=palette_file([sets[0][:1] + sets[1][:1]], 4, bgr15))
write("cgb-given-part", "gb2", "cgb", pixels, given=palette_file(sets, 4, bgr15)[:-3])
write("cgb-given-empty", "gb2", "cgb", pixels, given=b"")
# A palette with an entry to spare, which the file holds as black, and a tile of black.
black_tiles = Pixels(3, 1, False, [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (0, 0, 0, 255),
                                   (255, 255, 0, 255), (0, 255, 255, 255)],
                     lambda x, y: [[0, 1, 2], [0, 3, 4, 5], [0, 3]][x // 8][(x * 7 + y) % [3, 4, 2][x // 8]])
write("cgb-black-in-a-spare-entry", "gb2", "cgb", black_tiles, mirrors="none")

# Refused: more palettes than allowed, a tile of too many colours, a partly see-through pixel.
write("cgb-too-many-palettes", "gb2", "cgb", drawn_tiles(4, 2, 4, 4, 5, False, 15)[0], most=2)
write("cgb-five-colours", "gb2", "cgb", Pixels(1, 1, False, [(i * 60, 0, 0, 255) for i in range(5)], lambda x, y: x % 5))
write("cgb-partly-see-through", "gb2", "cgb",
      Pixels(1, 1, True, [(10, 20, 30, 255), (10, 20, 30, 128)], lambda x, y: 1 if x == 3 else 0))
