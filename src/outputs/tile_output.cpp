/*
 * Carries an output from its scanned blocks to its final name, keeping the first failure in
 * `failure`, which later steps check before doing more. Blocks go through `take` to the writer's
 * `add`; then either `complete` finishes the files or `hold_back` gives them up. After that,
 * `place`, `unplace` and `let_go` treat the file and its companion as a pair.
 */
#include "outputs/tile_output.h"

#include <new>

namespace zembrill {

using Reason = Output_failure::Reason;

void Tile_output::take(const Scanned_block& block) {
    if (failure != Reason::none || file.failed() || (companion && companion->failed())) return;
    try {
        add(block);
    } catch (const std::bad_alloc&) {
        failure = Reason::out_of_memory;
    }
}

Output_outcome Tile_output::complete() {
    const bool files_fine = !file.failed() && (!companion || !companion->failed());
    if (failure == Reason::none && files_fine) {
        try {
            failure = finish();
        } catch (const std::bad_alloc&) {
            failure = Reason::out_of_memory;
        }
    }
    if (failure == Reason::none && !file.complete()) failure = Reason::unwritable;
    if (failure == Reason::none && companion && !companion->complete()) failure = Reason::unwritable;
    // This also covers a companion that fails after the main file was completed: both are given
    // up.
    if (failure != Reason::none) abandon_files();
    return outcome();
}

Output_outcome Tile_output::hold_back(Reason reason) {
    // A file that failed is recorded before the writer is asked, so `unwritable` goes before a
    // reason found in the blocks.
    if (failure == Reason::none && (file.failed() || (companion && companion->failed())))
        failure = Reason::unwritable;
    if (failure == Reason::none) {
        try {
            failure = own_failure();
        } catch (const std::bad_alloc&) {
            failure = Reason::out_of_memory;
        }
    }
    if (failure == Reason::none) failure = reason;
    abandon_files();
    return outcome();
}

void Tile_output::abandon_files() {
    stop_writing();
    file.abandon();
    if (companion) companion->abandon();
}

bool Tile_output::place() {
    if (failure != Reason::none) return false;
    if (file.place()) {
        if (!companion || companion->place()) return true;
        // The main file already stands in place here, so it is taken back rather than left without
        // its companion.
        file.unplace();
    }
    failure = Reason::unwritable;
    return false;
}

void Tile_output::unplace() {
    file.unplace();
    if (companion) companion->unplace();
}

void Tile_output::let_go() {
    file.let_go();
    if (companion) companion->let_go();
}

Output_outcome Tile_output::outcome() const {
    const int file_error =
        companion && companion->error() != 0 && file.error() == 0 ? companion->error() : file.error();
    return {failure, failure_error != 0 ? failure_error : file_error};
}

const std::string& Tile_output::failed_path() const {
    if (companion && companion->error() != 0 && file.error() == 0) return companion->path();
    return file.path();
}
}  // namespace zembrill
