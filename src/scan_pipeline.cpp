#include "scan_pipeline.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "ordered_pool.h"
#include "tile_file.h"
#include "tile_repeat.h"

namespace zembrill {

namespace {

// About two mebibytes of whole tiles per read when a team scans, while the
// next block is read; a quarter of one otherwise, which touches less fresh memory.
constexpr std::size_t BLOCK_BYTES = std::size_t{2} << 20;
constexpr std::size_t SMALL_BLOCK_BYTES = std::size_t{256} << 10;
// The most read at once, so that progress is heard within a block.
constexpr std::size_t PROGRESS_PIECE_BYTES = std::size_t{256} << 10;
// Inputs smaller than this are scanned on one thread: starting more costs
// more than they save.
constexpr std::uint64_t PARALLEL_BYTES = std::uint64_t{8} << 20;

// The threads that scan beside the one that reads and writes; none when
// there is only the one.
unsigned team_threads() {
    const unsigned available = available_threads();
    return available < 2 ? 0 : std::min(available - 1, 64u);
}

// The kernel copies into a buffer that starts on a page several times
// faster than into one that does not.
constexpr std::align_val_t PAGE_ALIGNMENT{4096};

// A block of whole tiles from the input, with room for what the scan says
// of them. Left uninitialised: every byte is written before it is read, and
// clearing megabytes costs small inputs more than their whole scan.
struct Block {
    Block(std::size_t block_bytes, std::size_t tile_bytes, bool detailed, bool with_classes)
        : capacity(block_bytes / tile_bytes * tile_bytes),
          bytes(static_cast<std::uint8_t*>(::operator new(capacity, PAGE_ALIGNMENT))),
          repeats(new std::uint8_t[block_bytes / tile_bytes]),
          classes(with_classes ? new std::uint64_t[block_bytes / tile_bytes] : nullptr),
          mirrors(detailed ? new Mirror[block_bytes / tile_bytes] : nullptr) {}

    Tile_verdicts verdicts() { return {repeats.get(), classes.get(), mirrors.get()}; }

    std::size_t capacity;  // in bytes
    struct Free_aligned {
        void operator()(std::uint8_t* bytes) const { ::operator delete(bytes, PAGE_ALIGNMENT); }
    };
    std::unique_ptr<std::uint8_t, Free_aligned> bytes;
    std::unique_ptr<std::uint8_t[]> repeats;
    std::unique_ptr<std::uint64_t[]> classes;
    std::unique_ptr<Mirror[]> mirrors;
    std::size_t tiles = 0;
    std::uint64_t first_index = 0;  // the scan index of the block's first tile
};

Scan_status read_failure(Input_file::Read_status status) {
    return status == Input_file::Read_status::not_data ? Scan_status::input_not_found
                                                       : Scan_status::input_unreadable;
}

// Where the scanned bytes lie, once the input has been positioned at them.
struct Region_plan {
    Scan_status status = Scan_status::ok;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length = std::nullopt;
};

bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

Region_plan find_chr_rom(Input_file& input, Scan_result& result) {
    std::uint8_t header[INES_HEADER_BYTES];
    const Input_file::Read_result read = input.read_fully(header, sizeof header);
    if (read.status == Input_file::Read_status::error || read.status == Input_file::Read_status::not_data)
        return {read_failure(read.status)};
    if (read.bytes < sizeof header) return {Scan_status::not_ines};
    const Ines_layout layout = read_ines_header(header);
    if (layout.status == Ines_status::not_ines) return {Scan_status::not_ines};
    if (layout.status == Ines_status::no_chr_rom) return {Scan_status::no_chr_rom};
    result.region_offset = layout.chr_offset;
    result.region_bytes = layout.chr_bytes;
    const std::optional<std::uint64_t> size = input.regular_size();
    if (size && !fits(layout.chr_offset, layout.chr_bytes, *size)) return {Scan_status::chr_rom_truncated};
    const Input_file::Read_result skipped = input.skip(layout.chr_offset - INES_HEADER_BYTES);
    if (skipped.status == Input_file::Read_status::end) return {Scan_status::chr_rom_truncated};
    if (skipped.status != Input_file::Read_status::data) return {read_failure(skipped.status)};
    return {Scan_status::ok, layout.chr_offset, layout.chr_bytes};
}

Region_plan find_region(Input_file& input, const Region_request& region, Scan_result& result) {
    if (region.ines) return find_chr_rom(input, result);
    result.region_offset = region.offset;
    const std::optional<std::uint64_t> size = input.regular_size();
    if (size) {
        // An offset at the very end leaves nothing to scan: not what anybody asks for.
        const bool outside = region.length ? !fits(region.offset, *region.length, *size)
                                           : region.offset > 0 && region.offset >= *size;
        if (outside) {
            result.input_bytes = *size;
            return {Scan_status::region_outside};
        }
    }
    const Input_file::Read_result skipped = input.skip(region.offset);
    if (skipped.status == Input_file::Read_status::end) {
        result.input_bytes = skipped.bytes;
        return {Scan_status::region_outside};
    }
    if (skipped.status != Input_file::Read_status::data) return {read_failure(skipped.status)};
    return {Scan_status::ok, region.offset, region.length};
}

// Whether a region that the input ended inside was one the user asked for.
Scan_status short_region_status(const Region_request& region) {
    return region.ines ? Scan_status::chr_rom_truncated : Scan_status::region_outside;
}

// Reads the region block after block, as far as it goes.
class Block_reader {
public:
    Block_reader(Input_file& input_file, std::optional<std::uint64_t> region_length, std::size_t tile_size,
                 std::function<void(std::uint64_t)> progress = {})
        : input(input_file), length(region_length), tile_bytes(tile_size), on_progress(std::move(progress)) {}

