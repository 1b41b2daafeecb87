/*
 * Turns argv into a Command: scan, show help, show the version or refuse. The words are read one
 * by one first: a table of rules fills Options, the other words become positionals, and the first
 * mistake is kept while reading goes on. Only then are defaults taken from a console's map, the
 * classic arguments interpreted, output names derived and combinations checked, because these
 * steps depend on options that may come in any order. The checks return a message or nothing, and
 * the first message stops the later checks and becomes the refusal.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <vector>

#include "cli/output_words.h"
#include "cli/printable.h"
#include "cli/spelling.h"
#include "files/file_names.h"
#include "outputs/output_list.h"
#include "palettes/console_colour.h"
#include "pipeline/picture_palettes.h"

namespace zembrill {
namespace {

// positional_hint recognises this message and INVALID_FORMAT by their text, so read_positionals
// has to return these constants unchanged for the hint to appear.
constexpr std::string_view WRONG_ARGUMENT_COUNT = "Incorrect number of arguments.";
constexpr std::string_view INVALID_FORMAT = "Invalid format.";
constexpr std::string_view INVALID_OUTPUT = "Invalid output selector.";
constexpr std::string_view INES_WITH_REGION = "Option --ines cannot be combined with --offset or --length.";
constexpr std::string_view FORMAT_TWICE = "The format is given both as a number and with --format.";
constexpr std::string_view IMAGE_WITH_REGION =
    "Option --image cannot be combined with --offset, --length or --ines: a picture is read whole.";
constexpr std::string_view BLANK_FROM_IMAGE =
    "The blanked copy (--blank, --output, output 1) cannot be made with --image: there is no raw file to "
    "copy.";

// read_positionals refuses numbers above this and classic_formats counts up to it, so
// classic_layout has to know each number from 0 to here.
constexpr int LAST_FORMAT_NUMBER = 3;

bool is_space(char c) {
    // The range from tab to carriage return takes in line feed, vertical tab and form feed too,
    // which with the space is the set `atoi` skips in the C locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A selector is written with a leading minus sign: "-2" means 2.
std::optional<int> read_selector(std::string_view text) {
    const std::optional<int> number = read_classic_number(text);
    // INT_MIN has no positive counterpart in an int, so negating it would overflow.
    if (!number || *number == INT_MIN) return std::nullopt;
    // A number typed without its minus comes out negative: "2" gives -2, which the range checks in
    // read_positionals refuse. A word without digits reads as 0 and stays 0.
    return -*number;
}

// The quotes keep an empty or blank value visible in a message.
std::string quoted(std::string_view text) {
    std::string result = "\"";
    result += printable(text);
    result += '"';
    return result;
}

// Takes the option's name without dashes and gives the wording the setters share, for example:
// Invalid value for --bank: "0" (a whole number from 1, decimal or 0x hex).
std::string invalid_value(std::string_view option, std::string_view value, std::string_view expected) {
    return "Invalid value for --" + std::string(option) + ": " + quoted(value) + " (" +
           std::string(expected) + ").";
}

// Each long option: its name, whether it takes a value, and how it sets the
// options; `set` returns a message when the value is not acceptable.
// An option given again replaces what it said before (--known adds a file).
struct Option_rule {
    // Stored without the two dashes, which read_option cuts off before the lookup.
    std::string_view name;
    // Decides whether read_option may take the next word as the value, and whether "=value" is
    // refused.
    bool takes_value;
    // Null for help and version, which read_option notes by name, and for the options of outputs,
    // which it handles through `output`.
    std::optional<std::string> (*set)(Options& options, std::string_view name, std::string_view value);
    std::optional<Output_kind> output =
        std::nullopt;  // the option of an output, which sets no field of its own
    // The words the option takes, for a value it does not take; null for any other kind of value.
    std::vector<std::string_view> (*values)() = nullptr;
};

// Serves the spelling hint alone. The --mirrors rule accepts words from its own list, so a new
// word has to go into both.
std::vector<std::string_view> mirror_words() {
    return {"none", "h", "v", "hv"};
}

// Aliases are offered along with the names, so that a misspelt alias finds its nearest word too.
// Unused alias slots are empty and are skipped.
std::vector<std::string_view> format_words() {
    std::vector<std::string_view> words;
    for (const Tile_layout& layout : tile_layouts()) {
        words.push_back(layout.name);
        for (const std::string_view alias : layout.aliases)
            if (!alias.empty()) words.push_back(alias);
    }
    return words;
}

// Used for the spelling hint of --palette-format and, through listed, to spell out the choices in
// refusals.
std::vector<std::string_view> palette_format_words() {
    std::vector<std::string_view> words;
    for (const Palette_layout& layout : palette_layouts()) words.push_back(layout.name);
    return words;
}

// Has to keep in step with the words the --greys rule compares against, as this list only feeds
// the spelling hint.
std::vector<std::string_view> grey_words() {
    return {"light-first", "dark-first"};
}

// Names in one line: "a, b or c".
std::string listed(const std::vector<std::string_view>& words) {
    std::string names;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The last word is joined by " or " and those between by a comma, so two words give "a or
        // b". One word stands alone, and no words give an empty string.
        if (i > 0) names += i + 1 == words.size() ? " or " : ", ";
        names += words[i];
    }
    return names;
}

// The names come from map_layouts, so a layout added there shows up in both the refusal and the
// spelling hint of --map-format.
std::vector<std::string_view> map_format_words() {
    std::vector<std::string_view> words;
    for (const Map_layout& layout : map_layouts()) words.push_back(layout.name);
    return words;
}

using Set_result = std::optional<std::string>;

// Stores only a good value, so a refused one leaves the target as it was. `least` is the lowest
// value accepted and also picks the wording: --length passes 1 and refuses "0", while --max passes
// 0 and accepts it.
Set_result set_count(std::optional<std::uint64_t>& target, std::string_view name, std::string_view value,
                     std::uint64_t least) {
    const std::optional<std::uint64_t> count = read_count(value);
    if (!count || *count < least)
        return invalid_value(
            name, value,
            least == 0 ? "a whole number, decimal or 0x hex" : "a whole number from 1, decimal or 0x hex");
    target = *count;
    return std::nullopt;
}

// A count whose option was given, which its default alone does not tell.
Set_result set_given_count(std::uint64_t& target, bool& given, std::string_view name, std::string_view value,
                           std::uint64_t least) {
    // The count goes through a local optional because the target is a plain number: after a
    // refusal `count` is still empty, so neither the target nor the flag changes. Once set,
    // `given` stays set, which tells "--offset 0" from no --offset at all.
    std::optional<std::uint64_t> count;
    Set_result error = set_count(count, name, value, least);
    if (count) target = *count;
    given = given || count.has_value();
    return error;
}

Set_result set_path(std::string& target, std::string_view name, std::string_view value) {
    // An empty name has to be refused here, since the later checks take an empty path to mean that
    // the option was not given.
    if (value.empty()) return invalid_value(name, value, "a file name");
    target = value;
    return std::nullopt;
}

// Cannot fail; it returns a Set_result so that a rule's lambda can hand it straight back.
Set_result set_flag(bool& target) {
    target = true;
    return std::nullopt;
}

// The value of a digit in `base` (10 or 16, either case); empty for any other character.
std::optional<unsigned> digit_value(char c, unsigned base) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    // Letters count only in base 16, where 'c' gives 2 + 10 = 12. In base 10 they fall through to
    // the empty result, which is how the decimal readers notice a stray letter.
    if (base == 16 && c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (base == 16 && c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// One colour as six hex digits, RRGGBB, with or without a leading '#'.
std::optional<Rgb> read_colour(std::string_view text) {
    // One '#' at most is dropped: "##FF8000" still has seven characters after this and fails the
    // size check.
    if (text.starts_with('#')) text.remove_prefix(1);
    // Has to come before the loop, which reads text[0] to text[5] without looking at the size
    // again. The short form with three digits is refused as well.
    if (text.size() != 6) return std::nullopt;
    std::uint8_t channels[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<unsigned> high = digit_value(text[2 * i], 16),
                                      low = digit_value(text[2 * i + 1], 16);
        if (!high || !low) return std::nullopt;
        // Two digits make one channel: in "FF8000" the middle pair gives 8 * 16 + 0 = 128, so the
        // colour is 255, 128, 0.
        channels[i] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

// Colours separated by commas; how many the format needs is checked later.
Set_result set_colours(std::vector<Rgb>& target, std::string_view name, std::string_view value) {
    // Gathered in a local list first, so that one bad colour leaves the target untouched.
    std::vector<Rgb> colours;
    for (std::size_t start = 0;;) {
        const std::size_t comma = value.find(',', start);
        // For the last piece `comma` is npos, and npos - start is never shorter than what is left,
        // so substr runs to the end. An empty piece, from an empty value or a trailing comma as in
        // "FF0000,", fails in read_colour.
        const std::optional<Rgb> colour = read_colour(value.substr(start, comma - start));
        if (!colour) return invalid_value(name, value, "hex colours RRGGBB separated by commas");
        colours.push_back(*colour);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    target = std::move(colours);
    return std::nullopt;
}

// Seconds as a decimal number, "2" or "0.5", up to a day; kept in milliseconds.
Set_result set_seconds(std::chrono::milliseconds& target, std::string_view name, std::string_view value) {
    const std::string_view expected = "seconds, from 0.001 to 86400, such as 2 or 0.5";
    const std::size_t point = value.find('.');
    const std::string_view whole = value.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : value.substr(point + 1);
    // The lengths are limited before any digit is read: five whole digits and three of fraction
    // make at most 99,999,999, so the sums below cannot overflow. ".5" passes with an empty whole
    // part, while "2." and "." are refused.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 3 || whole.size() > 5 ||
        (point != std::string_view::npos && fraction.empty()))
        return invalid_value(name, value, expected);
    std::uint64_t milliseconds = 0;
    for (const char c : whole) {
        const std::optional<unsigned> digit = digit_value(c, 10);
        if (!digit) return invalid_value(name, value, expected);
        milliseconds = milliseconds * 10 + *digit;
    }
    // Runs three times whatever the length of the fraction and puts 0 in the missing places, which
    // turns seconds into milliseconds: "0.5" goes 0, 5, 50, 500, and "2" becomes 2000.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<unsigned> digit = i < fraction.size() ? digit_value(fraction[i], 10) : 0u;
        if (!digit) return invalid_value(name, value, expected);
        milliseconds = milliseconds * 10 + *digit;
    }
    // The length limits let "0.000" and "86400.001" through; the range is settled only here.
    if (milliseconds == 0 || milliseconds > 86'400'000) return invalid_value(name, value, expected);
    target = std::chrono::milliseconds(milliseconds);
    return std::nullopt;
}

Set_result set_bounded(int& target, std::string_view name, std::string_view value, int most) {
    const std::optional<std::uint64_t> count = read_count(value);
    // Compared in 64 bits before the cast, so a huge number is refused instead of wrapping into
    // the range of an int. As 0 is refused, a scale of 0 can stand for "not given" in the later
    // checks.
    if (!count || *count < 1 || *count > static_cast<std::uint64_t>(most))
        return invalid_value(name, value, "a whole number from 1 to " + std::to_string(most));
    target = static_cast<int>(*count);
    return std::nullopt;
}

// find_option searches these by name and long_options lists them in this order. A setter judges
// its own value only: how options fit together is left to check_combinations, because another
// option may still follow on the command line.
const Option_rule OPTIONS[] = {
    {"help", false, nullptr},
    {"version", false, nullptr},
    {"mirrors", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         const struct {
             std::string_view word;
             Mirror_set set;
         } choices[] = {
             {"none", Mirror_set::none}, {"h", Mirror_set::h}, {"v", Mirror_set::v}, {"hv", Mirror_set::hv}};
         for (const auto& choice : choices) {
             if (value != choice.word) continue;
             options.scan.mirrors = choice.set;
             // Keeps choose_map_defaults from replacing the choice with the mirrors of the map's
             // entries. "--mirrors none" counts as given too.
             options.given.mirrors = true;
             return std::nullopt;
         }
         return invalid_value(name, value, "none, h, v or hv");
     },
     std::nullopt, mirror_words},
    {"offset", true,
     [](Options& options, std::string_view name, std::string_view value) {
         // With the flag, check_combinations can refuse "--offset 0" next to --ines or --image,
         // where the number alone would look as if nothing had been asked.
         return set_given_count(options.scan.region.offset, options.given.offset, name, value, 0);
     }},
    {"length", true,
     [](Options& options, std::string_view name, std::string_view value) {
         // The length is itself optional, so an empty one already says that the option was not
         // given and no flag is needed.
         return set_count(options.scan.region.length, name, value, 1);
     }},
    {"ines", false,
     [](Options& options, std::string_view, std::string_view) -> Set_result {
         options.scan.region.ines = true;
         return std::nullopt;
     }},
    {"image", false,
     [](Options& options, std::string_view, std::string_view) -> Set_result {
         // The order is the rows', unless --columns-first says otherwise once every option is read.
         options.scan.picture_input = Picture_order::rows_first;
         return std::nullopt;
     }},
    {"columns-first", false,
     [](Options& options, std::string_view, std::string_view) { return set_flag(options.columns_first); }},
    {"bank", true,
     [](Options& options, std::string_view name, std::string_view value) {
         // Goes through an optional because bank_bytes is a plain number, which is changed only by
         // a good value. Whether the size fits whole tiles is checked in check_combinations, once
         // the layout is known.
         std::optional<std::uint64_t> bank;
         Set_result error = set_count(bank, name, value, 1);
         if (bank) options.scan.bank_bytes = *bank;
         return error;
     }},
    {"stats", false,
     [](Options& options, std::string_view, std::string_view) -> Set_result {
         options.stats = true;
         return std::nullopt;
     }},
    {"json", false,
     [](Options& options, std::string_view, std::string_view) -> Set_result {
         options.json = true;
         return std::nullopt;
     }},
    {"max", true,
     [](Options& options, std::string_view name, std::string_view value) {
         // Unlike for --length and --bank, 0 is accepted here.
         return set_count(options.scan.max_unique, name, value, 0);
     }},
    {"format", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         options.named_format = find_layout(value);
         // The word is kept besides the layout because choose_greys treats "snes2" differently
         // from other words that lead to the same layout.
         options.format_word = value;
         if (options.named_format == nullptr)
             return invalid_value(name, value, "a format name; --help lists them");
         return std::nullopt;
     },
     std::nullopt, format_words},
    {"columns", true,
     [](Options& options, std::string_view name, std::string_view value) {
         // Lets check_screen_options insist on a width that was really typed; parse_command_line
         // also hands it on as `columns_given`.
         options.given.columns = true;
         return set_bounded(options.scan.picture.columns, name, value, MAX_PICTURE_COLUMNS);
     }},
    {"scale", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_bounded(options.scan.picture.scale, name, value, MAX_PICTURE_SCALE);
     }},
    {"grid", false,
     [](Options& options, std::string_view, std::string_view) {
         return set_flag(options.scan.picture.grid);
     }},
    {"png-colors", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_colours(options.scan.picture.colours, name, value);
     }},
    {"quiet", false,
     [](Options& options, std::string_view, std::string_view) { return set_flag(options.quiet); }},
    {"output", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.scan.outputs[output_index(Output_kind::blank_copy)], name, value);
     }},
    {"map-format", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         options.scan.map.layout = find_map_format(value);
         if (options.scan.map.layout != nullptr) return std::nullopt;
         return invalid_value(name, value, listed(map_format_words()));
     },
     std::nullopt, map_format_words},
    {"tile-base", true,
     [](Options& options, std::string_view name, std::string_view value) {
         // The flag lets check_map_options refuse "--tile-base 0" without --map-format, and the
         // one for --palette works the same way.
         return set_given_count(options.scan.map.tile_base, options.given.tile_base, name, value, 0);
     }},
    {"palette", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_given_count(options.scan.map.palette, options.given.palette, name, value, 0);
     }},
    {"attr-map", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.scan.map.attribute_path, name, value);
     }},
    {"known", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         if (value.empty()) return invalid_value(name, value, "a file name");
         options.scan.known_paths.emplace_back(value);
         return std::nullopt;
     }},
    {"progress", false,
     [](Options& options, std::string_view, std::string_view) { return set_flag(options.progress); }},
    {"png-map", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.scan.screen.map_path, name, value);
     }},
    {"png-attr-map", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.scan.screen.attribute_path, name, value);
     }},
    {"png-palettes", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.scan.screen.palette_path, name, value);
     }},
    {"palette-format", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         options.scan.palettes.format = find_palette_format(value);
         // Stops choose_map_defaults from putting in the form that goes with the map, and lets
         // check_palette_options tell a typed format from one taken over.
         options.given.palette_format = true;
         if (options.scan.palettes.format != nullptr) return std::nullopt;
         return invalid_value(name, value, listed(palette_format_words()));
     },
     std::nullopt, palette_format_words},
    {"use-palettes", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.scan.palettes.given_path, name, value);
     }},
    {"max-palettes", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         // set_count knows no upper bound and set_bounded fills an int, so this range is checked
         // by hand, in 64 bits.
         const std::optional<std::uint64_t> count = read_count(value);
         if (!count || *count < 1 || *count > MOST_PALETTE_NUMBERS)
             return invalid_value(name, value,
                                  "a whole number from 1 to " + std::to_string(MOST_PALETTE_NUMBERS));
         options.scan.palettes.most = *count;
         return std::nullopt;
     }},
    {"palette-time", true,
     [](Options& options, std::string_view name, std::string_view value) {
         // The time alone does not show whether it was typed, and check_palette_options refuses
         // the option without --image.
         options.given.palette_time = true;
         return set_seconds(options.scan.palettes.time, name, value);
     }},
    {"color-zero", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         const std::optional<Rgb> colour = read_colour(value);
         if (!colour) return invalid_value(name, value, "a hex colour RRGGBB");
         options.scan.palettes.colour_zero = Picture_colour{colour->r, colour->g, colour->b, false};
         return std::nullopt;
     }},
    {"remap", false,
     [](Options& options, std::string_view, std::string_view) {
         return set_flag(options.scan.palettes.remap);
     }},
    {"greys", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         // Keeps choose_greys from deciding by the layout, and lets check_palette_options refuse
         // the option where no picture is read or drawn.
         options.given.greys = true;
         if (value == "light-first") {
             options.scan.picture.greys = Grey_order::light_first;
         } else if (value == "dark-first") {
             options.scan.picture.greys = Grey_order::dark_first;
         } else {
             return invalid_value(name, value, "light-first or dark-first");
         }
         return std::nullopt;
     },
     std::nullopt, grey_words},
};

// The rule of an option: one of the table above, or the option of an output.
std::optional<Option_rule> find_option(std::string_view name) {
    for (const Option_rule& rule : OPTIONS)
        if (rule.name == name) return rule;
    // An output's option gets a rule made on the spot: the null setter and the kind tell
    // read_option which slot of scan.outputs is meant. Such a rule stands in no table, which is
    // why rules are returned by value.
    for (const Output_words& output : output_words())
        if (output.option == name) return Option_rule{output.option, output.takes_path, nullptr, output.kind};
    return std::nullopt;
}

// The options travel with the refusal, so whoever reports it can still see choices such as --quiet
// or --json.
Command refuse(std::string message, const Options& options, std::string advice = {}) {
    Command command;
    command.action = Command::Action::refuse;
    command.options = options;
    command.error = std::move(message);
    command.advice = std::move(advice);
    return command;
}

// "did you mean" for an option that does not exist.
std::string nearest_option_hint(std::string_view name) {
    // Searches the options of outputs as well as the table, since long_options lists both. Without
    // a near word the hint is empty.
    const std::optional<std::string_view> nearest = nearest_word(name, long_options());
    if (!nearest) return {};
    return "zembrill: did you mean --" + std::string(*nearest) + "?\n";
}

// "did you mean" for a word an option does not take.
std::string nearest_value_hint(const Option_rule& option, std::string_view value) {
    // Options that take a number, a path or a colour have no word list to compare with, so they
    // get no hint.
    if (option.values == nullptr) return {};
    const std::vector<std::string_view> words = option.values();
    const std::optional<std::string_view> nearest = nearest_word(value, words);
    if (!nearest) return {};
    return "zembrill: did you mean --" + std::string(option.name) + " " + std::string(*nearest) + "?\n";
}

// What a console's map says of the rest when the command line does not:
// the mirrors its entries can say, and for a picture the layout of its
// tiles, when the console has one only and no format is given.
void choose_map_defaults(Options& options, std::size_t positionals) {
    const Map_layout* map = options.scan.map.layout;
    if (map == nullptr) return;
    if (!options.given.mirrors) {
        // Each direction is asked for separately: a map whose entries can say h but not v gives
        // Mirror_set::h, so by default the scan does not rely on a mirror the map cannot write
        // down.
        const bool h = can_say(*map, Mirror::h), v = can_say(*map, Mirror::v);
        options.scan.mirrors = h && v ? Mirror_set::hv
                               : h    ? Mirror_set::h
                               : v    ? Mirror_set::v
                                      : Mirror_set::none;
    }
    // One positional means the path came without a classic format number. Naming the format here
    // lets read_positionals accept that path alone; when `tiles` is empty the count stays wrong
    // and positional_hint explains what is needed.
    if (options.image() && options.named_format == nullptr && positionals == 1 && !map->tiles.empty())
        options.named_format = find_layout(map->tiles);
    // This may come out null, which check_palette_options refuses only when some option needs a
    // console's colours.
    if (!options.given.palette_format) options.scan.palettes.format = find_palette_format(map->name);
}

// The greys of a picture read or drawn: the Game Boy's layout shows value 0
// as its lightest shade, unless it was named for the SNES's 2 bpp tiles,
// which share its bytes.
void choose_greys(Options& options) {
    if (options.given.greys) return;
    // Reads through scan.layout, so it may run only after read_positionals has succeeded and set
    // it.
    options.scan.picture.greys =
        options.format_word == "snes2" ? Grey_order::dark_first : grey_order_of(*options.scan.layout);
}

// The options of a picture's palettes go with a picture; the palette file
// needs a console's form for its entries.
std::optional<std::string> check_palette_options(const Options& options) {
    const Palette_request& palettes = options.scan.palettes;
    // Pairs each option with the test that shows it was given. When several lack --image, the
    // first in this order is the one reported.
    const struct {
        bool given;
        std::string_view option;
    } picture_only[] = {
        {options.wants(Output_kind::palettes), "--palettes"},
        {options.wants(Output_kind::palette_map), "--palette-map"},
        {!palettes.given_path.empty(), "--use-palettes"},
        {palettes.most.has_value(), "--max-palettes"},
        {options.given.palette_time, "--palette-time"},
        {palettes.colour_zero.has_value(), "--color-zero"},
        {palettes.remap, "--remap"},
    };
    for (const auto& option : picture_only)
        if (option.given && !options.image())
            return "Option " + std::string(option.option) + " goes with --image.";
    // Tests the typed flag, not the format: one that choose_map_defaults took from the map is no
    // mistake without a picture.
    if (options.given.palette_format && !options.image() && options.scan.screen.palette_path.empty())
        return std::string("Option --palette-format goes with --image or --png-palettes.");
    if (options.given.greys && !options.image() && !options.wants(Output_kind::picture))
        return std::string("Option --greys goes with --image or --png.");
    // Null here means that neither --palette-format nor the map supplied a format. That matters
    // only to the three options below, which read or write colours in a console's form.
    if (palettes.format == nullptr) {
        if (options.wants(Output_kind::palettes))
            return "Option --palettes needs a console's colours: add --palette-format " +
                   listed(palette_format_words()) + ".";
        if (!palettes.given_path.empty())
            return "Option --use-palettes needs the console's form of its colours: add --palette-format " +
                   listed(palette_format_words()) + ".";
        if (!options.scan.screen.palette_path.empty())
            return "Option --png-palettes needs the console's form of its colours: add --palette-format " +
                   listed(palette_format_words()) + ".";
    }
    return std::nullopt;
}

// Drawing a screen through a map: the map's width, its format's attributes, one way to colour it.
std::optional<std::string> check_screen_options(const Options& options) {
    const Screen_request& screen = options.scan.screen;
    // Without --png-map only its companions can be wrong. This branch returns in every case, so
    // the checks below may take it that a map is to be drawn.
    if (!screen.asked()) {
        if (!screen.attribute_path.empty()) return std::string("Option --png-attr-map goes with --png-map.");
        if (!screen.palette_path.empty()) return std::string("Option --png-palettes goes with --png-map.");
        return std::nullopt;
    }
    if (!options.wants(Output_kind::picture)) return std::string("Option --png-map goes with --png.");
    // The flag is tested, not the number, so that a width nobody typed is not taken for the map's.
    if (!options.given.columns)
        return std::string("Option --png-map needs --columns: a map does not say how wide its screen is.");
    const Map_layout* layout = options.scan.map.layout;
    if (!screen.attribute_path.empty() && (layout == nullptr || layout->attribute_bytes == 0))
        return std::string(
            "Option --png-attr-map needs --map-format cgb, whose attributes are a file apart.");
    if (!screen.palette_path.empty() && !options.scan.picture.colours.empty())
        return std::string("Option --png-colors cannot be combined with --png-palettes.");
    if (!options.scan.known_paths.empty())
        return std::string(
            "Option --known cannot be combined with --png-map: the map names the tiles of FILE.");
    return std::nullopt;
}

// The classic numbers and their formats, for one line.
std::string classic_formats() {
    std::string text;
    for (int number = 0; number <= LAST_FORMAT_NUMBER; ++number) {
        if (number > 0) text += ", ";
        // The minus is part of how the number is typed, as read_selector expects it, not of its
        // value.
        text += '-';
        text += std::to_string(number);
        text += ' ';
        text += classic_layout(number).title;
    }
    return text;
}

// What a refusal of the classic arguments probably meant.
std::string positional_hint(std::string_view problem, const Options& options, std::size_t positionals) {
    if (problem == INVALID_FORMAT)
        return "zembrill: the format numbers are " + classic_formats() +
               "; --format NAME reads the other layouts (--help lists them)\n";
    // Covers a picture given as a path alone, with no layout to cut it into tiles. Other wrong
    // counts get no hint.
    if (problem == WRONG_ARGUMENT_COUNT && options.image() && positionals == 1 &&
        options.named_format == nullptr) {
        std::string hint = "zembrill: the tiles of a picture need a layout: -FORMAT (" + classic_formats() +
                           ") or --format NAME (--help lists them)";
        // When a map is chosen and the format is still unnamed, choose_map_defaults found no
        // single tile layout for that console, which is what the added words explain.
        if (const Map_layout* map = options.scan.map.layout)
            hint += "; " + std::string(map->article) + " " + std::string(map->name) +
                    " map takes tiles of more than one depth";
        return hint + "\n";
    }
    return {};
}

// Whether `atoi` finds a number at the start of `text`, or reads 0 for want of one.
bool has_leading_number(std::string_view text) {
    // Skips spaces and one sign as read_classic_number does, but then asks for a digit: " -3x"
    // gives true, while "-x" and an empty word give false.
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// A hint for a format or output word that is read as 0 although it names a
// format or looks like an option; empty for any other word.
std::optional<std::string> zero_word_hint(std::string_view word, std::string_view reading) {
    // With a number in front, the value read is what was typed and not a fallback to 0, so there
    // is nothing to explain.
    if (has_leading_number(word)) return std::nullopt;
    std::string advice;
    // A layout's name is tried before the dash. "-stats" names no layout, so it gets the advice
    // about two dashes, and a word that is neither gets no hint although it is read as 0 too.
    if (find_layout(word) != nullptr) {
        advice = "for the layout named " + std::string(word) + " use --format " + std::string(word);
    } else if (word.starts_with('-')) {
        advice = "options start with two dashes (--help lists them)";
    } else {
        return std::nullopt;
    }
    return "zembrill: \"" + printable(word) + "\" is read as " + std::string(reading) + "; " + advice + "\n";
}

// The classic arguments: the path, the format number and the output
// selector; with --format, the path alone.
// `blank_copy` is set when the output selector asks for the blanked copy.
std::optional<std::string> read_positionals(const std::vector<std::string_view>& positionals,
                                            Options& options, bool& blank_copy,
                                            std::vector<std::string>& hints) {
    const std::size_t count = positionals.size();
    if (options.named_format) {
        // One or two words beyond the path look like a classic format and output selector, so they
        // get their own message. It can only follow a typed --format, because choose_map_defaults
        // names a format only when there is a single positional.
        if (count == 2 || count == 3) return std::string(FORMAT_TWICE);
        if (count != 1) return std::string(WRONG_ARGUMENT_COUNT);
        options.scan.input_path = positionals[0];
        options.scan.layout = options.named_format;
        return std::nullopt;
    }
    if (count != 2 && count != 3) return std::string(WRONG_ARGUMENT_COUNT);
    options.scan.input_path = positionals[0];
    const std::string format_zero = "format 0 (" + std::string(classic_layout(0).title) + ")";
    // The hints are warnings and do not stop anything: a word without a number still selects 0 and
    // the scan goes on. They are gathered before the range checks, so they are there even when a
    // later argument is refused.
    if (std::optional<std::string> hint = zero_word_hint(positionals[1], format_zero)) hints.push_back(*hint);
    if (count == 3)
        if (std::optional<std::string> hint = zero_word_hint(positionals[2], "output 0 (no output)"))
            hints.push_back(*hint);
    std::optional<int> format = read_selector(positionals[1]);
    // "-3" gives 3 and passes. "-4" gives 4 and "3" gives -3, and both are out of range.
    if (!format || *format < 0 || *format > LAST_FORMAT_NUMBER) return std::string(INVALID_FORMAT);
    options.scan.layout = &classic_layout(*format);
    if (count == 3) {
        const std::optional<int> output = read_selector(positionals[2]);
        if (!output || *output < 0 || *output > 1) return std::string(INVALID_OUTPUT);
        // Joined with "or", so an output selector of 0 does not take back a blanked copy that an
        // option asked for.
        blank_copy = blank_copy || *output == 1;
    }
    return std::nullopt;
}

// The options of a console's map: each needs the one it refines, then
// the format's own checks.
std::optional<std::string> check_map_options(const Options& options) {
    const Native_map& map = options.scan.map;
    if (map.layout != nullptr && !options.wants(Output_kind::tile_map) && !options.scan.screen.asked())
        return std::string("Option --map-format needs --map FILE or --png-map FILE.");
    // Without a layout the flags are tested, not the numbers, so "--tile-base 0" and "--palette 0"
    // are caught as well.
    if (map.layout == nullptr) {
        if (options.given.tile_base) return std::string("Option --tile-base needs --map-format.");
        if (options.given.palette) return std::string("Option --palette needs --map-format.");
        if (!map.attribute_path.empty()) return std::string("Option --attr-map needs --map-format.");
        return std::nullopt;
    }
    // A map to be written is checked together with the scan's mirrors and the presence of an
    // attribute file. One that is only drawn from goes on to the two number checks below.
    if (options.wants(Output_kind::tile_map))
        return map_options_error(*map.layout, options.scan.mirrors, map.tile_base, map.palette,
                                 !map.attribute_path.empty());
    // A map that is only drawn from: its numbers must fit its fields, whatever the scan's mirrors.
    if (auto error = palette_error(*map.layout, map.palette)) return error;
    return tile_base_error(*map.layout, map.tile_base);
}

// Standard input can be read once, and standard output hold one output.
std::optional<std::string> check_standard_streams(const Options& options) {
    // Gives 1 or 0 so that the results can be added up.
    const auto is_standard = [](const std::string& path) { return path == STANDARD_STREAM ? 1u : 0u; };
    std::size_t inputs = is_standard(options.scan.input_path);
    for (const std::string& path : options.scan.known_paths) inputs += is_standard(path);
    // These files are all read. The attribute path of `screen` belongs here as an input, while the
    // one of `map` is written by --attr-map and is counted with the outputs below.
    for (const std::string* path : {&options.scan.palettes.given_path, &options.scan.screen.map_path,
                                    &options.scan.screen.attribute_path, &options.scan.screen.palette_path})
        inputs += is_standard(*path);
    if (inputs > 1) return std::string("Only one input may be standard input (-).");
    std::size_t outputs = is_standard(options.scan.map.attribute_path);
    for (const std::string& path : options.scan.outputs) outputs += is_standard(path);
    if (outputs > 1) return std::string("Only one output may be standard output (-).");
    return std::nullopt;
}

// What the options ask that depends on each other or on the format.
std::optional<std::string> check_combinations(const Options& options) {
    const Region_request& region = options.scan.region;
    // The offset is a plain number and needs its flag, while the length is optional and speaks for
    // itself.
    const bool part = options.given.offset || region.length;
    if (region.ines && part) return std::string(INES_WITH_REGION);
    if (options.columns_first && !options.image())
        return std::string("Option --columns-first goes with --image.");
    if (options.image() && (part || region.ines)) return std::string(IMAGE_WITH_REGION);
    if (options.image() && options.wants(Output_kind::blank_copy)) return std::string(BLANK_FROM_IMAGE);
    if (std::optional<std::string> problem = check_palette_options(options)) return problem;
    // Has to come before the checks of single picture options. parse_command_line sets the scale
    // to 1 for --png-map, so without --png the message would otherwise be about a --scale that
    // nobody typed.
    if (std::optional<std::string> problem = check_screen_options(options)) return problem;
    const Picture_options& picture_options = options.scan.picture;
    const bool picture = options.wants(Output_kind::picture);
    if (options.given.columns && !picture) return std::string("Option --columns goes with --png.");
    if (picture_options.scale != 0 && !picture) return std::string("Option --scale goes with --png.");
    if (picture_options.grid && !picture) return std::string("Option --grid goes with --png.");
    if (!picture_options.colours.empty() && !picture)
        return std::string("Option --png-colors goes with --png.");
    if (options.quiet && options.json) return std::string("Option --quiet cannot be combined with --json.");
    if (options.quiet && options.progress)
        return std::string("Option --quiet cannot be combined with --progress.");
    // The layout is known to be set, because parse_command_line comes here only when
    // read_positionals reported no problem.
    const Tile_layout& layout = *options.scan.layout;
    // Each bit doubles the number of values: 2 bits per pixel need 4 colours, 4 bits need 16.
    const std::size_t values = std::size_t{1} << layout.bits_per_pixel;
    if (!picture_options.colours.empty() && picture_options.colours.size() != values) {
        return "Option --png-colors gives " + std::to_string(picture_options.colours.size()) +
               " colours; the format " + std::string(layout.name) + " has " + std::to_string(values) +
               " pixel values.";
    }
    const int tile_bytes = layout.bytes;
    // A bank has to hold whole tiles. With tiles of 16 bytes, 0x4000 leaves no remainder, while
    // 100 leaves 4 and is refused.
    if (options.scan.bank_bytes % static_cast<std::uint64_t>(tile_bytes) != 0) {
        return invalid_value("bank", std::to_string(options.scan.bank_bytes),
                             "a multiple of " + std::to_string(tile_bytes) + ", the bytes of a tile");
    }
    if (std::optional<std::string> problem = check_map_options(options)) return problem;
    return check_standard_streams(options);
}

}  // namespace

// Reads as `atoi` does: it stops at the first character that is no digit and gives 0 when there
// are none, so "12x" is 12 and "abc" is 0. The empty result is kept for numbers that do not fit an
// int.
std::optional<int> read_classic_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    // The index moves past either sign, but only a minus sets the flag. A second sign ends the
    // number, so "--2" reads as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // One more than INT_MAX is let through for the sake of -2147483648; without the minus, the
        // test after the loop refuses it.
        if (magnitude > std::int64_t{INT_MAX} + 1) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// Strict where read_classic_number is lenient: spaces, signs, stray letters and an empty text all
// give an empty result.
std::optional<std::uint64_t> read_count(std::string_view text) {
    unsigned base = 10;
    // Asks for more than two characters, so a bare "0x" stays decimal and fails on its 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const std::optional<unsigned> digit = digit_value(c, base);
        if (!digit) return std::nullopt;
        // Tests for overflow before multiplying. In base 10 with 1844674407370955161 read so far,
        // a 5 still fits, as (UINT64_MAX - 5) / 10 is that same number; for a 6 the limit is one
        // lower and the text is refused.
        if (value > (UINT64_MAX - *digit) / base) return std::nullopt;
        value = value * base + *digit;
    }
    return value;
}

namespace {

// What the words of a command line said, once read one by one: the
// options set, the classic arguments left, and the first mistake.
struct Words_read {
    Options options;
    // Views of the words in argv, in the order typed, including those after a bare "--".
    std::vector<std::string_view> positionals;
    // Outputs asked for whose file goes beside the input, once its path is known.
    std::array<bool, OUTPUT_KINDS> beside_input{};
    bool help = false, version = false;
    std::optional<std::string> error;
    std::string advice;  // what the first mistake probably meant

    // The first call wins and later ones are dropped with their hints, so a message is never
    // paired with the advice of another mistake.
    void fail(std::string message, std::string hint = {}) {
        if (error) return;
        error = std::move(message);
        advice = std::move(hint);
    }
};

// The option `argument` names, with its value: after its "=" or, for one
// that takes a value, the next word, when there is one (`next` then moves past it).
void read_option(std::string_view argument, int argc, const char* const argv[], int& next, Words_read& read) {
    // The first "=" splits the argument, so a value may hold further ones.
    const std::size_t equals = argument.find('=');
    // Leaves out the two dashes: in "--bank=0x4000" the "=" is at index 6, so 6 - 2 = 4 characters
    // give "bank".
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? argument.npos : equals - 2);
    const std::optional<Option_rule> option = find_option(name);
    // The word after an unknown option is not consumed and lands among the positionals. That does
    // not show, because parse_command_line reports the error before it looks at them.
    if (!option) return read.fail("Unknown option --" + std::string(name) + ".", nearest_option_hint(name));
    std::string_view value;
    if (equals != std::string_view::npos) {
        if (!option->takes_value) return read.fail("Option --" + std::string(name) + " takes no value.");
        value = argument.substr(equals + 1);
    } else if (option->takes_value) {
        if (next + 1 == argc) return read.fail("Option --" + std::string(name) + " needs a value.");
        // Takes the next word whatever it looks like, so "--output --json" names a file "--json".
        // Moving `next` also moves the loop of read_words, which would otherwise read the value
        // again as an argument.
        value = argv[++next];
    }
    // Reached only when the option was written correctly: "--help=x" has already failed above and
    // does not ask for the help.
    read.help = read.help || name == "help";
    read.version = read.version || name == "version";
    Set_result message;
    if (option->set != nullptr) {
        // Even after an earlier mistake the setter still runs, and a message from it is then
        // dropped by `fail`.
        message = option->set(read.options, option->name, value);
    } else if (option->output) {
        const std::size_t kind = output_index(*option->output);
        if (option->takes_value) {
            message = set_path(read.options.scan.outputs[kind], option->name, value);
        } else {
            read.beside_input[kind] = true;
        }
    }
    if (message) read.fail(std::move(*message), nearest_value_hint(*option, value));
}

Words_read read_words(int argc, const char* const argv[]) {
    Words_read read;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // One dash does not make an option, so "-2" and "-" go to the positionals, where the
        // classic numbers and standard input are expected.
        if (options_ended || !argument.starts_with("--")) {
            read.positionals.push_back(argument);
        } else if (argument == "--") {
            // From here on words starting with two dashes are positionals too, which allows such a
            // file name.
            options_ended = true;
        } else {
            // `i` is passed by reference and comes back moved on by one when the option took the
            // next word as its value.
            read_option(argument, argc, argv, i, read);
        }
    }
    // "-h" alone asks for the help: one argument is no classic count anyway.
    if (argc == 2 && std::string_view(argv[1]) == "-h") read.help = true;
    return read;
}

// Puts the outputs asked for beside the input there; why it cannot, when it cannot.
std::optional<std::string> place_beside_input(Words_read& read) {
    Scan_request& scan = read.options.scan;
    for (std::size_t kind = 0; kind < OUTPUT_KINDS; ++kind) {
        // --output names the file instead.
        if (!read.beside_input[kind] || !scan.outputs[kind].empty()) continue;
        // Reached only for an output that still has no name, so a scan of standard input goes
        // through when --output was given.
        if (scan.input_path == STANDARD_STREAM)
            return "Standard input has no name to put the blanked copy beside: add --output FILE.";
        // Built from the input path, so this has to run after read_positionals has set it.
        scan.outputs[kind] = blank_copy_path(scan.input_path);
    }
    return std::nullopt;
}

}  // namespace

Command parse_command_line(int argc, const char* const argv[]) {
    Words_read read = read_words(argc, argv);
    Options& options = read.options;
    Command command;
    // Copied now for the returns just below, which come before any default is filled in. A scan
    // copies the options again at the end.
    command.options = options;
    // Comes before the error is looked at, so --help still works next to a mistyped option. With
    // both asked for, the help wins over the version.
    if (read.help || read.version) {
        command.action = read.help ? Command::Action::show_help : Command::Action::show_version;
        return command;
    }
    // A --quiet typed after the mistake counts as well, because read_words goes on to the last
    // word.
    const std::string advice_unless_quiet = options.quiet ? std::string() : read.advice;
    if (read.error) return refuse(std::move(*read.error), options, advice_unless_quiet);
    // A bare command shows how to use it; options alone are a mistake.
    if (argc == 1) return command;
    std::vector<std::string> hints;
    // Has to run before read_positionals, which accepts a path alone only when a format is already
    // named.
    choose_map_defaults(options, read.positionals.size());
    // Refers to the flag in `read`, so the output selector and the option for the blanked copy set
    // the same one, and place_beside_input sees either.
    bool& blank_copy = read.beside_input[output_index(Output_kind::blank_copy)];
    std::optional<std::string> problem = read_positionals(read.positionals, options, blank_copy, hints);
    // Advice is looked up only for a problem with the classic arguments; one found by a later step
    // is reported without any.
    std::string advice =
        problem ? positional_hint(*problem, options, read.positionals.size()) : std::string();
    if (!problem) problem = place_beside_input(read);
    if (options.columns_first && options.image()) options.scan.picture_input = Picture_order::columns_first;
    // After a problem the layout may still be null, and both this and check_combinations read
    // through it, hence the same test before each.
    if (!problem) choose_greys(options);
    // A screen drawn through a map is drawn pixel for pixel, as the console shows it, unless --scale says
    // otherwise.
    if (options.scan.screen.asked() && options.scan.picture.scale == 0) options.scan.picture.scale = 1;
    options.scan.picture.columns_given = options.given.columns;
    // JSON tells the repeats by mirror too.
    options.scan.tally_mirrors = options.stats || options.json;
    if (!problem) problem = check_combinations(options);
    if (problem) {
        command = refuse(*problem, options, options.quiet ? std::string() : advice);
    } else {
        command.action = Command::Action::scan;
        command.options = options;
    }
    // Set after the branches above because `refuse` builds a new Command, which would drop hints
    // stored earlier.
    if (!options.quiet) command.hints = std::move(hints);
    return command;
}

// Draws on the same two sources as find_option, so a name suggested from this list is one the
// command line accepts.
std::vector<std::string_view> long_options() {
    std::vector<std::string_view> names;
    for (const Option_rule& rule : OPTIONS) names.push_back(rule.name);
    for (const Output_words& output : output_words()) names.push_back(output.option);
    return names;
}

bool writes_standard_output(const Options& options) {
    // Asked separately because the attribute file's path is kept with the map's settings and not
    // in `scan.outputs`.
    if (options.scan.map.attribute_path == STANDARD_STREAM) return true;
    return std::find(options.scan.outputs.begin(), options.scan.outputs.end(), STANDARD_STREAM) !=
           options.scan.outputs.end();
}

}  // namespace zembrill
