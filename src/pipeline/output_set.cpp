/*
 * Compares the files a request names, makes an output for each path given, and ends the outputs as
 * a whole. The end goes in stages: complete them, place them in order, take back those placed if
 * one cannot be, and report what was not written. Once all are in place, the files they replaced
 * are let go of on a thread that works on the same outputs, so the set has to outlive that thread.
 */
#include "pipeline/output_set.h"

#include <algorithm>
#include <system_error>

#include "files/file_names.h"

namespace zembrill {

std::optional<Output_clash> find_clash(const Scan_request& request) {
    // Holds a reference to the path, so the check must be given strings of the request, which
    // outlive the list, and no temporaries.
    struct Asked {
        Output_kind kind;
        bool attributes;
        const std::string& path;
    };
    std::vector<Asked> asked;
    auto check = [&](Output_kind kind, bool attributes,
                     const std::string& path) -> std::optional<Output_clash> {
        const Path_use output{path, true};
        if (same_file(output, {request.input_path}))
            return Output_clash{std::nullopt, kind, false, attributes};
        for (const std::string& known : request.known_paths) {
            if (same_file(output, {known})) return Output_clash{std::nullopt, kind, false, attributes, known};
        }
        const struct {
            const std::string& path;
            const char* option;
        } inputs[] = {{request.palettes.given_path, "--use-palettes"},
                      {request.screen.map_path, "--png-map"},
                      {request.screen.attribute_path, "--png-attr-map"},
                      {request.screen.palette_path, "--png-palettes"}};
        for (const auto& input : inputs) {
            if (!input.path.empty() && same_file(output, {input.path}))
                return Output_clash{std::nullopt, kind, false, attributes, {}, input.option};
        }
        // Looks only at the outputs before this one, so each pair is compared once and the clash
        // names the earlier output first.
        for (const Asked& earlier : asked) {
            if (same_file(output, {earlier.path, true}))
                return Output_clash{earlier.kind, kind, earlier.attributes, attributes};
        }
        asked.push_back({kind, attributes, path});
        return std::nullopt;
    };
    for (std::size_t index = 0; index < OUTPUT_KINDS; ++index) {
        const auto kind = static_cast<Output_kind>(index);
        const std::string& path = request.outputs[index];
        if (path.empty()) continue;
        if (auto clash = check(kind, false, path)) return clash;
        // The attribute map counts only beside a tile map: without a map path the loop has already
        // moved on.
        if (kind == Output_kind::tile_map && !request.map.attribute_path.empty()) {
            if (auto clash = check(kind, true, request.map.attribute_path)) return clash;
        }
    }
    return std::nullopt;
}

Output_set::Output_set(const Scan_request& request, const Output_context& context) {
    for (std::size_t index = 0; index < OUTPUT_KINDS; ++index) {
        const auto kind = static_cast<Output_kind>(index);
        const std::string& path = request.outputs[index];
        if (!path.empty()) outputs.push_back({kind, make_output(kind, path, context)});
    }
}

Output_set::~Output_set() {
    // The thread still uses the outputs, and a std::thread destroyed while joinable ends the
    // program. When none was started there is nothing to join.
    if (letting_go.joinable()) letting_go.join();
}

Scan_needs Output_set::needs() const {
    Scan_needs needs;
    for (const Named_output& output : outputs) needs = needs.with(output.output->needs());
    return needs;
}

unsigned Output_set::threads_beside(unsigned available) const {
    unsigned threads = 0;
    // Each output is told the same number available, so the sum is not held to it here.
    for (const Named_output& output : outputs) threads += output.output->threads_beside(available);
    return threads;
}

std::vector<Scan_consumer*> Output_set::consumers() const {
    std::vector<Scan_consumer*> all;
    // The pointers stay owned by the set and are good only as long as it lives.
    for (const Named_output& output : outputs) all.push_back(output.output.get());
    return all;
}

std::optional<std::size_t> Output_set::first_unwritable(const Scanned_block& block) const {
    std::optional<std::size_t> first;
    for (const Named_output& output : outputs) {
        const std::optional<std::size_t> unwritable = output.output->first_unwritable(block);
        // Keeps the smallest index: answers of 7, none and 3 end at 3. The optional is tested, not
        // its value, so tile 0 counts too.
        if (unwritable && (!first || *unwritable < *first)) first = unwritable;
    }
    return first;
}

void Output_set::finish(std::optional<Output_failure::Reason> stopped, std::vector<Output_failure>& failed) {
    using Reason = Output_failure::Reason;
    bool all_complete = !stopped;
    if (stopped) {
        for (Named_output& output : outputs) output.output->hold_back(*stopped);
    } else {
        // The call stands left of the && so that every output is completed even after one has
        // failed; the other way round, the rest would be passed over.
        for (Named_output& output : outputs)
            all_complete = output.output->complete().reason == Reason::none && all_complete;
    }
    if (all_complete) {
        // Counts the outputs in place and stops at the first that fails. If the third of three
        // fails, placed is 2, and outputs 0 and 1 are taken back.
        std::size_t placed = 0;
        while (placed < outputs.size() && outputs[placed].output->place()) ++placed;
        if (placed == outputs.size()) return let_go_of_replaced();
        for (std::size_t i = 0; i < placed; ++i) outputs[i].output->unplace();
    }
    for (Named_output& output : outputs) {
        if (output.output->is_written()) continue;
        Output_outcome outcome = output.output->outcome();
        // No failure of its own: this output was kept back because of another.
        if (outcome.reason == Reason::none) outcome.reason = Reason::held_back;
        failed.push_back({output.kind, output.output->failed_path(), outcome.reason, outcome.error_number,
                          output.output->message(), output.output->in_place()});
    }
}

// Giving back the pages of a large old file takes as long as giving back
// the scan's threads and memory: the two go on at once.
void Output_set::let_go_of_replaced() {
    const bool replaced = std::any_of(outputs.begin(), outputs.end(), [](const Named_output& output) {
        return output.output->holds_replaced();
    });
    if (!replaced) return;  // nothing to wait for
    // Works through this, so the set must stay where it is until the join.
    const auto let_go = [this] {
        for (Named_output& output : outputs) output.output->let_go();
    };
    try {
        letting_go = std::thread(let_go);
    } catch (const std::system_error&) {
        let_go();  // no thread to be had: here, then
    }
}

}  // namespace zembrill
