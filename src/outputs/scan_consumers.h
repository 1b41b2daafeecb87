// What the scan's blocks feed: the tallies (repeats by mirror, figures per
// bank) and the outputs (the blanked copy, the tile set, the tile map and
// the picture). Each output is described once, in the list that
// `output_descriptions` gives: its option, its JSON key, how it is made and
// what its messages call it; what the scan must tell it, its writer says.
// Adding an output is a value of Output_kind, one entry in that list and
// one writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/map_format.h"
#include "pipeline/scan_result.h"
#include "files/output_file.h"
#include "model/tile_format.h"
#include "files/tile_picture.h"
#include "scan/repeat_scan.h"

namespace zembrill {

// One block of scanned tiles, as every consumer sees it.
struct Scanned_block {
    const std::uint8_t* tiles = nullptr;  // null unless a consumer needs them
    std::size_t count = 0;
    std::size_t tile_bytes = 0;
    std::uint64_t first_index = 0;  // the scan index of the block's first tile
    // With known tiles (--known), each tile's class is its tile number: the
    // known tiles' slots first, then the new unique tiles in order.
    Tile_verdicts verdicts;
    const std::uint8_t* palettes = nullptr;  // per tile, from a picture input; null otherwise
    // What the consumer's `stage` worked out for the block, for one that stages; null otherwise.
    std::uint8_t* staged = nullptr;
};

// What a consumer needs the scan to tell of each tile besides whether it
// repeats, so that the scan is asked for no more than that.
struct Verdicts_needed {
    bool mirrors = false;  // the first mirror that turns the class's first tile into it
    bool classes = false;  // its class number
    bool tiles = false;    // the tile's bytes, which the scan otherwise need not keep
};

// Takes the scanned blocks one after another, in file order.
class Scan_consumer {
public:
    virtual ~Scan_consumer() = default;
    virtual void take(const Scanned_block& block) = 0;
    virtual Verdicts_needed needs() const = 0;

    // A consumer may work out the bytes it makes of each tile on the scan's
    // threads, as the verdicts come (see Verdicts_ready), so that `take`
    // has only to write them: it says how many bytes each tile needs (0:
    // it does not stage), and `stage` works out tiles [from, to) of a block
    // into the block's `staged` bytes. `stage` runs on any thread of the
    // scan, on several at once, once for every tile of each block and
    // before the block's `take`; it must change nothing that `take` or
    // another `stage` reads. A block given to `take` without staged bytes
    // is staged there.
    virtual std::size_t staged_bytes() const { return 0; }
    virtual void stage(const Scanned_block& block, std::size_t from, std::size_t to) {
        (void)block, (void)from, (void)to;
    }
};

// A consumer that counts: its figures go into the scan's result.
class Scan_tally : public Scan_consumer {
public:
    virtual void report(Scan_result& result) const = 0;
    // For a tally that watches a limit: the scan index of the first tile
    // that took a count past it, once one has come.
    virtual std::optional<std::uint64_t> first_over_limit() const { return std::nullopt; }
};

// Repeats by the first mirror that turns the class's first tile into them.
std::unique_ptr<Scan_tally> make_mirror_tally();

// The tiles and unique tiles of each bank of `tiles_per_bank` tiles, and
// the classes found in more than one bank. Tile numbers below
// `known_tiles` are known tiles (--known), which are in no bank's count.
// With `most_unique`, it watches for the first bank that holds more unique tiles.
std::unique_ptr<Scan_tally> make_bank_tally(std::uint64_t tiles_per_bank, std::uint64_t known_tiles = 0,
                                            std::optional<std::uint64_t> most_unique = std::nullopt);

// Watches for the first tile that makes more than `most_unique` unique
// (new) tiles; it reports no figures of its own.
std::unique_ptr<Scan_tally> make_unique_limit(std::uint64_t most_unique);

// How an output ended, and the system's reason (errno) when it has one.
struct Output_outcome {
    Output_failure::Reason reason = Output_failure::Reason::none;
    int error_number = 0;
};

// An output file made from the scanned blocks. It is completed first and
// put in place afterwards, so that a run puts all of its outputs in place
// or none of them.
class Tile_output : public Scan_consumer {
public:
    explicit Tile_output(const std::string& path) : file(path) {}
    Tile_output(const Tile_output&) = delete;
    Tile_output& operator=(const Tile_output&) = delete;
    virtual ~Tile_output() = default;

    // Adds a block. Once the output has failed, the blocks are passed over.
    void take(const Scanned_block& block) final;

