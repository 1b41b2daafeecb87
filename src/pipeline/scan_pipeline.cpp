#include "pipeline/scan_pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/ordered_pool.h"
#include "files/file_names.h"
#include "files/input_file.h"
#include "scan/repeat_scan.h"

namespace zembrill {

namespace {

// About two mebibytes of whole tiles per read when a team scans, while the
// next block is read; a quarter of one otherwise, which touches less fresh memory.
constexpr std::size_t BLOCK_BYTES = std::size_t{2} << 20;
// Twice that when the scan tells only which tiles repeat: its blocks cost
// little memory beside their bytes, and the team's steps meet half as often
// for the same input.
constexpr std::size_t REPEATS_BLOCK_BYTES = std::size_t{4} << 20;
constexpr std::size_t SMALL_BLOCK_BYTES = std::size_t{256} << 10;
// The blocks a team has begun at a time: while the consumers take one, the
// team scans the others, and goes from one to the next without waiting.
// Blocks read by this thread, from a pipe say, come one at a time as they
// always did, so that consumers get each soon after it is read.
constexpr std::size_t BLOCKS_AHEAD = 3;
constexpr std::size_t BLOCKS_AHEAD_READ_HERE = 2;
// The most read at once, so that progress is heard within a block.
constexpr std::size_t PROGRESS_PIECE_BYTES = std::size_t{256} << 10;
// Inputs smaller than this are scanned on one thread: starting more costs
// more than they save.
constexpr std::uint64_t PARALLEL_BYTES = std::uint64_t{8} << 20;

// The processors the outputs of `request` keep busy beside the scan: the
// CSV map's formatting threads and the one that writes its text.
unsigned threads_for_outputs(const Scan_request& request, unsigned available) {
    const bool csv_map = !request.outputs[static_cast<std::size_t>(Output_kind::tile_map)].empty() &&
                         request.map.layout == nullptr;
    return csv_map ? csv_map_threads(available) + 1 : 0;
}

// The threads that scan beside the one that reads and writes, on the
// processors the outputs leave; none when there is only the one.
unsigned team_threads(const Scan_request& request) {
    const unsigned available = available_threads();
    if (available < 2) return 0;
    const unsigned left = available - 1 - std::min(threads_for_outputs(request, available), available - 2);
    return std::min(left, 64u);
}

// The kernel copies into a buffer that starts on a page several times
// faster than into one that does not.
constexpr std::align_val_t PAGE_ALIGNMENT{4096};

// A block of whole tiles from the input, with room for what the scan says
// of them. Left uninitialised: every byte is written before it is read, and
// clearing megabytes costs small inputs more than their whole scan.
// Without bytes of its own when the scan's threads read its tiles and no
// consumer reads them after.
struct Block {
    Block(std::size_t block_bytes, std::size_t tile_bytes, bool with_bytes, bool detailed, bool with_classes,
          bool with_palettes)
        : capacity(block_bytes / tile_bytes * tile_bytes),
          bytes(with_bytes ? static_cast<std::uint8_t*>(::operator new(capacity, PAGE_ALIGNMENT)) : nullptr),
          repeats(new std::uint8_t[block_bytes / tile_bytes]),
          classes(with_classes ? new std::uint64_t[block_bytes / tile_bytes] : nullptr),
          mirrors(detailed ? new Mirror[block_bytes / tile_bytes] : nullptr),
          palettes(with_palettes ? new std::uint8_t[block_bytes / tile_bytes] : nullptr) {}

    Tile_verdicts verdicts() const { return {repeats.get(), classes.get(), mirrors.get()}; }

    std::size_t capacity;  // in bytes, of the tiles it takes
    struct Free_aligned {
        void operator()(std::uint8_t* bytes) const { ::operator delete(bytes, PAGE_ALIGNMENT); }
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

// Enough of the start of an input to tell the signature of a file that
// holds more than raw tiles (an iNES file, a PNG picture).
constexpr std::size_t START_BYTES = 8;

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
    void read_on_threads() {
        if (!length || !input.regular_size()) return;
        if (const std::optional<std::uint64_t> at = input.offset()) {
            positional = true;
            start = *at;
            // The team's first block costs more than the others, every tile
            // a new key: a small one gets the scan going sooner.
            first_bytes = SMALL_BLOCK_BYTES / tile_bytes * tile_bytes;
        }
    }

