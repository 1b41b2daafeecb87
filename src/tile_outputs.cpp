/*
 * Turns the blocks of a scan into output files through one base class and four kinds of output.
 * The caller hands every block to `take`, then calls `complete`, then `place`; the base passes
 * them on to the virtual `add` and `finish` and keeps the first failure in `failure`, after which
 * no more blocks are added. The blanked copy and the tile set write each block straight away,
 * while the map formats its lines in a thread pool. The picture is either drawn as blocks come or
 * spooled and replayed in `finish`, because its header needs the tile count.
 */
#include "tile_outputs.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "ordered_pool.h"
#include "tile_file.h"

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

class Blank_copy final : public Tile_output {
public:
    explicit Blank_copy(const std::string& path) : Tile_output(path) { file.open(); }

private:
    void add(const Scanned_block& block) override {
        if (file.failed()) return;
        // Output and input have the same size, so every tile keeps its offset. The runs below
        // cover the whole buffer, so nothing of the previous block remains in it.
        const std::size_t bytes = block.count * block.tile_bytes;
        buffer.resize(bytes);
        // Runs of first tiles are copied and runs of repeats cleared, each in one go.
        for (std::size_t i = 0; i < block.count;) {
            const std::uint8_t repeat = block.verdicts.repeats[i];
            // With 16-byte tiles and repeats 0,0,1,1,1,0, the runs copy 32 bytes, clear 48 and
            // copy 16.
            std::size_t end = i + 1;
            while (end < block.count && block.verdicts.repeats[end] == repeat) ++end;
            std::uint8_t* out = buffer.data() + i * block.tile_bytes;
            const std::size_t length = (end - i) * block.tile_bytes;
            if (repeat) {
                std::memset(out, 0, length);
            } else {
                std::memcpy(out, block.tiles + i * block.tile_bytes, length);
            }
            i = end;
        }
        file.write(buffer.data(), bytes);
    }

    // `add` holds nothing back; a failed write stays with the file and is noticed in `complete`.
    Reason finish() override { return Reason::none; }

    std::vector<std::uint8_t> buffer;
};

// Keeps only tiles that are not repeats, packed without gaps. With classes numbered by first
// appearance, as the map's lookup also requires, class k starts at byte k * tile_bytes.
class Tile_set final : public Tile_output {
public:
    explicit Tile_set(const std::string& path) : Tile_output(path) { file.open(); }

private:
    void add(const Scanned_block& block) override {
        if (file.failed()) return;
        buffer.clear();
        for (std::size_t i = 0; i < block.count; ++i) {
            if (block.verdicts.repeats[i]) continue;
            const std::uint8_t* tile = block.tiles + i * block.tile_bytes;
            buffer.insert(buffer.end(), tile, tile + block.tile_bytes);
        }
        file.write(buffer.data(), buffer.size());
    }

    Reason finish() override { return Reason::none; }

    std::vector<std::uint8_t> buffer;
};

// The lines of one block of the map, to be written as text on a thread.
struct Map_lines {
    std::uint64_t first_index = 0;
    // The three vectors run parallel, one entry per tile. They are copies, so the job does not
    // depend on the block's pointers once `add` has returned.
    std::vector<std::uint64_t> classes;
    std::vector<std::uint64_t> firsts;  // the scan index of each tile's class's first tile
    std::vector<Mirror> mirrors;
};

