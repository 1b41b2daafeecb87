// The report in process: a command and a scan result in, the exact text on
// standard output and standard error and the exit status out.
#include "cli/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "case_table.h"
#include "cli/command_line.h"

namespace zembrill {
namespace {

// Sends the arguments through `parse_command_line`, so a row's options are what that command line
// yields and not a struct filled by hand. The check is an `EXPECT_EQ` because an `ASSERT_` macro
// returns nothing and can't stand in a function with a return value. When the parse doesn't give a
// scan, the test fails with the parser's error and carries on with whatever options the command
// holds.
Options options_of(const std::vector<std::string>& arguments) {
    // The parser gets an argument count and array as `main` does, so entry 0 is taken by a program
    // name and the rows leave it out. No null pointer closes the list; `argv.size()` is its only
    // bound.
    std::vector<const char*> argv = {"zembrill"};
    // The pointers borrow the characters of `arguments`, which has to stay alive and unchanged
    // until the parse is over.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const Command command = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(command.action, Command::Action::scan) << command.error;
    return command.options;
}

// Three NES 2bpp tiles, two of them unique; one repeat, mirrored left to
// right; with what `change` makes of the figures.
Scan_result counted(const std::function<void(Scan_figures&)>& change = nullptr) {
    // The figures have to agree with each other, because the expected texts are derived from them:
    // 3 tiles of 16 bytes make the 48 of the region, 3 - 2 = 1 repeat, and 1 repeat of 16 bytes
    // makes 16 bytes saved.
    Scan_figures figures;
    figures.tiles = 3;
    figures.unique = 2;
    // The order is exact, left to right, top to bottom, both ways, as the report prints them. The
    // sum has to equal tiles less unique, here 1.
    figures.repeats_by_mirror = {0, 1, 0, 0};
    figures.region_bytes = 48;
    // An empty `std::function` tests as false, so a plain `counted()` skips this. The change comes
    // last, so it can overwrite the values above as well as fill further fields.
    if (change) change(figures);
    return figures;
}

// The figures, and outputs that were not written.
Scan_result counted_but(std::vector<Output_failure> failed) {
    // The lambda moves the list out of this function's own parameter through a reference. That
    // works because `counted` runs it once and before returning; a second run would find the list
    // already moved from.
    return counted([&failed](Scan_figures& figures) { figures.failed_outputs = std::move(failed); });
}

using Input_problem = Input_failure::Problem;
using Known_problem = Known_file_failure::Problem;

// An `error` of 0 stands for no system error, and the rows with 0 have no system text on standard
// error. `message` serves the reasons that bring their own sentence, such as `too_many_tiles`,
// which the report prints as it is; for the others it stays empty.
Output_failure failure(Output_kind kind, std::string path, Output_failure::Reason reason, int error = 0,
                       std::string message = {}) {
    // The braces fill `Output_failure` by position, so this order has to follow the order of its
    // members.
    return {kind, std::move(path), reason, error, std::move(message)};
}

// One run of the report: what goes in, then the three things that come out. The rows fill it by
// position, so a new field in the middle would shift every row.
struct Report_case {
    const char* name;
    std::vector<std::string> arguments;
    // Made by hand and not by a scan, so it has to fit `arguments`: a row with `--bank` must fill
    // `banks` itself, and a row with `--image` may have to give the picture's size.
    Scan_result result;
    // Compared character by character, with the newline at the end. The program's own sentences
    // are expected here, while the system's error text and the notes on outputs held back belong
    // in `err`.
    std::string out;
    std::string err;
    Exit_status status;
};

// Asks for text, errors and status separately from the same options and result. With `EXPECT_EQ` a
// mismatch in one doesn't hide the other two.
void expect_report(const Report_case& c) {
    const Options options = options_of(c.arguments);
    EXPECT_EQ(report_text(options, c.result), c.out);
    EXPECT_EQ(report_errors(options, c.result), c.err);
    EXPECT_EQ(report_status(options, c.result), c.status);
}

using Reason = Output_failure::Reason;

// The text report for raw files and pictures. Figures come before complaints: a run over `--max`
// or with a failed output still prints its count first, while a result without figures prints just
// its message. Standard error gets a line where there is a system error to name, so a changed
// file, a region outside or a clash leaves it empty.
TEST(Report, Lines) {
    // Rows that give `-1` twice have a blanked copy at x.bin.out. Its failure message leaves out
    // the path, unlike that of the other outputs. The picture path with an escape character checks
    // that standard output shows it as the four characters `\x1b` and never sends the raw byte.
    const Report_case cases[] = {
        {"a count", {"x.bin", "-1"}, counted(), "Unique tiles: 2\n", "", Exit_status::success},
        {"the figures",
         {"x.bin", "-1", "--stats"},
         counted(),
         "Unique tiles: 2\nTiles: 3\nRepeats: 1\n  exact: 0\n  mirrored left to right: 1\n"
         "  mirrored top to bottom: 0\n  mirrored both ways: 0\nBytes saved: 16\n",
         "",
         Exit_status::success},
        {"banks",
         {"x.bin", "-1", "--bank", "32", "--offset", "0x10"},
         counted([](Scan_figures& r) {
             // The same 16 as `--offset 0x10`. Bank addresses count from the start of the file:
             // bank 0 is at 16 = 0x0010, bank 1 at 16 + 32 = 0x0030.
             r.region_offset = 16;
             // Each pair is tiles, then unique tiles. A bank of 32 bytes holds two 16-byte tiles,
             // so the third tile is alone in the second bank.
             r.banks = {{2, 1}, {1, 1}};
             // 1 + 1 unique tiles in the banks already make the total of 2, so none is shared. The
             // line is still expected with 0.
             r.shared_unique = 0;
         }),
         "Unique tiles: 2\nBank 0 at 0x0010: 2 tiles, 1 unique\nBank 1 at 0x0030: 1 tiles, 1 unique\n"
         "Unique tiles in more than one bank: 0\n",
         "",
         Exit_status::success},
        {"over the limit",
         {"x.bin", "-1", "--max", "1"},
         counted(),
         "Unique tiles: 2\nToo many unique tiles: 2 > 1.\n",
         "",
         Exit_status::limit},
        {"a missing file",
         {"x.bin", "-1"},
         Input_failure{Input_problem::not_found, ENOENT},
         "File not found.\n",
         "zembrill: x.bin: No such file or directory\n",
         Exit_status::failure},
        {"a file that changed",
         {"x.bin", "-1"},
         Input_failure{Input_problem::changed},
         "The file changed while it was read.\n",
         "",
         Exit_status::failure},
        {"a region outside",
         {"x.bin", "-1", "--offset", "99"},
         Region_failure{Region_failure::Problem::outside, 48},
         "The region lies outside the file, which has 48 bytes.\n",
         "",
         Exit_status::failure},
        {"the blanked copy keeps its message",
         {"x.bin", "-1", "-1"},
         counted_but({failure(Output_kind::blank_copy, "x.bin.out", Reason::unwritable, ENOSPC)}),
         "Unique tiles: 2\nOutput file could not be written.\n",
         "zembrill: x.bin.out: No space left on device\n",
         Exit_status::failure},
        {"one failed, one held back",
         {"x.bin", "-1", "--tileset", "s.bin", "--png", "p\x1b.png"},
         counted_but({failure(Output_kind::tile_set, "s.bin", Reason::held_back),
                      failure(Output_kind::picture, "p\x1b.png", Reason::out_of_memory)}),
         "Unique tiles: 2\nNot enough memory to draw the picture: p\\x1b.png.\n",
         "zembrill: s.bin: not written because another output failed\n",
         Exit_status::failure},
        {"the picture too tall",
         {"x.bin", "-1", "--png", "p.png"},
         counted_but({failure(Output_kind::picture, "p.png", Reason::picture_too_large)}),
         "Unique tiles: 2\nThe picture would be too tall for a PNG file: p.png (use more --columns or a "
         "smaller "
         "--scale).\n",
         "",
         Exit_status::failure},
        {"two outputs in one file are refused",
         {"x.bin", "-1", "-1", "--png", "x.bin.out"},
         Output_clash{Output_kind::blank_copy, Output_kind::picture},
         "The blanked copy and --png name the same file.\n",
         "",
         Exit_status::usage},
        {"a picture that cannot be read as tiles",
         {"x.png", "-1", "--image"},
         Picture_failure{"The picture is interlaced; save it without interlacing."},
         "The picture is interlaced; save it without interlacing.\n",
         "",
         Exit_status::failure},
        {"a picture that cannot be opened fails as a raw input does",
         {"x.png", "-1", "--image"},
         Input_failure{Input_problem::not_found, EACCES},
         "File not found.\n",
         "zembrill: x.png: Permission denied\n",
         Exit_status::failure},
        {"a picture's figures are those of its tiles",
         {"x.png", "-1", "--image", "--stats", "--bank", "32"},
         counted([](Scan_figures& r) {
             // 24 by 8 pixels are three tiles of 8 by 8, the same count as in the base figures.
             r.picture_width = 24;
             r.picture_height = 8;
             // The banks count 2 + 1 = 3 unique tiles against 2 in the whole picture, so one of
             // them is in both banks and `shared_unique` has to be 1. Without an offset the banks
             // start at 0x0000 and 0x0020.
             r.banks = {{2, 2}, {1, 1}};
             r.shared_unique = 1;
         }),
         "Unique tiles: 2\nTiles: 3\nRepeats: 1\n  exact: 0\n  mirrored left to right: 1\n"
         "  mirrored top to bottom: 0\n  mirrored both ways: 0\nBytes saved: 16\n"
         "Bank 0 at 0x0000: 2 tiles, 2 unique\nBank 1 at 0x0020: 1 tiles, 1 unique\n"
         "Unique tiles in more than one bank: 1\n",
         "",
         Exit_status::success},
        {"an output in the input is refused",
         {"x.bin", "-1", "--map", "x.bin"},
         Output_clash{std::nullopt, Output_kind::tile_map},
         "--map names the input file.\n",
         "",
         Exit_status::usage},
    };
    testing::for_each_case(cases, expect_report);
}

// Map failures, attribute maps and known tile files. The status depends on all failures together:
// too many tiles for the map gives `limit` when the other output was merely held back, but
// `failure` as soon as another output failed by itself. A palette that doesn't fit the map is a
// `failure` even alone.
TEST(Report, ConsoleMapsAndKnownTiles) {
    // The two flags at the end of `Output_clash` tell which side is the attribute map: `true,
    // false` turns the first side from `--map` into `--attr-map`, `false, true` the second. An
    // empty first side stands for the input file. In `Known_file_failure` the number after the
    // path is the file's size, used for the row where 17 bytes leave one over after a tile of 16;
    // the last is the system error.
    const Report_case cases[] = {
        {"a map that cannot hold the tile numbers is a limit passed; the others are held back",
         {"x.bin", "-3", "--map", "m.bin", "--map-format", "snes", "--tileset", "s.bin"},
         counted_but(
             {failure(Output_kind::tile_set, "s.bin", Reason::held_back),
              failure(Output_kind::tile_map, "m.bin", Reason::too_many_tiles, 0,
                      "Too many tiles for a snes map: tile numbers reach 1100, the map holds 0–1023.")}),
         "Unique tiles: 2\nToo many tiles for a snes map: tile numbers reach 1100, the map holds 0–1023.\n",
         "zembrill: s.bin: not written because another output failed\n",
         Exit_status::limit},
        {"a picture's palette that the map cannot hold is a failure, not a limit",
         {"x.png", "-3", "--image", "--map", "m.bin", "--map-format", "snes"},
         counted_but(
             {failure(Output_kind::tile_map, "m.bin", Reason::palette_unfit, 0,
                      "Tile 7 of the picture has palette 9, which does not fit a snes map: its palettes "
                      "are 0–7.")}),
         "Unique tiles: 2\nTile 7 of the picture has palette 9, which does not fit a snes map: its palettes "
         "are "
         "0–7.\n",
         "",
         Exit_status::failure},
        {"and a failure of another kind besides it is a failure",
         {"x.bin", "-3", "--map", "m.bin", "--map-format", "snes", "--tileset", "s.bin"},
         counted_but({failure(Output_kind::tile_set, "s.bin", Reason::unwritable, ENOSPC),
                      failure(Output_kind::tile_map, "m.bin", Reason::too_many_tiles, 0, "Too many tiles.")}),
         "Unique tiles: 2\nOutput file could not be written: s.bin.\nToo many tiles.\n",
         "zembrill: s.bin: No space left on device\n",
         Exit_status::failure},
        {"an attribute map that clashes",
         {"x.bin", "-2", "--map", "m.bin", "--map-format", "cgb", "--attr-map", "p.png", "--png", "p.png"},
         Output_clash{Output_kind::tile_map, Output_kind::picture, true, false},
         "--attr-map and --png name the same file.\n",
         "",
         Exit_status::usage},
        {"the attribute map on the input",
         {"x.bin", "-2", "--map", "m.bin", "--map-format", "cgb", "--attr-map", "x.bin"},
         Output_clash{std::nullopt, Output_kind::tile_map, false, true},
         "--attr-map names the input file.\n",
         "",
         Exit_status::usage},
        {"the repeats of known tiles with --stats",
         {"x.bin", "-1", "--known", "k.set", "--stats"},
         counted([](Scan_figures& r) { r.known_matched = 1; }),
         "Unique tiles: 2\nTiles: 3\nRepeats: 1\n  exact: 0\n  mirrored left to right: 1\n"
         "  mirrored top to bottom: 0\n  mirrored both ways: 0\nBytes saved: 16\nRepeats of known tiles: 1\n",
         "",
         Exit_status::success},
        {"a known file that is not whole tiles",
         {"x.bin", "-1", "--known", "k.set"},
         Known_file_failure{Known_problem::not_tiles, "k.set", 17},
         "The known tile file k.set is not whole tiles: 17 bytes, not a multiple of 16.\n",
         "",
         Exit_status::failure},
        {"a known file that cannot be opened",
         {"x.bin", "-1", "--known", "k.set"},
         Known_file_failure{Known_problem::not_found, "k.set", 0, ENOENT},
         "Known tile file not found: k.set.\n",
         "zembrill: k.set: No such file or directory\n",
         Exit_status::failure},
        {"a known file that fails part-way",
         {"x.bin", "-1", "--known", "k.set"},
         Known_file_failure{Known_problem::unreadable, "k.set", 0, EIO},
         "Known tile file could not be read: k.set.\n",
         "zembrill: k.set: Input/output error\n",
         Exit_status::failure},
    };
    // Runs the same three checks as the table in `Lines`.
    testing::for_each_case(cases, expect_report);
}

// The object for the figures of `counted()`, the run of x.bin as NES 2bpp,
// written out in full once; every other object is this one with what
// differs.
const std::string BASE_OBJECT = R"({
  "input": "x.bin",
  "format": "nes2",
  "format_title": "NES 2bpp",
  "tile_bytes": 16,
  "region": {
    "offset": 0,
    "length": 48
  },
  "mirrors": "hv",
  "tiles": 3,
  "unique": 2,
  "repeats": {
    "total": 1,
    "exact": 0,
    "h": 1,
    "v": 0,
    "hv": 0
  },
  "bytes_saved": 16,
  "banks": null,
  "max": null,
  "outputs": {
    "blank": null,
    "tileset": null,
    "map": null,
    "png": null
  },
  "status": 0
}
)";