    // The first tile of `block`, given before the block is taken, that the
    // output cannot write (a tile number past a console map's field, say);
    // the output then fails for that reason when the run ends. Empty when
    // it can write them all.
    virtual std::optional<std::size_t> first_unwritable(const Scanned_block& block) {
        (void)block;
        return std::nullopt;
    }

    // Writes what is left and completes the file, without putting it in
    // place; on failure nothing of it is left and the outcome says why.
    Output_outcome complete();

    // Gives the output up once the run has failed after it began: it fails
    // for a reason of its own when it has one, else for `reason`. Nothing
    // more is written; the target stays as it was, and an output written in
    // place, to a device or a FIFO, ends where it stopped.
    Output_outcome hold_back(Output_failure::Reason reason);

    // Puts the completed file in place of its target; false when that fails
    // (`outcome` then says why). `unplace` takes it back.
    bool place();
    void unplace();
    // Lets go of the targets it replaced, once every output is placed (see Output_file::let_go).
    void let_go();
    bool holds_replaced() const {
        return file.holds_replaced() || (companion && companion->holds_replaced());
    }

    Output_outcome outcome() const;
    // The file to name when the output failed: its own, or its companion
    // when that is the one that failed.
    const std::string& failed_path() const;
    // The message of an output that failed with too_many_tiles or palette_unfit; empty otherwise.
    const std::string& message() const { return failure_message; }
    // True once the output stands under its name: put in place, or written
    // in place to a device or a FIFO and completed.
    bool is_written() const {
        return failure == Reason::none && stands(file) && (!companion || stands(*companion));
    }

protected:
    using Reason = Output_failure::Reason;

    static bool stands(const Output_file& output) { return output.is_placed() || output.written_in_place(); }
    virtual void add(const Scanned_block& block) = 0;
    // Writes what the output still holds; the reason it could not.
    virtual Reason finish() = 0;
    // The reason the output cannot be written that it found in the blocks it took; none by default.
    virtual Reason own_failure() { return Reason::none; }
    // Ends what still writes to the file beside the caller (threads of its
    // own), before the file is given up.
    virtual void stop_writing() {}
    // Gives the files up, once `failure` says why.
    void abandon_files();

    Output_file file;
    // A second file that goes with the output and is completed, placed and
    // taken back with it (the attribute map of a console's map); may be null.
    std::unique_ptr<Output_file> companion;
    Reason failure = Reason::none;
    int failure_error = 0;        // the system's reason, when the file itself did not fail
    std::string failure_message;  // with too_many_tiles
};

// Where each output goes, by kind; empty for those not asked for.
using Output_paths = std::array<std::string, OUTPUT_KINDS>;

// The tile map as a console reads it, instead of the CSV lines.
struct Native_map {
    const Map_layout* layout = nullptr;  // null: the CSV map
    std::uint64_t tile_base = 0;         // the tile number of the first tile
    std::uint32_t palette = 0;           // of every entry, unless the tiles carry their own
    std::string attribute_path;          // the attribute map, for a format that has one
};

// What an output may need to know to be made, besides its path.
struct Output_context {
    const Tile_layout& layout;
    const Picture_options& picture;
    // How many tiles the scan will give, when the input's size tells.
    std::optional<std::uint64_t> tiles_ahead;
    const Native_map& map;
    // Tile numbers below this are those of known tiles (--known), which the input did not bring.
    std::uint64_t known_tiles = 0;
};

// One output, described once.
struct Output_description {
    Output_kind kind;
    std::string_view option;     // its long option, without the dashes
    bool takes_path;             // the option names the file; otherwise the file is FILE.out beside the input
    std::string_view json_key;   // its key in the JSON object's "outputs"
    std::string_view label;      // what a message about two outputs in one file calls it
    std::string_view making;     // what making it is called when memory runs out
    bool unwritable_names_path;  // "Output file could not be written: FILE." rather than without the name
    std::unique_ptr<Tile_output> (*make)(const std::string& path, const Output_context& context);
};

// Every output, in the order they are made, checked and reported.
std::span<const Output_description> output_descriptions();
const Output_description& describe(Output_kind kind);

// Where the blanked copy of `input_path` goes.
std::string blank_copy_path(const std::string& input_path);

// The threads the CSV tile map formats its lines on, out of the `available`
// processors; one more writes them. A share of the processors rather than
// all of them, which the scan's team leaves free: a team that takes turns on
// its cores with the formatting waits at every block for the one it lost.
unsigned csv_map_threads(unsigned available);

// The name of a mirror in the tile map.
const char* mirror_name(Mirror mirror);

}  // namespace zembrill
