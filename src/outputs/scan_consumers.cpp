#include "outputs/scan_consumers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/ordered_pool.h"
#include "files/file_names.h"
#include "files/output_file.h"
#include "files/spool_file.h"

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

class Mirror_tally final : public Scan_tally {
public:
    Verdicts_needed needs() const override { return {.mirrors = true}; }

    // Sixteen tiles at a time where the processor has SSE2: per mirror, a
    // byte count in each lane, summed before it can overflow.
    void take(const Scanned_block& block) override {
        const std::uint8_t* const flags = block.verdicts.repeats;
        const auto* const mirror_bytes = reinterpret_cast<const std::uint8_t*>(block.verdicts.mirrors);
        const std::size_t count = block.count;
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
        while (i + 16 <= count) {
            __m128i by_mirror[4] = {zero, zero, zero, zero};
            for (int round = 0; round < 255 && i + 16 <= count; ++round, i += 16) {
                const __m128i repeat = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i)), one);
                const __m128i mirror = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mirror_bytes + i));
                for (int m = 0; m < 4; ++m) {
                    const __m128i match =
                        _mm_and_si128(repeat, _mm_cmpeq_epi8(mirror, _mm_set1_epi8(static_cast<char>(m))));
                    by_mirror[m] = _mm_sub_epi8(by_mirror[m], match);  // a match is all ones: minus one
                }
            }
            for (std::size_t m = 0; m < repeats.size(); ++m) {
                const __m128i sums = _mm_sad_epu8(by_mirror[m], zero);
                repeats[m] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                              static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
            }
        }
#endif
        for (; i < count; ++i)
            if (flags[i]) ++repeats[mirror_bytes[i] & 3u];
    }

    void report(Scan_result& result) const override { result.repeats_by_mirror = repeats; }

private:
    std::array<std::uint64_t, 4> repeats{};
};

// The figures of each bank, and how many classes occur in more than one.
class Bank_tally final : public Scan_tally {
public:
    Bank_tally(std::uint64_t tiles_per_bank, std::uint64_t known_tiles, std::optional<std::uint64_t> most_unique)
        : bank_tiles(tiles_per_bank), known(known_tiles), limit(most_unique) {}

    Verdicts_needed needs() const override { return {.classes = true}; }

    void take(const Scanned_block& block) override {
        const std::uint64_t* const classes = block.verdicts.classes;
        // Room for every class of the block at once, so that the loop below
        // need not check.
        std::uint64_t highest = 0;
        for (std::size_t i = 0; i < block.count; ++i) highest = std::max(highest, classes[i]);
        if (block.count > 0 && highest >= known && highest - known >= marks.size()) marks.resize(highest - known + 1, 0);
        // Bank by bank: the tiles of one bank follow each other.
        for (std::size_t i = 0; i < block.count;) {
            const std::uint64_t index = block.first_index + i;
            const std::uint64_t bank = index / bank_tiles;
            const auto run = static_cast<std::size_t>(
                std::min<std::uint64_t>(block.count - i, (bank + 1) * bank_tiles - index));
            if (bank >= banks.size()) banks.resize(bank + 1);
            banks[bank].tiles += run;
            if (limit && !over) {
                count_run<true>(classes + i, run, bank, index);
            } else {
                count_run<false>(classes + i, run, bank, index);
            }
            i += run;
        }
    }

    void report(Scan_result& result) const override {
        result.banks = banks;
        result.shared_unique = shared;
    }