// Two palettes of a picture with transparent pixels: entry 0 of each is theirs.
Palette_figures two_palettes(bool proved) {
    // A proved result needs a lower bound equal to the count, here 2 and 2; an unproved one leaves
    // a gap, 1 below 2, which the text shows as "at least 1".
    Palette_figures palettes;
    palettes.count = 2;
    palettes.proved = proved;
    palettes.lower_bound = proved ? 2 : 1;
    // Not a round number on purpose of the check: the text rounds it to "2.0 s", while the JSON
    // keeps 2.04.
    palettes.seconds = 2.04;
    // The last member marks the entry as transparent. Its colour is black, yet the JSON has to
    // give null for it, whereas the opaque black in the second palette has to come out as
    // "#000000".
    const Shown_colour clear{0, 0, 0, true};
    // The empty entry is an unused place between two used ones. It has to keep its position, so
    // that the last colour stays at index 3.
    palettes.colours = {{clear, Shown_colour{255, 255, 255}, std::nullopt, Shown_colour{0x10, 0x20, 0xa0}},
                        {clear, Shown_colour{0, 0, 0}}};
    return palettes;
}

// Palette counts, limits and files as text, then the palettes as JSON. The three ways over the
// limit differ by what is certain: 9 proved is stated flatly; a bound of 10 is above 8, so "at
// least 10" is enough without a proof; a bound of 6 is not above 8, so the text names the best
// found and points to `--palette-time`. All three give `limit`.
TEST(Report, PicturePalettes) {
    using Problem = Palette_file_failure::Problem;
    const std::vector<std::string> with_stats = {"x.png", "-1", "--image", "--stats"};
    // Shared by the rows that use `with_stats`. Their palette line is expected right after these
    // figures.
    const std::string figures =
        "Unique tiles: 2\nTiles: 3\nRepeats: 1\n  exact: 0\n  mirrored left to right: 1\n"
        "  mirrored top to bottom: 0\n  mirrored both ways: 0\nBytes saved: 16\n";
    // `Palette_limit` holds the palettes found, the console's number, whether that is proved, and
    // the lower bound. The third member of `Palette_file_failure` is a piece of text set into the
    // sentence, so its meaning goes with the problem: a size for `not_palettes`, a place for
    // `tile_unfit`.
    const Report_case cases[] = {
        {"the fewest, proved", with_stats, counted([](Scan_figures& r) { r.palettes = two_palettes(true); }),
         figures + "Palettes: 2 (fewest possible)\n", "", Exit_status::success},
        {"the best found in the time", with_stats,
         counted([](Scan_figures& r) { r.palettes = two_palettes(false); }),
         figures + "Palettes: 2 (best found in 2.0 s; at least 1)\n", "", Exit_status::success},
        {"more than the console has, proved",
         {"x.png", "-1", "--image"},
         Palette_limit{9, 8, true, 9},
         "Too many palettes: the picture needs 9, the console has 8.\n",
         "",
         Exit_status::limit},
        {"more, by the bound alone",
         {"x.png", "-1", "--image"},
         Palette_limit{12, 8, false, 10},
         "Too many palettes: the picture needs at least 10, the console has 8.\n",
         "",
         Exit_status::limit},
        {"more as far as the search went",
         {"x.png", "-1", "--image"},
         Palette_limit{9, 8, false, 6},
         "Too many palettes: the best found needs 9 (at least 6 may do; --palette-time gives the search "
         "longer), the console has 8.\n",
         "",
         Exit_status::limit},
        {"a palette file that is missing",
         {"x.png", "-1", "--image", "--palette-format", "cgb", "--use-palettes", "p.bin"},
         Palette_file_failure{Problem::not_found, "p.bin", "", 0, ENOENT},
         "Palette file not found: p.bin.\n",
         "zembrill: p.bin: No such file or directory\n",
         Exit_status::failure},
        {"a palette file of a part of a palette",
         {"x.png", "-1", "--image", "--palette-format", "cgb", "--use-palettes", "p.bin"},
         Palette_file_failure{Problem::not_palettes, "p.bin",
                              "12 bytes are no whole number of cgb palettes of 4 colours (8 bytes each)"},
         "The palette file p.bin is not whole palettes: 12 bytes are no whole number of cgb palettes of 4 "
         "colours (8 bytes each).\n",
         "",
         Exit_status::failure},
        {"a tile that fits none",
         {"x.png", "-1", "--image", "--palette-format", "cgb", "--use-palettes", "p.bin"},
         Palette_file_failure{Problem::tile_unfit, "p.bin", "column 2, row 5"},
         "The tile at column 2, row 5 fits none of the palettes of p.bin.\n",
         "",
         Exit_status::failure},
    };
    testing::for_each_case(cases, expect_report);

    // JSON: the palettes as the file holds them, the transparent entry and the unused ones null.
    using Json = nlohmann::json;
    const Options options = options_of({"x.png", "-1", "--image", "--json"});
    const Json object =
        Json::parse(report_text(options, counted([](Scan_figures& r) { r.palettes = two_palettes(false); })));
    // Both sides are parsed, so the order of keys and the spacing don't count here, but the order
    // within the colour lists does.
    EXPECT_EQ(object["palettes"],
              Json::parse(R"({"count": 2, "proved": false, "lower_bound": 1, "given": false,
        "seconds": 2.04, "transparent": true,
        "colours": [[null, "#ffffff", null, "#1020a0"], [null, "#000000"]]})"));
}

