/*
 * Draws the scanned tiles as a picture, whose drawing must be started with the total number of
 * tiles. With that number known, the constructor starts the picture and each block is drawn as it
 * comes. Otherwise the blocks go to a scratch file, and `finish` reads them back and draws them
 * once the last one has been counted.
 */
#include "outputs/preview.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "files/file_names.h"
#include "files/spool_file.h"
#include "files/tile_picture.h"

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

class Picture final : public Tile_output {
public:
    // The base is built before the members, so `file` exists when `picture` is given it.
    Picture(const std::string& path, const Tile_layout& tile_layout, Picture_options options,
            std::optional<std::uint64_t> tiles)
        : Tile_output(path), layout(tile_layout), picture(tile_layout, std::move(options), file) {
        if (!file.open()) return;
        if (tiles) {
            try {
                if (!picture.start(*tiles)) failure = Reason::picture_too_large;
            } catch (const std::bad_alloc&) {
                failure = Reason::out_of_memory;
            }
        } else {
            spooled = true;
            // A scratch file that does not open is not reported here: `add` then drops its blocks
            // and `finish` returns the failure.
            spool_ok = spool.open(folder_of(path));
        }
    }

    Scan_needs needs() const override { return {.tile_bytes = true}; }

private:
    void add(const Scanned_block& block) override {
        if (!spooled) {
            // A picture's tiles carry their palettes; only raw tiles, which carry none, are spooled.
            picture.add(block.tiles, block.count, block.verdicts.repeats, block.palettes);
            return;
        }
        if (!spool_ok) return;
        // One record per tile: its bytes, then its repeat flag.
        records.clear();
        // With tiles of 32 bytes a record takes 33, the last being the flag.
        for (std::size_t i = 0; i < block.count; ++i) {
            const std::uint8_t* tile = block.tiles + i * block.tile_bytes;
            records.insert(records.end(), tile, tile + block.tile_bytes);
            records.push_back(block.verdicts.repeats[i]);
        }
        spooled_tiles += block.count;
        spool_ok = spool.write(records.data(), records.size());
    }

    void stop_writing() override { picture.stop(); }

    Reason finish() override {
        if (spooled) {
            if (const Reason replayed = replay(); replayed != Reason::none) return replayed;
        }
        return picture.finish() ? Reason::none : Reason::unwritable;
    }

    // Draws the spooled tiles now that their number is known.
    Reason replay() {
        // One failed write leaves `spool_ok` false for good, so an incomplete scratch file is
        // never drawn.
        if (!spool_ok || !spool.rewind()) return spool_failure();
        if (!picture.start(spooled_tiles)) return Reason::picture_too_large;
        const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
        // Reading in chunks keeps memory bounded however many tiles were spooled.
        const std::size_t chunk_tiles = 4096;
        std::vector<std::uint8_t> tiles(chunk_tiles * tile_bytes), repeats(chunk_tiles);
        for (std::uint64_t left = spooled_tiles; left > 0;) {
            // 10000 tiles are read as 4096, 4096 and 1808.
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_tiles));
            records.resize(count * (tile_bytes + 1));
            // The size asked for is exact, so a short read means failure, not the normal end.
            if (spool.read(records.data(), records.size()) != records.size()) return spool_failure();
            for (std::size_t i = 0; i < count; ++i) {
                // `picture.add` takes the tiles packed together and the flags apart, so each
                // record is split: with 32-byte tiles, record 2 starts at byte 66 and its flag is
                // byte 98.
                std::memcpy(tiles.data() + i * tile_bytes, records.data() + i * (tile_bytes + 1), tile_bytes);
                repeats[i] = records[i * (tile_bytes + 1) + tile_bytes];
            }
            picture.add(tiles.data(), count, repeats.data());
            left -= count;
        }
        return Reason::none;
    }

    // The scratch file beside the picture failed: the picture cannot be written, for the scratch file's
    // reason.
    Reason spool_failure() {
        failure_error = spool.error();
        return Reason::unwritable;
    }

    // Held by reference and read again in `replay`, so the caller's layout must outlive this
    // output.
    const Tile_layout& layout;
    Tile_picture picture;
    bool spooled = false;
    bool spool_ok = false;
    Spool_file spool;
    std::uint64_t spooled_tiles = 0;
    // Scratch space for `add`, used again by `replay` after the last block.
    std::vector<std::uint8_t> records;
};
}  // namespace

std::unique_ptr<Tile_output> make_preview(const std::string& path, const Tile_layout& layout,
                                          const Picture_options& options,
                                          std::optional<std::uint64_t> tiles) {
    return std::make_unique<Picture>(path, layout, options, tiles);
}

}  // namespace zembrill
