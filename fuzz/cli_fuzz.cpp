// Fuzzes the command line: random argument vectors through the parser and
// every text the program prints, the way `main` puts them together, with a
// made-up scan result in place of a scan (nothing is ever read or written).
//
// Layout of an input:
//   bytes 0-23  the made-up scan result (missing bytes read as zero)
//   then        the arguments after the program's name, split at NUL bytes
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/report.h"
#include "files/tile_picture.h"
#include "fuzz_check.h"
#include "model/tile_store.h"

namespace {

using namespace zembrill;

// The highest index made_up_result reads is bytes[24], so the array needs 25 elements. The size is
// part of the parameter type of made_up_result and check_scan, and the arguments begin at
// data[RESULT_BYTES], so a change here also moves where every argument starts in an input.
constexpr std::size_t RESULT_BYTES = 25;

// The empty test comes first because back() on an empty string is undefined.
bool ends_with_line_end(const std::string& text) {
    return !text.empty() && text.back() == '\n';
}

// The number as C's strtol reads it, kept when it fits in an int.
std::optional<int> strtol_number(const std::string& text) {
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    // With no end pointer, text after the digits is ignored: "12abc" gives 12, and text without
    // digits gives 0 instead of a failure.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // ERANGE catches what does not fit a long. The two comparisons catch what fits a long but not
    // an int, such as 2147483648 where long has 64 bits.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// A count as std::from_chars reads it: all of the text, hex after "0x".
std::optional<std::uint64_t> from_chars_count(const std::string& text) {
    int base = 10;
    std::size_t start = 0;
    // The prefix is dropped only when something follows it. "0x1F" is read from its third
    // character in base 16 and gives 31, while a bare "0x" stays decimal, stops at the x and is
    // refused below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    std::uint64_t value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    // Only an empty text makes first equal last here. The sign test looks behind the prefix, so
    // "0x-1" is refused just as "-1" is.
    if (first == last || *first == '+' || *first == '-') return std::nullopt;
    const auto [end, error] = std::from_chars(first, last, value, base);
    // A value above 2^64 - 1 sets error, and leftover characters leave end short of last. Either
    // way there is no count, unlike strtol_number, which accepts a numeric start.
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

// Reads big-endian: the bytes 01 02 with a count of 2 give 258. The count must be at most 8, or
// the first bytes are shifted out of the value.
std::uint64_t read_u64(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// A scan result that a scan of `options` could give: consistent counts,
// banks only when banks are asked for.
Scan_result made_up_result(const Options& options, const std::uint8_t (&bytes)[RESULT_BYTES]) {
    const Scan_request& scan = options.scan;
    // Ranges from 0 to 39. A 0 means the system gave no reason, and check_errors then expects no
    // line for the failure.
    const int error = bytes[3] % 40;
    // Remainders 0 to 8 each return a result without figures. 9 and 10 leave the switch and go on
    // to build Scan_figures.
    switch (bytes[0] % 11) {
        case 0: {
            Output_clash clash;
            clash.second = static_cast<Output_kind>(bytes[1] % OUTPUT_KINDS);
            // Bit 7 names a first output, and bit 6 names a known file only when bit 7 is clear.
            // So 0x80 and 0xC0 both set first alone, 0x40 sets known_path alone, and with neither
            // bit both stay unset.
            if (bytes[1] & 0x80) clash.first = static_cast<Output_kind>(bytes[2] % OUTPUT_KINDS);
            if ((bytes[1] & 0x40) && !clash.first)
                clash.known_path = scan.known_paths.empty() ? "-" : scan.known_paths.back();
            return clash;
        }
        case 1: return Input_failure{static_cast<Input_failure::Problem>(bytes[1] % 3), error};
        case 2:
            return Region_failure{static_cast<Region_failure::Problem>(bytes[1] % 4), read_u64(bytes + 4, 8)};
        case 3: {
            const auto problem = static_cast<Known_file_failure::Problem>(bytes[1] % 3);
            // The path can come straight from the arguments and so hold line ends or control
            // bytes, yet check_scan still wants a single line of text. A not_tiles problem carries
            // no system error, so no line on standard error is expected for it.
            return Known_file_failure{
                problem, scan.known_paths.empty() ? "known\tset" : scan.known_paths.back(), bytes[4],
                problem == Known_file_failure::Problem::not_tiles ? 0 : error};
        }
        case 4: return Picture_failure{"Not a PNG file."};
        case 5: return Out_of_memory{};
        case 6: return Palette_limit{bytes[4], bytes[5], (bytes[1] & 1) != 0, bytes[6]};
        case 7:
            return Palette_file_failure{static_cast<Palette_file_failure::Problem>(bytes[1] % 6),
                                        "palettes\x1b.bin", "column 3, row 1", bytes[4], error};
        case 8:
            return Drawing_input_failure{static_cast<Drawing_input_failure::Input>(bytes[1] % 3),
                                         static_cast<Drawing_input_failure::Problem>(bytes[2] % 3),
                                         "screen\tmap", "line 3 is not four fields", error};
        default: break;
    }
    Scan_figures result;
    // Small counts most of the time, now and then up to 2^48.
    result.tiles = (bytes[1] & 0x80) ? read_u64(bytes + 2, 6) : bytes[2];
    // The remainder by tiles + 1 allows every count from 0 to tiles: with 5 tiles, a reading of 17
    // gives 17 % 6 = 5. Bit 0 of bytes[1] then replaces it with 1, or 0 when there are no tiles.
    result.unique = result.tiles == 0 ? 0 : read_u64(bytes + 8, 6) % (result.tiles + 1);
    if (bytes[1] & 1) result.unique = result.tiles > 0 ? 1 : 0;
    // Three bytes each take a share of what is left, and the fourth entry takes the rest, so the
    // four always add up to tiles - unique. For 10 repeats and the bytes 4, 20, 1, the shares are
    // 4 % 11 = 4, 20 % 7 = 6, then 0 and 0.
    std::uint64_t repeats = result.tiles - result.unique;
    for (int kind = 0; kind < 3; ++kind) {
        const std::uint64_t part = repeats == 0 ? 0 : bytes[14 + kind] % (repeats + 1);
        result.repeats_by_mirror[static_cast<std::size_t>(kind)] = part;
        repeats -= part;
    }
    result.repeats_by_mirror[3] = repeats;
    result.region_offset = scan.region.offset;
    const auto tile_bytes = static_cast<std::uint64_t>(scan.layout->bytes);
    // The tail is shorter than a tile, so dividing by the tile size still gives the tile count: 3
    // tiles of 16 bytes with bytes[17] = 20 make 48 + 4 = 52 bytes.
    result.region_bytes = result.tiles * tile_bytes + bytes[17] % tile_bytes;
    if (scan.bank_bytes > 0) {
        // From 0 to 5 banks, so an empty list is possible even though a bank size was asked for.
        const std::size_t banks = bytes[18] % 6;
        for (std::size_t b = 0; b < banks; ++b) {
            // The fifth bank reuses the byte of the first. The XOR with b * 7, here 28, keeps the
            // two tile counts different.
            const std::uint64_t tiles = bytes[19 + b % 4] ^ (b * 7);
            result.banks.push_back({tiles, tiles == 0 ? 0 : (bytes[23] + b) % (tiles + 1)});
        }
        result.shared_unique = bytes[23] % 5;
    }
    // Reached only when bytes[0] % 11 is 9 or 10 as well, as for 31 or 87. With 31, the tile set
    // gets others[31 / 11 % 4 = 2], out_of_memory, and the tile map gets others[31 / 44 % 4 = 0],
    // unwritable.
    if (bytes[0] % 8 == 7) {
        // One output or more, each for a reason of its own, the system's
        // reason (an errno value, 0 for none) with some.
        using Kind = Output_kind;
        using Reason = Output_failure::Reason;
        const Reason others[] = {Reason::unwritable, Reason::held_back, Reason::out_of_memory,
                                 Reason::over_limit};
        // The top three bits give 0 to 7. Bit 0 of the same byte chooses the picture's reason, and
        // bits 2 to 4 choose which failures are listed.
        const int output_error = bytes[24] >> 5;
        const Output_failure failures[] = {
            {Kind::blank_copy, scan.input_path + ".out", Reason::unwritable, output_error},
            {Kind::tile_set, "set.bin", others[bytes[0] / 11 % 4], output_error},
            {Kind::tile_map, "map\nfile.csv", others[bytes[0] / 44 % 4], output_error},
            {Kind::picture, "picture.png", (bytes[24] & 1) ? Reason::picture_too_large : Reason::unwritable,
             output_error},
        };
        // The first failure is always listed, so this branch never leaves the list empty. A
        // bytes[24] of 0x0C adds the tile set and the tile map to it.
        for (int i = 0; i < 4; ++i)
            if ((bytes[24] >> (i + 1) & 1) || i == 0) result.failed_outputs.push_back(failures[i]);
        // A console's map that cannot number the tiles, and the outputs it held back.
        if (scan.map.layout != nullptr && (bytes[1] & 2)) {
            Output_failure overflow{Kind::tile_map, "map.bin", Reason::too_many_tiles, 0};
            overflow.message = "Too many tiles for a map.";
            // Assigning replaces the failures gathered above. What remains is the overflow and
            // perhaps a held-back output, which only_limits_failed accepts as a limit and not as a
            // failure to write.
            result.failed_outputs = {overflow};
            if (bytes[24] & 2)
                result.failed_outputs.push_back({Kind::tile_set, "set.bin", Reason::held_back, 0});
        }
    }
    if (!scan.known_paths.empty()) {
        result.known_tiles = bytes[5];
        // Taken from the repeats, so the matched tiles never outnumber the tiles of the result.
        result.known_matched = result.tiles - result.unique;
    }
    return result;
}

// Standard error: one line for each file the system gave a reason for and
// each output held back, whatever bytes the names hold.
void check_errors(const Options& options, const Scan_result& result) {
    // The count comes from the result alone, not from the printed text, so the two can be
    // compared. The variant holds one alternative, so at most one of the tests below adds to it.
    std::size_t expected = 0;
    if (const auto* failure = std::get_if<Input_failure>(&result))
        expected += failure->error_number != 0 ? 1 : 0;
    if (const auto* failure = std::get_if<Known_file_failure>(&result))
        expected += failure->error_number != 0 ? 1 : 0;
    if (const auto* failure = std::get_if<Palette_file_failure>(&result))
        expected += failure->error_number != 0 ? 1 : 0;
    if (const auto* failure = std::get_if<Drawing_input_failure>(&result))
        expected += failure->error_number != 0 ? 1 : 0;
    if (const auto* figures = std::get_if<Scan_figures>(&result)) {
        for (const Output_failure& failure : figures->failed_outputs) {
            // An unwritable output counts only with an errno value, while held_back and over_limit
            // count without one. Other reasons, such as out_of_memory or too_many_tiles, add no
            // line.
            const bool with_reason =
                failure.reason == Output_failure::Reason::unwritable && failure.error_number != 0;
            if (with_reason || failure.reason == Output_failure::Reason::held_back ||
                failure.reason == Output_failure::Reason::over_limit)
                ++expected;
        }
    }
    const std::string errors = report_errors(options, result);
    CHECK(errors.empty() || ends_with_line_end(errors));
    std::size_t lines = 0;
    // Every line must start with the ten characters of the prefix, so a line end printed raw from
    // a file name would fail here. The earlier check for a final line end matters too: without it,
    // find could return npos, and npos + 1 is 0, which restarts the loop forever.
    for (std::size_t start = 0; start < errors.size(); ++lines) {
        CHECK(errors.compare(start, 10, "zembrill: ") == 0);
        start = errors.find('\n', start) + 1;
    }
    CHECK(lines == expected);
}

void check_json(const std::string& text, int status) {
    CHECK(ends_with_line_end(text));
    // accept returns false on malformed text where parse would throw, so bad JSON shows up as a
    // failed check.
    CHECK(nlohmann::json::accept(text));
    const nlohmann::json object = nlohmann::json::parse(text);
    CHECK(object.is_object());
    CHECK(object.contains("status") && object["status"] == status);
    // An error goes with every status but success, and only with those.
    CHECK(object.contains("error") == (status != 0));
    if (status != 0) CHECK(object["error"].is_string() && !object["error"].get<std::string>().empty());
}

// Only limits failed the outputs (a console's map that could not number
// the tiles, --max): a limit passed.
bool only_limits_failed(const Scan_figures& result) {
    bool overflow = false;
    for (const Output_failure& failure : result.failed_outputs) {
        // A held-back output decides nothing by itself: a list of only those gives false.
        // too_many_tiles with held_back gives true, and over_limit with unwritable gives false.
        if (failure.reason == Output_failure::Reason::held_back) continue;
        if (failure.reason != Output_failure::Reason::too_many_tiles &&
            failure.reason != Output_failure::Reason::over_limit)
            return false;
        overflow = true;
    }
    return overflow;
}

// `output_named`: the arguments hold --output, which names the blanked copy.
void check_scan(const Options& options, const std::uint8_t (&bytes)[RESULT_BYTES], bool output_named) {
    const Scan_request& request = options.scan;
    const std::span<const Tile_layout> layouts = tile_layouts();
    // The layout must point into the shared table itself, not to a copy of one of its entries.
    CHECK(request.layout >= layouts.data() && request.layout < layouts.data() + layouts.size());
    const auto tile_bytes = static_cast<std::uint64_t>(request.layout->bytes);
    // A bank size of 0, meaning no banks, passes as well.
    CHECK(request.bank_bytes % tile_bytes == 0);
    CHECK(!(request.region.ines && (options.given.offset || request.region.length)));
    CHECK(!request.region.length || *request.region.length >= 1);
    const std::string& blank_path = request.outputs[output_index(Output_kind::blank_copy)];
    // Without --output the copy is either not wanted or named after the input. The next check
    // refuses that derived name for an input called "-".
    CHECK(blank_path.empty() || blank_path == request.input_path + ".out" || output_named);
    CHECK(blank_path != "-.out" || output_named);
    CHECK(request.map.layout != nullptr ||
          (!options.given.tile_base && !options.given.palette && request.map.attribute_path.empty()));
    CHECK(request.tally_mirrors == (options.stats || options.json));
    // A picture is read whole, and has no raw file to copy.
    CHECK(!options.image() ||
          (!options.wants(Output_kind::blank_copy) && !options.given.offset && !request.region.length));
    CHECK(request.picture.columns >= 1 && request.picture.columns <= MAX_PICTURE_COLUMNS);
    CHECK(request.picture.scale >= 0 && request.picture.scale <= MAX_PICTURE_SCALE);

    const Scan_result result = made_up_result(options, bytes);
    const Scan_figures* figures = std::get_if<Scan_figures>(&result);
    const std::string text = report_text(options, result);
    const int status = static_cast<int>(report_status(options, result));
    CHECK(status == 0 || status == 1 || status == 2 || status == 3);
    const bool clash = std::holds_alternative<Output_clash>(result);
    CHECK((status == 2) == clash);
    const bool outputs_failed = figures != nullptr && !figures->failed_outputs.empty();
    const bool overflow = outputs_failed && only_limits_failed(*figures);
    // Too few palettes for the picture is a limit too, found before any output.
    const bool palettes_over = std::holds_alternative<Palette_limit>(result);
    // Status 1 is what remains: no figures or a failed output, unless a clash (2) or a limit
    // explains it. A failed list of too_many_tiles and held_back must therefore not give 1, but
    // adding one unwritable output must.
    CHECK((status == 1) == ((figures == nullptr || outputs_failed) && !clash && !overflow && !palettes_over));
    // This holds in one direction only: a 3 needs some limit behind it, but having set max_unique
    // does not force a 3.
    CHECK(status != 3 || request.max_unique || overflow || palettes_over);
    check_errors(options, result);
    if (options.json) {
        check_json(text, status);
        const nlohmann::json object = nlohmann::json::parse(text);
        // Outputs in one file are refused as a command line is: no input named.
        CHECK(object.contains("input") == !clash);
        if (figures != nullptr) {
            CHECK(object["unique"] == figures->unique);
            CHECK(object["tiles"] == figures->tiles);
            // banks is null only when no bank size was asked for. An empty list of banks must
            // still not be null.
            CHECK(object["banks"].is_null() == (request.bank_bytes == 0));
        }
        return;
    }
    if (options.quiet) {
        // Nothing but errors: no count, and nothing at all for a plain success.
        CHECK(!options.progress);
        // rfind with position 0 tests only the start of the text, so the words may still appear
        // later in it.
        CHECK(text.rfind("Unique tiles: ", 0) != 0);
        CHECK(status == 0 ? text.empty() : ends_with_line_end(text));
        return;
    }
    CHECK(ends_with_line_end(banner_text() + text));
    CHECK(ends_with_line_end(text));
    if (figures == nullptr) {
        // One line: the reason there are no figures.
        CHECK(text.size() > 1 && text.find('\n') == text.size() - 1);
        return;
    }
    const std::string count_line = "Unique tiles: " + std::to_string(figures->unique) + "\n";
    CHECK(text.compare(0, count_line.size(), count_line) == 0);
    const std::string unwritable = "Output file could not be written.\n";
    // The sentence belongs to the blanked copy alone. An unwritable tile set, map or picture must
    // not bring it out, nor may a blanked copy that failed for another reason.
    const bool says_unwritable = text.find(unwritable) != std::string::npos;
    const bool any_unwritable =
        outputs_failed && std::any_of(figures->failed_outputs.begin(), figures->failed_outputs.end(),
                                      [](const Output_failure& failure) {
                                          return failure.reason == Output_failure::Reason::unwritable &&
                                                 failure.kind == Output_kind::blank_copy;
                                      });
    CHECK(says_unwritable == any_unwritable);
}

}  // namespace

// Splits the input into result bytes and arguments, compares the number readers with their
// references on each argument, then parses the vector and checks the texts that belong to the
// action. Only a scan action uses the result bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t result_bytes[RESULT_BYTES] = {};
    const std::size_t taken = std::min(size, RESULT_BYTES);
    std::memcpy(result_bytes, data, taken);

    std::vector<std::string> arguments = {"zembrill"};
    // An input of 25 bytes or fewer leaves just the program's name, which is the case that must
    // show the usage.
    if (size > RESULT_BYTES) {
        std::string current;
        for (std::size_t i = RESULT_BYTES; i < size; ++i) {
            // Each NUL ends an argument, even an empty one, and the last piece is added after the
            // loop whatever it holds. So "a", NUL gives "a" and an empty argument.
            if (data[i] == 0) {
                arguments.push_back(current);
                current.clear();
            } else {
                current += static_cast<char>(data[i]);
            }
        }
        arguments.push_back(current);
    }
    std::vector<const char*> argv;
    // The pointers refer to the strings in arguments, which must not be changed from here on. The
    // null pointer added next ends the vector as it does for main.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());

    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Runs on every argument, number or not, so both readers must also agree with their
        // references on what they refuse.
        CHECK(read_classic_number(arguments[i]) == strtol_number(arguments[i]));
        CHECK(read_count(arguments[i]) == from_chars_count(arguments[i]));
    }

    const Command command = parse_command_line(argc, argv.data());
    // The same vector always means the same thing.
    const Command again = parse_command_line(argc, argv.data());
    // Compares only the action and the error text, not the options or the hints.
    CHECK(again.action == command.action && again.error == command.error);

    // Hints are single lines for standard error, and --quiet has none.
    for (const std::string& hint : command.hints) {
        CHECK(hint.rfind("zembrill: ", 0) == 0);
        // The first line end must be the last character, so an argument quoted in a hint cannot
        // split it in two.
        CHECK(hint.find('\n') == hint.size() - 1);
    }
    CHECK(!command.options.quiet || command.hints.empty());
    if (argc == 2 && arguments[1] == "-h") CHECK(command.action == Command::Action::show_help);

    switch (command.action) {
        case Command::Action::show_usage:
            CHECK(argc == 1);
            CHECK(ends_with_line_end(banner_text() + usage_text()));
            break;
        case Command::Action::show_help: CHECK(ends_with_line_end(banner_text() + help_text())); break;
        case Command::Action::show_version: CHECK(ends_with_line_end(banner_text())); break;
        case Command::Action::refuse: {
            CHECK(!command.error.empty());
            const std::string text = refusal_text(command);
            if (command.options.json) {
                check_json(text, static_cast<int>(Exit_status::usage));
            } else {
                CHECK(text == command.error + "\n");
                CHECK(ends_with_line_end(banner_text() + text));
            }
            break;
        }
        case Command::Action::scan: {
            CHECK(argc >= 3);
            bool output_named = false;
            // Any argument that starts with these letters counts, even one that is the value of
            // another option. A match only loosens the checks on the blanked copy's name.
            for (const std::string& argument : arguments)
                output_named = output_named || argument.starts_with("--output");
            check_scan(command.options, result_bytes, output_named);
            break;
        }
        // A string literal is never null, so its negation is always false and the check fails with
        // the words in its condition.
        default: CHECK(!"an action outside the defined ones");
    }
    // With the check in the show_usage case, this makes the rule hold both ways: usage is shown
    // exactly when there are no arguments.
    if (argc == 1) CHECK(command.action == Command::Action::show_usage);
    return 0;
}
