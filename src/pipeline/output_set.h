// The outputs a run asks for, as one set: none may name a file the run
// reads or another output's; they take the scanned blocks as they come,
// up to a tile they cannot hold; and at the end they are put in place all
// together or not at all. The targets they replaced are let go of on a
// thread of their own, while the caller gives back the scan's threads and
// memory, and the set waits for it when it goes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outputs/output_list.h"
#include "outputs/scan_consumer.h"
#include "outputs/tile_output.h"
#include "pipeline/scan_request.h"
#include "pipeline/scan_result.h"

namespace zembrill {

// The first pair of files in `request` that are one: an output and an
// input (the input, a known file), or two outputs, checked in the order of
// the outputs, the attribute map of a console's map right after the map.
std::optional<Output_clash> find_clash(const Scan_request& request);

class Output_set {
public:
    Output_set(const Scan_request& request, const Output_context& context);
    Output_set(const Output_set&) = delete;
    Output_set& operator=(const Output_set&) = delete;
    ~Output_set();

    bool empty() const { return outputs.empty(); }
    Scan_needs needs() const;
    unsigned threads_beside(unsigned available) const;
    // The outputs as consumers of the blocks, in the order they take them.
    std::vector<Scan_consumer*> consumers() const;

    // The first tile of `block` that one of the outputs cannot write; empty when they can write them all.
    std::optional<std::size_t> first_unwritable(const Scanned_block& block) const;

    // Completes every output, then puts them all in place; when any fails,
    // those already placed are taken back, so that none replaces its
    // target, and `failed` gets every output not written. Outputs that
    // stopped at a tile they could not hold (`stopped`) are held back
    // without being completed: for `reason` unless they failed themselves.
    // Outputs written in place, to a device or a FIFO, cannot be held back.
    void finish(std::optional<Output_failure::Reason> stopped, std::vector<Output_failure>& failed);

private:
    struct Named_output {
        Output_kind kind;
        std::unique_ptr<Tile_output> output;
    };

    void let_go_of_replaced();

    std::vector<Named_output> outputs;
    std::thread letting_go;
};

}  // namespace zembrill
