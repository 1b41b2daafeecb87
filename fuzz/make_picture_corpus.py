#!/usr/bin/env python3
"""Writes the seed corpus of picture_fuzz into corpus/picture_fuzz/.

Run it in this folder. Each seed is the byte that picture_fuzz.cpp reads
first (layout, order, checksums, block sizes), then a small PNG file built
here chunk by chunk: pictures of each kind the tile reader accepts, of each
colour type, depth and transparency the colour reader accepts, interlaced
or not, and one of each kind they refuse. Files that a fuzzer adds as
regression cases are left alone.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "corpus", "picture_fuzz")

# Indices in the format table (tile_format.cpp).
LAYOUT = {"snes4": 0, "nes2": 1, "gb2": 2, "nes1": 3, "snes3": 4, "snes8": 5, "mode7": 6, "gba4": 7,
          "gba8": 8, "md4": 9, "sms4": 10, "ngp2": 11}
COLUMNS_FIRST, FIX_CHECKSUMS = 0x10, 0x20
PALETTE, GREY, RGB, GREY_ALPHA, RGB_ALPHA = 3, 0, 2, 4, 6
CHANNELS = {PALETTE: 1, GREY: 1, RGB: 3, GREY_ALPHA: 2, RGB_ALPHA: 4}


def chunk(name, data):
    body = name.encode() + bytes(data)
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def pack_row(samples, depth):
    """One row of samples as the file holds it, after its filter byte (none)."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, per_byte = [], 8 // depth
    for i in range(0, len(samples), per_byte):
        byte = 0
        for j, s in enumerate(samples[i:i + per_byte]):
            byte |= s << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


# Adam7: the first column and row of each pass, and the steps between them.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def image_rows(width, height, colour, depth, pixel, interlace):
    """The image data before compression: each row after its filter byte
    (none), those of each pass in turn when interlaced."""
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = b""
    for x0, y0, dx, dy in passes:
        columns = range(x0, width, dx)
        if not columns:
            continue
        for y in range(y0, height, dy):
            samples = [pixel(x, y, c) for x in columns for c in range(CHANNELS[colour])]
            raw += b"\0" + pack_row(samples, depth)
    return raw


