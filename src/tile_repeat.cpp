#include "tile_repeat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ordered_pool.h"
#include "repeat_engines.h"
#include "tile_file.h"
#include "tile_outputs.h"

namespace zembrill {

Repeat_scan::Repeat_scan(int format_code, Mirror_set mirrors, bool detailed, unsigned threads)
    : bytes(layout_of_code(format_code).bytes),
      is_detailed(detailed),
      engine(make_engine(geometry_of_code(format_code), mirrors, detailed, threads)) {}

Repeat_scan::~Repeat_scan() = default;

void Repeat_scan::begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) {
    engine->begin(tiles, count, verdicts);
    tiles_seen += count;
}

void Repeat_scan::wait() { engine->wait(); }

void Repeat_scan::scan(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) {
    begin(tiles, count, verdicts);
    wait();
}

void Repeat_scan::scan(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) {
    if (!is_detailed) return scan(tiles, count, Tile_verdicts{repeats});
    std::vector<std::uint64_t> classes(count);
    std::vector<Mirror> mirrors(count);
    scan(tiles, count, Tile_verdicts{repeats, classes.data(), mirrors.data()});
}

std::uint64_t Repeat_scan::unique() const { return engine->unique(); }

bool check_array(const Tile_store* table, Tile_store candidate, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        if (table[i].test_equality(candidate)) return true;
    return false;
}

namespace {

// About two mebibytes of whole tiles per read when a team scans, while the
// next block is read; a quarter of one otherwise, which touches less fresh memory.
constexpr std::size_t BLOCK_BYTES = std::size_t{2} << 20;
constexpr std::size_t SMALL_BLOCK_BYTES = std::size_t{256} << 10;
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

// The figures of each bank, and how many classes occur in more than one.
class Bank_tally {
public:
    explicit Bank_tally(std::uint64_t tiles_per_bank) : bank_tiles(tiles_per_bank) {}

    void take(const Scanned_block& block) {
        const std::uint64_t* const classes = block.verdicts.classes;
        // Room for every class of the block at once, so that the loop below
        // need not check.
        std::uint64_t highest = 0;
        for (std::size_t i = 0; i < block.count; ++i) highest = std::max(highest, classes[i]);
        if (block.count > 0 && highest >= marks.size()) marks.resize(highest + 1, 0);
        // Bank by bank: the tiles of one bank follow each other.
        for (std::size_t i = 0; i < block.count;) {
            const std::uint64_t index = block.first_index + i;
            const std::uint64_t bank = index / bank_tiles;
            const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(block.count - i, (bank + 1) * bank_tiles - index));
            if (bank >= banks.size()) banks.resize(bank + 1);
            banks[bank].tiles += run;
            const std::uint64_t here = bank + 1;
            std::uint64_t unique_here = 0;
            // Without a branch: whether a class is new to the bank is a coin
            // toss in a bank of many classes.
            for (const std::size_t end = i + run; i < end; ++i) {
                std::uint64_t& mark = marks[classes[i]];
                const std::uint64_t last_bank_plus_one = mark & ~SHARED;
                const bool new_here = last_bank_plus_one != here;
                const bool newly_shared = new_here & (last_bank_plus_one != 0) & ((mark & SHARED) == 0);
                unique_here += new_here;
                shared += newly_shared;
                mark = (mark & SHARED) | (std::uint64_t{newly_shared} << 63) | here;
            }
            banks[bank].unique += unique_here;
        }
    }

    void report(Scan_result& result) const {
        result.banks = banks;
        result.shared_unique = shared;
    }

private:
    static constexpr std::uint64_t SHARED = std::uint64_t{1} << 63;
    std::uint64_t bank_tiles;
    std::vector<Bank_figures> banks;
    // Per class: the last bank it was seen in, plus one, and the SHARED bit.
    std::vector<std::uint64_t> marks;
    std::uint64_t shared = 0;
};

