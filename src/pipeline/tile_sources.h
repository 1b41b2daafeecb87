// Where the scan's blocks come from: the region of a raw file, read block
// after block by this thread or by the scan's own, or the tiles of a
// picture; and the blocks themselves, with room for what the scan says of
// their tiles.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "files/input_file.h"
#include "files/png_reader.h"
#include "model/tile_key.h"
#include "pipeline/picture_palettes.h"
#include "pipeline/scan_result.h"
#include "scan/repeat_scan.h"
#include "scan/tile_verdicts.h"

namespace zembrill {

// Enough of the start of an input to tell the signature of a file that
// holds more than raw tiles (an iNES file, a PNG picture).
constexpr std::size_t START_BYTES = 8;
// The smallest block: one thread's, and a team's first.
constexpr std::size_t SMALL_BLOCK_BYTES = std::size_t{256} << 10;

// What a block has room for.
struct Block_room {
    std::size_t block_bytes = 0;  // whole tiles of the input, up to this many bytes
    std::size_t tile_bytes = 0;
    bool with_bytes = false;  // bytes of its own; without, the scan's threads read its tiles into theirs
    Verdict_detail detail = Verdict_detail::repeats;
    bool with_palettes = false;  // the palette number of each tile of a picture
};

constexpr std::align_val_t PAGE_ALIGNMENT{Repeat_scan::BLOCK_ALIGNMENT};

// A block of whole tiles from the input, with room for what the scan says
// of them. Left uninitialised: every byte is written before it is read, and
// clearing megabytes costs small inputs more than their whole scan.
// Without bytes of its own when the scan's threads read its tiles and no
// consumer reads them after.
struct Block {
    // With `room_given`, room of `capacity_of(room)` bytes that outlasts
    // the block, its bytes are there.
    explicit Block(const Block_room& room, std::uint8_t* room_given = nullptr)
        : capacity(capacity_of(room)),
          bytes(room_given        ? room_given
                : room.with_bytes ? static_cast<std::uint8_t*>(::operator new(capacity, PAGE_ALIGNMENT))
                                  : nullptr,
                Free_aligned{room_given == nullptr}),
          repeats(new std::uint8_t[tile_count(room)]),
          classes(room.detail == Verdict_detail::classes ? new std::uint64_t[tile_count(room)] : nullptr),
          mirrors(room.detail != Verdict_detail::repeats ? new Mirror[tile_count(room)] : nullptr),
          palettes(room.with_palettes ? new std::uint8_t[tile_count(room)] : nullptr) {}

    Tile_verdicts verdicts() const { return {repeats.get(), classes.get(), mirrors.get()}; }

    // The bytes of the whole tiles it takes.
    static std::size_t capacity_of(const Block_room& room) {
        return room.block_bytes / room.tile_bytes * room.tile_bytes;
    }

    std::size_t capacity;  // in bytes, of the tiles it takes
    struct Free_aligned {
        bool owned = true;  // false for room given, which its owner frees
        void operator()(std::uint8_t* bytes) const {
            if (owned) ::operator delete(bytes, PAGE_ALIGNMENT);
        }
    };
    std::unique_ptr<std::uint8_t, Free_aligned> bytes;
    std::unique_ptr<std::uint8_t[]> repeats;
    std::unique_ptr<std::uint64_t[]> classes;
    std::unique_ptr<Mirror[]> mirrors;
    std::unique_ptr<std::uint8_t[]> palettes;  // the palette number of each tile of a picture
    // By consumer: the bytes it stages for the block's tiles, for one that stages.
    std::vector<std::unique_ptr<std::uint8_t[]>> staged;
    std::atomic<std::uint64_t> known_matched{0};  // tiles of the block that repeat a known tile
    std::size_t tiles = 0;
    std::uint64_t first_index = 0;  // the scan index of the block's first tile
    std::uint64_t offset = 0;       // in the input, of its first byte, when the scan's threads read it

private:
    static std::size_t tile_count(const Block_room& room) { return room.block_bytes / room.tile_bytes; }
};

// Where the scan's blocks come from: the region of a raw file, or the
// tiles of a picture.
class Tile_source {
public:
    virtual ~Tile_source() = default;
    // Fills `block` with the next tiles, or says where they are when `fill`
    // brings them; false when there are no more, or reading failed (the
    // source then says why).
    virtual bool next(Block& block, std::uint64_t first_index) = 0;
    // What brings the tiles of a block given by `next` into place, when the
    // scan's threads read them; empty when `next` has.
    virtual Tile_fill fill(Block& block) {
        (void)block;
        return {};
    }
    // Once the scan has read the block: false when its bytes could not be
    // read after all (the source then says why).
    virtual bool arrived(const Block& block) {
        (void)block;
        return true;
    }
    // The bytes of tiles given so far.
    virtual std::uint64_t bytes_read() const = 0;
    // True when the scan's threads read the blocks, so that a block given
    // ahead costs no wait, and a block nobody reads the bytes of after the
    // scan needs none: the fill puts them in the scan's room.
    virtual bool read_by_scan() const { return false; }
    // True when each tile comes with a palette number (a picture's).
    virtual bool carries_palettes() const { return false; }
};

// Reads the region block after block, as far as it goes. A file whose size
// can be believed may instead be read by the scan's threads, each its own
// piece of every block, so that the copying is shared among the processors
// and each piece lands in the cache of the one that scans it.
class Block_reader final : public Tile_source {
public:
    Block_reader(Input_file& input_file, std::optional<std::uint64_t> region_length, std::size_t tile_size,
                 std::function<void(std::uint64_t)> progress = {})
        : input(input_file), length(region_length), tile_bytes(tile_size), on_progress(std::move(progress)) {}