// Compares the raw text and so fixes the indent, the order of the keys and the newline at the end.
// A comparison of parsed objects, as in most rows of the next test, would let a change in any of
// these pass.
TEST(Report, JsonIsOneObjectInThisLayout) {
    const Options options = options_of({"x.bin", "-1", "--json"});
    EXPECT_EQ(report_text(options, counted()), BASE_OBJECT);
}

// Runs with figures are checked as the base object with edits; runs without figures are checked as
// exact text. Those objects are short: an error and a status, with the input named for a failed
// read but not for a clash of outputs.
TEST(Report, Json) {
    using Json = nlohmann::json;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Scan_result result;
        // Edits a parsed copy of `BASE_OBJECT` in place. Whether it is set decides which
        // comparison the row gets.
        std::function<void(Json&)> differs;  // from the base object; null for an object of its own
        // Not looked at when `differs` is set, so those rows leave it empty.
        std::string object;                  // when the object is not the base's: all of it
        std::string err;
        Exit_status status;
    } cases[] = {
        {"outputs written, and those that were not with why",
         {"x.bin", "-1", "-1", "--json", "--map", "m.csv", "--tileset", "s.bin"},
         counted_but({failure(Output_kind::blank_copy, "x.bin.out", Reason::held_back),
                      failure(Output_kind::tile_set, "s.bin", Reason::unwritable, EISDIR)}),
         [](Json& object) {
             // The map is the one output that was written, so its path replaces the null. The
             // blanked copy and the tile set keep the null of the base object, although both were
             // asked for.
             object["outputs"]["map"] = "m.csv";
             // An output held back has a null `error` and just a reason; one that failed has the
             // program's sentence and the system's text apart. The array keeps the order of the
             // result, while standard error names the real failure first. Each inner list becomes
             // an object because all its elements are pairs that begin with a string.
             object["failed_outputs"] =
                 Json::array({{{"output", "blank"},
                               {"path", "x.bin.out"},
                               {"error", nullptr},
                               {"reason", "not written because another output failed"}},
                              {{"output", "tileset"},
                               {"path", "s.bin"},
                               {"error", "Output file could not be written: s.bin."},
                               {"reason", "Is a directory"}}});
             // The top-level error repeats the sentence of the output that really failed, though
             // the one held back stands first in the list.
             object["error"] = "Output file could not be written: s.bin.";
             // The same number as the exit status: 0 in the base object, 1 for a failure, 2 for a
             // refused clash.
             object["status"] = 1;
         },
         "",
         "zembrill: s.bin: Is a directory\nzembrill: x.bin.out: not written because another output failed\n",
         Exit_status::failure},
        {"the map's settings and the known tiles",
         {"x.bin", "-1", "--json", "--map", "m.bin", "--map-format", "gba", "--tile-base", "5", "--palette",
          "2", "--known", "a.set", "--known", "b.set"},
         counted([](Scan_figures& r) {
             r.known_tiles = 9;
             r.known_matched = 1;
         }),
         [](Json& object) {
             object["outputs"]["map"] = "m.bin";
             // These settings are expected as numbers, not as the strings given on the command
             // line. `attr_map` is present and null when no such file was asked for.
             object["map"] = {{"format", "gba"}, {"tile_base", 5}, {"palette", 2}, {"attr_map", nullptr}};
             // `files` keeps the order of the `--known` options. Two plain strings in braces make
             // an array here, not a key and its value, since neither element is itself a pair.
             object["known"] = {{"files", {"a.set", "b.set"}}, {"tiles", 9}, {"matched", 1}};
         },
         "",
         "",
         Exit_status::success},
        {"a picture says so, and how its tiles were taken",
         {"x.png", "-1", "--json", "--image", "--columns-first"},
         counted([](Scan_figures& r) {
             // One column of three tiles, so the size again fits the base figures.
             r.picture_width = 8;
             r.picture_height = 24;
         }),
         [](Json& object) {
             object["input"] = "x.png";
             object["input_kind"] = "picture";
             object["picture"] = {{"width", 8}, {"height", 24}, {"order", "columns"}};
             // A picture's object has these two keys even when neither output was asked for, and a
             // raw file's has neither. The comparison tells a null value from a missing key, so
             // they have to be set here.
             object["outputs"]["palettes"] = nullptr;
             object["outputs"]["palette_map"] = nullptr;
         },
         "",
         "",
         Exit_status::success},
        {"a clash is refused as the command line is",
         {"x.bin", "-1", "--json", "--map", "a", "--png", "a"},
         Output_clash{Output_kind::tile_map, Output_kind::picture},
         nullptr,
         "{\n  \"error\": \"--map and --png name the same file.\",\n  \"status\": 2\n}\n",
         "",
         Exit_status::usage},
        {"a picture that cannot be read as tiles",
         {"x.png", "-1", "--json", "--image"},
         Picture_failure{"Not a PNG file."},
         nullptr,
         "{\n  \"input\": \"x.png\",\n  \"error\": \"Not a PNG file.\",\n  \"status\": 1\n}\n",
         "",
         Exit_status::failure},
        {"a failure with no figures",
         {"x.bin", "-1", "--json"},
         Input_failure{Input_problem::unreadable, EIO},
         nullptr,
         "{\n  \"input\": \"x.bin\",\n  \"error\": \"File could not be read.\",\n  \"status\": 1\n}\n",
         "zembrill: x.bin: Input/output error\n",
         Exit_status::failure},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure below; without it, a failed check in the loop
        // wouldn't say which row it came from.
        SCOPED_TRACE(c.name);
        const Options options = options_of(c.arguments);
        const std::string text = report_text(options, c.result);
        if (c.differs) {
            // Parsed afresh for each row, so that the edits of one don't reach the next.
            Json expected = Json::parse(BASE_OBJECT);
            c.differs(expected);
            // `Json::parse` throws on text that follows the object, so this also checks that the
            // report is a single JSON value.
            EXPECT_EQ(Json::parse(text), expected);
        } else {
            EXPECT_EQ(text, c.object);
        }
        // `--json` changes standard output alone: the lines expected here are the same plain text
        // as without it.
        EXPECT_EQ(report_errors(options, c.result), c.err);
        EXPECT_EQ(report_status(options, c.result), c.status);
    }
}

}  // namespace
}  // namespace zembrill