    // Fills `block` with the next tiles of the region; false when there are
    // no more, or reading failed.
    bool next(Block& block, std::uint64_t first_index) {
        if (ended) return false;
        std::size_t wanted = block.capacity;
        if (length) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *length - read_so_far));
        if (wanted == 0) {
            ended = true;
            return false;
        }
        // Read in pieces, so that a slow input shows its progress while a block fills.
        std::size_t got = 0;
        Input_file::Read_result read;
        do {
            const std::size_t piece = std::min(wanted - got, PROGRESS_PIECE_BYTES);
            read = input.read_fully(block.bytes.get() + got, piece);
            if (read.status == Input_file::Read_status::error ||
                read.status == Input_file::Read_status::not_data) {
                status = read_failure(read.status);
                ended = true;
                return false;
            }
            got += read.bytes;
            read_so_far += read.bytes;
            if (on_progress && got < wanted) on_progress(read_so_far);
        } while (read.status == Input_file::Read_status::data && got < wanted);
        ended = read.status == Input_file::Read_status::end || (length && read_so_far == *length);
        block.tiles = got / tile_bytes;
        block.first_index = first_index;
        return true;
    }

    Scan_status failure() const { return status; }
    std::uint64_t bytes_read() const { return read_so_far; }

private:
    Input_file& input;
    std::optional<std::uint64_t> length;
    std::size_t tile_bytes;
    std::function<void(std::uint64_t)> on_progress;  // hears the bytes read so far, within a block
    std::uint64_t read_so_far = 0;
    bool ended = false;
    Scan_status status = Scan_status::ok;
};

// How many tiles the scan will find, when the input's size tells.
std::optional<std::uint64_t> tiles_ahead(const Input_file& input, const Region_plan& plan,
                                         std::size_t tile_bytes) {
    const std::optional<std::uint64_t> size = input.regular_size();
    if (!size) return std::nullopt;
    const std::uint64_t bytes = plan.length ? *plan.length : *size - plan.offset;
    return bytes / tile_bytes;
}

// How many bytes the region holds, when the input's size tells.
std::optional<std::uint64_t> bytes_ahead(const Input_file& input, const Region_plan& plan) {
    if (plan.length) return plan.length;
    const std::optional<std::uint64_t> size = input.regular_size();
    if (!size) return std::nullopt;
    return *size - std::min(*size, plan.offset);
}

// Whether a block at the start of the input begins as an iNES file does.
bool starts_with_ines_signature(const Block& block, std::size_t tile_bytes) {
    static constexpr std::uint8_t SIGNATURE[] = {'N', 'E', 'S', 0x1A};
    return block.tiles * tile_bytes >= sizeof SIGNATURE &&
           std::memcmp(block.bytes.get(), SIGNATURE, sizeof SIGNATURE) == 0;
}

// An output asked for, and the consumer that writes it.
struct Named_output {
    Output_kind kind;
    std::string path;
    std::unique_ptr<Tile_output> output;
};

