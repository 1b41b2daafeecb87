// The folder outputs/ is what the scanned blocks feed: the tallies, one
// file for each writer, and the list of outputs. It includes model/,
// scan/ and files/.
//
// An output file made from the scanned blocks: the base of every writer.
// It is completed first and put in place afterwards, so that a run puts
// all of its outputs in place or none of them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "files/output_file.h"
#include "outputs/output_kind.h"
#include "outputs/scan_consumer.h"

namespace zembrill {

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
    // The message of an output that failed with too_many_tiles, palette_unfit or entry_unfit; empty
    // otherwise.
    const std::string& message() const { return failure_message; }
    // True once the output stands under its name: put in place, or written
    // in place to a device or a FIFO and completed.
    // True when its file is written in place, to a device or a FIFO, as the blocks come.
    bool in_place() const { return file.written_in_place(); }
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

}  // namespace zembrill
