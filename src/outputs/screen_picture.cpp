/*
 * Draws a map as a picture by first collecting tiles and then drawing them. A map can name its
 * tiles in any order, so nothing is drawn while the scan runs: each scanned block only adds its
 * bytes to a buffer, and finish does the rest. There every entry is checked first, then the
 * entries are drawn in chunks, each tile copied flipped and handed to the picture writer with its
 * palette index. The checks have to come first, because the drawing loop subtracts the bases and
 * indexes the buffer without looking again.
 */
#include "outputs/screen_picture.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "model/tile_key.h"

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

// The tints of palettes 1 to 15, beside palette 0 the most that a map names
// (a gba map's 16): hues 24 degrees apart at one saturation, in an order that
// puts neighbouring palette numbers far apart on the colour wheel.
constexpr std::array<Rgb, 15> TINTS = {{{0x66, 0x99, 0xFF},
                                        {0xFF, 0xAD, 0x66},
                                        {0x66, 0xD6, 0xFF},
                                        {0xFF, 0x70, 0x66},
                                        {0x66, 0xFF, 0xEB},
                                        {0xFF, 0x66, 0x99},
                                        {0x66, 0xFF, 0xAD},
                                        {0xFF, 0x66, 0xD6},
                                        {0x66, 0xFF, 0x70},
                                        {0xEB, 0x66, 0xFF},
                                        {0x99, 0xFF, 0x66},
                                        {0xAD, 0x66, 0xFF},
                                        {0xD6, 0xFF, 0x66},
                                        {0x70, 0x66, 0xFF},
                                        {0xFF, 0xEB, 0x66}}};

// A grey level as a shade of `tint`: black a quarter of the tint, white the
// tint itself. Black stays a colour of its own palette, and two tints'
// shades never meet, nor is any of them a grey.
std::uint8_t shade(std::uint8_t level, std::uint8_t tint) {
    // Worked in int, where the largest product, 255 * 1020, fits easily. With tint 0x66 (102),
    // level 0 gives 25, level 128 gives 63 and level 255 gives 102 again.
    return static_cast<std::uint8_t>(tint * (255 + 3 * level) / (4 * 255));
}

// Tiles drawn at a time: enough to keep the picture's threads busy.
constexpr std::size_t DRAW_CHUNK = 4096;

class Screen_picture final : public Tile_output {
public:
    // The screen map is held by reference, so it must outlive this object. `options` is moved from
    // when `picture` is built; `columns` reads it earlier only because it is declared before
    // `picture`.
    Screen_picture(const std::string& path, const Tile_layout& tile_layout, Picture_options options,
                   const Screen_map& screen_map)
        : Tile_output(path),
          geometry(make_geometry(tile_layout)),
          screen(screen_map),
          tile_bytes(static_cast<std::size_t>(tile_layout.bytes)),
          needed(screen_map.tiles_needed()),
          columns(static_cast<std::size_t>(std::max(options.columns, 1))),
          picture(tile_layout, drawing_of(tile_layout, std::move(options), screen_map), file) {
        file.open();
    }

    // add copies the bytes of the tiles, so the scan has to supply them.
    Scan_needs needs() const override { return {.tile_bytes = true}; }

private:
    // Settles the palettes by precedence: those of the map first, then colours given in the
    // options, and tinted greys only when there are neither.
    static Picture_options drawing_of(const Tile_layout& layout, Picture_options options,
                                      const Screen_map& screen) {
        options.tint_repeats = false;
        if (!screen.palettes.empty()) {
            options.palettes = screen.palettes;
        } else if (options.colours.empty()) {
            std::uint32_t highest = 0;
            for (const Map_entry_fields& entry : screen.entries) highest = std::max(highest, entry.palette);
            // Enough palettes to reach the highest number named: with base 2 and highest 5, four.
            // When every number lies below the base, one is made, and finish then refuses the map.
            const std::uint32_t count =
                highest >= screen.palette_base ? highest - screen.palette_base + 1 : 1;
            options.palettes =
                tinted_greys(layout.bits_per_pixel, options.greys, std::min<std::uint32_t>(count, 256));
        }
        return options;
    }