// Adds the block's repeats to the tally by mirror, sixteen tiles at a time
// where the processor has SSE2: per mirror, a byte count in each lane,
// summed before it can overflow.
void count_repeats_by_mirror(const std::uint8_t* repeats, const Mirror* mirrors, std::size_t count,
                             Scan_result& result) {
    const auto* mirror_bytes = reinterpret_cast<const std::uint8_t*>(mirrors);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    while (i + 16 <= count) {
        __m128i by_mirror[4] = {zero, zero, zero, zero};
        for (int round = 0; round < 255 && i + 16 <= count; ++round, i += 16) {
            const __m128i repeat = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(repeats + i)), one);
            const __m128i mirror = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mirror_bytes + i));
            for (int m = 0; m < 4; ++m) {
                const __m128i match = _mm_and_si128(repeat, _mm_cmpeq_epi8(mirror, _mm_set1_epi8(static_cast<char>(m))));
                by_mirror[m] = _mm_sub_epi8(by_mirror[m], match);  // a match is all ones: minus one
            }
        }
        for (std::size_t m = 0; m < 4; ++m) {
            const __m128i sums = _mm_sad_epu8(by_mirror[m], zero);
            result.repeats_by_mirror[m] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                                           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        }
    }
#endif
    for (; i < count; ++i)
        if (repeats[i]) ++result.repeats_by_mirror[mirror_bytes[i] & 3u];
}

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
    Block_reader(Input_file& input_file, std::optional<std::uint64_t> region_length, std::size_t tile_size)
        : input(input_file), length(region_length), tile_bytes(tile_size) {}

    // Fills `block` with the next tiles of the region; false when there are
    // no more, or reading failed.
    bool next(Block& block, std::uint64_t first_index) {
        if (ended) return false;
        std::size_t wanted = block.capacity;
        if (length) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *length - read_so_far));
        const Input_file::Read_result read = input.read_fully(block.bytes.get(), wanted);
        if (read.status == Input_file::Read_status::error || read.status == Input_file::Read_status::not_data) {
            status = read_failure(read.status);
            ended = true;
            return false;
        }
        read_so_far += read.bytes;
        ended = read.status == Input_file::Read_status::end || (length && read_so_far == *length);
        block.tiles = read.bytes / tile_bytes;
        block.first_index = first_index;
        return true;
    }

    Scan_status failure() const { return status; }
    std::uint64_t bytes_read() const { return read_so_far; }

private:
    Input_file& input;
    std::optional<std::uint64_t> length;
    std::size_t tile_bytes;
    std::uint64_t read_so_far = 0;
    bool ended = false;
    Scan_status status = Scan_status::ok;
};

// How many tiles the scan will find, when the input's size tells.
std::optional<std::uint64_t> tiles_ahead(const Input_file& input, const Region_plan& plan, std::size_t tile_bytes) {
    const std::optional<std::uint64_t> size = input.regular_size();
    if (!size) return std::nullopt;
    const std::uint64_t bytes = plan.length ? *plan.length : *size - plan.offset;
    return bytes / tile_bytes;
}

struct Named_output {
    Output_failure::Kind kind;
    std::string path;
    std::unique_ptr<Tile_output> output;
};

std::vector<Named_output> make_outputs(const Scan_request& request, std::optional<std::uint64_t> tiles) {
    using Kind = Output_failure::Kind;
    std::vector<Named_output> outputs;
    if (!request.blank_path.empty())
        outputs.push_back({Kind::blank_copy, request.blank_path, make_blank_copy(request.blank_path)});
    if (!request.tile_set_path.empty())
        outputs.push_back({Kind::tile_set, request.tile_set_path, make_tile_set(request.tile_set_path)});
    if (!request.tile_map_path.empty())
        outputs.push_back({Kind::tile_map, request.tile_map_path, make_tile_map(request.tile_map_path)});
    if (!request.picture_path.empty()) {
        const Picture_options options{request.picture_columns, request.picture_scale};
        outputs.push_back({Kind::picture, request.picture_path,
                           make_picture(request.picture_path, layout_of_code(request.format_code), options, tiles)});
    }
    return outputs;
}

