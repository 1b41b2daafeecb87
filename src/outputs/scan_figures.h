// What a scan that read its input to the end found: the figures the
// tallies and the pipeline fill in and the report prints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "outputs/output_kind.h"

namespace zembrill {

// A colour of a palette as a screen shows it, 8 bits a channel, or the transparent colour.
struct Shown_colour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool transparent = false;
};

// The palettes of a picture read by its colours.
struct Palette_figures {
    std::size_t count = 0;
    bool proved = false;  // no fewer palettes hold the tiles
    std::size_t lower_bound = 0;
    double seconds = 0;  // that choosing them took
    bool given = false;  // read from a file (--use-palettes), not found
    // Each palette's colours by entry; empty for an entry no tile needs.
    std::vector<std::vector<std::optional<Shown_colour>>> colours;
};

struct Bank_figures {
    std::uint64_t tiles = 0;
    std::uint64_t unique = 0;  // distinct within the bank
};

struct Scan_figures {
    std::uint64_t tiles = 0;   // whole tiles scanned
    std::uint64_t unique = 0;  // tiles that repeat nothing before them
    // Repeats by the first mirror that turns the class's first tile into
    // them: exact, left to right, top to bottom, both. Kept when asked for.
    std::array<std::uint64_t, 4> repeats_by_mirror{};
    std::uint64_t region_offset = 0;  // where the scanned bytes start in the input
    std::uint64_t region_bytes = 0;   // how many there are, whole tiles or not
    std::vector<Bank_figures> banks;  // with banks asked for
    std::uint64_t shared_unique = 0;  // classes found in more than one bank
    // Tiles already in video memory (--known), scanned before the input: `tiles` and `unique` count the
    // input's tiles and its new unique tiles only.
    std::uint64_t known_tiles = 0;    // tiles of the known files, repeats among them included
    std::uint64_t known_matched = 0;  // input tiles that repeat a known tile
    // What the start of a raw input looks like, when it is scanned from byte 0.
    bool starts_with_ines_signature = false;  // "NES\x1A"
    bool starts_with_png_signature = false;   // the eight bytes that open a PNG file
    // With a picture as input: its size in pixels.
    std::uint32_t picture_width = 0, picture_height = 0;
    // With a picture: its data went on past its last row, and the rest of the file was not read.
    bool picture_rest_unread = false;
    // With a picture read by its colours: its palettes.
    std::optional<Palette_figures> palettes;
    // Every output that was not written, those held back too; the figures stand.
    std::vector<Output_failure> failed_outputs;
};

}  // namespace zembrill
