#!/usr/bin/env python3
"""Writes screen.png and busy-screen.png: two NES screens of 256 x 240 pixels.

Both are indexed-colour pictures drawn from the tiles of glyphs.chr (see
make_glyphs.py), four colours to a palette: a window frame in palette 1, the
name in palette 2, arrows in palette 3, on a blank background in palette 0.
screen.png repeats its tiles as a game screen does and fits in one pattern
table of 256 tiles; busy-screen.png fills the window with a field of dots in
which nearly every tile is new, and does not.
Run it from this folder to regenerate the pictures.
"""

import struct
import zlib

from make_glyphs import (ARROW_RIGHT, ARROW_UP, BLANK, CHECKER, CORNER, EDGE_LEFT, EDGE_TOP, LETTERS, SOLID,
                         mirror_h, mirror_v, parse)

COLUMNS, ROWS = 32, 30
# Four palettes of four colours: black, then three shades of grey, green, blue and red.
PALETTE = [
    (0, 0, 0), (85, 85, 85), (170, 170, 170), (255, 255, 255),
    (0, 0, 0), (0, 85, 0), (0, 170, 0), (0, 255, 0),
    (0, 0, 0), (0, 0, 85), (0, 0, 170), (0, 0, 255),
    (0, 0, 0), (85, 0, 0), (170, 0, 0), (255, 0, 0),
]


def chunk(name, data):
    body = name + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_png(path, indices):
    """An 8-bit indexed PNG file of the rows of palette indices."""
    raw = b"".join(b"\0" + bytes(row) for row in indices)
    header = struct.pack(">IIBBBBB", len(indices[0]), len(indices), 8, 3, 0, 0, 0)
    palette = b"".join(bytes(colour) for colour in PALETTE)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def frame_tile(column, row, left, top, right, bottom):
    """The tile of a window frame from (left, top) to (right, bottom) at (column, row), or None."""
    corner, edge_top, edge_left = parse(CORNER), parse(EDGE_TOP), parse(EDGE_LEFT)
    on_left, on_right = column == left, column == right
    on_top, on_bottom = row == top, row == bottom
    if not (left <= column <= right and top <= row <= bottom) or not (on_left or on_right or on_top or on_bottom):
        return None
    if (on_left or on_right) and (on_top or on_bottom):
        tile = corner
    elif on_top or on_bottom:
        tile = edge_top
    else:
        tile = edge_left
    if on_right:
        tile = mirror_h(tile)
    if on_bottom:
        tile = mirror_v(tile)
    return tile


def dots(column, row):
    """A tile of a field of dots, different in nearly every place."""
    state = (column * 7919 + row * 104729) & 0xFFFFFFFF
    pixels = []
    for _ in range(8):
        line = []
        for _ in range(8):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            line.append(3 if (state >> 16) % 11 == 0 else 0)
        pixels.append(line)
    return pixels


def screen(busy):
    """The tiles of the screen and the palette of each, row by row."""
    tiles = [[(parse(BLANK), 0) for _ in range(COLUMNS)] for _ in range(ROWS)]
    for row in range(ROWS):
        for column in range(COLUMNS):
            tile = frame_tile(column, row, 1, 1, 30, 28)
            if tile is not None:
                tiles[row][column] = (tile, 1)
            elif busy and 2 <= row <= 27 and 2 <= column <= 29:
                tiles[row][column] = (dots(column, row), 3)
    for i, letter in enumerate("ZEMBRILL"):
        tiles[5][12 + i] = (parse(LETTERS[letter]), 2)
    arrow_right, arrow_up = parse(ARROW_RIGHT), parse(ARROW_UP)
    for i, arrow in enumerate([arrow_right, mirror_h(arrow_right), arrow_up, mirror_v(arrow_up)]):
        tiles[9][13 + i] = (arrow, 3)
    # A floor of solid and checkered tiles along the bottom of the window.
    for column in range(2, 30):
        tiles[26][column] = (parse(CHECKER) if column % 2 else mirror_h(parse(CHECKER)), 0)
        tiles[27][column] = (parse(SOLID), 0)
    return tiles


def pixels_of(tiles):
    rows = []
    for tile_row in tiles:
        for y in range(8):
            rows.append([palette * 4 + tile[y][x] for tile, palette in tile_row for x in range(8)])
    return rows


if __name__ == "__main__":
    write_png("screen.png", pixels_of(screen(busy=False)))
    write_png("busy-screen.png", pixels_of(screen(busy=True)))
