#include "outputs/console_map.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

// The map as a console reads it: an entry per scanned tile, and for a
// format that keeps some fields apart, an attribute map beside it.
class Native_tile_map final : public Tile_output {
public:
    Native_tile_map(const std::string& path, const Native_map& settings)
        : Tile_output(path),
          layout(*settings.layout),
          tile_base(settings.tile_base),
          palette_base(settings.palette),
          // The palette has passed the check of the command line: it fits the field.
          encoder(*settings.layout, settings.tile_base, static_cast<std::uint32_t>(settings.palette)) {
        file.open();
        if (layout.attribute_bytes > 0) {
            companion = std::make_unique<Output_file>(settings.attribute_path);
            companion->open();
        }
    }

    Scan_needs needs() const override { return {.detail = Verdict_detail::classes}; }

    // The map's entries of a block, then its attribute entries.
    std::size_t staged_bytes() const override {
        return static_cast<std::size_t>(layout.entry_bytes) +
               static_cast<std::size_t>(layout.attribute_bytes);
    }

    // The first tile whose palette or tile number the entry cannot hold.
    std::optional<std::size_t> first_unwritable(const Scanned_block& block) override {
        if (block.palettes) {
            if (const std::optional<std::size_t> unfit = check_palettes(block)) return unfit;
        }
        const std::uint64_t numbers = largest_tile_number(layout) - tile_base + 1;  // from the tile base on
        // A staged block's classes are in the count of those the entries need.
        if (block.staged && encoder.classes_needed() <= numbers) return std::nullopt;
        for (std::size_t i = 0; i < block.count; ++i)
            if (block.verdicts.classes[i] >= numbers) return i;
        return std::nullopt;
    }

    void stage(const Scanned_block& block, std::size_t from, std::size_t to) override {
        std::uint8_t* const map = block.staged + from * map_bytes();
        std::uint8_t* const attributes =
            layout.attribute_bytes > 0 ? attributes_of(block) + from * attribute_bytes() : nullptr;
        encoder.encode(block.verdicts.classes + from, block.verdicts.mirrors + from, to - from, map,
                       attributes);
        if (block.palettes) put_palettes(block.palettes + from, to - from, map, attributes);
    }

private:
    std::size_t map_bytes() const { return static_cast<std::size_t>(layout.entry_bytes); }
    std::size_t attribute_bytes() const { return static_cast<std::size_t>(layout.attribute_bytes); }
    std::uint8_t* attributes_of(const Scanned_block& block) const {
        return block.staged + block.count * map_bytes();
    }

    void add(const Scanned_block& given) override {
        Scanned_block block = given;
        if (!block.staged) {
            unstaged.resize(block.count * staged_bytes());
            block.staged = unstaged.data();
            stage(block, 0, block.count);
        }
        if (block.palettes) check_palettes(block);
        file.write(block.staged, block.count * map_bytes());
        if (companion) companion->write(attributes_of(block), block.count * attribute_bytes());
    }

    // Tiles of a picture carry their palettes: each entry's palette bits
    // are its tile's, numbered from --palette.
    void put_palettes(const std::uint8_t* palettes, std::size_t count, std::uint8_t* map,
                      std::uint8_t* attributes) const {
        // An entry of tile 0, unmirrored, has the palette's bits set and no other.
        const Map_entry palette_bits = encode_map_entry(layout, 0, Mirror::none, layout.palette.largest());
        for (std::size_t i = 0; i < count; ++i) {
            const Map_entry own = encode_map_entry(layout, 0, Mirror::none,
                                                   static_cast<std::uint32_t>(palette_base + palettes[i]));
            for (std::size_t b = 0; b < map_bytes(); ++b) {
                std::uint8_t& byte = map[i * map_bytes() + b];
                byte = static_cast<std::uint8_t>((byte & ~palette_bits.map[b]) | own.map[b]);
            }
            if (attributes) {
                std::uint8_t& byte = attributes[i];
                byte = static_cast<std::uint8_t>((byte & ~palette_bits.attribute) | own.attribute);
            }
        }
    }

    // The first tile whose palette the field cannot hold, in file order:
    // the first of the whole map is kept, to be named.
    std::optional<std::size_t> check_palettes(const Scanned_block& block) {
        for (std::size_t i = 0; i < block.count; ++i) {
            std::optional<std::string> error =
                picture_palette_error(layout, block.first_index + i, palette_base + block.palettes[i]);
            if (!error) continue;
            if (!unfit_palette) unfit_palette = std::move(error);
            return i;
        }
        return std::nullopt;
    }

    Reason finish() override { return own_failure(); }

    // Tile numbers past the field: the map is not written, and says why.
    Reason own_failure() override {
        if (unfit_palette) {
            failure_message = *unfit_palette;
            return Reason::palette_unfit;
        }
        const std::optional<std::string> error =
            tile_number_error(layout, tile_base, encoder.classes_needed());
        if (!error) return Reason::none;
        failure_message = *error;
        return Reason::too_many_tiles;
    }

    const Map_layout& layout;
    std::uint64_t tile_base;
    std::uint64_t palette_base;  // the number of a picture's first palette
    Map_encoder encoder;
    std::vector<std::uint8_t> unstaged;  // the entries of a block given without them
    std::optional<std::string>
        unfit_palette;  // the first tile of a picture whose palette the field cannot hold
};
}  // namespace

std::unique_ptr<Tile_output> make_console_map(const std::string& path, const Native_map& map) {
    return std::make_unique<Native_tile_map>(path, map);
}

}  // namespace zembrill
