// The files a scan can write: the blanked copy, the tile set, the tile map
// and the picture. Each takes the scanned tiles block by block and appears
// under its name only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tile_file.h"
#include "tile_picture.h"
#include "tile_repeat.h"

namespace zembrill {

// One block of scanned tiles, as every output sees it.
struct Scanned_block {
    const std::uint8_t* tiles = nullptr;
    std::size_t count = 0;
    std::size_t tile_bytes = 0;
    std::uint64_t first_index = 0;  // the scan index of the block's first tile
    Tile_verdicts verdicts;
};

// How an output ended, and the system's reason (errno) when it has one.
struct Output_outcome {
    Output_failure::Reason reason = Output_failure::Reason::none;
    int error_number = 0;
};

// An output file made from the scanned blocks. It is completed first and
// put in place afterwards, so that a run puts all of its outputs in place
// or none of them.
class Tile_output {
public:
    explicit Tile_output(const std::string& path) : file(path) {}
    Tile_output(const Tile_output&) = delete;
    Tile_output& operator=(const Tile_output&) = delete;
    virtual ~Tile_output() = default;

    // Adds a block. Once the output has failed, the blocks are passed over.
    void take(const Scanned_block& block);

    // Writes what is left and completes the file, without putting it in
    // place; on failure nothing of it is left and the outcome says why.
    Output_outcome complete();

    // Puts the completed file in place of its target; false when that fails
    // (`outcome` then says why). `unplace` takes it back.
    bool place();
    void unplace();

    Output_outcome outcome() const;
    // True once the output stands under its name: put in place, or written
    // in place to a device or a FIFO and completed.
    bool is_written() const { return failure == Reason::none && (file.is_placed() || file.written_in_place()); }

protected:
    using Reason = Output_failure::Reason;

    virtual void add(const Scanned_block& block) = 0;
    // Writes what the output still holds; the reason it could not.
    virtual Reason finish() = 0;

    Output_file file;
    Reason failure = Reason::none;
    int failure_error = 0;  // the system's reason, when the file itself did not fail
};

// Each tile's own bytes when it is the first of its class, zero bytes when it repeats.
std::unique_ptr<Tile_output> make_blank_copy(const std::string& path);

// The first tile of every class, in the order they came.
std::unique_ptr<Tile_output> make_tile_set(const std::string& path);

// A CSV line per tile, "tile,unique,first,mirror", saying how to rebuild it
// from the tile set. Needs a detailed scan.
std::unique_ptr<Tile_output> make_tile_map(const std::string& path);

// The picture. With `tiles` known it is drawn as the scan goes; without,
// the tiles wait in a scratch file beside it until the count is known.
std::unique_ptr<Tile_output> make_picture(const std::string& path, const Tile_layout& layout,
                                          Picture_options options, std::optional<std::uint64_t> tiles);

// The name of a mirror in the tile map.
const char* mirror_name(Mirror mirror);

}  // namespace zembrill