    // Keeps the tiles the entries can name, in file order.
    void add(const Scanned_block& block) override {
        // Whole tiles held so far, at most `needed`. With 300 needed and 256 held, a block of 4096
        // adds 44 tiles, yet `seen` grows by 4096, so that messages can give the true size of the
        // tile set.
        const std::uint64_t kept = tiles.size() / tile_bytes;
        if (kept >= needed) {
            seen += block.count;
            return;
        }
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.count, needed - kept));
        tiles.insert(tiles.end(), block.tiles, block.tiles + count * tile_bytes);
        seen += block.count;
    }

    void stop_writing() override { picture.stop(); }

    Reason finish() override {
        // The reason alone cannot say which entry is at fault, so the text goes along in the
        // failure message.
        if (std::optional<std::string> problem = first_unfit_entry()) {
            failure_message = std::move(*problem);
            return Reason::entry_unfit;
        }
        if (!picture.start(screen.entries.size())) return Reason::picture_too_large;
        // The buffers serve every chunk. `repeats` stays all zero, so no tile is marked as a
        // repeat; after a short last chunk, only its first `count` tiles are passed on.
        std::vector<std::uint8_t> drawn(DRAW_CHUNK * tile_bytes), palettes(DRAW_CHUNK),
            repeats(DRAW_CHUNK, 0);
        for (std::size_t first = 0; first < screen.entries.size(); first += DRAW_CHUNK) {
            const std::size_t count = std::min(DRAW_CHUNK, screen.entries.size() - first);
            for (std::size_t i = 0; i < count; ++i) {
                const Map_entry_fields& entry = screen.entries[first + i];
                // In range because of the check above: the tile number less the base is below both
                // `seen` and `needed`, and `tiles` holds the smaller of the two.
                mirror_tile(geometry, entry.mirror,
                            tiles.data() + (entry.tile_number - screen.tile_base) * tile_bytes,
                            drawn.data() + i * tile_bytes);
                palettes[i] = static_cast<std::uint8_t>(entry.palette - screen.palette_base);
            }
            picture.add(drawn.data(), count, repeats.data(), palettes.data());
        }
        return picture.finish() ? Reason::none : Reason::unwritable;
    }

    // The first entry that names a tile the tile set lacks, or a palette there is none of.
    std::optional<std::string> first_unfit_entry() const {
        // All the tiles scanned, not only those kept, as the buffer stops at the highest tile
        // named.
        const std::uint64_t set_tiles = seen;
        for (std::size_t i = 0; i < screen.entries.size(); ++i) {
            const Map_entry_fields& entry = screen.entries[i];
            const std::string where = "Entry " + std::to_string(i) + " of the map (row " +
                                      std::to_string(i / columns) + ", column " +
                                      std::to_string(i % columns) + ") names ";
            if (entry.tile_number < screen.tile_base)
                return where + "tile " + std::to_string(entry.tile_number) + ", below --tile-base " +
                       std::to_string(screen.tile_base) + ".";
            // The numbers are unsigned, so this subtraction would wrap without the test for a
            // number below the base before it. The same order holds for palettes.
            if (entry.tile_number - screen.tile_base >= set_tiles)
                return where + "tile " + std::to_string(entry.tile_number) + "; the tile set has " +
                       std::to_string(set_tiles) + " tiles" +
                       (screen.tile_base > 0 ? ", from " + std::to_string(screen.tile_base) : std::string()) +
                       ".";
            if (entry.palette < screen.palette_base)
                return where + "palette " + std::to_string(entry.palette) + ", below --palette " +
                       std::to_string(screen.palette_base) + ".";
            // Only palettes that were given can run out here; tinted greys are made to suit the
            // numbers the entries name.
            if (!screen.palettes.empty() && entry.palette - screen.palette_base >= screen.palettes.size())
                return where + "palette " + std::to_string(entry.palette) + "; the palette file holds " +
                       std::to_string(screen.palettes.size()) + " palettes" +
                       (screen.palette_base > 0 ? ", from " + std::to_string(screen.palette_base)
                                                : std::string()) +
                       ".";
        }
        return std::nullopt;
    }

    // The flips as byte permutations: a tile is flipped as its bytes are copied.
    Tile_geometry geometry;
    const Screen_map& screen;
    std::size_t tile_bytes;
    std::uint64_t needed;
    // At least 1, which keeps the row and column in the messages from dividing by zero.
    std::size_t columns;  // entries a row
    Tile_picture picture;
    std::vector<std::uint8_t> tiles;  // the tile set, as far as the entries need it
    std::uint64_t seen = 0;           // the tiles scanned
};

}  // namespace

std::uint64_t Screen_map::tiles_needed() const {
    // One more than the largest offset from the base: base 256 and highest tile 300 give 45.
    // Entries below the base are passed over, since the subtraction would wrap; an empty map needs
    // 0 tiles, and none is then kept.
    std::uint64_t needed = 0;
    for (const Map_entry_fields& entry : entries)
        if (entry.tile_number >= tile_base) needed = std::max(needed, entry.tile_number - tile_base + 1);
    return needed;
}

std::unique_ptr<Tile_output> make_screen_picture(const std::string& path, const Tile_layout& layout,
                                                 const Picture_options& options, const Screen_map& screen) {
    return std::make_unique<Screen_picture>(path, layout, options, screen);
}

std::vector<std::vector<Rgb>> tinted_greys(int bits_per_pixel, Grey_order greys, std::size_t count) {
    std::vector<std::vector<Rgb>> palettes;
    const int values = 1 << bits_per_pixel;
    for (std::size_t p = 0; p < count; ++p) {
        // Valid only until the next emplace_back, which may move the palettes; it is not used past
        // this round.
        std::vector<Rgb>& colours = palettes.emplace_back();
        for (int value = 0; value < values; ++value) {
            const Rgb grey = pixel_colour(bits_per_pixel, value, false, greys);
            if (p == 0) {
                colours.push_back(grey);
                continue;
            }
            // Palette 0 has returned to the loop already, so `p - 1` starts at 0. After 15 tints
            // they come round again: palette 16 has the colours of palette 1.
            const Rgb tint = TINTS[(p - 1) % TINTS.size()];
            colours.push_back({shade(grey.r, tint.r), shade(grey.g, tint.g), shade(grey.b, tint.b)});
        }
    }
    return palettes;
}

}  // namespace zembrill