std::vector<Named_output> make_outputs(const Scan_request& request, std::optional<std::uint64_t> tiles_ahead,
                                       std::uint64_t known_tiles) {
    const Output_context context{*request.layout, request.picture, tiles_ahead, request.map, known_tiles};
    std::vector<Named_output> outputs;
    for (const Output_description& description : output_descriptions()) {
        const std::string& path = request.outputs[static_cast<std::size_t>(description.kind)];
        if (!path.empty()) outputs.push_back({description.kind, path, description.make(path, context)});
    }
    return outputs;
}

std::vector<std::unique_ptr<Scan_tally>> make_tallies(const Scan_request& request,
                                                      std::uint64_t known_tiles) {
    std::vector<std::unique_ptr<Scan_tally>> tallies;
    if (request.count_mirrors) tallies.push_back(make_mirror_tally());
    if (request.bank_bytes > 0)
        tallies.push_back(make_bank_tally(
            request.bank_bytes / static_cast<std::uint64_t>(request.layout->bytes), known_tiles));
    return tallies;
}

// No output may overwrite the input or another output: the first pair that
// names one file, checked in the order of the outputs.
// The attribute map of a console's map is checked right after the map.
std::optional<Output_clash> find_clash(const Scan_request& request) {
    struct Asked {
        Output_kind kind;
        bool attributes;
        const std::string& path;
    };
    std::vector<Asked> asked;
    auto check = [&](Output_kind kind, bool attributes,
                     const std::string& path) -> std::optional<Output_clash> {
        if (same_file(path, request.input_path)) return Output_clash{std::nullopt, kind, false, attributes};
        for (const Asked& earlier : asked) {
            if (same_file(path, earlier.path))
                return Output_clash{earlier.kind, kind, earlier.attributes, attributes};
        }
        asked.push_back({kind, attributes, path});
        return std::nullopt;
    };
    for (const Output_description& description : output_descriptions()) {
        const std::string& path = request.outputs[static_cast<std::size_t>(description.kind)];
        if (path.empty()) continue;
        if (auto clash = check(description.kind, false, path)) return clash;
        if (description.kind == Output_kind::tile_map && !request.map.attribute_path.empty()) {
            if (auto clash = check(description.kind, true, request.map.attribute_path)) return clash;
        }
    }
    return std::nullopt;
}

// True when a regular file holds more than its size said: it grew while it was read.
bool input_goes_on(Input_file& input) {
    std::uint8_t byte;
    return input.read_fully(&byte, 1).bytes > 0;
}

// Completes every output, then puts them all in place; when any fails,
// those already placed are taken back, so that none replaces its target.
// Outputs written in place, to a device or a FIFO, cannot be held back.
void finish_outputs(std::vector<Named_output>& outputs, Scan_result& result) {
    bool all_complete = true;
    for (Named_output& output : outputs)
        all_complete = output.output->complete().reason == Output_failure::Reason::none && all_complete;
    if (all_complete) {
        std::size_t placed = 0;
        while (placed < outputs.size() && outputs[placed].output->place()) ++placed;
        if (placed == outputs.size()) return;
        for (std::size_t i = 0; i < placed; ++i) outputs[i].output->unplace();
    }
    result.status = Scan_status::output_unwritable;
    for (Named_output& output : outputs) {
        if (output.output->is_written()) continue;
        Output_outcome outcome = output.output->outcome();
        if (outcome.reason == Output_failure::Reason::none)
            outcome.reason = Output_failure::Reason::held_back;
        result.failed_outputs.push_back({output.kind, output.output->failed_path(), outcome.reason,
                                         outcome.error_number, output.output->message()});
    }
}

// A result with no figures, for an input that could not be opened or read, with the system's reason.
Scan_result input_failure(Scan_status status, const Input_file& input) {
    Scan_result result = scan_failure(status);
    if (status == Scan_status::input_not_found || status == Scan_status::input_unreadable)
        result.input_error_number = input.error();
    return result;
}

// What the scan of the known tiles found: the tile number of each of their
// classes, the position of its first tile among all known tiles.
struct Known_tiles {
    std::uint64_t tiles = 0;
    std::vector<std::uint64_t> slot_of_class;
};

// Reads the whole of one known file; the status of a failure.
Scan_status read_known_file(const std::string& path, std::vector<std::uint8_t>& bytes, int& error_number) {
    Input_file file;
    if (!file.open(path)) {
        error_number = file.error();
        return Scan_status::known_not_found;
    }
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    for (;;) {
        const std::size_t had = bytes.size();
        bytes.resize(had + PIECE);
        const Input_file::Read_result read = file.read_fully(bytes.data() + had, PIECE);
        bytes.resize(had + read.bytes);
        if (read.status == Input_file::Read_status::end) return Scan_status::ok;
        if (read.status != Input_file::Read_status::data) {
            error_number = file.error();
            return read.status == Input_file::Read_status::not_data ? Scan_status::known_not_found
                                                                    : Scan_status::known_unreadable;
        }
    }
}

