// The three tiles that the command-line tests scan: a tile A, A mirrored left
// to right, and a solid tile. As NES 2bpp they are three tiles in two classes;
// as NES 1bpp six tiles in three classes; as GB 2bpp three tiles in two; as
// SNES 4bpp one whole tile and 16 ignored bytes.
#pragma once

#include "test_support.h"

namespace zembrill::testing {

// Inline, so that constants built from them in a test file are made after them.
inline const Bytes TILE_A = bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
inline const Bytes TILE_A_MIRRORED = bytes_of(
    {0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0, 0x08});
inline const Bytes SOLID(16, 0xFF);
inline const Bytes TILES = concat({TILE_A, TILE_A_MIRRORED, SOLID});
// The blanked copy of TILES: the mirrored A cleared.
inline const Bytes TILES_BLANKED = concat({TILE_A, Bytes(16, 0), SOLID});

}  // namespace zembrill::testing
