#include "outputs/csv_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "files/ordered_pool.h"

namespace zembrill {
namespace {

using Reason = Output_failure::Reason;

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
        pairs[2 * static_cast<std::size_t>(i)] = static_cast<char>('0' + i / 10);
        pairs[2 * static_cast<std::size_t>(i) + 1] = static_cast<char>('0' + i % 10);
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
    const std::size_t longest_line = decimal_digits(lines.first_index + count) +
                                     decimal_digits(largest_class) + decimal_digits(largest_first) + 3 +
                                     5;  // three commas, "none\n"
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

    Scan_needs needs() const override { return {.detail = Verdict_detail::classes}; }

    // The formatting threads and the one that writes their text.
    unsigned threads_beside(unsigned available) const override { return csv_map_threads(available) + 1; }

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
}  // namespace

unsigned csv_map_threads(unsigned available) {
    // Two at least beside another processor: a pool of one formats on the
    // thread that reads the input, as it should on a single processor.
    if (available < 2) return 1;
    return std::max(2u, available / 5);
}

std::unique_ptr<Tile_output> make_csv_map(const std::string& path, std::uint64_t known_tiles) {
    return std::make_unique<Tile_map>(path, known_tiles);
}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t decimal_of(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

std::optional<Mirror> mirror_named(std::string_view name) {
    if (name == "none") return Mirror::none;
    if (name == "h") return Mirror::h;
    if (name == "v") return Mirror::v;
    if (name == "hv") return Mirror::hv;
    return std::nullopt;
}

// The entry of one line "tile,unique,first,mirror", or what is wrong with it.
std::variant<Map_entry_fields, std::string> csv_entry(std::string_view line) {
    std::array<std::string_view, 4> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t comma = line.find(',');
        if ((comma == std::string_view::npos) != (i + 1 == fields.size()))
            return std::string("it is not four fields, tile,unique,first,mirror");
        fields[i] = line.substr(0, comma);
        line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
    }
    if (!all_digits(fields[0]) || !all_digits(fields[1]) || (!fields[2].empty() && !all_digits(fields[2])))
        return std::string("tile, unique and first must be whole numbers");
    const std::optional<Mirror> mirror = mirror_named(fields[3]);
    if (!mirror) return std::string("the mirror must be none, h, v or hv");
    return Map_entry_fields{decimal_of(fields[1]), *mirror, 0};
}

}  // namespace

std::variant<std::vector<Map_entry_fields>, Csv_map_error> read_csv_map(std::span<const std::uint8_t> text) {
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    std::vector<Map_entry_fields> entries;
    std::uint64_t number = 0;
    for (std::size_t start = 0; start < all.size();) {
        ++number;
        const std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) return Csv_map_error{number, "it does not end with a new line"};
        std::string_view line = all.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (number == 1) {
            if (line != "tile,unique,first,mirror")
                return Csv_map_error{1, "it is not tile,unique,first,mirror"};
            continue;
        }
        auto entry = csv_entry(line);
        if (auto* problem = std::get_if<std::string>(&entry))
            return Csv_map_error{number, std::move(*problem)};
        entries.push_back(std::get<Map_entry_fields>(entry));
    }
    if (number == 0) return Csv_map_error{1, "the map is empty: it has no header line"};
    return entries;
}

}  // namespace zembrill