    std::optional<std::uint64_t> first_over_limit() const override { return over; }

private:
    // Counts a run of the tiles of one bank, the first at scan index
    // `first`; when `Watch`, notes the tile that takes the bank past the limit.
    template <bool Watch>
    void count_run(const std::uint64_t* classes, std::size_t run, std::uint64_t bank, std::uint64_t first) {
        const std::uint64_t here = bank + 1;
        std::uint64_t unique_here = 0;
        for (std::size_t i = 0; i < run; ++i) {
            // A known tile is in video memory already: it adds to no bank.
            if (classes[i] < known) continue;
            std::uint64_t& mark = marks[classes[i] - known];
            // Without a branch: whether a class is new to the bank is a
            // coin toss in a bank of many classes.
            const std::uint64_t last_bank_plus_one = mark & ~SHARED;
            const bool new_here = last_bank_plus_one != here;
            const bool newly_shared = new_here & (last_bank_plus_one != 0) & ((mark & SHARED) == 0);
            unique_here += new_here;
            shared += newly_shared;
            mark = (mark & SHARED) | (std::uint64_t{newly_shared} << 63) | here;
            if constexpr (Watch) {
                if (new_here && !over && banks[bank].unique + unique_here > *limit) over = first + i;
            }
        }
        banks[bank].unique += unique_here;
    }

    static constexpr std::uint64_t SHARED = std::uint64_t{1} << 63;
    std::uint64_t bank_tiles;
    std::uint64_t known;
    std::vector<Bank_figures> banks;
    // Per class: the last bank it was seen in, plus one, and the SHARED bit.
    std::vector<std::uint64_t> marks;
    std::uint64_t shared = 0;
    std::optional<std::uint64_t> limit;  // the most unique tiles a bank may hold, when watched
    std::optional<std::uint64_t> over;   // the scan index of the first tile past it
};

// The unique tiles counted as they come, for a limit on them.
class Unique_limit final : public Scan_tally {
public:
    explicit Unique_limit(std::uint64_t most_unique) : limit(most_unique) {}

    Verdicts_needed needs() const override { return {}; }

    void take(const Scanned_block& block) override {
        if (over) return;
        const std::uint8_t* const repeats = block.verdicts.repeats;
        std::uint64_t first_tiles = 0;
        for (std::size_t i = 0; i < block.count; ++i) first_tiles += repeats[i] == 0;
        if (unique + first_tiles <= limit) {
            unique += first_tiles;
            return;
        }
        for (std::size_t i = 0;; ++i) {
            if (repeats[i] == 0 && ++unique > limit) {
                over = block.first_index + i;
                return;
            }
        }
    }

    void report(Scan_result&) const override {}
    std::optional<std::uint64_t> first_over_limit() const override { return over; }

private:
    std::uint64_t limit;
    std::uint64_t unique = 0;
    std::optional<std::uint64_t> over;
};