void append_number(std::string& text, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits. It writes no
    // terminating zero, hence the append up to `end`.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

std::string format_map_lines(const Map_lines& lines) {
    std::string text;
    // An estimate only: a line with large numbers is longer and the string then grows.
    text.reserve(lines.classes.size() * 24);
    for (std::size_t i = 0; i < lines.classes.size(); ++i) {
        append_number(text, lines.first_index + i);
        text += ',';
        append_number(text, lines.classes[i]);
        text += ',';
        append_number(text, lines.firsts[i]);
        text += ',';
        text += mirror_name(lines.mirrors[i]);
        text += '\n';
    }
    return text;
}

class Tile_map final : public Tile_output {
public:
    explicit Tile_map(const std::string& path)
        : Tile_output(path),
          writers(available_threads(), [](Map_lines& lines) { return format_map_lines(lines); },
                  [this](std::string& text) {
                      // After a failed write the remaining texts are dropped, and `complete`
                      // reports the file's failure.
                      if (!file.failed()) file.write(text.data(), text.size());
                  }) {
        file.open();
        static constexpr char HEADER[] = "tile,unique,first,mirror\n";
        // Written before any block can be submitted, so it comes first; the -1 leaves out the
        // terminating zero.
        file.write(HEADER, sizeof HEADER - 1);
    }

private:
    void add(const Scanned_block& block) override {
        const Tile_verdicts& verdicts = block.verdicts;
        Map_lines lines;
        lines.first_index = block.first_index;
        lines.classes.assign(verdicts.classes, verdicts.classes + block.count);
        lines.mirrors.assign(verdicts.mirrors, verdicts.mirrors + block.count);
        lines.firsts.resize(block.count);
        // This runs here and not in the pool job because it builds on all earlier blocks in scan
        // order. Pushing before the lookup lets a first tile find itself: repeats 0,1,0 with
        // classes 0,0,1 from index 0 give firsts 0,0,2.
        for (std::size_t i = 0; i < block.count; ++i) {
            // The first tile of every class is kept, by class, as long as the map is written.
            if (!verdicts.repeats[i]) first_of_class.push_back(block.first_index + i);
            lines.firsts[i] = first_of_class[verdicts.classes[i]];
        }
        writers.submit(std::move(lines));
    }

    Reason finish() override {
        // The lines still in the pool have to reach the file before the base class completes it.
        writers.finish();
        return Reason::none;
    }

    std::vector<std::uint64_t> first_of_class;
    Ordered_pool<Map_lines, std::string> writers;
};

class Picture final : public Tile_output {
public:
    Picture(const std::string& path, const Tile_layout& tile_layout, Picture_options options,
            std::optional<std::uint64_t> tiles)
        : Tile_output(path), layout(tile_layout), picture(tile_layout, options, file) {
        if (!file.open()) return;
        if (tiles) {
            // `take` and `complete` catch this exception for later steps, but the constructor runs
            // outside both, so it records the failure itself.
            try {
                if (!picture.start(*tiles)) failure = Reason::picture_too_large;
            } catch (const std::bad_alloc&) {
                failure = Reason::out_of_memory;
            }
        } else {
            spooled = true;
            // A failure here is only remembered; `replay` reports it once the scan is over.
            spool_ok = spool.open(folder_of(path));
        }
    }

private:
    void add(const Scanned_block& block) override {
        if (!spooled) {
            picture.add(block.tiles, block.count, block.verdicts.repeats);
            return;
        }
        if (!spool_ok) return;
        // One record per tile: its bytes, then its repeat flag.
        records.clear();
        for (std::size_t i = 0; i < block.count; ++i) {
            const std::uint8_t* tile = block.tiles + i * block.tile_bytes;
            records.insert(records.end(), tile, tile + block.tile_bytes);
            records.push_back(block.verdicts.repeats[i]);
        }
        // Counted before the write is known to succeed, which does no harm: `replay` checks
        // `spool_ok` before it uses the count.
        spooled_tiles += block.count;
        spool_ok = spool.write(records.data(), records.size());
    }

    Reason finish() override {
        if (spooled) {
            if (const Reason replayed = replay(); replayed != Reason::none) return replayed;
        }
        // This is also false when the number of tiles added differs from the number given to
        // `start`.
        return picture.finish() ? Reason::none : Reason::unwritable;
    }

    // Draws the spooled tiles now that their number is known.
    Reason replay() {
        if (!spool_ok || !spool.rewind()) return spool_failure();
        if (!picture.start(spooled_tiles)) return Reason::picture_too_large;
        // Has to equal the `tile_bytes` of the spooled blocks, since records are written with that
        // size and read with this one.
        const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
        const std::size_t chunk_tiles = 4096;
        std::vector<std::uint8_t> tiles(chunk_tiles * tile_bytes), repeats(chunk_tiles);
        for (std::uint64_t left = spooled_tiles; left > 0;) {
            // Reading in chunks bounds the memory: 10000 tiles go as 4096, 4096 and 1808. With no
            // tiles the loop is skipped and the picture becomes one row of background.
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_tiles));
            records.resize(count * (tile_bytes + 1));
            if (spool.read(records.data(), records.size()) != records.size()) return spool_failure();
            for (std::size_t i = 0; i < count; ++i) {
                // Splits the records into the separate tile and flag arrays `add` takes. With
                // 16-byte tiles, record 2 starts at byte 34 and its flag is byte 50.
                std::memcpy(tiles.data() + i * tile_bytes, records.data() + i * (tile_bytes + 1), tile_bytes);
                repeats[i] = records[i * (tile_bytes + 1) + tile_bytes];
            }
            picture.add(tiles.data(), count, repeats.data());
            left -= count;
        }
        return Reason::none;
    }

    // The scratch file beside the picture failed: the picture cannot be written, for the scratch file's reason.
    Reason spool_failure() {
        // Kept apart because `outcome` would otherwise report the picture file's own error.
        failure_error = spool.error();
        return Reason::unwritable;
    }

    // A reference, so the caller's layout has to outlive this output.
    const Tile_layout& layout;
    Tile_picture picture;
    bool spooled = false;
    bool spool_ok = false;
    Spool_file spool;
    std::uint64_t spooled_tiles = 0;
    std::vector<std::uint8_t> records;
};

}  // namespace