// Feeds the known files to the scan, in the order given, before the input.
Scan_status scan_known_tiles(const Scan_request& request, Repeat_scan& scan, Known_tiles& known,
                             Scan_result& result) {
    const auto tile_bytes = static_cast<std::size_t>(request.layout->bytes);
    for (const std::string& path : request.known_paths) {
        std::vector<std::uint8_t> bytes;
        const Scan_status status = read_known_file(path, bytes, result.input_error_number);
        const bool whole_tiles = bytes.size() % tile_bytes == 0;
        if (status != Scan_status::ok || !whole_tiles) {
            result.known_path = path;
            result.input_bytes = bytes.size();
            return status != Scan_status::ok ? status : Scan_status::known_not_tiles;
        }
        const std::size_t count = bytes.size() / tile_bytes;
        std::vector<std::uint8_t> repeats(count);
        std::vector<std::uint64_t> classes(count);
        std::vector<Mirror> mirrors(count);
        scan.scan(bytes.data(), count, Tile_verdicts{repeats.data(), classes.data(), mirrors.data()});
        // A repeat inside the known tiles keeps its slot; its class's tile is the first.
        for (std::size_t i = 0; i < count; ++i)
            if (!repeats[i]) known.slot_of_class.push_back(known.tiles + i);
        known.tiles += count;
    }
    return Scan_status::ok;
}

// Turns the classes of an input block into tile numbers: a known class
// the slot of its first known tile, a new class the next number after all
// known tiles. Returns how many tiles repeat a known one.
std::uint64_t number_after_known(const Known_tiles& known, std::uint64_t* classes, std::size_t count) {
    const std::uint64_t known_classes = known.slot_of_class.size();
    std::uint64_t matched = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t cls = classes[i];
        if (cls < known_classes) {
            classes[i] = known.slot_of_class[cls];
            ++matched;
        } else {
            classes[i] = cls - known_classes + known.tiles;
        }
    }
    return matched;
}

