/*
 * Turns the outcome of a scan into text and an exit status; nothing is printed here, the functions
 * hand back strings. The outcome is one variant, Scan_result, that holds either the figures of a
 * scan or one kind of failure, and the reporting functions first ask which it holds. report_text
 * builds the lines or the JSON object, report_errors the system's reasons, scan_hints the advice,
 * and report_status the exit code, which report_text also puts into the JSON. The wording sits in
 * small helpers that both forms share, so the lines and the JSON say the same. No state is kept
 * between calls.
 */
#include "cli/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/output_words.h"
#include "cli/printable.h"
#include "files/file_names.h"
#include "files/tile_picture.h"
#include "model/tile_format.h"

namespace zembrill {
namespace {

constexpr std::string_view BANNER = "Zembrill v0.8 by Oskavar";
constexpr std::string_view FILE_NOT_FOUND = "File not found.";
constexpr std::string_view FILE_UNREADABLE = "File could not be read.";
// Must end in one full stop: output_failure_text cuts off the last character to put a path in its
// place.
constexpr std::string_view OUTPUT_UNWRITABLE = "Output file could not be written.";
constexpr std::string_view OUT_OF_MEMORY = "Not enough memory for the distinct tiles.";
constexpr std::string_view NOT_INES = "Not an iNES file.";
constexpr std::string_view NO_CHR_ROM = "The iNES file has no CHR-ROM (the cartridge uses CHR-RAM).";
constexpr std::string_view CHR_ROM_TRUNCATED = "The CHR-ROM runs past the end of the file.";
constexpr std::string_view INPUT_CHANGED = "The file changed while it was read.";
// Past this many pixels across or down, most picture viewers refuse a picture or crawl.
constexpr std::uint64_t VIEWABLE_PICTURE_SIDE = 16384;
// This and the next three are reasons, not sentences: output_reason returns them to stand after a
// path and a colon, so they begin in lower case and have no full stop.
constexpr std::string_view HELD_BACK = "not written because another output failed";
constexpr std::string_view OVER_LIMIT = "not written because there are more unique tiles than --max allows";
// The same for an output written as the scan went, which holds what came before it stopped.
constexpr std::string_view CUT_SHORT = "cut short before the first tile another output could not hold";
constexpr std::string_view CUT_SHORT_AT_LIMIT = "cut short before the first tile past --max";
constexpr std::string_view UNIQUE_TILES = "Unique tiles: ";
constexpr std::string_view ATTRIBUTE_MAP_LABEL = "--attr-map";

// Messages are kept without a line end until they come through here, so that the same text can
// also go into JSON.
std::string line(std::string_view text) {
    std::string result(text);
    result += '\n';
    return result;
}

// These are the words that --mirrors takes, so the "mirrors" member of the JSON can be given back
// to the option as it is.
const char* mirrors_name(Mirror_set mirrors) {
    switch (mirrors) {
        case Mirror_set::none: return "none";
        case Mirror_set::h: return "h";
        case Mirror_set::v: return "v";
        case Mirror_set::hv: return "hv";
    }
    // Reached only by a value that no case lists; without it the function would run off its end,
    // which is undefined behaviour.
    return "hv";
}

// Raises the first letter only when it is an ASCII a to z, whatever the locale. "map file not
// found" becomes "Map file not found", while a label such as --attr-map begins with a dash and
// stays as it is, as does an empty text.
std::string sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The message for two outputs, or an output and the input, that name one file.
std::string clash_label(Output_kind kind, bool attributes) {
    // The attribute map is told apart by the flag, not by a kind of its own, so `kind` is not
    // looked at when the flag is set.
    return attributes ? std::string(ATTRIBUTE_MAP_LABEL) : std::string(words_of(kind).label);
}

// The second of the pair is an output in each message; the first is either another output or, when
// `first` is empty, something the run reads. The tests go from the most specific to the least, and
// their order decides the wording.
std::string clash_text(const Output_clash& clash) {
    const std::string second = clash_label(clash.second, clash.second_is_attributes);
    if (!clash.first && !clash.known_path.empty()) {
        // A known file read from standard input has no file name worth showing, so the message
        // says it in words.
        if (clash.known_path == STANDARD_STREAM)
            return sentence(second) + " names the known tile file that standard input reads.";
        return sentence(second) + " names the known tile file " + printable(clash.known_path) + ".";
    }
    // Has to come before the test of `first` below: with no first output, a clash with a file that
    // some option reads would otherwise be reported as a clash with the input file.
    if (!clash.input_option.empty())
        return sentence(second) + " names the file that " + clash.input_option + " reads.";
    if (!clash.first) return sentence(second) + " names the input file.";
    // Only here is `first` dereferenced; the return just above has dealt with the case where it is
    // empty.
    return sentence(clash_label(*clash.first, clash.first_is_attributes)) + " and " + second +
           " name the same file.";
}

// Calls the one of `lambdas` that takes the alternative a variant holds.
template <typename... Lambdas>
struct Overloaded : Lambdas... {
    using Lambdas::operator()...;
};
// Lets `Overloaded{...}` work out its base classes from the lambdas in the braces, whose types
// have no names that could be written out. C++17 needs this guide to be spelled out.
template <typename... Lambdas>
Overloaded(Lambdas...) -> Overloaded<Lambdas...>;

// Each failure_text overload makes one sentence out of one kind of failure, without a line end.
// The system's own reason, where an error number is held, is left out here and added by
// report_errors.
std::string failure_text(const Input_failure& failure) {
    switch (failure.problem) {
        case Input_failure::Problem::not_found: return std::string(FILE_NOT_FOUND);
        case Input_failure::Problem::unreadable: return std::string(FILE_UNREADABLE);
        case Input_failure::Problem::changed: return std::string(INPUT_CHANGED);
    }
    return {};
}

// Only the first case uses `input_bytes`: the size lets the user see how far off the requested
// region was. The others are fixed sentences.
std::string failure_text(const Region_failure& failure) {
    switch (failure.problem) {
        case Region_failure::Problem::outside:
            return "The region lies outside the file, which has " + std::to_string(failure.input_bytes) +
                   " bytes.";
        case Region_failure::Problem::not_ines: return std::string(NOT_INES);
        case Region_failure::Problem::no_chr_rom: return std::string(NO_CHR_ROM);
        case Region_failure::Problem::chr_rom_truncated: return std::string(CHR_ROM_TRUNCATED);
    }
    return {};
}

// Three wordings, by how much the search could prove. With a limit of 8: a proved need of 9 reads
// "the picture needs 9"; an unproved 11 with a lower bound of 9 reads "needs at least 9"; an
// unproved 10 with a lower bound of 7 reads "the best found needs 10 (at least 7 may do...)".
std::string failure_text(const Palette_limit& limit) {
    const std::string console = ", the console has " + std::to_string(limit.most) + ".";
    if (limit.proved) return "Too many palettes: the picture needs " + std::to_string(limit.needed) + console;
    // A lower bound above the limit settles the matter although the fewest is not known: no longer
    // search could bring the picture under it, so --palette-time is not suggested here as it is
    // below.
    if (limit.lower_bound > limit.most)
        return "Too many palettes: the picture needs at least " + std::to_string(limit.lower_bound) + console;
    return "Too many palettes: the best found needs " + std::to_string(limit.needed) + " (at least " +
           std::to_string(limit.lower_bound) + " may do; --palette-time gives the search longer)" + console;
}

// `detail` means different things by problem: for a file that is not whole palettes it says what
// is wrong with it, for a tile that fits none it says where that tile is.
std::string failure_text(const Palette_file_failure& failure) {
    using Problem = Palette_file_failure::Problem;
    const std::string file = printable(failure.path);
    switch (failure.problem) {
        case Problem::not_found: return "Palette file not found: " + file + ".";
        case Problem::unreadable: return "Palette file could not be read: " + file + ".";
        case Problem::not_palettes:
            return "The palette file " + file + " is not whole palettes: " + failure.detail + ".";
        case Problem::no_palettes: return "The palette file " + file + " holds no palettes.";
        // A count of 0 stands for a number that is not known. A count of 300 reads "holds 300
        // palettes", a count of 0 "holds more than 256 palettes".
        case Problem::too_many: {
            // A file longer than 256 palettes is read no further, so how long it is stays unknown.
            const std::string held = failure.count > 0 ? std::to_string(failure.count) : "more than 256";
            return "The palette file " + file + " holds " + held +
                   " palettes; a tile's palette number goes up to 255.";
        }
        case Problem::tile_unfit:
            return "The tile at " + failure.detail + " fits none of the palettes of " + file + ".";
    }
    return {};
}

std::string failure_text(const Drawing_input_failure& failure) {
    using Input = Drawing_input_failure::Input;
    using Problem = Drawing_input_failure::Problem;
    const std::string file = printable(failure.path);
    // Kept in lower case because it is used both inside a sentence ("The map file ...") and at the
    // start of one, where `sentence` raises the first letter: "attribute map" gives "Attribute map
    // file not found: ...".
    const char* const name = failure.input == Input::map          ? "map"
                             : failure.input == Input::attributes ? "attribute map"
                                                                  : "palette";
    switch (failure.problem) {
        case Problem::not_found: return sentence(std::string(name) + " file not found: " + file + ".");
        case Problem::unreadable:
            return sentence(std::string(name) + " file could not be read: " + file + ".");
        case Problem::malformed:
            return "The " + std::string(name) + " file " + file + " cannot be drawn from: " + failure.detail +
                   ".";
    }
    return {};
}

// Takes the layout as well, because the failure holds only the file's size and the message also
// needs the size of a tile: 100 bytes with tiles of 16 reads "100 bytes, not a multiple of 16".
std::string failure_text(const Known_file_failure& failure, const Tile_layout& layout) {
    const std::string known = printable(failure.path);
    switch (failure.problem) {
        case Known_file_failure::Problem::not_found: return "Known tile file not found: " + known + ".";
        case Known_file_failure::Problem::unreadable:
            return "Known tile file could not be read: " + known + ".";
        case Known_file_failure::Problem::not_tiles:
            return "The known tile file " + known + " is not whole tiles: " + std::to_string(failure.bytes) +
                   " bytes, not a multiple of " + std::to_string(layout.bytes) + ".";
    }
    return {};
}

// The one message of a run that found no figures; empty for one that did.
std::string failure_text(const Options& options, const Scan_result& result) {
    // There is no catch-all lambda, so an alternative of Scan_result that none of these accepts is
    // a compile error, not a silent blank. The lambda for a known file is the one that captures:
    // it reads the layout through a pointer, which must not be null by then.
    return std::visit(Overloaded{[](const Scan_figures&) { return std::string(); },
                                 [](const Output_clash& clash) { return clash_text(clash); },
                                 [](const Input_failure& failure) { return failure_text(failure); },
                                 [](const Region_failure& failure) { return failure_text(failure); },
                                 [&](const Known_file_failure& failure) {
                                     return failure_text(failure, *options.scan.layout);
                                 },
                                 [](const Picture_failure& failure) { return failure.message; },
                                 [](const Palette_limit& limit) { return failure_text(limit); },
                                 [](const Palette_file_failure& failure) { return failure_text(failure); },
                                 [](const Drawing_input_failure& failure) { return failure_text(failure); },
                                 [](const Out_of_memory&) { return std::string(OUT_OF_MEMORY); }},
                      result);
}

// The line on standard output for an output that was not written; empty
// for one held back, which did not fail itself.
std::string output_failure_text(const Output_failure& failure) {
    // Besides report_text, figures_json calls this for the "error" member, where an empty text
    // becomes null.
    const std::string path = printable(failure.path);
    switch (failure.reason) {
        case Output_failure::Reason::picture_too_large:
            return "The picture would be too tall for a PNG file: " + path +
                   " (use more --columns or a smaller --scale).";
        case Output_failure::Reason::out_of_memory:
            return "Not enough memory to " + std::string(words_of(failure.kind).making) + ": " + path + ".";
        // For these three the message was made where the failure was found and is passed on
        // unchanged.
        case Output_failure::Reason::too_many_tiles:
        case Output_failure::Reason::palette_unfit:
        case Output_failure::Reason::entry_unfit: return failure.message;
        // An empty text tells report_text to leave the line out. The reason for a held back output
        // is not lost: output_reason words it for standard error and for the JSON.
        case Output_failure::Reason::held_back:
        case Output_failure::Reason::over_limit:  // the limit's own line says why
        case Output_failure::Reason::none: return {};
        // Leaves the switch instead of returning, because the wording still depends on the kind of
        // output.
        case Output_failure::Reason::unwritable: break;
    }
    // The blanked copy keeps the message it has always had.
    if (!words_of(failure.kind).unwritable_names_path) return std::string(OUTPUT_UNWRITABLE);
    // Puts the path before the full stop: "Output file could not be written." becomes "Output file
    // could not be written: tiles.chr."
    return std::string(OUTPUT_UNWRITABLE.substr(0, OUTPUT_UNWRITABLE.size() - 1)) + ": " + path + ".";
}

// A line on standard error that names a file and what the system says of it.
std::string system_line(std::string_view path, std::string_view reason) {
    // Ends the line itself, so its result is added to a text as it is and not passed through
    // `line`.
    return "zembrill: " + printable(path) + ": " + std::string(reason) + "\n";
}

// The system's reason for an output that was not written, or why it was held back; empty when there is none.
std::string output_reason(const Output_failure& failure) {
    // `in_place` parts the outputs that were written as the scan went, which hold a beginning,
    // from those of which nothing was written. The same split is made for --max below, so that the
    // reason tells the user whether the file holds something.
    if (failure.reason == Output_failure::Reason::held_back)
        return std::string(failure.in_place ? CUT_SHORT : HELD_BACK);
    if (failure.reason == Output_failure::Reason::over_limit)
        return std::string(failure.in_place ? CUT_SHORT_AT_LIMIT : OVER_LIMIT);
    // An error number of 0 means that the system gave no reason, and strerror would then return a
    // text that describes no error. Its result may be overwritten by a later call, so it is copied
    // into the returned string at once.
    if (failure.reason == Output_failure::Reason::unwritable && failure.error_number != 0)
        return std::strerror(failure.error_number);
    return {};
}

// Whether the output of `kind` was asked for and written.
bool written(const Options& options, const Scan_figures& figures, Output_kind kind) {
    // Asked first because an output that nobody wanted has no failure either and would otherwise
    // count as written.
    if (!options.wants(kind)) return false;
    // Success is judged by the absence of a failure, so an output that was held back or cut short
    // must also have its entry in `failed_outputs`, or the JSON would list it as written.
    return std::none_of(figures.failed_outputs.begin(), figures.failed_outputs.end(),
                        [kind](const Output_failure& failure) { return failure.kind == kind; });
}

// Upper-case hex of at least four digits, for bank offsets: 16 gives 0x0010, 0 gives 0x0000, and
// 73744 gives 0x12010 with its five digits kept.
std::string hex(std::uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        // The lowest four bits come off first, so each new digit goes in front of those already
        // there: 16 gives "0", then "10", and the padding makes it "0010".
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    while (text.size() < 4) text.insert(text.begin(), '0');
    return "0x" + text;
}

// Counts from where `region_offset` counts, not from the start of the region. With a region at 16
// and banks of 8192 bytes, bank 2 is at 16 + 2 * 8192 = 16400, shown as 0x4010.
std::uint64_t bank_offset(const Options& options, const Scan_figures& figures, std::size_t bank) {
    return figures.region_offset + bank * options.scan.bank_bytes;
}

std::uint64_t bytes_saved(const Options& options, const Scan_figures& figures) {
    const auto tile_bytes = static_cast<std::uint64_t>(options.scan.layout->bytes);
    // Each repeat saves one whole tile: 512 tiles with 384 unique, at 16 bytes each, save 128 * 16
    // = 2048 bytes. `unique` must not be above `tiles`, since the product is unsigned and a
    // negative difference would wrap to a huge number.
    return (figures.tiles - figures.unique) * tile_bytes;
}

// The lines that say a limit was passed: for the whole scan, or for each bank.
std::vector<std::string> limit_messages(const Options& options, const Scan_figures& figures) {
    // An empty list means that no limit was passed, and report_status relies on this, so nothing
    // but passed limits may be added here.
    std::vector<std::string> messages;
    if (!options.scan.max_unique) return messages;
    const std::uint64_t limit = *options.scan.max_unique;
    const std::string over = " > " + std::to_string(limit) + ".";
    // Without banks the whole scan is measured. A count equal to the limit is allowed: with --max
    // 256, 256 unique tiles give no message and 257 give "Too many unique tiles: 257 > 256."
    if (options.scan.bank_bytes == 0) {
        if (figures.unique > limit)
            messages.push_back("Too many unique tiles: " + std::to_string(figures.unique) + over);
        return messages;
    }
    // With banks the limit holds for each bank by itself, and the total over the scan is not
    // measured: two banks of 200 unique tiles each keep to a limit of 256. A bank over the limit
    // gets a line of its own.
    for (std::size_t bank = 0; bank < figures.banks.size(); ++bank) {
        if (figures.banks[bank].unique <= limit) continue;
        messages.push_back("Too many unique tiles in bank " + std::to_string(bank) + ": " +
                           std::to_string(figures.banks[bank].unique) + over);
    }
    return messages;
}

// "Palettes: 5 (fewest possible)", or the best found and the bound, or the palettes given.
std::string palettes_line(const Palette_figures& palettes) {
    // Palettes that the user gave are named as such before anything is said of a search. Otherwise
    // a result not proved fewest shows the time and the bound: "Palettes: 9 (best found in 2.0 s;
    // at least 7)".
    std::string text = "Palettes: " + std::to_string(palettes.count);
    if (palettes.given) return text + " (given)";
    if (palettes.proved) return text + " (fewest possible)";
    char seconds[32];
    // snprintf is given the size of the buffer, so a number too long for it is cut and still ends
    // in a null.
    std::snprintf(seconds, sizeof seconds, "%.1f", palettes.seconds);
    return text + " (best found in " + seconds + " s; at least " + std::to_string(palettes.lower_bound) + ")";
}

std::string stats_lines(const Options& options, const Scan_figures& result) {
    // Indexed by kind of mirror: 0 exact, 1 left to right, 2 top to bottom, 3 both ways.
    // figures_json reads the array in the same order, so a change of order has to be made in both.
    const auto& kinds = result.repeats_by_mirror;
    std::string text = line("Tiles: " + std::to_string(result.tiles));
    text += line("Repeats: " + std::to_string(result.tiles - result.unique));
    text += line("  exact: " + std::to_string(kinds[0]));
    text += line("  mirrored left to right: " + std::to_string(kinds[1]));
    text += line("  mirrored top to bottom: " + std::to_string(kinds[2]));
    text += line("  mirrored both ways: " + std::to_string(kinds[3]));
    text += line("Bytes saved: " + std::to_string(bytes_saved(options, result)));
    // Shown whenever a known file was given, even if no tile matched, so that a 0 is told apart
    // from a run without known tiles.
    if (!options.scan.known_paths.empty())
        text += line("Repeats of known tiles: " + std::to_string(result.known_matched));
    if (result.palettes) text += line(palettes_line(*result.palettes));
    return text;
}

std::string bank_lines(const Options& options, const Scan_figures& result) {
    std::string text;
    for (std::size_t bank = 0; bank < result.banks.size(); ++bank) {
        // With a region at 16 and banks of 8192 bytes, the second line begins "Bank 1 at 0x2010:
        // ", since 16 + 8192 is 8208.
        const Bank_figures& figures = result.banks[bank];
        text +=
            line("Bank " + std::to_string(bank) + " at " + hex(bank_offset(options, result, bank)) + ": " +
                 std::to_string(figures.tiles) + " tiles, " + std::to_string(figures.unique) + " unique");
    }
    // Comes once, after the banks. report_text calls this function only when a bank size was
    // given, so the line does not appear in a plain scan.
    text += line("Unique tiles in more than one bank: " + std::to_string(result.shared_unique));
    return text;
}

using Json = nlohmann::ordered_json;

// The indent is two spaces, and the `false` leaves letters outside ASCII as UTF-8 instead of
// escaping them. The library's default error handler would throw on a path that is not valid
// UTF-8, and the report would be lost.
std::string json_text(const Json& object) {
    // Paths are bytes, not always UTF-8; invalid sequences become U+FFFD.
    return object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// "#rrggbb"
std::string colour_text(const Shown_colour& colour) {
    // Holds exactly the sign, six digits and the ending null, so each channel must fit two hex
    // digits: 255, 128, 0 gives "#ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

// The palettes' colours by entry: null for an entry no tile needs, and for
// the transparent colour, which "transparent" says entry 0 holds.
Json palettes_json(const Palette_figures& palettes) {
    Json colours = Json::array();
    // One flag for the whole set: a transparent entry in a single palette is enough to set it.
    // Without it, a null for the transparent colour could not be told from a null for an entry
    // that no tile needs.
    bool transparent = false;
    for (const auto& palette : palettes.colours) {
        Json entries = Json::array();
        for (const std::optional<Shown_colour>& entry : palette) {
            transparent = transparent || (entry && entry->transparent);
            // Both branches are wrapped in Json because the two sides of a conditional need a
            // common type, and a string and nullptr have none that keeps the null.
            entries.push_back(entry && !entry->transparent ? Json(colour_text(*entry)) : Json(nullptr));
        }
        colours.push_back(entries);
    }
    // The library reads a braced list as an object when each element is a pair that begins with a
    // string, and as an array otherwise. A pair with a third value, or one without its name, would
    // silently turn the whole into an array.
    return {{"count", palettes.count}, {"proved", palettes.proved},   {"lower_bound", palettes.lower_bound},
            {"given", palettes.given}, {"seconds", palettes.seconds}, {"transparent", transparent},
            {"colours", colours}};
}

// The object for a scan that has figures; report_text adds "error" and "status" to it. Json is the
// ordered type, so members are printed in the order in which they are set here, and moving a line
// changes the output.
Json figures_json(const Options& options, const Scan_figures& result) {
    const Scan_request& scan = options.scan;
    const Tile_layout& layout = *scan.layout;
    const auto& kinds = result.repeats_by_mirror;
    Json object;
    object["input"] = scan.input_path;
    // Only for a picture: a raw input's object stays as it always was.
    if (options.image()) {
        object["input_kind"] = "picture";
        object["picture"] = {{"width", result.picture_width},
                             {"height", result.picture_height},
                             {"order", options.columns_first ? "columns" : "rows"}};
    }
    object["format"] = layout.name;
    object["format_title"] = layout.title;
    object["tile_bytes"] = layout.bytes;
    object["region"] = {{"offset", result.region_offset}, {"length", result.region_bytes}};
    object["mirrors"] = mirrors_name(scan.mirrors);
    object["tiles"] = result.tiles;
    object["unique"] = result.unique;
    object["repeats"] = {{"total", result.tiles - result.unique},
                         {"exact", kinds[0]},
                         {"h", kinds[1]},
                         {"v", kinds[2]},
                         {"hv", kinds[3]}};
    object["bytes_saved"] = bytes_saved(options, result);
    // "banks" is present either way: null says that no banks were asked for, while an object with
    // an empty list says that they were but none was counted.
    if (scan.bank_bytes == 0) {
        object["banks"] = nullptr;
    } else {
        Json list = Json::array();
        for (std::size_t bank = 0; bank < result.banks.size(); ++bank) {
            const Bank_figures& figures = result.banks[bank];
            Json entry = {{"index", bank},
                          {"offset", bank_offset(options, result, bank)},
                          {"tiles", figures.tiles},
                          {"unique", figures.unique}};
            // Set only when there is a limit, so a missing "over_max" means that none was given.
            // The comparison is the one limit_messages makes, and the two have to stay alike for
            // the flags to match the messages.
            if (scan.max_unique) entry["over_max"] = figures.unique > *scan.max_unique;
            list.push_back(entry);
        }
        object["banks"] = {
            {"bank_bytes", scan.bank_bytes}, {"shared_unique", result.shared_unique}, {"list", list}};
    }
    object["max"] = scan.max_unique ? Json(*scan.max_unique) : Json(nullptr);
    // Only the outputs that were written; the others are listed with why not.
    Json outputs = Json::object();
    // Goes through the table of outputs rather than through those requested, so an output that was
    // not asked for appears as null, just like one that failed; "failed_outputs" below tells the
    // two apart.
    for (const Output_words& words : output_words()) {
        // The outputs of a picture's palettes only for a picture: a raw input's list stays as it was.
        const bool palette_output =
            words.kind == Output_kind::palettes || words.kind == Output_kind::palette_map;
        if (palette_output && !options.image()) continue;
        const std::string& path = scan.outputs[output_index(words.kind)];
        outputs[std::string(words.json_key)] =
            written(options, result, words.kind) ? Json(path) : Json(nullptr);
    }
    object["outputs"] = outputs;
    if (scan.map.layout != nullptr) {
        // The attribute map is listed only if the map itself was written. The lookup depends on
        // the table giving the map the key "map"; under another key it would find nothing, yield
        // null, and count the map as not written.
        const bool map_written = !outputs["map"].is_null();
        object["map"] = {
            {"format", scan.map.layout->name},
            {"tile_base", scan.map.tile_base},
            {"palette", scan.map.palette},
            {"attr_map", scan.map.attribute_path.empty() || !map_written ? Json(nullptr)
                                                                         : Json(scan.map.attribute_path)}};
    }
    if (result.palettes) object["palettes"] = palettes_json(*result.palettes);
    // "tiles" is how many tiles the known files hold and "matched" how many repeats of them the
    // scan found, the same number that stats_lines prints.
    if (!scan.known_paths.empty()) {
        object["known"] = {
            {"files", scan.known_paths}, {"tiles", result.known_tiles}, {"matched", result.known_matched}};
    }
    if (!result.failed_outputs.empty()) {
        Json failures = Json::array();
        for (const Output_failure& failure : result.failed_outputs) {
            const std::string message = output_failure_text(failure);
            const std::string reason = output_reason(failure);
            // "error" and "reason" are null independently of each other. A held back output has a
            // reason but no error, a picture too tall for PNG has an error but no reason, and an
            // unwritable file with an error number has both.
            failures.push_back({{"output", words_of(failure.kind).json_key},
                                {"path", failure.path},
                                {"error", message.empty() ? Json(nullptr) : Json(message)},
                                {"reason", reason.empty() ? Json(nullptr) : Json(reason)}});
        }
        object["failed_outputs"] = failures;
    }
    return object;
}

// What is printed for a command line that is refused, with `message` saying why.
std::string refusal_text(const Options& options, const std::string& message) {
    // Serves two cases: a command line refused before any scan, and outputs found to clash once
    // the files are looked at. Both give an object of just "error" and "status", and --quiet does
    // not suppress the message.
    if (options.json) {
        Json object;
        object["error"] = message;
        object["status"] = static_cast<int>(Exit_status::usage);
        return json_text(object);
    }
    return line(message);
}

}  // namespace

std::string banner_text() {
    std::string text = "\n";
    text += BANNER;
    text += '\n';
    return text;
}

// help_text begins with this text, so a change here shows there too.
std::string usage_text() {
    return "\n"
           "Program use:\n"
           "zembrill filename.ext -format\n"
           "\n"
           "Formats supported:\n"
           "  0 - NES 1bpp\n"
           "  1 - NES 2bpp\n"
           "  2 - GB 2bpp\n"
           "  3 - SNES 4bpp\n"
           "\n"
           "Output (0 by default):\n"
           "  0 - No output\n"
           "  1 - Outputs to filename.ext.out\n";
}

namespace {

// One line per format: its names, title, size and layout.
std::string format_lines() {
    std::string text;
    for (const Tile_layout& layout : tile_layouts()) {
        std::string names(layout.name);
        // The aliases may include empty entries, which are passed over so that no stray comma is
        // printed.
        for (std::string_view alias : layout.aliases)
            if (!alias.empty()) names += ", " + std::string(alias);
        // Pads the names to a column of 20 and leaves at least one space: a name of 4 letters gets
        // 16 spaces, a list of 23 characters gets one. The type is given to max because the two
        // arguments differ in type and it could not be deduced.
        names.resize(std::max<std::size_t>(names.size() + 1, 20), ' ');
        text += "  " + names + std::string(layout.title) + ", " + std::to_string(layout.bytes) +
                " bytes: " + std::string(layout.description) + "\n";
    }
    return text;
}

// One line per map format: its name, title and entry.
std::string map_format_lines() {
    std::string text;
    for (const Map_layout& layout : map_layouts()) {
        std::string name(layout.name);
        // The same padding as in format_lines, with a column of 8, since map formats are listed
        // without aliases.
        name.resize(std::max<std::size_t>(name.size() + 1, 8), ' ');
        text += "  " + name + std::string(layout.title) + ": " + std::string(layout.description);
        // The remark on tile numbers is added only for the formats that have one, so the others do
        // not end in a bare "tiles".
        if (!layout.tiles.empty()) text += "; tiles " + std::string(layout.tiles);
        text += "\n";
    }
    return text;
}

}  // namespace

std::string palette_format_lines() {
    std::string text;
    for (const Palette_layout& layout : palette_layouts()) {
        std::string name(layout.name);
        // Pads to 6 and adds the separating space afterwards, so a longer name still has a space
        // behind it; "gba" gets three spaces and then that one.
        name.resize(std::max<std::size_t>(name.size(), 6), ' ');
        text += "  " + name + " " + std::string(layout.description) + "\n";
    }
    return text;
}

// The three lists of formats are built from the layout tables, so a new format appears by itself.
// The rest, with its defaults, limits and exit codes, is plain text that nothing checks against
// the code, and has to be changed by hand along with the options.
std::string help_text() {
    return usage_text() +
           "\n"
           "Options (anywhere on the line, as --name VALUE or --name=VALUE):\n"
           "  --format NAME          read the tiles in the format NAME (below); the file is then\n"
           "                         the only argument\n"
           "  --image                read the file as a PNG picture of any kind, cut into 8x8 tiles\n"
           "                         left to right, then top to bottom; the format says how each\n"
           "                         tile is encoded (pixel values and palettes below)\n"
           "  --columns-first        with --image, take the tiles top to bottom within each column\n"
           "                         of tiles, then the next column (sprites of 8x16)\n"
           "  --blank                write the blanked copy to filename.ext.out, as output 1 does\n"
           "  --tileset FILE         write the unique tiles, in the order they first come, to FILE\n"
           "  --map FILE             write a CSV line per tile to FILE: tile,unique,first,mirror\n"
           "                         (its index, its tile in the tile set, that tile's index, and\n"
           "                         the mirror, none, h, v or hv, that turns that tile into it)\n"
           "  --map-format NAME      write the map as the console NAME reads it (below) instead:\n"
           "                         an entry per tile, its tile number and flip bits; by default\n"
           "                         the mirrors are those its entries can say (none for gb, nes),\n"
           "                         and with --image the format is its tiles' (all but snes)\n"
           "  --tile-base N          the tile number of the first tile in that map (default 0)\n"
           "  --palette N            the palette of every entry of that map (default 0); with\n"
           "                         --image, the number of the picture's first palette\n"
           "  --attr-map FILE        write the attribute bytes of a cgb map to FILE\n"
           "  --known FILE           tiles already in video memory, in the same format: they take\n"
           "                         the first tile numbers, and tiles equal to them are repeats\n"
           "                         (may be given more than once)\n"
           "  --output FILE          write the blanked copy to FILE instead of filename.ext.out\n"
           "  --palette-format NAME  the console whose colours a picture's palettes hold (below);\n"
           "                         by default the map format's, where it is one of them\n"
           "  --palettes FILE        write the palettes of the picture to FILE, in that console's\n"
           "                         form, each padded to 2, 4, 16 or 256 colours by the format\n"
           "  --palette-map FILE     write one byte per tile of the tile set to FILE: its palette\n"
           "  --use-palettes FILE    put each tile of the picture in one of the palettes of FILE\n"
           "                         (as --palettes writes them), in their order, not new ones\n"
           "  --max-palettes N       the most palettes a picture may need (default the console's:\n"
           "                         cgb 8, snes 8, gba 16, md 4, sms 2, gg 2); more ends with\n"
           "                         status 3 and no output\n"
           "  --palette-time S       seconds the search for the fewest palettes may take (default\n"
           "                         2); then the best found is used, and --stats says so\n"
           "  --color-zero RRGGBB    the colour of entry 0 of every palette, when the picture has\n"
           "                         no transparent pixels (default for snes, gba and md: the\n"
           "                         top-left pixel's)\n"
           "  --remap                read an indexed picture by its colours, as a true-colour one\n"
           "  --greys light-first|dark-first\n"
           "                         which end of the greys value 0 is, in a picture read or drawn\n"
           "                         (default light first for gb2, dark first for the others)\n"
           "  --png FILE             write a picture of the tiles to FILE, repeats tinted red; of a\n"
           "                         picture, as wide as it and in its own colours\n"
           "  --columns N            tiles per row of the picture (default 16, at most 1024)\n"
           "  --scale N              screen pixels per tile pixel in the picture (default 4 up to\n"
           "                         256 tiles, 2 beyond; at most 32)\n"
           "  --grid                 draw a line of one pixel between the tiles of the picture\n"
           "  --png-colors C0,C1,...\n"
           "                         the picture's colour of each pixel value, as hex RRGGBB,\n"
           "                         instead of the greys: 2, 4, 8, 16 or 256 by the format\n"
           "  --png-map MAP          draw the screen that MAP lays out instead, FILE its tile set:\n"
           "                         each entry's tile flipped and in the palette it says,\n"
           "                         --columns entries a row (needed), at scale 1, no tint; MAP is\n"
           "                         in the --map-format (CSV without one)\n"
           "  --png-attr-map FILE    the attribute bytes of that map, for cgb\n"
           "  --png-palettes FILE    colour its tiles from these palettes (as --palettes writes\n"
           "                         them, in the --palette-format); without, each palette number\n"
           "                         in greys of its own tint\n"
           "  --mirrors none|h|v|hv  which mirrors make a repeat (default hv); h is left to right,\n"
           "                         v top to bottom, none counts exact repeats only\n"
           "  --offset N             scan from byte N of the file (decimal, or hex after 0x)\n"
           "  --length N             scan N bytes\n"
           "  --ines                 scan the CHR-ROM of an iNES or NES 2.0 file\n"
           "  --bank N               also count each bank of N bytes, and the tiles banks share\n"
           "  --stats                also print the repeats by kind and the bytes saved\n"
           "  --json                 print one JSON object instead of the lines above\n"
           "  --max N                exit with status 3 when there are more than N unique tiles\n"
           "                         (in any one bank, with --bank), and write no output\n"
           "  --progress             show progress on standard error even when it is not a terminal\n"
           "                         (a terminal shows it anyway once a scan has taken half a second)\n"
           "  --quiet                print nothing but errors: no banner, no figures\n"
           "  --help, -h             print this text (-h only alone)\n"
           "  --version              print the banner alone\n"
           "  --                     take every later argument as a file name or number\n"
           "An option given again replaces what it said (--known adds a file). A file named -\n"
           "is standard input, an output named - standard output (then the report goes to\n"
           "standard error); ./- is a file of that name.\n"
           "\n"
           "Formats by name, for --format (in planar formats bit 7 of a byte is the left pixel):\n" +
           format_lines() +
           "\n"
           "Map formats by name, for --map-format (the tile number is --tile-base plus the tile's\n"
           "place among the known tiles and then the new unique tiles):\n" +
           map_format_lines() +
           "\n"
           "Pixel values of a picture (--image): in an indexed picture, the low bits of a pixel's\n"
           "palette index (as many as the format has per pixel) are its value and the bits above\n"
           "them the tile's palette number, the same for all 64 pixels of a tile (it goes into\n"
           "the palette field of a map format, from --palette on); in a greyscale picture, the\n"
           "greys --png draws, evenly spaced between black and white (--greys).\n"
           "A picture in true colour, or with transparent pixels other than an indexed one's, is\n"
           "read by its colours: each channel cut to the console's depth (--palette-format), the\n"
           "fewest palettes found that hold every tile's colours, proved fewest where the search\n"
           "ends in time, each tile put in a palette where it repeats an earlier tile, and the\n"
           "colours of each palette ordered so that a drawing recoloured gives the same tiles.\n"
           "A transparent pixel (alpha 0) takes entry 0 of every palette; a partly transparent\n"
           "one is an error.\n"
           "\n"
           "Palette formats by name, for --palette-format:\n" +
           palette_format_lines() +
           "\n"
           "Exit status: 0 done, 1 the file could not be used or an output not written,\n"
           "2 the command line was rejected, 3 more unique tiles than --max, more tiles than\n"
           "the map format holds, or more palettes than --max-palettes.\n";
}

// For a command line that failed to parse. The options read from it still matter, because they say
// whether the refusal is to be JSON.
std::string refusal_text(const Command& command) {
    return refusal_text(command.options, command.error);
}

// Advice that changes neither the report nor the exit status. It is given only for a scan that has
// figures, and --quiet drops it.
std::string scan_hints(const Options& options, const Scan_result& scanned) {
    const Scan_figures* figures = std::get_if<Scan_figures>(&scanned);
    if (options.quiet || figures == nullptr) return {};
    const Scan_figures& result = *figures;
    std::string text;
    const Scan_request& scan = options.scan;
    // The signature hints are for a user who chose no part of the file and did not ask for a
    // picture. Someone who gave --ines, --offset or --length has already said what to read, and
    // the hint would only be in the way.
    const bool scanned_whole =
        !options.image() && !scan.region.ines && !options.given.offset && !scan.region.length;
    const std::string input = "zembrill: " + printable(scan.input_path);
    if (scanned_whole && result.starts_with_ines_signature)
        text += input + " looks like an iNES file; --ines scans only its CHR-ROM\n";
    if (scanned_whole && result.starts_with_png_signature)
        text += input + " is a PNG picture; --image reads its pixels\n";
    // Stands apart from `scanned_whole`, because it concerns the data of a picture that was read
    // as one.
    if (result.picture_rest_unread)
        text += input + ": the picture's data goes on past its last row; the rest is not read\n";
    // Only a picture that was written is worth a warning about its size; for one that failed, the
    // path in the hint would point to nothing of use.
    if (written(options, result, Output_kind::picture)) {
        const Picture_size size = picture_size(scan.picture, result.tiles);
        // One side over the bound is enough, since a picture of few columns grows tall while
        // staying narrow. A side of exactly 16384 gives no hint.
        if (size.width > VIEWABLE_PICTURE_SIDE || size.height > VIEWABLE_PICTURE_SIDE) {
            text += "zembrill: " + printable(scan.outputs[output_index(Output_kind::picture)]) + " is " +
                    std::to_string(size.width) + " × " + std::to_string(size.height) +
                    " pixels, more than most viewers open; --offset and --length draw fewer tiles, --columns "
                    "and --scale change its shape\n";
        }
    }
    return text;
}

namespace {

// A console's map that could not hold the tile numbers is a limit passed, like --max, when no output failed
// for another reason.
bool only_limits_failed(const Scan_figures& result) {
    // Stays false when nothing but held back outputs is listed, so that such a run counts as a
    // failure and not as a limit passed.
    bool any = false;
    for (const Output_failure& failure : result.failed_outputs) {
        // A held back output is a consequence of another one's failure and has no say: a map with
        // too many tiles plus a held back picture is still a limit passed. Add one unwritable file
        // and the answer is false.
        if (failure.reason == Output_failure::Reason::held_back) continue;
        if (failure.reason != Output_failure::Reason::too_many_tiles &&
            failure.reason != Output_failure::Reason::over_limit)
            return false;
        any = true;
    }
    return any;
}

}  // namespace

Exit_status report_status(const Options& options, const Scan_result& result) {
    // Outputs that name one file are refused as the command line is, though found only when the files are
    // looked at.
    if (std::holds_alternative<Output_clash>(result)) return Exit_status::usage;
    // Checked before the figures, because this failure holds no figures either and would otherwise
    // end as a plain failure instead of the status for limits.
    if (std::holds_alternative<Palette_limit>(result)) return Exit_status::limit;
    const Scan_figures* figures = std::get_if<Scan_figures>(&result);
    if (figures == nullptr) return Exit_status::failure;
    // Failed outputs are judged before the limit on unique tiles: if a file could not be written,
    // the status is failure even when --max was passed as well.
    if (!figures->failed_outputs.empty())
        return only_limits_failed(*figures) ? Exit_status::limit : Exit_status::failure;
    // Reached when no output failed, for instance when --max was given without any output to
    // write. Asking limit_messages keeps the status and the printed lines in agreement.
    if (!limit_messages(options, *figures).empty()) return Exit_status::limit;
    return Exit_status::success;
}

std::string report_text(const Options& options, const Scan_result& result) {
    // A clash is reported in the form of a refused command line, so its JSON lacks the "input"
    // member that other failures have.
    if (const auto* clash = std::get_if<Output_clash>(&result))
        return refusal_text(options, clash_text(*clash));
    const Scan_figures* figures = std::get_if<Scan_figures>(&result);
    std::vector<std::string> messages;
    if (figures == nullptr) {
        // A run without figures has exactly one message, the one for the alternative that the
        // result holds.
        messages.push_back(failure_text(options, result));
    } else {
        // Output failures go before the limits, and the order matters for the JSON, whose "error"
        // takes the first message only. The rest can still be found there under "failed_outputs",
        // "unique" and "over_max".
        for (const Output_failure& failure : figures->failed_outputs) {
            std::string message = output_failure_text(failure);
            if (!message.empty()) messages.push_back(std::move(message));
        }
        const std::vector<std::string> limits = limit_messages(options, *figures);
        messages.insert(messages.end(), limits.begin(), limits.end());
    }

    if (options.json) {
        // The double braces make an object with one member; with a single pair, the name and the
        // path would become an array of two strings.
        Json object =
            figures != nullptr ? figures_json(options, *figures) : Json{{"input", options.scan.input_path}};
        if (!messages.empty()) object["error"] = messages.front();
        // Asks report_status rather than working the code out again, so the object and the process
        // can give the same status.
        object["status"] = static_cast<int>(report_status(options, result));
        return json_text(object);
    }
    std::string text;
    // --quiet removes the figures but not the messages below. It has no effect on JSON, which has
    // been returned by now.
    if (figures != nullptr && !options.quiet) {
        text += line(std::string(UNIQUE_TILES) + std::to_string(figures->unique));
        if (options.stats) text += stats_lines(options, *figures);
        if (options.scan.bank_bytes > 0) text += bank_lines(options, *figures);
    }
    for (const std::string& message : messages) text += line(message);
    return text;
}

// The counterpart of report_text for standard error: which file, and what the system said of it.
// The result holds one alternative, so at most one of the four tests below applies. An error
// number of 0 means that there is no system reason, and then no line is made.
std::string report_errors(const Options& options, const Scan_result& result) {
    std::string text;
    // The system's reason for an input or a known file that could not be opened or read.
    if (const auto* failure = std::get_if<Input_failure>(&result); failure && failure->error_number != 0)
        text += system_line(options.scan.input_path, std::strerror(failure->error_number));
    if (const auto* failure = std::get_if<Known_file_failure>(&result); failure && failure->error_number != 0)
        text += system_line(failure->path, std::strerror(failure->error_number));
    if (const auto* failure = std::get_if<Palette_file_failure>(&result);
        failure && failure->error_number != 0)
        text += system_line(failure->path, std::strerror(failure->error_number));
    if (const auto* failure = std::get_if<Drawing_input_failure>(&result);
        failure && failure->error_number != 0)
        text += system_line(failure->path, std::strerror(failure->error_number));
    const Scan_figures* figures = std::get_if<Scan_figures>(&result);
    // The remaining lines are about outputs, which only a scan with figures can have.
    if (figures == nullptr) return text;
    // The outputs that failed come first, then those held back because of them.
    for (const bool held_back : {false, true}) {
        for (const Output_failure& failure : figures->failed_outputs) {
            // Each pass takes one of the two groups and keeps the order within it. A list of a
            // held back picture followed by an unwritable map prints the map first, then the
            // picture. An output stopped by --max does not count as held back here and goes with
            // the first group.
            if ((failure.reason == Output_failure::Reason::held_back) != held_back) continue;
            const std::string reason = output_reason(failure);
            // A failure without a reason, such as a picture too tall for PNG, makes no line here;
            // its message is in report_text.
            if (!reason.empty()) text += system_line(failure.path, reason);
        }
    }
    return text;
}

}  // namespace zembrill