Scan_result scan_input(const Scan_request& request) {
    Scan_result result;
    Input_file input;
    if (!input.open(request.input_path)) return scan_failure(Scan_status::input_not_found);
    const Region_plan plan = find_region(input, request.region, result);
    if (plan.status != Scan_status::ok) {
        result.status = plan.status;
        return result;
    }

    // The mirror tally needs each tile's mirror; the map and the banks its class too.
    const bool with_classes = request.bank_bytes > 0 || !request.tile_map_path.empty();
    const bool detailed = request.count_mirrors || with_classes;
    const std::optional<std::uint64_t> size = input.regular_size();
    const bool large = !size || *size - std::min(*size, plan.offset) >= PARALLEL_BYTES;
    const unsigned team = large ? team_threads() : 0;
    Repeat_scan scan(request.format_code, request.mirrors, detailed, team);
    const auto tile_bytes = static_cast<std::size_t>(scan.tile_bytes());

    std::optional<Bank_tally> banks;
    if (request.bank_bytes > 0) banks.emplace(request.bank_bytes / tile_bytes);
    std::vector<Named_output> outputs = make_outputs(request, tiles_ahead(input, plan, tile_bytes));

    // With a team, the next block is read while the team scans this one.
    const bool overlapped = team > 0;
    const std::size_t block_bytes = overlapped ? BLOCK_BYTES : SMALL_BLOCK_BYTES;
    Block_reader reader(input, plan.length, tile_bytes);
    std::vector<Block> blocks;
    for (int i = 0; i < (overlapped ? 2 : 1); ++i) blocks.emplace_back(block_bytes, tile_bytes, detailed, with_classes);
    // With a team, the team scans the next block while this thread reads
    // the one after and hands the last to the tallies and outputs. Should
    // one of them fail, the team finishes its block before the blocks go.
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
    if (have) scan.begin(blocks[current].bytes.get(), blocks[current].tiles, blocks[current].verdicts());
    while (have) {
        Block& block = blocks[current];
        bool have_next = overlapped && reader.next(blocks[1 - current], scan.tiles());
        scan.wait();
        if (have_next) scan.begin(blocks[1 - current].bytes.get(), blocks[1 - current].tiles, blocks[1 - current].verdicts());

        const Scanned_block scanned{block.bytes.get(), block.tiles, tile_bytes, block.first_index, block.verdicts()};
        if (request.count_mirrors) count_repeats_by_mirror(block.repeats.get(), block.mirrors.get(), block.tiles, result);
        if (banks) banks->take(scanned);
        for (Named_output& output : outputs) output.output->take(scanned);
        if (overlapped) {
            current = 1 - current;
        } else {
            have_next = reader.next(block, scan.tiles());
            if (have_next) scan.begin(block.bytes.get(), block.tiles, block.verdicts());
        }
        have = have_next;
    }
    if (reader.failure() != Scan_status::ok) return scan_failure(reader.failure());
    const std::uint64_t region_read = reader.bytes_read();
    const bool ended_early = plan.length ? region_read < *plan.length : plan.offset > 0 && region_read == 0;
    if (ended_early) {
        result.status = short_region_status(request.region);
        result.input_bytes = plan.offset + region_read;
        return result;
    }

    result.tiles = scan.tiles();
    result.unique = scan.unique();
    result.region_bytes = region_read;
    if (banks) banks->report(result);
    for (Named_output& output : outputs) {
        const Output_failure::Reason reason = output.output->finish();
        if (reason == Output_failure::Reason::none) continue;
        result.status = Scan_status::output_unwritable;
        result.failed_outputs.push_back({output.kind, output.path, reason});
    }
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

Scan_result read_file(const std::string& path, int format_number, bool output) {
    int code = format_number;
    set_format(code);
    Scan_request request;
    request.input_path = path;
    request.format_code = code;
    if (output) request.blank_path = path + ".out";
    return scan_file(request);
}

}  // namespace zembrill