Scan_result scan_input(const Scan_request& request) {
    Scan_result result;
    if (const std::optional<Output_clash> clash = find_clash(request)) {
        result.status = Scan_status::outputs_clash;
        result.clash = *clash;
        return result;
    }
    Input_file input;
    if (!input.open(request.input_path)) return input_failure(Scan_status::input_not_found, input);
    const Region_plan plan = find_region(input, request.region, result);
    if (plan.status != Scan_status::ok) {
        result.status = plan.status;
        result.input_error_number = input_failure(plan.status, input).input_error_number;
        return result;
    }

    const std::optional<std::uint64_t> size = input.regular_size();
    const bool large = !size || *size - std::min(*size, plan.offset) >= PARALLEL_BYTES;
    const unsigned team = large ? team_threads() : 0;
    std::unique_ptr<Repeat_scan> scan_of_tiles;
    // Known tiles are scanned first, and with their classes, which turn into tile numbers: the outputs are
    // made knowing how many there are.
    const bool with_known = !request.known_paths.empty();
    Known_tiles known;
    if (with_known) {
        scan_of_tiles = std::make_unique<Repeat_scan>(*request.layout, request.mirrors, true, team);
        const Scan_status status = scan_known_tiles(request, *scan_of_tiles, known, result);
        if (status != Scan_status::ok) {
            Scan_result failure = scan_failure(status);
            failure.known_path = result.known_path;
            failure.input_bytes = result.input_bytes;
            failure.input_error_number = result.input_error_number;
            return failure;
        }
    }

    std::vector<std::unique_ptr<Scan_tally>> tallies = make_tallies(request, known.tiles);
    const auto tile_bytes = static_cast<std::size_t>(request.layout->bytes);
    std::vector<Named_output> outputs =
        make_outputs(request, tiles_ahead(input, plan, tile_bytes), known.tiles);
    std::vector<Scan_consumer*> consumers;
    for (const auto& tally : tallies) consumers.push_back(tally.get());
    for (const Named_output& output : outputs) consumers.push_back(output.output.get());

    // The scan tells mirrors and classes only when a consumer, or the known tiles, need them.
    Verdicts_needed needed{.mirrors = with_known, .classes = with_known};
    for (const Scan_consumer* consumer : consumers) {
        needed.mirrors = needed.mirrors || consumer->needs().mirrors;
        needed.classes = needed.classes || consumer->needs().classes;
    }
    const bool detailed = needed.mirrors || needed.classes;
    if (!scan_of_tiles)
        scan_of_tiles = std::make_unique<Repeat_scan>(*request.layout, request.mirrors, detailed, team);
    Repeat_scan& scan = *scan_of_tiles;

    // A size to believe says where the region ends, so that a file that
    // shrinks or grows under the scan shows.
    std::optional<std::uint64_t> expected_bytes = plan.length;
    if (!expected_bytes && size) expected_bytes = *size - std::min(*size, plan.offset);

    // With a team, the next block is read while the team scans this one.
    const bool overlapped = team > 0;
    const std::size_t block_bytes = overlapped ? BLOCK_BYTES : SMALL_BLOCK_BYTES;
    const std::optional<std::uint64_t> region_total = bytes_ahead(input, plan);
    std::function<void(std::uint64_t)> progress_within_block;
    if (request.on_progress) {
        progress_within_block = [&request, region_total](std::uint64_t done) {
            request.on_progress(done, region_total);
        };
    }
    Block_reader reader(input, expected_bytes, tile_bytes, progress_within_block);
    std::vector<Block> blocks;
    for (int i = 0; i < (overlapped ? 2 : 1); ++i)
        blocks.emplace_back(block_bytes, tile_bytes, detailed, needed.classes);
    // With a team, the team scans the next block while this thread reads
    // the one after and hands the last to the consumers. Should one of them
    // fail, the team finishes its block before the blocks go.
    struct Wait_for_team {
        Repeat_scan& scan;
        ~Wait_for_team() {
            try {
                scan.wait();
            } catch (...) {
            }
        }
    } wait_for_team{scan};
    std::size_t current = 0;
    bool have = reader.next(blocks[current], scan.tiles());
    if (have && plan.offset == 0 && !request.region.ines)
        result.starts_with_ines_signature = starts_with_ines_signature(blocks[current], tile_bytes);
    if (have) scan.begin(blocks[current].bytes.get(), blocks[current].tiles, blocks[current].verdicts());
    while (have) {
        Block& block = blocks[current];
        bool have_next = overlapped && reader.next(blocks[1 - current], scan.tiles());
        scan.wait();
        if (have_next) {
            Block& next = blocks[1 - current];
            scan.begin(next.bytes.get(), next.tiles, next.verdicts());
        }

        if (with_known) result.known_matched += number_after_known(known, block.classes.get(), block.tiles);
        const Scanned_block scanned{block.bytes.get(), block.tiles, tile_bytes,
                                    block.first_index - known.tiles, block.verdicts()};
        for (Scan_consumer* consumer : consumers) consumer->take(scanned);
        if (request.on_progress) request.on_progress(reader.bytes_read(), region_total);
        if (overlapped) {
            current = 1 - current;
        } else {
            have_next = reader.next(block, scan.tiles());
            if (have_next) scan.begin(block.bytes.get(), block.tiles, block.verdicts());
        }
        have = have_next;
    }
    if (reader.failure() != Scan_status::ok) return input_failure(reader.failure(), input);
    const std::uint64_t region_read = reader.bytes_read();
    if (size) {
        const bool changed = region_read < *expected_bytes || (!plan.length && input_goes_on(input)) ||
                             input.changed_since_open();
        if (changed) return scan_failure(Scan_status::input_changed);
    }
    const bool ended_early = plan.length ? region_read < *plan.length : plan.offset > 0 && region_read == 0;
    if (ended_early) {
        result.status = short_region_status(request.region);
        result.input_bytes = plan.offset + region_read;
        return result;
    }

    result.tiles = scan.tiles() - known.tiles;
    result.unique = scan.unique() - known.slot_of_class.size();
    result.known_tiles = known.tiles;
    result.region_bytes = region_read;
    for (const auto& tally : tallies) tally->report(result);
    finish_outputs(outputs, result);
    return result;
}

}  // namespace

Scan_result scan_file(const Scan_request& request) {
    try {
        return scan_input(request);
    } catch (const std::bad_alloc&) {
        // Every output has been discarded by then.
        return scan_failure(Scan_status::out_of_memory);
    }
}

}  // namespace zembrill
