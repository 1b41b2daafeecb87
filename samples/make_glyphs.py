#!/usr/bin/env python3
"""Writes glyphs.chr: a small bank of hand-drawn NES 2bpp tiles.

The bank is laid out the way real tile banks are: a window frame whose
corners and edges are mirrors of each other, arrows that point four ways,
letters, and blank and solid tiles that come back again and again.
Run it from this folder to regenerate the file byte for byte.
"""

COLOURS = {".": 0, "+": 1, "o": 2, "#": 3}

CORNER = """
..######
.#oooooo
#oo+++++
#o+.....
#o+.....
#o+.....
#o+.....
#o+.....
"""
EDGE_TOP = """
########
oooooooo
++++++++
........
........
........
........
........
"""
EDGE_LEFT = """
#o+.....
#o+.....
#o+.....
#o+.....
#o+.....
#o+.....
#o+.....
#o+.....
"""
ARROW_RIGHT = """
...#....
...##...
...#o#..
####oo#.
#ooooo+#
####++#.
...#+#..
...##...
"""
ARROW_UP = """
...##...
..#oo#..
.#o++o#.
#oo++oo#
####+###
...#+#..
...#+#..
...###..
"""
LETTERS = {
    "Z": """
########
#oooooo#
.....o#.
....o#..
...o#...
..o#....
#oooooo#
########
""",
    "E": """
#######.
#ooooo#.
#o#####.
#oooo#..
#o####..
#o#####.
#ooooo#.
#######.
""",
    "M": """
##...##.
#o#.#o#.
#oo#oo#.
#o+o+o#.
#o#+#o#.
#o#.#o#.
#o#.#o#.
###.###.
""",
    "B": """
######..
#oooo+#.
#o##o+#.
#oooo#..
#o##o+#.
#o##o+#.
#oooo+#.
######..
""",
    "R": """
######..
#oooo+#.
#o##o+#.
#oooo#..
#o#o#...
#o##o#..
#o##+o#.
###.###.
""",
    "I": """
#######.
#ooooo#.
###o###.
..#o#...
..#o#...
###o###.
#ooooo#.
#######.
""",
    "L": """
###.....
#o#.....
#o#.....
#o#.....
#o#.....
#o#####.
#ooooo#.
#######.
""",
}
BLANK = "\n" + "........\n" * 8
SOLID = "\n" + "oooooooo\n" * 8
CHECKER = "\n" + "#.#.#.#.\n.#.#.#.#\n" * 4


def parse(art):
    rows = [row for row in art.strip("\n").split("\n")]
    assert len(rows) == 8 and all(len(row) == 8 for row in rows), art
    return [[COLOURS[c] for c in row] for row in rows]


def mirror_h(pixels):
    return [list(reversed(row)) for row in pixels]


def mirror_v(pixels):
    return list(reversed(pixels))


def nes_2bpp(pixels):
    """Bitplane 0 rows 0-7, then bitplane 1 rows 0-7; bit 7 is the left pixel."""
    planes = []
    for plane in (0, 1):
        for row in pixels:
            byte = 0
            for x, value in enumerate(row):
                byte |= ((value >> plane) & 1) << (7 - x)
            planes.append(byte)
    return bytes(planes)


def bank():
    corner, top, left = parse(CORNER), parse(EDGE_TOP), parse(EDGE_LEFT)
    right_arrow, up_arrow = parse(ARROW_RIGHT), parse(ARROW_UP)
    blank, solid, checker = parse(BLANK), parse(SOLID), parse(CHECKER)
    tiles = [blank]
    # A window frame, row by row: every corner and edge after the first is a mirror.
    tiles += [corner, top, top, mirror_h(corner)]
    tiles += [left, solid, solid, mirror_h(left)]
    tiles += [mirror_v(corner), mirror_v(top), mirror_v(top), mirror_h(mirror_v(corner))]
    # Arrows pointing right, left, up and down.
    tiles += [right_arrow, mirror_h(right_arrow), up_arrow, mirror_v(up_arrow)]
    # The name in letters; the second L is an exact repeat.
    tiles += [parse(LETTERS[c]) for c in "ZEMBRILL"]
    tiles += [checker, mirror_h(checker), blank, blank]
    return b"".join(nes_2bpp(tile) for tile in tiles)


if __name__ == "__main__":
    with open("glyphs.chr", "wb") as out:
        out.write(bank())
