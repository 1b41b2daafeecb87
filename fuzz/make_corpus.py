#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Run it in this folder. The seeds are small inputs drawn by hand: the cases of
the tests and the README, in the layouts that scan_fuzz.cpp and cli_fuzz.cpp
describe. Files that a fuzzer adds as regression cases are left alone.
"""
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as out:
        out.write(bytes(data))


# scan_fuzz: a five-byte header, then tiles or instructions.
TILE_BYTES = {0: 32, 1: 16, 2: 16, 3: 8}
MIRRORS = {"none": 0, "h": 1, "v": 2, "hv": 3}


def scan_header(code, mirrors, file_scan=False, count_mirrors=False, instructions=False,
                seed=1, read_file=False, offset=0, length=0, bank_tiles=0):
    flags = code | MIRRORS[mirrors] << 2
    flags |= 0x10 if file_scan else 0
    flags |= 0x20 if count_mirrors else 0
    flags |= 0x40 if instructions else 0
    return [flags, seed | (0x80 if read_file else 0), offset, length, bank_tiles]


def raw(size, values):
    return [0x00] + [values[i % len(values)] for i in range(size)]


def copy(index, mirror, change=None):
    op = 0x40 | mirror | (0x04 if change is not None else 0)
    return [op, index] + ([change] if change is not None else [])


def pixel(where):
    return [0x80, where]


def uniform(value):
    return [0xC0, value]


for code, size in TILE_BYTES.items():
    # A drawn tile, its three mirrors, itself again, and a near copy.
    drawn = raw(size, [0x81, 0x42, 0x24, 0x18, 0x0F, 0xF0, 0x33, 0xCC])
    family = drawn + copy(0, 1) + copy(0, 2) + copy(0, 3) + copy(0, 0) + copy(0, 1, change=0x09)
    more = pixel(0x00) + pixel(0x07) + pixel(0x38) + uniform(0xFF) + uniform(0x00) + copy(6, 3)
    for mirrors in MIRRORS:
        write("scan_fuzz", f"family-{code}-{mirrors}", scan_header(code, mirrors, instructions=True) + family + more)
        write("scan_fuzz", f"file-{code}-{mirrors}",
              scan_header(code, mirrors, file_scan=True, count_mirrors=True, instructions=True, seed=7)
              + family + more)
    # Raw bytes: zeros with a stray tail, and a counting pattern.
    write("scan_fuzz", f"zeros-{code}", scan_header(code, "hv", file_scan=True, read_file=True) + [0] * (size * 5 + 3))
    write("scan_fuzz", f"pattern-{code}",
          scan_header(code, "hv", file_scan=True, seed=3) + [(i * 37) & 0xFF for i in range(size * 6)])
    # A region and banks, and a region past the end of the file.
    write("scan_fuzz", f"region-banks-{code}",
          scan_header(code, "hv", file_scan=True, count_mirrors=True, instructions=True, offset=3,
                      length=size * 4 + 1, bank_tiles=2) + family + more)
    write("scan_fuzz", f"region-outside-{code}",
          scan_header(code, "h", file_scan=True, offset=200, length=0) + [1] * size)

# cli_fuzz: 24 bytes of a made-up scan result, then arguments split at NUL.
ARGUMENT_LISTS = [
    [],
    ["tiles.bin"],
    ["tiles.bin", "-1"],
    ["tiles.bin", "1"],
    ["tiles.bin", "x"],
    ["tiles.bin", "-2abc"],
    ["tiles.bin", " \t-1"],
    ["tiles.bin", "-4294967297"],
    ["tiles.bin", "-2147483648"],
    ["tiles.bin", "-1", "-1"],
    ["tiles.bin", "-1", "-2"],
    ["tiles.bin", "-5", "-9"],
    ["tiles.bin", "-1", "-1", "-1"],
    ["tiles.chr", "-1", "--stats"],
    ["tiles.chr", "-1", "--mirrors", "none", "--stats"],
    ["tiles.chr", "-1", "--mirrors=h"],
    ["tiles.chr", "-1", "--mirrors", "x"],
    ["tiles.chr", "-1", "--mirrors"],
    ["--mirrors", "v", "tiles.chr", "--stats", "-1"],
    ["tiles.chr", "-1", "--offset", "0x10", "--length", "32"],
    ["tiles.chr", "-1", "--length", "0"],
    ["tiles.chr", "-1", "--offset=18446744073709551615"],
    ["tiles.chr", "-1", "--offset", "18446744073709551616"],
    ["game.nes", "-1", "--ines", "--mirrors", "none"],
    ["game.nes", "-1", "--ines", "--offset", "16"],
    ["game.nes", "-1", "--ines=1"],
    ["tiles.chr", "-1", "--bank", "4096", "--max", "256"],
    ["tiles.chr", "-1", "--bank", "24"],
    ["tiles.chr", "-3", "--bank=0x40", "--json"],
    ["tiles.chr", "-1", "--json", "--max", "2"],
    ["tiles.chr", "-1", "--json", "--mirrors", "q"],
    ["tiles.chr", "-1", "--max", "1", "--max", "2"],
    ["tiles.chr", "-1", "--unknown"],
    ["--json"],
    ["--help"],
    ["--version"],
    ["--help", "--json", "--bogus"],
    ["--", "--odd", "-2"],
    ["--"],
    ["\xff\xfe.bin", "-1", "--json"],
    ["tiles.chr", "-0", "-1", "--stats", "--bank", "8", "--max", "0", "--json"],
]

for index, arguments in enumerate(ARGUMENT_LISTS):
    for status in range(9):
        # Every result status for a scan; the rest of the result drawn from the arguments.
        if status > 0 and (len(arguments) < 2 or index % 3 != 0 and status % 4 != 0):
            continue
        digest = hashlib.sha256(f"{index}-{status}".encode()).digest()
        prefix = [status] + list(digest[:23])
        encoded = b"\0".join(argument.encode("latin-1") for argument in arguments)
        write("cli_fuzz", f"args-{index:02}-status-{status}", prefix + list(encoded))