void Tile_output::take(const Scanned_block& block) {
    if (failure != Reason::none || file.failed()) return;
    try {
        add(block);
    } catch (const std::bad_alloc&) {
        // The block may be partly handled by now; later blocks are skipped and `complete` abandons
        // the file.
        failure = Reason::out_of_memory;
    }
}

Output_outcome Tile_output::complete() {
    if (failure == Reason::none && !file.failed()) {
        try {
            failure = finish();
        } catch (const std::bad_alloc&) {
            failure = Reason::out_of_memory;
        }
    }
    // The file is completed only if nothing failed before, and any failure, including this one,
    // leads to `abandon`.
    if (failure == Reason::none && !file.complete()) failure = Reason::unwritable;
    if (failure != Reason::none) file.abandon();
    return outcome();
}

// Call after `complete`. A failure here is recorded too, so `is_written` stays false.
bool Tile_output::place() {
    if (failure != Reason::none) return false;
    if (file.place()) return true;
    failure = Reason::unwritable;
    return false;
}

void Tile_output::unplace() { file.unplace(); }

Output_outcome Tile_output::outcome() const {
    return {failure, failure_error != 0 ? failure_error : file.error()};
}

const char* mirror_name(Mirror mirror) {
    switch (mirror) {
        case Mirror::none: return "none";
        case Mirror::h: return "h";
        case Mirror::v: return "v";
        case Mirror::hv: return "hv";
    }
    // Reached only by a value that matches none of the cases.
    return "none";
}

std::unique_ptr<Tile_output> make_blank_copy(const std::string& path) { return std::make_unique<Blank_copy>(path); }

std::unique_ptr<Tile_output> make_tile_set(const std::string& path) { return std::make_unique<Tile_set>(path); }

std::unique_ptr<Tile_output> make_tile_map(const std::string& path) { return std::make_unique<Tile_map>(path); }

// A given `tiles` has to match the number of tiles added later; more or fewer makes `complete` end
// as unwritable.
std::unique_ptr<Tile_output> make_picture(const std::string& path, const Tile_layout& layout,
                                          Picture_options options, std::optional<std::uint64_t> tiles) {
    return std::make_unique<Picture>(path, layout, options, tiles);
}

}  // namespace zembrill