class Blank_copy final : public Tile_output {
public:
    explicit Blank_copy(const std::string& path) : Tile_output(path) { file.open(); }
    Verdicts_needed needs() const override { return {.tiles = true}; }

private:
    void add(const Scanned_block& block) override {
        if (file.failed()) return;
        const std::size_t bytes = block.count * block.tile_bytes;
        buffer.resize(bytes);
        // Runs of first tiles are copied and runs of repeats cleared, each in one go.
        for (std::size_t i = 0; i < block.count;) {
            const std::uint8_t repeat = block.verdicts.repeats[i];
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

    Reason finish() override { return Reason::none; }

    std::vector<std::uint8_t> buffer;
};

class Tile_set final : public Tile_output {
public:
    explicit Tile_set(const std::string& path) : Tile_output(path) { file.open(); }
    Verdicts_needed needs() const override { return {.tiles = true}; }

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
    std::vector<std::uint64_t> classes;
    std::vector<std::uint64_t> firsts;  // the scan index of each tile's class's first tile
    std::vector<Mirror> mirrors;
};

// The `first` of a tile that repeats a known tile, which has no scan index: the field is left empty.
constexpr std::uint64_t NO_FIRST = UINT64_MAX;

// The text of one block of the map, formatted on a thread.
struct Map_text {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

// The writers below store a few bytes more than they keep (whole words at a
// time) and move on by what they keep: the buffer ends with this much room.
constexpr std::size_t WRITE_SLACK = 32;

std::size_t decimal_digits(std::uint64_t value) {
    std::size_t digits = 1;
    for (; value >= 100; value /= 100) digits += 2;
    return digits + (value >= 10 ? 1 : 0);
}

// "00" to "99", so that a number is written two digits a step.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes `value` in decimal at `out` and returns the end: the digits go in
// from the last, once their count is known, and need no buffer of their own.
char* write_decimal(char* out, std::uint64_t value) {
    char* const end = out + decimal_digits(value);
    char* digit = end;
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        digit -= 2;
        digit[0] = DIGIT_PAIRS[pair];
        digit[1] = DIGIT_PAIRS[pair + 1];
    }
    if (value >= 10) {
        const std::size_t pair = static_cast<std::size_t>(value) * 2;
        digit[-2] = DIGIT_PAIRS[pair];
        digit[-1] = DIGIT_PAIRS[pair + 1];
    } else {
        digit[-1] = static_cast<char>('0' + value);
    }
    return end;
}

// The tile number that starts each line with its comma, kept as text and
// counted up in place, since the lines of a block number their tiles one by one.
class Line_number {
public:
    explicit Line_number(std::uint64_t first)
        : length(static_cast<std::size_t>(write_decimal(text.data(), first) - text.data())) {}

    // Writes the number and its comma; returns the end.
    char* write(char* out) const {
        std::memcpy(out, text.data(), WRITE_SLACK);
        out[length] = ',';
        return out + length + 1;
    }

    void count_up() {
        std::size_t i = length;
        while (i > 0 && text[i - 1] == '9') text[--i] = '0';
        if (i > 0) {
            ++text[i - 1];
            return;
        }
        // 99...9 became 00...0: one digit more.
        text[length++] = '0';
        text[0] = '1';
    }

private:
    std::array<char, WRITE_SLACK> text{};  // the digits (at most 20), then room for the whole-word copy
    std::size_t length = 0;
};

struct Mirror_field {
    std::array<char, 8> text;  // the name and the line's end, then padding for the whole-word copy
    std::size_t length;
};

// By the value of `Mirror`.
constexpr std::array<Mirror_field, 4> MIRROR_FIELDS = {{
    {{'n', 'o', 'n', 'e', '\n'}, 5},
    {{'h', '\n'}, 2},
    {{'v', '\n'}, 2},
    {{'h', 'v', '\n'}, 3},
}};

// The most bytes the lines of a block can take, from the longest number each field holds there.
std::size_t map_text_bound(const Map_lines& lines) {
    std::uint64_t largest_class = 0, largest_first = 0;
    for (const std::uint64_t number : lines.classes) largest_class = std::max(largest_class, number);
    for (const std::uint64_t first : lines.firsts)
        if (first != NO_FIRST) largest_first = std::max(largest_first, first);
    const std::size_t count = lines.classes.size();
    const std::size_t longest_line = decimal_digits(lines.first_index + count) + decimal_digits(largest_class) +
                                     decimal_digits(largest_first) + 3 + 5;  // three commas, "none\n"
    return count * longest_line + WRITE_SLACK;
}

Map_text format_map_lines(const Map_lines& lines) {
    Map_text text;
    text.bytes = std::make_unique_for_overwrite<char[]>(map_text_bound(lines));
    char* out = text.bytes.get();
    Line_number tile(lines.first_index);
    for (std::size_t i = 0; i < lines.classes.size(); ++i) {
        out = tile.write(out);
        tile.count_up();
        out = write_decimal(out, lines.classes[i]);
        *out++ = ',';
        if (lines.firsts[i] != NO_FIRST) out = write_decimal(out, lines.firsts[i]);
        *out++ = ',';
        const Mirror_field& mirror = MIRROR_FIELDS[static_cast<std::size_t>(lines.mirrors[i]) & 3u];
        std::memcpy(out, mirror.text.data(), mirror.text.size());
        out += mirror.length;
    }
    text.size = static_cast<std::size_t>(out - text.bytes.get());
    return text;
}

class Tile_map final : public Tile_output {
public:
    Tile_map(const std::string& path, std::uint64_t known_tiles)
        : Tile_output(path),
          known(known_tiles),
          writers(
              csv_map_threads(available_threads()), [](Map_lines& lines) { return format_map_lines(lines); },
              [this](Map_text& text) {
                  if (!file.failed()) file.write(text.bytes.get(), text.size);
              }) {
        file.open();
        static constexpr char HEADER[] = "tile,unique,first,mirror\n";
        file.write(HEADER, sizeof HEADER - 1);
    }

    Verdicts_needed needs() const override { return {.mirrors = true, .classes = true}; }

private:
    void add(const Scanned_block& block) override {
        const Tile_verdicts& verdicts = block.verdicts;
        Map_lines lines;
        lines.first_index = block.first_index;
        lines.classes.assign(verdicts.classes, verdicts.classes + block.count);
        lines.mirrors.assign(verdicts.mirrors, verdicts.mirrors + block.count);
        lines.firsts.resize(block.count);
        for (std::size_t i = 0; i < block.count; ++i) {
            // The first tile of every new class is kept, by class, as long as the map is written.
            if (!verdicts.repeats[i]) first_of_class.push_back(block.first_index + i);
            const std::uint64_t number = verdicts.classes[i];
            lines.firsts[i] = number < known ? NO_FIRST : first_of_class[number - known];
        }
        writers.submit(std::move(lines));
    }

    Reason finish() override {
        writers.finish();
        return Reason::none;
    }

    // Lines written in place still go out up to where the map stopped;
    // those of a file that is given up need not be formatted at all.
    void stop_writing() override {
        if (!file.written_in_place()) return writers.stop();
        try {
            writers.finish();
        } catch (...) {
            writers.stop();
        }
    }

    std::uint64_t known;  // tile numbers below this are known tiles
    std::vector<std::uint64_t> first_of_class;
    Ordered_pool<Map_lines, Map_text> writers;
};

// The map as a console reads it: an entry per scanned tile, and for a
// format that keeps some fields apart, an attribute map beside it.
class Native_tile_map final : public Tile_output {
public:
    Native_tile_map(const std::string& path, const Native_map& settings)
        : Tile_output(path),
          layout(*settings.layout),
          tile_base(settings.tile_base),
          encoder(*settings.layout, settings.tile_base, settings.palette) {
        file.open();
        if (layout.attribute_bytes > 0) {
            companion = std::make_unique<Output_file>(settings.attribute_path);
            companion->open();
        }
    }

    Verdicts_needed needs() const override { return {.mirrors = true, .classes = true}; }

    // The map's entries of a block, then its attribute entries.
    std::size_t staged_bytes() const override {
        return static_cast<std::size_t>(layout.entry_bytes + layout.attribute_bytes);
    }

    // The first tile whose palette or tile number the entry cannot hold.
    std::optional<std::size_t> first_unwritable(const Scanned_block& block) override {
        if (block.palettes) {
            if (const std::optional<std::size_t> unfit = check_palettes(block)) return unfit;
        }
        const std::uint64_t numbers = largest_tile_number(layout) - tile_base + 1;  // from the tile base on
        // A staged block's classes are in the count of those the entries need.
        if (block.staged && encoder.classes_needed() <= numbers) return std::nullopt;
        for (std::size_t i = 0; i < block.count; ++i)
            if (block.verdicts.classes[i] >= numbers) return i;
        return std::nullopt;
    }

    void stage(const Scanned_block& block, std::size_t from, std::size_t to) override {
        std::uint8_t* const map = block.staged + from * map_bytes();
        std::uint8_t* const attributes =
            layout.attribute_bytes > 0 ? attributes_of(block) + from * attribute_bytes() : nullptr;
        encoder.encode(block.verdicts.classes + from, block.verdicts.mirrors + from, to - from, map,
                       attributes);
        if (block.palettes) put_palettes(block.palettes + from, to - from, map, attributes);
    }

private:
    std::size_t map_bytes() const { return static_cast<std::size_t>(layout.entry_bytes); }
    std::size_t attribute_bytes() const { return static_cast<std::size_t>(layout.attribute_bytes); }
    std::uint8_t* attributes_of(const Scanned_block& block) const {
        return block.staged + block.count * map_bytes();
    }

    void add(const Scanned_block& given) override {
        Scanned_block block = given;
        if (!block.staged) {
            unstaged.resize(block.count * staged_bytes());
            block.staged = unstaged.data();
            stage(block, 0, block.count);
        }
        if (block.palettes) check_palettes(block);
        file.write(block.staged, block.count * map_bytes());
        if (companion) companion->write(attributes_of(block), block.count * attribute_bytes());
    }

    // Tiles of a picture carry their palettes: each entry's palette bits
    // are its tile's, in place of those of --palette.
    void put_palettes(const std::uint8_t* palettes, std::size_t count, std::uint8_t* map,
                      std::uint8_t* attributes) const {
        // An entry of tile 0, unmirrored, has the palette's bits set and no other.
        const Map_entry palette_bits = encode_map_entry(layout, 0, Mirror::none, layout.palette.largest());
        for (std::size_t i = 0; i < count; ++i) {
            const Map_entry own = encode_map_entry(layout, 0, Mirror::none, palettes[i]);
            for (std::size_t b = 0; b < map_bytes(); ++b) {
                std::uint8_t& byte = map[i * map_bytes() + b];
                byte = static_cast<std::uint8_t>((byte & ~palette_bits.map[b]) | own.map[b]);
            }
            if (attributes) {
                std::uint8_t& byte = attributes[i];
                byte = static_cast<std::uint8_t>((byte & ~palette_bits.attribute) | own.attribute);
            }
        }
    }

    // The first tile whose palette the field cannot hold, in file order:
    // the first of the whole map is kept, to be named.
    std::optional<std::size_t> check_palettes(const Scanned_block& block) {
        for (std::size_t i = 0; i < block.count; ++i) {
            std::optional<std::string> error = picture_palette_error(layout, block.first_index + i, block.palettes[i]);
            if (!error) continue;
            if (!unfit_palette) unfit_palette = std::move(error);
            return i;
        }
        return std::nullopt;
    }

    Reason finish() override { return own_failure(); }

    // Tile numbers past the field: the map is not written, and says why.
    Reason own_failure() override {
        if (unfit_palette) {
            failure_message = *unfit_palette;
            return Reason::palette_unfit;
        }
        const std::optional<std::string> error =
            tile_number_error(layout, tile_base, encoder.classes_needed());
        if (!error) return Reason::none;
        failure_message = *error;
        return Reason::too_many_tiles;
    }

    const Map_layout& layout;
    std::uint64_t tile_base;
    Map_encoder encoder;
    std::vector<std::uint8_t> unstaged;  // the entries of a block given without them
    std::optional<std::string>
        unfit_palette;  // the first tile of a picture whose palette the field cannot hold
};

class Picture final : public Tile_output {
public:
    Picture(const std::string& path, const Tile_layout& tile_layout, Picture_options options,
            std::optional<std::uint64_t> tiles)
        : Tile_output(path), layout(tile_layout), picture(tile_layout, options, file) {
        if (!file.open()) return;
        if (tiles) {
            try {
                if (!picture.start(*tiles)) failure = Reason::picture_too_large;
            } catch (const std::bad_alloc&) {
                failure = Reason::out_of_memory;
            }
        } else {
            spooled = true;
            spool_ok = spool.open(folder_of(path));
        }
    }

    Verdicts_needed needs() const override { return {.tiles = true}; }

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
        spooled_tiles += block.count;
        spool_ok = spool.write(records.data(), records.size());
    }

    void stop_writing() override { picture.stop(); }

    Reason finish() override {
        if (spooled) {
            if (const Reason replayed = replay(); replayed != Reason::none) return replayed;
        }
        return picture.finish() ? Reason::none : Reason::unwritable;
    }

    // Draws the spooled tiles now that their number is known.
    Reason replay() {
        if (!spool_ok || !spool.rewind()) return spool_failure();
        if (!picture.start(spooled_tiles)) return Reason::picture_too_large;
        const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
        const std::size_t chunk_tiles = 4096;
        std::vector<std::uint8_t> tiles(chunk_tiles * tile_bytes), repeats(chunk_tiles);
        for (std::uint64_t left = spooled_tiles; left > 0;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_tiles));
            records.resize(count * (tile_bytes + 1));
            if (spool.read(records.data(), records.size()) != records.size()) return spool_failure();
            for (std::size_t i = 0; i < count; ++i) {
                std::memcpy(tiles.data() + i * tile_bytes, records.data() + i * (tile_bytes + 1), tile_bytes);
                repeats[i] = records[i * (tile_bytes + 1) + tile_bytes];
            }
            picture.add(tiles.data(), count, repeats.data());
            left -= count;
        }
        return Reason::none;
    }

    // The scratch file beside the picture failed: the picture cannot be written, for the scratch file's
    // reason.
    Reason spool_failure() {
        failure_error = spool.error();
        return Reason::unwritable;
    }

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
    if (failure != Reason::none) abandon_files();
    return outcome();
}