def png(width, height, colour, depth, pixel, palette_size=0, trns=None, interlace=0, header_size=None,
        rows_written=None, extra=(), idat_pieces=1, zeros_after=0, idat_after=()):
    """A PNG file; `pixel(x, y, channel)` gives each sample. The zlib stream
    holds `zeros_after` zero bytes after the rows; `idat_after` are the data
    of IDAT chunks after the stream."""
    ihdr_width, ihdr_height = header_size or (width, height)
    raw = image_rows(width, height if rows_written is None else rows_written, colour, depth, pixel, interlace)
    data = zlib.compress(raw + bytes(zeros_after), 9)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk("IHDR", struct.pack(">IIBBBBB", ihdr_width, ihdr_height, depth, colour, 0, 0, interlace))
    for name, body in extra:
        out += chunk(name, body)
    if colour == PALETTE:
        out += chunk("PLTE", bytes((i * 37) & 0xFF for i in range(3 * palette_size)))
    if trns is not None:
        out += chunk("tRNS", trns)
    piece = max(1, -(-len(data) // idat_pieces))
    for start in range(0, len(data), piece):
        out += chunk("IDAT", data[start:start + piece])
    for body in idat_after:
        out += chunk("IDAT", body)
    return out + chunk("IEND", b"")


def write(name, first_byte, data):
    os.makedirs(FOLDER, exist_ok=True)
    with open(os.path.join(FOLDER, "seed-" + name), "wb") as out:
        out.write(bytes([first_byte]) + data)


def tile_pattern(bits, palettes=1):
    """Pixels in 8 x 8 tiles, each tile in one palette of 2**bits colours."""
    def pixel(x, y, _channel):
        tile = (x // 8) * 3 + (y // 8)
        value = (x * 5 + y * 3 + tile) % (1 << bits)
        return (tile % palettes) << bits | value
    return pixel


def grey_levels(bits, depth):
    """The greys the picture output draws for `bits`-bit values, as samples of `depth` bits."""
    top = (1 << bits) - 1

    def pixel(x, y, _channel):
        value = (x * 3 + y) % (1 << bits)
        level = value * 255 // top
        return level * ((1 << depth) - 1) // 255
    return pixel


# Pictures that are read, in several layouts and both orders.
write("indexed8-nes2-palettes", LAYOUT["nes2"], png(16, 16, PALETTE, 8, tile_pattern(2, 4), 256))
write("indexed8-snes4-columns", LAYOUT["snes4"] | COLUMNS_FIRST, png(16, 24, PALETTE, 8, tile_pattern(4, 3), 64))
write("indexed8-gba8", LAYOUT["gba8"] | 0x40, png(24, 8, PALETTE, 8, tile_pattern(8), 256))
write("indexed8-ngp2-blocks", LAYOUT["ngp2"] | 0x80, png(32, 16, PALETTE, 8, tile_pattern(2, 5), 32))
write("indexed4-md4", LAYOUT["md4"], png(16, 8, PALETTE, 4, tile_pattern(4), 16))
write("indexed4-nes1-columns", LAYOUT["nes1"] | COLUMNS_FIRST | 0xC0, png(16, 16, PALETTE, 4, tile_pattern(1, 8), 16))
write("indexed2-gb2", LAYOUT["gb2"], png(8, 16, PALETTE, 2, tile_pattern(2), 4))
write("indexed1-nes1", LAYOUT["nes1"], png(24, 8, PALETTE, 1, tile_pattern(1), 2))
write("grey1-nes1", LAYOUT["nes1"], png(8, 8, GREY, 1, grey_levels(1, 1)))
write("grey2-gb2-columns", LAYOUT["gb2"] | COLUMNS_FIRST, png(16, 16, GREY, 2, grey_levels(2, 2)))
write("grey4-sms4", LAYOUT["sms4"], png(16, 8, GREY, 4, grey_levels(4, 4)))
write("grey8-snes3", LAYOUT["snes3"] | 0x40, png(16, 8, GREY, 8, grey_levels(3, 8)))
write("grey8-mode7", LAYOUT["mode7"], png(8, 8, GREY, 8, grey_levels(8, 8)))
write("opaque-trns-gba4", LAYOUT["gba4"], png(8, 8, PALETTE, 8, tile_pattern(4, 2), 32, trns=bytes([255] * 32)))
write("chunks-skipped-snes8", LAYOUT["snes8"] | FIX_CHECKSUMS,
      png(8, 8, PALETTE, 8, tile_pattern(8), 256,
          extra=[("gAMA", struct.pack(">I", 45455)), ("tEXt", b"Comment\0tiles"), ("sBIT", b"\x08\x08\x08")],
          idat_pieces=3))
# Image data that goes on past the last row: read up to a little past it.
write("trailing-zeros-nes2", LAYOUT["nes2"], png(8, 8, PALETTE, 8, tile_pattern(2), 4, zeros_after=10 << 20))
write("trailing-zeros-snes4-columns", LAYOUT["snes4"] | COLUMNS_FIRST | 0x40,
      png(16, 16, PALETTE, 8, tile_pattern(4, 2), 32, zeros_after=4 << 20, idat_pieces=4))
write("trailing-chunks-gb2", LAYOUT["gb2"], png(16, 8, GREY, 2, grey_levels(2, 2), idat_after=[bytes(1500)] * 3))

# Stored otherwise, the same values: interlaced, greys of 16 bits, a tRNS chunk.
write("interlaced-indexed8-snes4", LAYOUT["snes4"], png(16, 16, PALETTE, 8, tile_pattern(4, 2), 32, interlace=1))
write("interlaced-indexed2-nes2-columns", LAYOUT["nes2"] | COLUMNS_FIRST,
      png(24, 16, PALETTE, 2, tile_pattern(2), 4, interlace=1))
write("interlaced-grey1-nes1", LAYOUT["nes1"] | 0x40, png(16, 8, GREY, 1, grey_levels(1, 1), interlace=1))
write("grey16-gb2", LAYOUT["gb2"], png(16, 8, GREY, 16, lambda x, y, c: grey_levels(2, 8)(x, y, c) * 257))
write("interlaced-grey16-md4-columns", LAYOUT["md4"] | COLUMNS_FIRST,
      png(8, 16, GREY, 16, lambda x, y, c: grey_levels(4, 8)(x, y, c) << 8 | (x * 37 + y) & 0xFF, interlace=1))
write("see-through-indexed-nes2", LAYOUT["nes2"], png(8, 8, PALETTE, 8, tile_pattern(2), 4, trns=bytes([255, 0])))
write("see-through-indexed4-gba4", LAYOUT["gba4"], png(16, 8, PALETTE, 4, tile_pattern(4), 16,
                                                       trns=bytes([0, 64, 128, 200, 255])))


def colour_pattern(depth):
    """Samples of every channel that vary with the place, over the whole depth."""
    top = (1 << depth) - 1
    return lambda x, y, c: (x * 2654435761 + y * 40503 + c * 977) % (top + 1)


# In colour (the tile reader refuses them; the colour reader reads them), one of each
# colour type, depth and transparency, interlaced or not.
write("colour-rgb8", LAYOUT["nes2"], png(16, 8, RGB, 8, colour_pattern(8)))
write("colour-rgb16-interlaced", LAYOUT["nes2"], png(16, 16, RGB, 16, colour_pattern(16), interlace=1))
write("colour-rgba8-interlaced", LAYOUT["snes4"], png(8, 16, RGB_ALPHA, 8, colour_pattern(8), interlace=1))
write("colour-rgba16", LAYOUT["snes4"], png(8, 8, RGB_ALPHA, 16, colour_pattern(16)))
write("colour-grey-alpha8", LAYOUT["gb2"], png(16, 8, GREY_ALPHA, 8, colour_pattern(8)))
write("colour-grey-alpha16-interlaced", LAYOUT["gb2"], png(8, 8, GREY_ALPHA, 16, colour_pattern(16), interlace=1))
write("colour-grey8-see-through", LAYOUT["gb2"], png(8, 8, GREY, 8, grey_levels(2, 8), trns=struct.pack(">H", 85)))
write("colour-grey2-see-through-interlaced", LAYOUT["gb2"],
      png(16, 8, GREY, 2, grey_levels(2, 2), trns=struct.pack(">H", 1), interlace=1))
write("colour-grey16-see-through", LAYOUT["gb2"],
      png(8, 8, GREY, 16, lambda x, y, c: 0x1234 if (x + y) % 3 == 0 else x * 4099,
          trns=struct.pack(">H", 0x1234)))
write("colour-rgb8-see-through", LAYOUT["nes2"],
      png(8, 8, RGB, 8, lambda x, y, c: (10, 20, 30)[c] if x == y else x * 30 + c,
          trns=struct.pack(">HHH", 10, 20, 30)))
write("colour-rgb16-see-through-interlaced", LAYOUT["nes2"],
      png(8, 8, RGB, 16, lambda x, y, c: 0xABCD if x < 4 else x * 5000 + c,
          trns=struct.pack(">HHH", 0xABCD, 0xABCD, 0xABCD), interlace=1))

# Pictures that are refused, one of each kind.
write("refused-size", LAYOUT["nes2"], png(12, 8, PALETTE, 8, tile_pattern(2), 4))
write("refused-interlaced-short", LAYOUT["nes2"] | FIX_CHECKSUMS,
      png(8, 8, PALETTE, 8, tile_pattern(2), 4, interlace=1, header_size=(8, 16)))
write("refused-interlaced-huge-header", LAYOUT["nes1"] | FIX_CHECKSUMS,
      png(64, 8, GREY, 1, lambda x, y, c: 1, interlace=1, header_size=(65536, 65536)))
write("refused-mixed", LAYOUT["nes2"] | COLUMNS_FIRST,
      png(16, 16, PALETTE, 8, lambda x, y, c: 5 if (x, y) == (11, 2) else 1, 8))
write("refused-grey", LAYOUT["gb2"], png(8, 8, GREY, 8, lambda x, y, c: 100 if (x, y) == (3, 4) else 85))
write("refused-short", LAYOUT["nes2"] | FIX_CHECKSUMS,
      png(16, 8, PALETTE, 8, tile_pattern(2), 4, header_size=(16, 16)))
write("refused-huge-header", LAYOUT["nes1"] | FIX_CHECKSUMS,
      png(64, 8, GREY, 1, lambda x, y, c: 1, header_size=(100000, 100000)))
write("refused-huge-header-columns", LAYOUT["nes1"] | COLUMNS_FIRST | FIX_CHECKSUMS,
      png(64, 8, GREY, 1, lambda x, y, c: 1, header_size=(100000, 100000)))
write("refused-truncated", LAYOUT["nes2"], png(16, 16, PALETTE, 8, tile_pattern(2, 4), 256)[:60])
write("refused-not-png", LAYOUT["nes2"], b"GIF89a\x08\x00\x08\x00")