    // Has the scan's threads read the blocks, where the input is a file
    // whose size can be believed, and the region's length is known.
    void read_on_threads();

    bool next(Block& block, std::uint64_t first_index) override;

    Tile_fill fill(Block& block) override;

    bool arrived(const Block& block) override;

    // Why reading failed, when it did.
    std::optional<Input_failure::Problem> failure() const { return problem; }
    std::uint64_t bytes_read() const override { return read_so_far; }
    bool read_by_scan() const override { return positional; }
    // True when the file ended before its size said, while the scan's threads read it.
    bool ended_early() const { return shrank; }

    // Moves the input past the blocks read by the scan's threads, so that
    // what follows reads on from there.
    void catch_up() {
        if (positional) input.skip(read_so_far);
    }

    // Has the next block, the first, keep the input's first bytes, for their signature.
    void look_at_start() { looking_at_start = true; }
    std::span<const std::uint8_t> first_bytes_read() const { return {start_bytes.data(), start_size}; }

private:
    // Keeps the first bytes of the block, the first; read again where the
    // block kept no bytes of its own.
    void keep_start(const Block& block);

    Input_file& input;
    std::optional<std::uint64_t> length;
    std::size_t tile_bytes;
    std::function<void(std::uint64_t)> on_progress;  // hears the bytes read so far, within a block
    std::uint64_t read_so_far = 0;
    bool ended = false;
    std::optional<Input_failure::Problem> problem;
    bool looking_at_start = false;
    std::array<std::uint8_t, START_BYTES> start_bytes{};
    std::size_t start_size = 0;
    std::size_t first_bytes = 0;  // the most the first block holds, when it is to be small
    bool positional = false;      // the scan's threads read the blocks
    std::uint64_t start = 0;      // where the region starts in the file, then
    std::atomic<int> fill_error{0};
    std::atomic<bool> fill_short{false};
    bool shrank = false;
};

// Gives the tiles of a picture read by its colours, converted, in the
// picture's order, with their palette numbers.
class Converted_reader final : public Tile_source {
public:
    Converted_reader(const Converted_picture& converted, Picture_order order)
        : picture(converted), tile_order(order) {}

    bool next(Block& block, std::uint64_t first_index) override;
    std::uint64_t bytes_read() const override { return given * picture.tile_bytes; }
    bool carries_palettes() const override { return true; }

private:
    const Converted_picture& picture;
    Picture_order tile_order;
    std::uint64_t given = 0;
};

// Reads the tiles of a picture block after block, with their palette numbers.
class Picture_reader final : public Tile_source {
public:
    Picture_reader(Picture_input& opened, std::size_t tile_size) : picture(opened), tile_bytes(tile_size) {}

    bool next(Block& block, std::uint64_t first_index) override;

    std::uint64_t bytes_read() const override { return given; }
    bool carries_palettes() const override { return true; }
    // Why the picture could not be read to its end, when it could not.
    const std::optional<Picture_error>& failure() const { return problem; }

private:
    Picture_input& picture;
    std::size_t tile_bytes;
    std::uint64_t given = 0;
    bool ended = false;
    std::optional<Picture_error> problem;
};

}  // namespace zembrill