Output_outcome Tile_output::hold_back(Reason reason) {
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

unsigned csv_map_threads(unsigned available) {
    // Two at least beside another processor: a pool of one formats on the
    // thread that reads the input, as it should on a single processor.
    if (available < 2) return 1;
    return std::max(2u, available / 5);
}

const char* mirror_name(Mirror mirror) {
    switch (mirror) {
        case Mirror::none: return "none";
        case Mirror::h: return "h";
        case Mirror::v: return "v";
        case Mirror::hv: return "hv";
    }
    return "none";
}

std::unique_ptr<Scan_tally> make_mirror_tally() {
    return std::make_unique<Mirror_tally>();
}

std::unique_ptr<Scan_tally> make_bank_tally(std::uint64_t tiles_per_bank, std::uint64_t known_tiles,
                                            std::optional<std::uint64_t> most_unique) {
    return std::make_unique<Bank_tally>(tiles_per_bank, known_tiles, most_unique);
}

std::unique_ptr<Scan_tally> make_unique_limit(std::uint64_t most_unique) {
    return std::make_unique<Unique_limit>(most_unique);
}

namespace {

// In the order of Output_kind, which indexes it.
constexpr Output_description OUTPUTS[] = {
    {Output_kind::blank_copy, "blank", false, "blank", "the blanked copy", "write the blanked copy", false,
     [](const std::string& path, const Output_context&) -> std::unique_ptr<Tile_output> {
         return std::make_unique<Blank_copy>(path);
     }},
    {Output_kind::tile_set, "tileset", true, "tileset", "--tileset", "write the tile set", true,
     [](const std::string& path, const Output_context&) -> std::unique_ptr<Tile_output> {
         return std::make_unique<Tile_set>(path);
     }},
    {Output_kind::tile_map, "map", true, "map", "--map", "write the tile map", true,
     [](const std::string& path, const Output_context& context) -> std::unique_ptr<Tile_output> {
         if (context.map.layout != nullptr) return std::make_unique<Native_tile_map>(path, context.map);
         return std::make_unique<Tile_map>(path, context.known_tiles);
     }},
    {Output_kind::picture, "png", true, "png", "--png", "draw the picture", true,
     [](const std::string& path, const Output_context& context) -> std::unique_ptr<Tile_output> {
         return std::make_unique<Picture>(path, context.layout, context.picture, context.tiles_ahead);
     }},
};

constexpr bool in_kind_order() {
    for (std::size_t i = 0; i < std::size(OUTPUTS); ++i)
        if (static_cast<std::size_t>(OUTPUTS[i].kind) != i) return false;
    return std::size(OUTPUTS) == OUTPUT_KINDS;
}
static_assert(in_kind_order(), "one entry for each Output_kind, in its order");

}  // namespace

std::span<const Output_description> output_descriptions() {
    return OUTPUTS;
}

const Output_description& describe(Output_kind kind) {
    return OUTPUTS[static_cast<std::size_t>(kind)];
}

std::string blank_copy_path(const std::string& input_path) {
    return input_path + ".out";
}

}  // namespace zembrill
