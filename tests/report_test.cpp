// The report in process: a command and a scan result in, the exact text on
// standard output and standard error and the exit status out.
#include "cli/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "case_table.h"
#include "cli/command_line.h"

namespace zembrill {
namespace {

// Turns the words a user would type after the program name into Options by the real parser, so a
// case depends on the parser's defaults as well as on the report.
Options options_of(const std::vector<std::string>& arguments) {
    // The program's name fills the first place, as in main's argv, so the parser finds the first
    // real argument at index 1.
    std::vector<const char*> argv = {"zembrill"};
    // The pointers borrow the strings of the arguments, which must stay alive and unchanged until
    // the parser has returned.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const Command command = parse_command_line(static_cast<int>(argv.size()), argv.data());
    // ASSERT_EQ cannot stand here, since it returns without a value and this function returns
    // Options. A command line the parser does not take as a scan fails the test with the parser's
    // own error text, and the case then goes on with whatever options there are.
    EXPECT_EQ(command.action, Command::Action::scan) << command.error;
    return command.options;
}

// Three NES 2bpp tiles, two of them unique; one repeat, mirrored left to right.
Scan_result counted() {
    // The status is left at its default, and cases that use this result directly expect a
    // successful report from it.
    Scan_result result;
    result.tiles = 3;
    result.unique = 2;
    // Counts in the order exact, left to right, top to bottom, both ways. Their sum is the
    // repeats: 3 tiles - 2 unique = 1.
    result.repeats_by_mirror = {0, 1, 0, 0};
    // 3 tiles of 16 bytes. The one repeat accounts for the 16 bytes saved in the expected texts.
    result.region_bytes = 48;
    return result;
}

// Builds the result of a scan that ended with the given status. Only ok and output_unwritable
// start from the figures of counted(), because those scans got through all the tiles; any other
// status starts from an empty result, and its expected text has no figures.
Scan_result with(Scan_status status, const std::function<void(Scan_result&)>& change = nullptr) {
    Scan_result result = status == Scan_status::output_unwritable ? counted() : Scan_result{};
    if (status == Scan_status::ok) result = counted();
    // Set after the figures are chosen, since assigning counted() replaces the whole result,
    // status included.
    result.status = status;
    // Runs last, so a case can override anything set above. The default is an empty std::function,
    // which would throw if called, hence the test.
    if (change) change(result);
    return result;
}

// An error of 0 stands for a failure without a system error number, such as an output held back or
// a picture too tall. The message field is not set here; cases that need one assign it afterwards.
Output_failure failure(Output_kind kind, std::string path, Output_failure::Reason reason, int error = 0) {
    return {kind, std::move(path), reason, error};
}

// One row of a table: a command line, a scan result made by hand, and what the report must give
// for the two. Nothing is scanned, so arguments and result have to be kept in agreement by whoever
// writes the row: --offset 0x10, for instance, needs region_offset = 16. Rows are filled by
// position, so the order of the fields matters.
struct Report_case {
    const char* name;
    // Without the program's name, which options_of puts in front.
    std::vector<std::string> arguments;
    Scan_result result;
    std::string out;
    std::string err;
    Exit_status status;
};

// Checks the three parts of the report separately, from the same options and result. EXPECT rather
// than ASSERT lets all three be compared even when the first differs.
void expect_report(const Report_case& c) {
    const Options options = options_of(c.arguments);
    EXPECT_EQ(report_text(options, c.result), c.out);
    EXPECT_EQ(report_errors(options, c.result), c.err);
    // The status needs the options too: the same counted() result is a success by default, but
    // passes the limit with --max 1, since 2 > 1.
    EXPECT_EQ(report_status(options, c.result), c.status);
}

using Reason = Output_failure::Reason;

// The plain text form. Messages meant for the user are expected on standard output, while system
// error texts and notes on held back outputs go to standard error after the program's name and the
// path.
TEST(Report, Lines) {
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
         with(Scan_status::ok,
              [](Scan_result& r) {
                  // Must match --offset 0x10, as bank addresses count from the start of the file:
                  // bank 0 is at 16 = 0x10, bank 1 at 16 + 32 = 48 = 0x30.
                  r.region_offset = 16;
                  // Tiles, then unique tiles, of each bank. A bank of 32 bytes holds 2 tiles of
                  // 16, so 3 tiles make a full bank and a last one with a single tile.
                  r.banks = {{2, 1}, {1, 1}};
                  // The bank figures have to add up with the total: 1 + 1 unique - 0 shared = 2.
                  // The line is expected even when the count is zero.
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
         with(Scan_status::input_not_found, [](Scan_result& r) { r.input_error_number = ENOENT; }),
         "File not found.\n",
         "zembrill: x.bin: No such file or directory\n",
         Exit_status::failure},
        {"a file that changed",
         {"x.bin", "-1"},
         with(Scan_status::input_changed),
         "The file changed while it was read.\n",
         "",
         Exit_status::failure},
        {"a region outside",
         {"x.bin", "-1", "--offset", "99"},
         with(Scan_status::region_outside, [](Scan_result& r) { r.input_bytes = 48; }),
         "The region lies outside the file, which has 48 bytes.\n",
         "",
         Exit_status::failure},
        {"the blanked copy keeps its message",
         {"x.bin", "-1", "-1"},
         with(Scan_status::output_unwritable,
              [](Scan_result& r) {
                  // For the blanked copy the sentence on standard output names no path, unlike
                  // that for a tile set, which ends in ": s.bin."; the path is only on standard
                  // error, with the text for ENOSPC.
                  r.failed_outputs = {
                      failure(Output_kind::blank_copy, "x.bin.out", Reason::unwritable, ENOSPC)};
              }),
         "Unique tiles: 2\nOutput file could not be written.\n",
         "zembrill: x.bin.out: No space left on device\n",
         Exit_status::failure},
        {"one failed, one held back",
         {"x.bin", "-1", "--tileset", "s.bin", "--png", "p\x1b.png"},
         with(Scan_status::output_unwritable,
              [](Scan_result& r) {
                  // Each failure goes to a different stream: the one held back only to standard
                  // error, the one that ran out of memory only to standard output. The path holds
                  // a real escape byte, which must come out as the four characters \x1b and not
                  // reach the terminal raw.
                  r.failed_outputs = {failure(Output_kind::tile_set, "s.bin", Reason::held_back),
                                      failure(Output_kind::picture, "p\x1b.png", Reason::out_of_memory)};
              }),
         "Unique tiles: 2\nNot enough memory to draw the picture: p\\x1b.png.\n",
         "zembrill: s.bin: not written because another output failed\n",
         Exit_status::failure},
        {"the picture too tall",
         {"x.bin", "-1", "--png", "p.png"},
         with(Scan_status::output_unwritable,
              [](Scan_result& r) {
                  // No system error number, so standard error stays empty and the sentence itself
                  // tells which options to change.
                  r.failed_outputs = {failure(Output_kind::picture, "p.png", Reason::picture_too_large)};
              }),
         "Unique tiles: 2\nThe picture would be too tall for a PNG file: p.png (use more --columns or a "
         "smaller "
         "--scale).\n",
         "",
         Exit_status::failure},
        {"two outputs in one file are refused",
         {"x.bin", "-1", "-1", "--png", "x.bin.out"},
         with(Scan_status::outputs_clash,
              [](Scan_result& r) {
                  // The two outputs in the order the sentence names them. No figures are expected
                  // before it, and the exit status is that of a wrong command line rather than of
                  // a failed run.
                  r.clash = {Output_kind::blank_copy, Output_kind::picture};
              }),
         "The blanked copy and --png name the same file.\n",
         "",
         Exit_status::usage},
        {"a picture that cannot be read as tiles",
         {"x.png", "-1", "--image"},
         with(Scan_status::picture_unusable,
              [](Scan_result& r) {
                  // Printed as it stands, with only a line end added, so the text has to be a
                  // whole sentence.
                  r.picture_problem = "The picture is interlaced; save it without interlacing.";
              }),
         "The picture is interlaced; save it without interlacing.\n",
         "",
         Exit_status::failure},
        {"a picture that cannot be opened fails as a raw input does",
         {"x.png", "-1", "--image"},
         with(Scan_status::input_not_found, [](Scan_result& r) { r.input_error_number = EACCES; }),
         "File not found.\n",
         "zembrill: x.png: Permission denied\n",
         Exit_status::failure},
        {"a picture's figures are those of its tiles",
         {"x.png", "-1", "--image", "--stats", "--bank", "32"},
         with(Scan_status::ok,
              [](Scan_result& r) {
                  // 24 by 8 pixels are three tiles of 8 by 8, in agreement with counted(). The
                  // plain text does not mention the size.
                  r.picture_width = 24;
                  r.picture_height = 8;
                  // Here one tile is unique within both banks, so it is counted twice: 2 + 1 - 1
                  // shared = 2 unique in all.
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
         with(Scan_status::outputs_clash,
              [](Scan_result& r) {
                  // No first output means that the second names a file the run reads. With
                  // known_path left empty, that file is the input.
                  r.clash = {std::nullopt, Output_kind::tile_map};
              }),
         "--map names the input file.\n",
         "",
         Exit_status::usage},
    };
    testing::for_each_case(cases, expect_report);
}

// Failures that carry their own message, clashes of the attribute map, and the files of known
// tiles, whose errors reuse fields that otherwise describe the input.
TEST(Report, ConsoleMapsAndKnownTiles) {
    const Report_case cases[] = {
        {"a map that cannot hold the tile numbers is a limit passed; the others are held back",
         {"x.bin", "-3", "--map", "m.bin", "--map-format", "snes", "--tileset", "s.bin"},
         with(Scan_status::output_unwritable,
              [](Scan_result& r) {
                  // The exit status comes from the map alone: too many tiles counts as a limit
                  // passed, and the tile set that was merely held back does not turn it into a
                  // failure.
                  r.failed_outputs = {failure(Output_kind::tile_set, "s.bin", Reason::held_back),
                                      failure(Output_kind::tile_map, "m.bin", Reason::too_many_tiles)};
                  // Index 1 is the map, second in the list above. The report prints this text
                  // unchanged and does not compare its numbers with the result, which has only 2
                  // unique tiles.
                  r.failed_outputs[1].message =
                      "Too many tiles for a snes map: tile numbers reach 1100, the map holds 0–1023.";
              }),
         "Unique tiles: 2\nToo many tiles for a snes map: tile numbers reach 1100, the map holds 0–1023.\n",
         "zembrill: s.bin: not written because another output failed\n",
         Exit_status::limit},
        {"a picture's palette that the map cannot hold is a failure, not a limit",
         {"x.png", "-3", "--image", "--map", "m.bin", "--map-format", "snes"},
         with(Scan_status::output_unwritable,
              [](Scan_result& r) {
                  // Printed through the message like too many tiles, but the exit status differs:
                  // a palette that does not fit is a failure, not a limit.
                  r.failed_outputs = {failure(Output_kind::tile_map, "m.bin", Reason::palette_unfit)};
                  r.failed_outputs[0].message =
                      "Tile 7 of the picture has palette 9, which does not fit a snes map: its palettes are "
                      "0–7.";
              }),
         "Unique tiles: 2\nTile 7 of the picture has palette 9, which does not fit a snes map: its palettes "
         "are "
         "0–7.\n",
         "",
         Exit_status::failure},
        {"and a failure of another kind besides it is a failure",
         {"x.bin", "-3", "--map", "m.bin", "--map-format", "snes", "--tileset", "s.bin"},
         with(Scan_status::output_unwritable,
              [](Scan_result& r) {
                  // A real write error outweighs the limit, so the status is failure although the
                  // map alone would give limit. Both sentences appear in the order of this list,
                  // and only the tile set, which has an error number, gets a line on standard
                  // error.
                  r.failed_outputs = {failure(Output_kind::tile_set, "s.bin", Reason::unwritable, ENOSPC),
                                      failure(Output_kind::tile_map, "m.bin", Reason::too_many_tiles)};
                  r.failed_outputs[1].message = "Too many tiles.";
              }),
         "Unique tiles: 2\nOutput file could not be written: s.bin.\nToo many tiles.\n",
         "zembrill: s.bin: No space left on device\n",
         Exit_status::failure},
        {"an attribute map that clashes",
         {"x.bin", "-2", "--map", "m.bin", "--map-format", "cgb", "--attr-map", "p.png", "--png", "p.png"},
         with(Scan_status::outputs_clash,
              [](Scan_result& r) {
                  // The third value says that the first output clashes through its attribute map,
                  // so the sentence says --attr-map where it would otherwise say --map.
                  r.clash = {Output_kind::tile_map, Output_kind::picture, true, false};
              }),
         "--attr-map and --png name the same file.\n",
         "",
         Exit_status::usage},
        {"the attribute map on the input",
         {"x.bin", "-2", "--map", "m.bin", "--map-format", "cgb", "--attr-map", "x.bin"},
         with(Scan_status::outputs_clash,
              [](Scan_result& r) {
                  // The fourth value does the same for the second output, the only one when the
                  // clash is with the input.
                  r.clash = {std::nullopt, Output_kind::tile_map, false, true};
              }),
         "--attr-map names the input file.\n",
         "",
         Exit_status::usage},
        {"the repeats of known tiles with --stats",
         {"x.bin", "-1", "--known", "k.set", "--stats"},
         with(Scan_status::ok, [](Scan_result& r) { r.known_matched = 1; }),
         "Unique tiles: 2\nTiles: 3\nRepeats: 1\n  exact: 0\n  mirrored left to right: 1\n"
         "  mirrored top to bottom: 0\n  mirrored both ways: 0\nBytes saved: 16\nRepeats of known tiles: 1\n",
         "",
         Exit_status::success},
        {"a known file that is not whole tiles",
         {"x.bin", "-1", "--known", "k.set"},
         with(Scan_status::known_not_tiles,
              [](Scan_result& r) {
                  // With this status, input_bytes is the size of the known file, not of the input:
                  // 17 bytes are one tile of 16 and one byte over.
                  r.known_path = "k.set";
                  r.input_bytes = 17;
              }),
         "The known tile file k.set is not whole tiles: 17 bytes, not a multiple of 16.\n",
         "",
         Exit_status::failure},
        {"a known file that cannot be opened",
         {"x.bin", "-1", "--known", "k.set"},
         with(Scan_status::known_not_found,
              [](Scan_result& r) {
                  // The error number belongs to the file named here, so standard error must show
                  // k.set and not x.bin.
                  r.known_path = "k.set";
                  r.input_error_number = ENOENT;
              }),
         "Known tile file not found: k.set.\n",
         "zembrill: k.set: No such file or directory\n",
         Exit_status::failure},
        {"a known file that fails part-way",
         {"x.bin", "-1", "--known", "k.set"},
         with(Scan_status::known_unreadable,
              [](Scan_result& r) {
                  // Opened but not read to its end: the sentence differs from that for a file not
                  // found, while path and error number travel in the same fields.
                  r.known_path = "k.set";
                  r.input_error_number = EIO;
              }),
         "Known tile file could not be read: k.set.\n",
         "zembrill: k.set: Input/output error\n",
         Exit_status::failure},
        {"the JSON object says the map's settings and the known tiles",
         {"x.bin", "-1", "--json", "--map", "m.bin", "--map-format", "gba", "--tile-base", "5", "--palette",
          "2", "--known", "a.set", "--known", "b.set"},
         with(Scan_status::ok,
              [](Scan_result& r) {
                  // The total and the matches come from the result, but the list of files comes
                  // from the command line, in the order given.
                  r.known_tiles = 9;
                  r.known_matched = 1;
              }),
         R"({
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
    "map": "m.bin",
    "png": null
  },
  "map": {
    "format": "gba",
    "tile_base": 5,
    "palette": 2,
    "attr_map": null
  },
  "known": {
    "files": [
      "a.set",
      "b.set"
    ],
    "tiles": 9,
    "matched": 1
  },
  "status": 0
}
)",
         "",
         Exit_status::success},
    };
    testing::for_each_case(cases, expect_report);
}

// With --json, standard output is a single object whose last member repeats the exit status.
// Standard error keeps its plain lines, so a system error can still be read there.
TEST(Report, Json) {
    const Report_case cases[] = {
        {"outputs written, and those that were not with why",
         {"x.bin", "-1", "-1", "--json", "--map", "m.csv", "--tileset", "s.bin"},
         with(Scan_status::output_unwritable,
              [](Scan_result& r) {
                  // The blanked copy is first in the list, yet the object's closing error is that
                  // of the tile set, the cause; an output held back has a null error and only a
                  // reason. Standard error likewise puts the cause first. Under "outputs", both
                  // paths are null and only the map, which did not fail, keeps its own.
                  r.failed_outputs = {failure(Output_kind::blank_copy, "x.bin.out", Reason::held_back),
                                      failure(Output_kind::tile_set, "s.bin", Reason::unwritable, EISDIR)};
              }),
         R"({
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
    "map": "m.csv",
    "png": null
  },
  "failed_outputs": [
    {
      "output": "blank",
      "path": "x.bin.out",
      "error": null,
      "reason": "not written because another output failed"
    },
    {
      "output": "tileset",
      "path": "s.bin",
      "error": "Output file could not be written: s.bin.",
      "reason": "Is a directory"
    }
  ],
  "error": "Output file could not be written: s.bin.",
  "status": 1
}
)",
         "zembrill: s.bin: Is a directory\nzembrill: x.bin.out: not written because another output failed\n",
         Exit_status::failure},
        {"a clash is refused as the command line is",
         {"x.bin", "-1", "--json", "--map", "a", "--png", "a"},
         with(Scan_status::outputs_clash,
              [](Scan_result& r) {
                  // Like an error in the command line, this gives an object with just the error
                  // and the status, without the "input" member that other failures have.
                  r.clash = {Output_kind::tile_map, Output_kind::picture};
              }),
         "{\n  \"error\": \"--map and --png name the same file.\",\n  \"status\": 2\n}\n",
         "",
         Exit_status::usage},
        {"a picture says so, and how its tiles were taken",
         {"x.png", "-1", "--json", "--image", "--columns-first"},
         with(Scan_status::ok,
              [](Scan_result& r) {
                  // One column of three tiles, 8 by 24 pixels. The size comes from the result,
                  // while the order "columns" comes from --columns-first.
                  r.picture_width = 8;
                  r.picture_height = 24;
              }),
         R"({
  "input": "x.png",
  "input_kind": "picture",
  "picture": {
    "width": 8,
    "height": 24,
    "order": "columns"
  },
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
)",
         "",
         Exit_status::success},
        {"a picture that cannot be read as tiles",
         {"x.png", "-1", "--json", "--image"},
         with(Scan_status::picture_unusable, [](Scan_result& r) { r.picture_problem = "Not a PNG file."; }),
         "{\n  \"input\": \"x.png\",\n  \"error\": \"Not a PNG file.\",\n  \"status\": 1\n}\n",
         "",
         Exit_status::failure},
        {"a failure with no figures",
         {"x.bin", "-1", "--json"},
         with(Scan_status::input_unreadable, [](Scan_result& r) { r.input_error_number = EIO; }),
         "{\n  \"input\": \"x.bin\",\n  \"error\": \"File could not be read.\",\n  \"status\": 1\n}\n",
         "zembrill: x.bin: Input/output error\n",
         Exit_status::failure},
    };
    testing::for_each_case(cases, expect_report);
}

}  // namespace
}  // namespace zembrill