    bool next(Block& block, std::uint64_t first_index) override {
        if (ended) return false;
        std::size_t wanted = block.capacity;
        if (first_bytes > 0) wanted = std::min(wanted, std::exchange(first_bytes, 0));
        if (length) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *length - read_so_far));
        if (wanted == 0) {
            ended = true;
            return false;
        }
        if (positional) {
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

    Tile_fill fill(Block& block) override {
        if (!positional) return {};
        std::uint8_t* const bytes = block.bytes.get();
        const std::uint64_t at = block.offset;
        return
            [this, bytes, at](std::size_t from, std::size_t to, std::uint8_t* spare) -> const std::uint8_t* {
                const std::size_t skip = from * tile_bytes, wanted = (to - from) * tile_bytes;
                std::uint8_t* const into = bytes ? bytes + skip : spare;
                int error = 0;
                const Input_file::Read_result read = input.read_at(into, wanted, at + skip, error);
                if (read.bytes == wanted) return into;
                // The scan goes on over zeros; the block does not arrive.
                std::memset(into + read.bytes, 0, wanted - read.bytes);
                if (read.status == Input_file::Read_status::error) {
                    int none = 0;
                    fill_error.compare_exchange_strong(none, error);
                } else {
                    fill_short.store(true);
                }
                return into;
            };
    }

    bool arrived(const Block& block) override {
        if (looking_at_start) keep_start(block);
        looking_at_start = false;
        if (const int error = fill_error.load()) {
            input.keep_error(error);
            status = Scan_status::input_unreadable;
        } else if (fill_short.load()) {
            shrank = true;
        } else {
            return true;
        }
        ended = true;
        return false;
    }

    Scan_status failure() const { return status; }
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
    void keep_start(const Block& block) {
        const std::size_t wanted = std::min(START_BYTES, block.tiles * tile_bytes);
        if (block.bytes) {
            std::memcpy(start_bytes.data(), block.bytes.get(), wanted);
            start_size = wanted;
            return;
        }
        int error = 0;
        if (input.read_at(start_bytes.data(), wanted, block.offset, error).bytes == wanted) start_size = wanted;
    }

    Input_file& input;
    std::optional<std::uint64_t> length;
    std::size_t tile_bytes;
    std::function<void(std::uint64_t)> on_progress;  // hears the bytes read so far, within a block
    std::uint64_t read_so_far = 0;
    bool ended = false;
    Scan_status status = Scan_status::ok;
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

// Reads the tiles of a picture block after block, with their palette numbers.
class Picture_reader final : public Tile_source {
public:
    Picture_reader(Picture_input& opened, std::size_t tile_size) : picture(opened), tile_bytes(tile_size) {}

    bool next(Block& block, std::uint64_t first_index) override {
        if (ended) return false;
        const Picture_read read =
            picture.read(block.bytes.get(), block.palettes.get(), block.capacity / tile_bytes);
        ended = read.error || read.tiles == 0;
        if (read.error) problem = read.error;
        if (ended) return false;
        block.tiles = read.tiles;
        block.first_index = first_index;
        given += read.tiles * tile_bytes;
        return true;
    }

    std::uint64_t bytes_read() const override { return given; }
    // Why the picture could not be read to its end, when it could not.
    const std::optional<Picture_error>& failure() const { return problem; }

private:
    Picture_input& picture;
    std::size_t tile_bytes;
    std::uint64_t given = 0;
    bool ended = false;
    std::optional<Picture_error> problem;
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

// An output asked for, and the consumer that writes it.
struct Named_output {
    Output_kind kind;
    std::string path;
    std::unique_ptr<Tile_output> output;
};

// The tallies and the outputs a request asks for: the consumers of its blocks.
struct Consumers {
    std::vector<std::unique_ptr<Scan_tally>> tallies;
    std::vector<Named_output> outputs;

    std::vector<Scan_consumer*> all() const {
        std::vector<Scan_consumer*> consumers;
        for (const auto& tally : tallies) consumers.push_back(tally.get());
        for (const Named_output& output : outputs) consumers.push_back(output.output.get());
        return consumers;
    }

    // The scan tells mirrors and classes only when a consumer needs them.
    Verdicts_needed needed() const {
        Verdicts_needed needed;
        for (const Scan_consumer* consumer : all()) {
            needed.mirrors = needed.mirrors || consumer->needs().mirrors;
            needed.classes = needed.classes || consumer->needs().classes;
            needed.tiles = needed.tiles || consumer->needs().tiles;
        }
        return needed;
    }
};

// What the repeat scan counted of the input.
struct Scan_totals {
    std::uint64_t tiles = 0;
    std::uint64_t unique = 0;
    std::uint64_t known_matched = 0;  // tiles that repeat a known tile
    // The outputs stopped at a tile they could not hold (`over_limit`: one
    // past --max), and are to be held back.
    bool outputs_stopped = false;
    bool over_limit = false;
};

// Tile numbers below `known_tiles` are those of the known tiles.
Consumers make_consumers(const Scan_request& request, std::optional<std::uint64_t> tiles_ahead,
                         std::uint64_t known_tiles) {
    Consumers consumers;
    // The limit is watched as the tiles come only when there are outputs to stop.
    const bool any_output = std::any_of(request.outputs.begin(), request.outputs.end(),
                                        [](const std::string& path) { return !path.empty(); });
    const std::optional<std::uint64_t> watched = any_output ? request.max_unique : std::nullopt;
    if (request.count_mirrors) consumers.tallies.push_back(make_mirror_tally());
    if (request.bank_bytes > 0) {
        consumers.tallies.push_back(make_bank_tally(
            request.bank_bytes / static_cast<std::uint64_t>(request.layout->bytes), known_tiles, watched));
    } else if (watched) {
        consumers.tallies.push_back(make_unique_limit(*watched));
    }
    const Output_context context{*request.layout, request.picture, tiles_ahead, request.map, known_tiles};
    for (const Output_description& description : output_descriptions()) {
        const std::string& path = request.outputs[static_cast<std::size_t>(description.kind)];
        if (!path.empty())
            consumers.outputs.push_back({description.kind, path, description.make(path, context)});
    }
    return consumers;
}

// No output may overwrite an input (the input, a known tile file) or
// another output: the first pair that names one file, checked in the order
// of the outputs. The attribute map of a console's map is checked right
// after the map.
std::optional<Output_clash> find_clash(const Scan_request& request) {
    struct Asked {
        Output_kind kind;
        bool attributes;
        const std::string& path;
    };
    std::vector<Asked> asked;
    auto check = [&](Output_kind kind, bool attributes,
                     const std::string& path) -> std::optional<Output_clash> {
        const Path_use output{path, true};
        if (same_file(output, {request.input_path})) return Output_clash{std::nullopt, kind, false, attributes};
        for (const std::string& known : request.known_paths) {
            if (same_file(output, {known}))
                return Output_clash{std::nullopt, kind, false, attributes, known};
        }
        for (const Asked& earlier : asked) {
            if (same_file(output, {earlier.path, true}))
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
// Outputs that stopped at a tile they could not hold are held back
// without being completed. Outputs written in place, to a device or a
// FIFO, cannot be held back. True when every output is in place.
bool finish_outputs(std::vector<Named_output>& outputs, const Scan_totals& totals, Scan_result& result) {
    bool all_complete = !totals.outputs_stopped;
    if (totals.outputs_stopped) {
        const auto reason = totals.over_limit ? Output_failure::Reason::over_limit : Output_failure::Reason::held_back;
        for (Named_output& output : outputs) output.output->hold_back(reason);
    } else {
        for (Named_output& output : outputs)
            all_complete = output.output->complete().reason == Output_failure::Reason::none && all_complete;
    }
    if (all_complete) {
        std::size_t placed = 0;
        while (placed < outputs.size() && outputs[placed].output->place()) ++placed;
        if (placed == outputs.size()) return true;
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
    return false;
}

// Lets go of the targets that the placed outputs replaced, on a thread of
// its own, while the caller gives back the scan's threads and memory:
// giving back the pages of a large old file takes as long as those. Done
// when the object goes.
class Letting_go {
public:
    explicit Letting_go(std::vector<Named_output>& placed) {
        const auto let_go = [&placed] {
            for (Named_output& output : placed) output.output->let_go();
        };
        const bool replaced = std::any_of(placed.begin(), placed.end(), [](const Named_output& output) {
            return output.output->holds_replaced();
        });
        if (!replaced) return;  // nothing to wait for
        try {
            thread = std::thread(let_go);
        } catch (const std::system_error&) {
            let_go();  // no thread to be had: here, then
        }
    }
    Letting_go(const Letting_go&) = delete;
    Letting_go& operator=(const Letting_go&) = delete;
    ~Letting_go() {
        if (thread.joinable()) thread.join();
    }

private:
    std::thread thread;
};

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
        if (count == 0) continue;  // an empty file holds no tiles to know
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

// The repeat scan of a request, seeded with its known tiles (--known) when
// it has any: they are scanned first, and with their classes, which turn
// into tile numbers, so that the outputs are made knowing how many there are.
struct Seeded_scan {
    std::unique_ptr<Repeat_scan> scan;  // null until the consumers say what it must tell, without known tiles
    Known_tiles known;
    unsigned team = 0;
    std::optional<Scan_result> failure;  // a known file that could not be used
};

Seeded_scan seed_scan(const Scan_request& request, bool large) {
    Seeded_scan seeded;
    seeded.team = large ? team_threads(request) : 0;
    if (request.known_paths.empty()) return seeded;
    seeded.scan = std::make_unique<Repeat_scan>(*request.layout, request.mirrors, Verdict_detail::classes, seeded.team);
    Scan_result result;
    const Scan_status status = scan_known_tiles(request, *seeded.scan, seeded.known, result);
    if (status != Scan_status::ok) {
        Scan_result failure = scan_failure(status);
        failure.known_path = result.known_path;
        failure.input_bytes = result.input_bytes;
        failure.input_error_number = result.input_error_number;
        seeded.failure = failure;
    }
    return seeded;
}

// Where the outputs must stop in a block the tallies have taken: at the
// first tile past a limit they watch, or that an output cannot write.
// Empty when they take it whole.
std::optional<std::size_t> first_stop(const Consumers& consumers, const Scanned_block& block, bool& over_limit) {
    std::optional<std::size_t> stop;
    for (const auto& tally : consumers.tallies) {
        const std::optional<std::uint64_t> over = tally->first_over_limit();
        if (!over || *over >= block.first_index + block.count) continue;
        over_limit = true;
        stop = static_cast<std::size_t>(*over - std::min(*over, block.first_index));
    }
    for (const Named_output& output : consumers.outputs) {
        const std::optional<std::size_t> unwritable = output.output->first_unwritable(block);
        if (unwritable && (!stop || *unwritable < *stop)) stop = unwritable;
    }
    return stop;
}

// What a run makes of its scan once every block is consumed: its result,
// and the outputs put in place. It runs while the scan's team and blocks
// are still there, so that what it leaves running (the targets it replaced
// let go) goes on while they are given back.
using Conclusion = std::function<Scan_result(const Scan_totals&)>;

// Reads every block of `source`, has the repeat scan classify it and hands
// it to the consumers, then concludes. With a team, the next block is read
// while the team scans one; `bytes_total` is what the progress is measured
// against.
Scan_result scan_blocks(Tile_source& source, const Scan_request& request, const Consumers& consumers,
                        Seeded_scan& seeded, std::optional<std::uint64_t> bytes_total, bool with_palettes,
                        const Conclusion& conclude) {
    const std::vector<Scan_consumer*> all = consumers.all();
    const Known_tiles& known = seeded.known;
    const bool with_known = !request.known_paths.empty();
    // The scan tells mirrors and classes only when a consumer, or the known tiles, need them.
    Verdicts_needed needed = consumers.needed();
    needed.mirrors = needed.mirrors || with_known;
    needed.classes = needed.classes || with_known;
    const bool detailed = needed.mirrors || needed.classes;
    if (!seeded.scan)
        seeded.scan = std::make_unique<Repeat_scan>(*request.layout, request.mirrors,
                                                    needed.classes   ? Verdict_detail::classes
                                                    : needed.mirrors ? Verdict_detail::mirrors
                                                                     : Verdict_detail::repeats,
                                                    seeded.team);
    Repeat_scan& scan = *seeded.scan;

    const bool overlapped = seeded.team > 0;
    const std::size_t block_bytes = !overlapped ? SMALL_BLOCK_BYTES
                                    : detailed  ? BLOCK_BYTES
                                                : REPEATS_BLOCK_BYTES;
    const auto tile_bytes = static_cast<std::size_t>(request.layout->bytes);
    // With a team, the team scans the blocks begun ahead, one after
    // another, while this thread hands the oldest to the consumers and then
    // begins the next in its place.
    const std::size_t ahead = !overlapped ? 1 : source.read_by_scan() ? BLOCKS_AHEAD : BLOCKS_AHEAD_READ_HERE;
    const bool with_bytes = needed.tiles || !source.read_by_scan();
    bool stages = false;
    std::deque<Block> blocks;
    for (std::size_t i = 0; i < ahead; ++i) {
        Block& block =
            blocks.emplace_back(block_bytes, tile_bytes, with_bytes, detailed, needed.classes, with_palettes);
        for (const Scan_consumer* consumer : all) {
            const std::size_t bytes = consumer->staged_bytes() * (block_bytes / tile_bytes);
            block.staged.emplace_back(bytes > 0 ? new std::uint8_t[bytes] : nullptr);
            stages = stages || bytes > 0;
        }
    }
    const auto scanned_of = [&](const Block& block) {
        return Scanned_block{block.bytes.get(), block.tiles,
                             tile_bytes,        block.first_index - known.tiles,
                             block.verdicts(),  block.palettes.get()};
    };
    // On the scan's threads, as the block's verdicts come: known tiles take
    // their tile numbers, and the consumers that stage work out their bytes.
    const auto hand_on = [&](Block& block) -> Verdicts_ready {
        if (!with_known && !stages) return {};
        return [&block, &known, &all, &scanned_of, with_known](std::size_t from, std::size_t to) {
            if (with_known)
                block.known_matched.fetch_add(
                    number_after_known(known, block.classes.get() + from, to - from),
                    std::memory_order_relaxed);
            Scanned_block scanned = scanned_of(block);
            for (std::size_t c = 0; c < all.size(); ++c) {
                scanned.staged = block.staged[c].get();
                if (scanned.staged) all[c]->stage(scanned, from, to);
            }
        };
    };
    Scan_totals totals;
    // Should a consumer fail, the team finishes the blocks begun before they go.
    struct Wait_for_team {
        Repeat_scan& scan;
        std::size_t in_flight = 0;
        // What blocks still in flight say no longer counts: the scan has
        // stopped for a reason of its own.
        void wait_for_all() {
            for (; in_flight > 0; --in_flight) {
                try {
                    scan.wait();
                } catch (...) {
                }
            }
        }
        ~Wait_for_team() { wait_for_all(); }
    } team_work{scan};
    std::size_t begun = 0, consumed = 0;
    bool more = true;
    const auto begin_next = [&] {
        Block& block = blocks[begun % ahead];
        more = source.next(block, scan.tiles());
        if (!more) return scan.no_more_blocks();
        block.known_matched.store(0, std::memory_order_relaxed);
        scan.begin(block.bytes.get(), block.tiles, block.verdicts(), source.fill(block), hand_on(block));
        ++begun;
        ++team_work.in_flight;
    };
    while (more && begun < ahead) begin_next();
    while (consumed < begun) {
        Block& block = blocks[consumed % ahead];
        --team_work.in_flight;
        scan.wait();
        if (!source.arrived(block)) break;

        totals.known_matched += block.known_matched.load(std::memory_order_relaxed);
        Scanned_block scanned = scanned_of(block);
        const std::size_t tallies = consumers.tallies.size();
        for (std::size_t c = 0; c < tallies; ++c) {
            scanned.staged = block.staged[c].get();
            all[c]->take(scanned);
        }
        // Past a tile the outputs cannot hold, they take nothing more: those
        // written in place end before it, and none is put in place.
        if (!totals.outputs_stopped) {
            scanned.staged = nullptr;
            const std::optional<std::size_t> stop = first_stop(consumers, scanned, totals.over_limit);
            if (stop) {
                scanned.count = *stop;
                totals.outputs_stopped = true;
            }
            for (std::size_t c = tallies; c < all.size(); ++c) {
                // The stopping block's part is staged again by each output, for its length.
                scanned.staged = stop ? nullptr : block.staged[c].get();
                all[c]->take(scanned);
            }
        }
        if (request.on_progress) request.on_progress(source.bytes_read(), bytes_total);
        ++consumed;
        if (more) begin_next();
    }
    totals.tiles = scan.tiles() - known.tiles;
    totals.unique = scan.unique() - known.slot_of_class.size();
    // The team stops before the blocks' memory is given back: each page
    // given back while its threads run interrupts every one of them.
    team_work.wait_for_all();
    Scan_result result = conclude(totals);
    seeded.scan.reset();
    return result;
}

// The figures of a scan that read its input to the end.
void count_into(Scan_result& result, const Scan_totals& totals, const Seeded_scan& seeded) {
    result.tiles = totals.tiles;
    result.unique = totals.unique;
    result.known_matched = totals.known_matched;
    result.known_tiles = seeded.known.tiles;
}

Scan_result scan_raw_file(const Scan_request& request) {
    Scan_result result;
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
    Seeded_scan seeded = seed_scan(request, large);
    if (seeded.failure) return *seeded.failure;
    const auto tile_bytes = static_cast<std::size_t>(request.layout->bytes);
    Consumers consumers = make_consumers(request, tiles_ahead(input, plan, tile_bytes), seeded.known.tiles);

    // A size to believe says where the region ends, so that a file that
    // shrinks or grows under the scan shows.
    std::optional<std::uint64_t> expected_bytes = plan.length;
    if (!expected_bytes && size) expected_bytes = *size - std::min(*size, plan.offset);

    const std::optional<std::uint64_t> region_total = bytes_ahead(input, plan);
    std::function<void(std::uint64_t)> progress_within_block;
    if (request.on_progress) {
        progress_within_block = [&request, region_total](std::uint64_t done) {
            request.on_progress(done, region_total);
        };
    }
    Block_reader reader(input, expected_bytes, tile_bytes, progress_within_block);
    if (plan.offset == 0 && !request.region.ines) reader.look_at_start();
    // A team of one thread scans a block while this one reads the next: the
    // reading is what a second processor takes off the scan's hands.
    if (seeded.team > 1) reader.read_on_threads();
    std::optional<Letting_go> going;
    const auto conclude = [&](const Scan_totals& totals) {
        result.starts_with_ines_signature = starts_as_ines(reader.first_bytes_read());
        result.starts_with_png_signature = starts_as_png(reader.first_bytes_read());
        reader.catch_up();

        if (reader.failure() != Scan_status::ok) return input_failure(reader.failure(), input);
        const std::uint64_t region_read = reader.bytes_read();
        if (size) {
            const bool changed = reader.ended_early() || region_read < *expected_bytes ||
                                 (!plan.length && input_goes_on(input)) || input.changed_since_open();
            if (changed) return scan_failure(Scan_status::input_changed);
        }
        const bool ended_early =
            plan.length ? region_read < *plan.length : plan.offset > 0 && region_read == 0;
        if (ended_early) {
            result.status = short_region_status(request.region);
            result.input_bytes = plan.offset + region_read;
            return result;
        }

        count_into(result, totals, seeded);
        result.region_bytes = region_read;
        for (const auto& tally : consumers.tallies) tally->report(result);
        if (finish_outputs(consumers.outputs, totals, result)) going.emplace(consumers.outputs);
        return result;
    };
    return scan_blocks(reader, request, consumers, seeded, region_total, false, conclude);
}

// A result with no figures for a picture that could not be read as tiles:
// a file that cannot be opened or read fails as a raw input does.
Scan_result picture_failure(const Picture_error& error) {
    Scan_result result;
    switch (error.problem) {
        case Picture_problem::cannot_open: result.status = Scan_status::input_not_found; break;
        case Picture_problem::read_failed: result.status = Scan_status::input_unreadable; break;
        default:
            result.status = Scan_status::picture_unusable;
            result.picture_problem = error.message;
            break;
    }
    result.input_error_number = error.error_number;
    return result;
}

Scan_result scan_picture(const Scan_request& request) {
    Picture_input picture(*request.layout, *request.picture_input);
    if (const std::optional<Picture_error> refused = picture.open(request.input_path))
        return picture_failure(*refused);
    const Picture_header& header = picture.header();
    const auto tile_bytes = static_cast<std::size_t>(request.layout->bytes);
    const std::uint64_t bytes_total = header.tiles() * tile_bytes;

    Seeded_scan seeded = seed_scan(request, bytes_total >= PARALLEL_BYTES);
    if (seeded.failure) return *seeded.failure;
    Consumers consumers = make_consumers(request, header.tiles(), seeded.known.tiles);
    Picture_reader reader(picture, tile_bytes);
    std::optional<Letting_go> going;
    const auto conclude = [&](const Scan_totals& totals) {
        // Nothing is written for a picture that fails part-way: its outputs go with it.
        if (reader.failure()) return picture_failure(*reader.failure());

        Scan_result result;
        count_into(result, totals, seeded);
        result.region_bytes = bytes_total;
        result.picture_width = header.width;
        result.picture_height = header.height;
        result.picture_rest_unread = picture.rest_unread();
        for (const auto& tally : consumers.tallies) tally->report(result);
        if (finish_outputs(consumers.outputs, totals, result)) going.emplace(consumers.outputs);
        return result;
    };
    return scan_blocks(reader, request, consumers, seeded, bytes_total, true, conclude);
}

Scan_result scan_input(const Scan_request& request) {
    if (const std::optional<Output_clash> clash = find_clash(request)) {
        Scan_result result = scan_failure(Scan_status::outputs_clash);
        result.clash = *clash;
        return result;
    }
    return request.picture_input ? scan_picture(request) : scan_raw_file(request);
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
