/*
 * Supplies the scan with blocks of whole tiles from a raw region, an opened picture or a converted
 * one. A raw block takes one of two paths: next reads its bytes itself, or it only records an
 * offset and the function from fill reads them later on the scan's threads. On that second path a
 * failure is known only once arrived is called after the scan, so the block's results count only
 * if it returns true. The picture sources fill tiles and palette numbers inside next.
 */
#include "pipeline/tile_sources.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zembrill {
namespace {

// The most read at once, so that progress is heard within a block.
constexpr std::size_t PROGRESS_PIECE_BYTES = std::size_t{256} << 10;

Input_failure::Problem read_failure(Input_file::Read_status status) {
    return status == Input_file::Read_status::not_data ? Input_failure::Problem::not_found
                                                       : Input_failure::Problem::unreadable;
}

}  // namespace

void Block_reader::read_on_threads() {
    // Without a known length or a regular size, positional stays false and next goes on reading in
    // sequence. A length of zero passes here and ends at the first call of next.
    if (!length || !input.regular_size()) return;
    if (const std::optional<std::uint64_t> at = input.offset()) {
        positional = true;
        start = *at;
        // The team's first block costs more than the others, every tile
        // a new key: a small one gets the scan going sooner.
        first_bytes = SMALL_BLOCK_BYTES / tile_bytes * tile_bytes;
    }
}

bool Block_reader::next(Block& block, std::uint64_t first_index) {
    if (ended) return false;
    std::size_t wanted = block.capacity;
    // The exchange leaves zero behind, so only one block is cut short. With tiles of 24 bytes the
    // cut is 10922 tiles, 262128 bytes.
    if (first_bytes > 0) wanted = std::min(wanted, std::exchange(first_bytes, 0));
    if (length) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *length - read_so_far));
    if (wanted == 0) {
        ended = true;
        return false;
    }
    if (positional) {
        // The offset must be taken before read_so_far moves on. From here read_so_far counts bytes
        // handed out, not yet read.
        block.offset = start + read_so_far;
        read_so_far += wanted;
        ended = read_so_far == *length;
        block.tiles = wanted / tile_bytes;
        block.first_index = first_index;
        return true;
    }
    // Read in pieces, so that a slow input shows its progress while a block fills.
    std::size_t got = 0;
    Input_file::Read_result read;
    do {
        const std::size_t piece = std::min(wanted - got, PROGRESS_PIECE_BYTES);
        read = input.read_fully(block.bytes.get() + got, piece);
        if (read.status == Input_file::Read_status::error ||
            read.status == Input_file::Read_status::not_data) {
            problem = read_failure(read.status);
            ended = true;
            return false;
        }
        got += read.bytes;
        read_so_far += read.bytes;
        // A block of 1 MiB reports at 256, 512 and 768 KiB, but not when its last piece fills it.
        if (on_progress && got < wanted) on_progress(read_so_far);
    } while (read.status == Input_file::Read_status::data && got < wanted);
    ended = read.status == Input_file::Read_status::end || (length && read_so_far == *length);
    // The division drops a last tile that is incomplete, though its bytes stay counted in
    // read_so_far.
    block.tiles = got / tile_bytes;
    block.first_index = first_index;
    return true;
}

Tile_fill Block_reader::fill(Block& block) {
    if (!positional) return {};
    std::uint8_t* const bytes = block.bytes.get();
    const std::uint64_t at = block.offset;
    // Several threads may run this at once for different tiles, so failures go only into atomics.
    // For tiles 2 to 5 of 16 bytes, it reads 48 bytes at 32 past the block's offset.
    return [this, bytes, at](std::size_t from, std::size_t to, std::uint8_t* spare) -> const std::uint8_t* {
        const std::size_t skip = from * tile_bytes, wanted = (to - from) * tile_bytes;
        std::uint8_t* const into = bytes ? bytes + skip : spare;
        int error = 0;
        const Input_file::Read_result read = input.read_at(into, wanted, at + skip, error);
        if (read.bytes == wanted) return into;
        // The scan goes on over zeros; the block does not arrive.
        std::memset(into + read.bytes, 0, wanted - read.bytes);
        if (read.status == Input_file::Read_status::error) {
            int none = 0;
            // Only the first error is kept: the exchange fails once fill_error is no longer zero.
            fill_error.compare_exchange_strong(none, error);
        } else {
            fill_short.store(true);
        }
        return into;
    };
}

bool Block_reader::arrived(const Block& block) {
    if (looking_at_start) keep_start(block);
    looking_at_start = false;
    // An error outranks a short read when different threads met both. Neither flag is cleared, so
    // a failed source stays failed.
    if (const int error = fill_error.load()) {
        input.keep_error(error);
        problem = Input_failure::Problem::unreadable;
    } else if (fill_short.load()) {
        shrank = true;
    } else {
        return true;
    }
    ended = true;
    return false;
}

void Block_reader::keep_start(const Block& block) {
    const std::size_t wanted = std::min(START_BYTES, block.tiles * tile_bytes);
    if (block.bytes) {
        std::memcpy(start_bytes.data(), block.bytes.get(), wanted);
        start_size = wanted;
        return;
    }
    int error = 0;
    // After a short read start_size stays zero, so first_bytes_read gives an empty span, not part
    // of a signature.
    if (input.read_at(start_bytes.data(), wanted, block.offset, error).bytes == wanted) start_size = wanted;
}

bool Picture_reader::next(Block& block, std::uint64_t first_index) {
    if (ended) return false;
    const Picture_read read =
        picture.read(block.bytes.get(), block.palettes.get(), block.capacity / tile_bytes);
    // Tiles that come along with an error are not given out.
    ended = read.error || read.tiles == 0;
    if (read.error) problem = read.error;
    if (ended) return false;
    block.tiles = read.tiles;
    block.first_index = first_index;
    given += read.tiles * tile_bytes;
    return true;
}

bool Converted_reader::next(Block& block, std::uint64_t first_index) {
    const std::uint64_t tiles = picture.tiles();
    if (given == tiles) return false;
    const std::uint64_t rows = picture.height / TILE_SIDE, columns = picture.width / TILE_SIDE;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.capacity / picture.tile_bytes, tiles - given));
    // With 2 rows and 3 columns, columns first takes tiles 0, 3, 1, 4, 2, 5 of arrays stored row
    // by row. Since given outlives the call, the next block resumes in mid-column.
    for (std::size_t i = 0; i < count; ++i, ++given) {
        // Columns first: down each column of tiles, then the next.
        const auto tile = static_cast<std::size_t>(
            tile_order == Picture_order::rows_first ? given : (given % rows) * columns + given / rows);
        const std::uint8_t* bytes = picture.patterns.data() + picture.tile_pattern[tile] * picture.tile_bytes;
        std::memcpy(block.bytes.get() + i * picture.tile_bytes, bytes, picture.tile_bytes);
        block.palettes[i] = picture.tile_palette[tile];
    }
    block.tiles = count;
    block.first_index = first_index;
    return true;
}

}  // namespace zembrill
