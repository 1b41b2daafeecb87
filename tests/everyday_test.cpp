// Everyday use, end to end on the built program: the hints on standard
// error, -h, --quiet, the picture's options on the command line, and the
// progress meter on a terminal and in a log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "cli/progress.h"
#include "model/tile_format.h"
#include "picture_fixtures.h"
#include "sample_tiles.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;
using testing::concat;

using testing::SOLID;
using testing::TILE_A;
using testing::TILE_A_MIRRORED;
using testing::TILES;
using testing::TILES_BLANKED;

// A cartridge header (one PRG bank, one CHR bank) followed by the tiles.
const Bytes CARTRIDGE =
    concat({testing::bytes_of({'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), TILES});

// A picture of 4 × 2 tiles in four greys of one palette, some of them repeats.
Bytes title_picture() {
    using namespace testing::pictures;
    // Dereferenced unchecked: the helper depends on the name gb2 staying in the table of layouts.
    // Its two bits a pixel give the four greys.
    const Tile_layout& layout = *find_layout("gb2");
    const Tile_sheet sheet = random_sheet(layout, 4, 2, 1, 7);
    // 4 × 2 tiles of 8 × 8 pixels make the 32 × 16 given here; change the sheet's size and these
    // have to follow.
    return indexed_png(32, 16, indices_of(layout, sheet, Picture_order::rows_first));
}

// Holds the whole of standard output, banner included, so that rows for --quiet can demand that
// the banner is missing.
struct Run_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;  // all of standard output
    std::string err;  // all of standard error
    int status;
};

// Runs each row in a fresh folder holding the same three inputs: raw tiles, a cartridge and a
// picture. Rows may therefore write outputs of the same name without meeting each other's files.
void run_cases(std::initializer_list<Run_case> cases) {
    for (const Run_case& c : cases) {
        // Names the row in any failure below, since all rows share the same three checks.
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.chr"), TILES);
        testing::write_bytes(folder.file("game.nes"), CARTRIDGE);
        testing::write_bytes(folder.file("title.png"), title_picture());
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path());
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
    }
}

const std::string NES2_HINT =
    "zembrill: \"nes2\" is read as format 0 (NES 1bpp); for the layout named nes2 use --format nes2\n";

// The count proves the meaning, not just the hint. The sample has 3 unique tiles as NES 1bpp and 2
// as NES 2bpp, so "nes2" with a count of 3 was read as format 0, while --format nes2 gives 2.
TEST(Hints, WordsReadAsZeroKeepTheirClassicMeaning) {
    // The common end of the hints about single-dash words; it is joined to the part that quotes
    // the argument and says how it was read.
    const std::string dashes = "; options start with two dashes (--help lists them)\n";
    run_cases({
        {"a format name", {"tiles.chr", "nes2"}, BANNER + "Unique tiles: 3\n", NES2_HINT, 0},
        {"an alias",
         {"tiles.chr", "snes2", "-0"},
         BANNER + "Unique tiles: 3\n",
         "zembrill: \"snes2\" is read as format 0 (NES 1bpp); for the layout named snes2 use --format "
         "snes2\n",
         0},
        {"a short option as the format",
         {"tiles.chr", "-v"},
         BANNER + "Unique tiles: 3\n",
         "zembrill: \"-v\" is read as format 0 (NES 1bpp)" + dashes,
         0},
        {"a short option as the output",
         {"tiles.chr", "-1", "-h"},
         BANNER + "Unique tiles: 2\n",
         "zembrill: \"-h\" is read as output 0 (no output)" + dashes,
         0},
        {"both",
         {"tiles.chr", "gb2", "-x"},
         BANNER + "Unique tiles: 3\n",
         "zembrill: \"gb2\" is read as format 0 (NES 1bpp); for the layout named gb2 use --format gb2\n"
         "zembrill: \"-x\" is read as output 0 (no output)" +
             dashes,
         0},
        {"a hint with a refusal",
         {"tiles.chr", "nes2", "1"},
         BANNER + "Invalid output selector.\n",
         NES2_HINT,
         2},
        {"a word that is neither", {"tiles.chr", "x"}, BANNER + "Unique tiles: 3\n", "", 0},
        {"a number after the sign", {"tiles.chr", "-1nes2"}, BANNER + "Unique tiles: 2\n", "", 0},
        {"a number after white space", {"tiles.chr", " -1"}, BANNER + "Unique tiles: 2\n", "", 0},
        {"the named format itself", {"tiles.chr", "--format", "nes2"}, BANNER + "Unique tiles: 2\n", "", 0},
        {"control characters stay on the line",
         {"tiles.chr", "-a\nb\x1b[2J\t"},
         BANNER + "Unique tiles: 3\n",
         "zembrill: \"-a\\nb\\x1b[2J\\t\" is read as format 0 (NES 1bpp)" + dashes,
         0},
        {"quiet", {"tiles.chr", "nes2", "--quiet"}, "", "", 0},
    });
}

// The cartridge is 16 header bytes and 48 bytes of tiles. Whole, at 16 bytes a tile, the header
// counts as one more unique tile: 3 instead of 2. An offset of 16 skips it and gives 2; a length
// of 32 takes the header and the first tile, also 2. Naming a region silences the hint.
TEST(Hints, AnInesFileScannedWhole) {
    const std::string hint = "zembrill: game.nes looks like an iNES file; --ines scans only its CHR-ROM\n";
    // With --ines the run fails on purpose: one PRG bank is 16 KiB, so the CHR-ROM would begin at
    // byte 16 + 16384, far past the end of this 64-byte file.
    run_cases({
        {"scanned whole", {"game.nes", "-1"}, BANNER + "Unique tiles: 3\n", hint, 0},
        {"with the blanked copy", {"game.nes", "-1", "-1"}, BANNER + "Unique tiles: 3\n", hint, 0},
        {"with --ines",
         {"game.nes", "-1", "--ines"},
         BANNER + "The CHR-ROM runs past the end of the file.\n",
         "",
         1},
        {"from an offset", {"game.nes", "-1", "--offset", "16"}, BANNER + "Unique tiles: 2\n", "", 0},
        {"a length from the start",
         {"game.nes", "-1", "--length", "32"},
         BANNER + "Unique tiles: 2\n",
         "",
         0},
        {"quiet", {"game.nes", "-1", "--quiet"}, "", "", 0},
        {"no iNES file", {"tiles.chr", "-1"}, BANNER + "Unique tiles: 2\n", "", 0},
        {"no file",
         {"missing.nes", "-1"},
         BANNER + "File not found.\n",
         "zembrill: missing.nes: No such file or directory\n",
         1},
    });
    // A newline in a file name must come out as a backslash and an n, so that the hint stays one
    // line on standard error.
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("odd\nname.nes"), CARTRIDGE);
    EXPECT_EQ(testing::run_zembrill({"odd\nname.nes", "-1"}, folder.path()).err,
              "zembrill: odd\\nname.nes looks like an iNES file; --ines scans only its CHR-ROM\n");
}

TEST(Hints, APngPictureReadAsRawTiles) {
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("title.png"), title_picture());
    // Takes the arguments by value, so that brace lists can be passed, and runs all of them on the
    // one folder, since none of these runs asks for an output file.
    const auto run = [&](std::vector<std::string> arguments) {
        return testing::run_zembrill(arguments, folder.path());
    };
    // The bytes of the file counted as tiles, as they always were; an offset says so was meant.
    const testing::Run_result whole = run({"title.png", "-2"}),
                              from_offset = run({"title.png", "-2", "--offset", "0"});
    // Offset 0 reads the same bytes as no offset, so the two outputs must agree; the hint on
    // standard error is the one difference.
    EXPECT_EQ(whole.err, "zembrill: title.png is a PNG picture; --image reads its pixels\n");
    EXPECT_EQ(whole.out, from_offset.out);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(from_offset.err, "");
    // The number itself is left open, because it depends on how the picture's bytes happen to be
    // packed in the PNG file.
    EXPECT_TRUE(whole.out.starts_with(BANNER + "Unique tiles: ")) << whole.out;
    EXPECT_EQ(run({"title.png", "-2", "--quiet"}).err, "");
    EXPECT_EQ(run({"title.png", "-2", "--image"}).err, "");
}

// Each refusal keeps its message on standard output and status 2; the guess goes to standard error
// alone. A word close to nothing, such as --frobnicate, gets no guess, and --quiet drops the guess
// along with the banner.
TEST(Hints, WhatARefusedCommandLineProbablyMeant) {
    const std::string numbers = "-0 NES 1bpp, -1 NES 2bpp, -2 GB 2bpp, -3 SNES 4bpp";
    // Ends without a newline, because the row for the snes map continues the same line with its
    // own remark.
    const std::string layout_hint = "zembrill: the tiles of a picture need a layout: -FORMAT (" + numbers +
                                    ") or --format NAME (--help lists them)";
    const std::string wrong_count = BANNER + "Incorrect number of arguments.\n";
    run_cases({
        {"a picture without a layout", {"title.png", "--image"}, wrong_count, layout_hint + "\n", 2},
        {"a picture for a map of several depths",
         {"title.png", "--image", "--map", "m", "--map-format", "snes"},
         wrong_count,
         layout_hint + "; a snes map takes tiles of more than one depth\n",
         2},
        {"raw tiles without a format", {"tiles.chr"}, wrong_count, "", 2},
        {"a format number past the four",
         {"tiles.chr", "-4"},
         BANNER + "Invalid format.\n",
         "zembrill: the format numbers are " + numbers +
             "; --format NAME reads the other layouts (--help lists them)\n",
         2},
        {"an option a letter short",
         {"tiles.chr", "-1", "--mirror", "h"},
         BANNER + "Unknown option --mirror.\n",
         "zembrill: did you mean --mirrors?\n",
         2},
        {"two letters swapped",
         {"tiles.chr", "-1", "--tileste", "t.set"},
         BANNER + "Unknown option --tileste.\n",
         "zembrill: did you mean --tileset?\n",
         2},
        {"the start of an option",
         {"tiles.chr", "-1", "--map-f", "gb"},
         BANNER + "Unknown option --map-f.\n",
         "zembrill: did you mean --map-format?\n",
         2},
        {"an option like none",
         {"tiles.chr", "-1", "--frobnicate"},
         BANNER + "Unknown option --frobnicate.\n",
         "",
         2},
        {"the start of a format's name",
         {"tiles.chr", "--format", "gb"},
         BANNER + "Invalid value for --format: \"gb\" (a format name; --help lists them).\n",
         "zembrill: did you mean --format gb2?\n",
         2},
        {"a map format misspelt",
         {"tiles.chr", "-1", "--map", "m", "--map-format", "sbes"},
         BANNER + "Invalid value for --map-format: \"sbes\" (gb, nes, cgb, snes, gba, md or sms).\n",
         "zembrill: did you mean --map-format snes?\n",
         2},
        {"quiet", {"tiles.chr", "-1", "--mirror", "h", "--quiet"}, "Unknown option --mirror.\n", "", 2},
    });
}

TEST(Hints, APictureTooLargeForMostViewers) {
    testing::Scoped_temp_dir folder;
    // 8448 tiles of 8 bytes, all alike: one unique tile, yet a tall picture, since every tile of
    // the input is drawn.
    testing::write_bytes(folder.file("bank.bin"), Bytes(8 * 8448, 0x5A));
    // 8448 tiles at 4 pixels a pixel, 16 a row: 512 × 16896 pixels.
    const testing::Run_result tall =
        testing::run_zembrill({"bank.bin", "-0", "--png", "p.png", "--scale", "4"}, folder.path());
    EXPECT_EQ(tall.out, BANNER + "Unique tiles: 1\n");
    // 8448 tiles at 16 a row are 528 rows; 528 × 8 × 4 gives the height of 16896. At scale 2 the
    // height is 8448, which the run below expects to pass without a hint.
    EXPECT_EQ(tall.err,
              "zembrill: p.png is 512 × 16896 pixels, more than most viewers open; --offset and --length "
              "draw fewer tiles, --columns and --scale change its shape\n");
    // The hint is advice and not a failure: the status stays 0.
    EXPECT_EQ(tall.status, 0);
    // The same tiles at the default scale, 2 beyond 256 tiles: 256 × 8448.
    const testing::Run_result open =
        testing::run_zembrill({"bank.bin", "-0", "--png", "p.png"}, folder.path());
    EXPECT_EQ(open.err, "");
    const testing::Run_result quiet =
        testing::run_zembrill({"bank.bin", "-0", "--png", "p.png", "--scale", "4", "--quiet"}, folder.path());
    EXPECT_EQ(quiet.err, "");
}

// A console's map says what a build would otherwise spell out, and an
// option given again replaces what it said: each short command writes the
// same bytes as its long one.
TEST(ShortCommands, SayWhatTheLongOnesSay) {
    // Both commands of a row must behave alike. The files named in outputs are compared byte by
    // byte, and also have to exist.
    const struct {
        const char* name;
        std::vector<std::string> short_command, long_command;
        std::vector<std::string> outputs;  // the files both write
    } cases[] = {
        {"a Game Boy screen",
         {"title.png", "--image", "--tileset", "t", "--map-format", "gb", "--map", "m"},
         {"title.png", "--image", "-2", "--mirrors", "none", "--tileset", "t", "--map-format", "gb", "--map",
          "m"},
         {"t", "m"}},
        {"a Game Boy Color screen",
         {"title.png", "--image", "--tileset", "t", "--map-format", "cgb", "--map", "m", "--attr-map", "a"},
         {"title.png", "--image", "--format", "gb2", "--mirrors", "hv", "--tileset", "t", "--map-format",
          "cgb", "--map", "m", "--attr-map", "a"},
         {"t", "m", "a"}},
        {"a NES screen",
         {"title.png", "--image", "--tileset", "t", "--map-format", "nes", "--map", "m"},
         {"title.png", "--image", "-1", "--mirrors", "none", "--tileset", "t", "--map-format", "nes", "--map",
          "m"},
         {"t", "m"}},
        {"a GBA screen",
         {"title.png", "--image", "--tileset", "t", "--map-format", "gba", "--map", "m"},
         {"title.png", "--image", "--format", "gba4", "--tileset", "t", "--map-format", "gba", "--map", "m"},
         {"t", "m"}},
        {"a Mega Drive screen",
         {"title.png", "--image", "--tileset", "t", "--map-format", "md", "--map", "m"},
         {"title.png", "--image", "--format", "md4", "--tileset", "t", "--map-format", "md", "--map", "m"},
         {"t", "m"}},
        {"a Master System screen",
         {"title.png", "--image", "--tileset", "t", "--map-format", "sms", "--map", "m"},
         {"title.png", "--image", "--format", "sms4", "--tileset", "t", "--map-format", "sms", "--map", "m"},
         {"t", "m"}},
        {"a format given beats the map's",
         {"title.png", "--image", "-1", "--map-format", "gb", "--map", "m"},
         {"title.png", "--image", "--format", "nes2", "--mirrors", "none", "--map-format", "gb", "--map",
          "m"},
         {"m"}},
        {"raw tiles for a NES nametable",
         {"tiles.chr", "-1", "--map-format", "nes", "--map", "m"},
         {"tiles.chr", "-1", "--mirrors", "none", "--map-format", "nes", "--map", "m"},
         {"m"}},
        {"a Makefile's limit replaced",
         {"tiles.chr", "-1", "--max", "1", "--tileset", "t", "--max", "100"},
         {"tiles.chr", "-1", "--max", "100", "--tileset", "t"},
         {"t"}},
        {"an output named again",
         {"tiles.chr", "-1", "--tileset", "first", "--tileset", "t", "--stats"},
         {"tiles.chr", "-1", "--tileset", "t", "--stats"},
         {"t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<testing::Run_result> runs;
        std::vector<std::vector<std::optional<Bytes>>> written;
        std::vector<std::vector<std::string>> names;
        // Each command runs in its own folder, so that the long one cannot find, or overwrite,
        // what the short one wrote.
        for (const auto* arguments : {&c.short_command, &c.long_command}) {
            testing::Scoped_temp_dir folder;
            testing::write_bytes(folder.file("tiles.chr"), TILES);
            testing::write_bytes(folder.file("title.png"), title_picture());
            runs.push_back(testing::run_zembrill(*arguments, folder.path()));
            written.emplace_back();
            for (const std::string& output : c.outputs)
                written.back().push_back(testing::read_bytes(folder.file(output)));
            names.push_back(folder.names());
        }
        // Without this check, two commands that fail in the same way would count as equal.
        EXPECT_EQ(runs[0].status, 0) << runs[0].out << runs[0].err;
        EXPECT_EQ(runs[0].status, runs[1].status);
        EXPECT_EQ(runs[0].out, runs[1].out);
        EXPECT_EQ(runs[0].err, runs[1].err);
        EXPECT_EQ(written[0], written[1]);
        // Two missing files also compare equal, so their presence is asked for separately; the
        // comparison above carries it over to the long command.
        for (const std::optional<Bytes>& bytes : written[0]) EXPECT_TRUE(bytes.has_value());
        // In the row that names --tileset twice, a file called "first" would be an extra name on
        // the short command's side.
        EXPECT_EQ(names[0], names[1]) << "an output replaced by a later one is still written";
    }
}

// Naming an output again is harmless when it is the same option, since the later name replaces the
// earlier. Two different options on one file are refused, and so is asking for mirrors in a map
// format that has no flip bits.
TEST(ShortCommands, TwoOutputsInOneFileStayARefusal) {
    run_cases({
        {"the same output twice, one file",
         {"tiles.chr", "-1", "--tileset", "t", "--tileset", "t"},
         BANNER + "Unique tiles: 2\n",
         "",
         0},
        {"two outputs, one file",
         {"tiles.chr", "-1", "--tileset", "t", "--map", "t"},
         BANNER + "--tileset and --map name the same file.\n",
         "",
         2},
        {"a map format that cannot say the mirrors asked for",
         {"tiles.chr", "-1", "--map-format", "gb", "--map", "m", "--mirrors", "hv"},
         BANNER + "The gb map format has no flip bits: add --mirrors none.\n",
         "",
         2},
    });
}

TEST(Hints, DashHAloneIsTheHelp) {
    testing::Scoped_temp_dir folder;
    const testing::Run_result help = testing::run_zembrill({"--help"}, folder.path());
    // -h counts as help when it is the sole argument. With "-1" after it, it stands in the place
    // of the input file, hence "File not found." at the end.
    const testing::Run_result short_help = testing::run_zembrill({"-h"}, folder.path());
    EXPECT_EQ(short_help.out, help.out);
    EXPECT_EQ(short_help.err, "");
    EXPECT_EQ(short_help.status, 0);
    // The help text has to mention -h itself; the comparison above would hold without that.
    EXPECT_NE(help.out.find("-h "), std::string::npos);
    // Anywhere else it is an argument as it always was.
    EXPECT_EQ(testing::run_zembrill({"-h", "-1"}, folder.path()).out, BANNER + "File not found.\n");
}

// --quiet removes the banner, the count, the figures and the hints, while error messages and
// statuses stay. The banner is still there in two rows: where --quiet=yes is itself refused, and
// where --version asks for it.
TEST(Quiet, PrintsNothingButErrors) {
    run_cases({
        {"a count", {"tiles.chr", "-1", "--quiet"}, "", "", 0},
        {"figures too", {"tiles.chr", "-1", "--quiet", "--stats", "--bank", "32"}, "", "", 0},
        {"a missing file",
         {"missing.chr", "-1", "--quiet"},
         "File not found.\n",
         "zembrill: missing.chr: No such file or directory\n",
         1},
        {"over the limit",
         {"tiles.chr", "-1", "--quiet", "--max", "1"},
         "Too many unique tiles: 2 > 1.\n",
         "",
         3},
        {"a rejected line", {"tiles.chr", "--quiet"}, "Incorrect number of arguments.\n", "", 2},
        {"a bad format", {"tiles.chr", "-7", "--quiet"}, "Invalid format.\n", "", 2},
        {"with JSON",
         {"tiles.chr", "-1", "--quiet", "--json"},
         "{\n  \"error\": \"Option --quiet cannot be combined with --json.\",\n  \"status\": 2\n}\n",
         "",
         2},
        {"with progress",
         {"tiles.chr", "-1", "--quiet", "--progress"},
         "Option --quiet cannot be combined with --progress.\n",
         "",
         2},
        {"takes no value",
         {"tiles.chr", "-1", "--quiet=yes"},
         BANNER + "Option --quiet takes no value.\n",
         "",
         2},
        {"the version is asked for", {"--version", "--quiet"}, BANNER, "", 0},
    });
    // Outputs are written all the same.
    testing::Scoped_temp_dir folder;
    // A second folder, because the rows above check what is printed and this run checks what is
    // written.
    testing::write_bytes(folder.file("tiles.chr"), TILES);
    const testing::Run_result run =
        testing::run_zembrill({"tiles.chr", "-1", "-1", "--quiet"}, folder.path());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    // The second tile mirrors the first, so it is blanked to zeros; the solid third tile is new
    // and stays. This is what leaves two unique tiles out of three.
    const Bytes blanked = concat({TILE_A, Bytes(16, 0), Bytes(16, 0xFF)});
    EXPECT_EQ(testing::read_bytes(folder.file("tiles.chr.out")), blanked);
}

// Every row ends with status 2 and without a "Unique tiles" line. The number of colours must equal
// the pixel values of the format: 4 for nes2 with two bits a pixel, 2 for nes1 with one.
TEST(PictureOptions, RefusedBeforeAnythingIsRead) {
    // Four valid colours, which suit nes2 but are too many for nes1; used where something other
    // than the colours' spelling should be refused.
    const std::string four = "000000,555555,aaaaaa,ffffff";
    run_cases({
        {"a grid without a picture",
         {"tiles.chr", "-1", "--grid"},
         BANNER + "Option --grid goes with --png.\n",
         "",
         2},
        {"colours without a picture",
         {"tiles.chr", "-1", "--png-colors", four},
         BANNER + "Option --png-colors goes with --png.\n",
         "",
         2},
        {"too few colours",
         {"tiles.chr", "-1", "--png", "p.png", "--png-colors", "000000,ffffff"},
         BANNER + "Option --png-colors gives 2 colours; the format nes2 has 4 pixel values.\n",
         "",
         2},
        {"too many colours",
         {"tiles.chr", "-0", "--png", "p.png", "--png-colors", four},
         BANNER + "Option --png-colors gives 4 colours; the format nes1 has 2 pixel values.\n",
         "",
         2},
        {"not hex",
         {"tiles.chr", "-1", "--png", "p.png", "--png-colors", "00000g,1,2,3"},
         BANNER +
             "Invalid value for --png-colors: \"00000g,1,2,3\" (hex colours RRGGBB separated by commas).\n",
         "",
         2},
        {"an empty colour",
         {"tiles.chr", "-1", "--png", "p.png", "--png-colors=000000,,ffffff,ffffff"},
         BANNER + "Invalid value for --png-colors: \"000000,,ffffff,ffffff\" (hex colours RRGGBB separated "
                  "by commas).\n",
         "",
         2},
        {"three digits",
         {"tiles.chr", "-1", "--png", "p.png", "--png-colors", "fff,000,fff,000"},
         BANNER + "Invalid value for --png-colors: \"fff,000,fff,000\" (hex colours RRGGBB separated by "
                  "commas).\n",
         "",
         2},
        {"a grid takes no value",
         {"tiles.chr", "-1", "--png", "p.png", "--grid=1"},
         BANNER + "Option --grid takes no value.\n",
         "",
         2},
    });
}

// "A file" has 3 MiB after 1.5 s, so 2 MiB/s; the other 9 MiB need 4.5 s, shown as 0:05. "A long
// way" has 4999 GiB to go at half a GiB a second: 9998 s, or 2:46:38. 999 of 1000 bytes stays at
// 99%, as 100% is for the end, and an empty region counts as done.
TEST(Progress, TextSaysBytesRateAndTimeLeft) {
    const struct {
        const char* name;
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        double seconds;
        std::string text;
    } cases[] = {
        {"nothing yet", 0, 1000, 0.0, "zembrill: 0 B of 1000 B (0%)"},
        {"a file", 3 << 20, 12 << 20, 1.5, "zembrill: 3.0 MiB of 12.0 MiB (25%), 2.0 MiB/s, 0:05 left"},
        {"almost done", 999, 1000, 1.0, "zembrill: 999 B of 1000 B (99%), 999 B/s, 0:00 left"},
        {"a long way", std::uint64_t{1} << 30, std::uint64_t{5000} << 30, 2.0,
         "zembrill: 1.0 GiB of 4.9 TiB (0%), 512.0 MiB/s, 2:46:38 left"},
        {"a pipe", 1536 << 10, std::nullopt, 0.5, "zembrill: 1.5 MiB, 3.0 MiB/s"},
        {"an empty region", 0, 0, 1.0, "zembrill: 0 B of 0 B (100%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(progress_text(c.done, c.total, c.seconds), c.text);
    }
    // Units change at 1024, not 1000: 1023 is still plain bytes, without a decimal.
    EXPECT_EQ(byte_size_text(1023), "1023 B");
    EXPECT_EQ(byte_size_text(1024), "1.0 KiB");
    EXPECT_EQ(byte_size_text(1024.0 * 1024 * 1024 * 1024 * 1024 * 1024 * 3), "3.0 EiB");
}

// 256 KiB, or 16384 tiles of 16 bytes.
constexpr std::size_t FEED_CHUNK = 256 << 10;
// The most pieces a slow input sends, should the program never show what
// the test waits for.
constexpr int MOST_CHUNKS = 600;

// One piece of NES 2bpp tiles.
Bytes feed_chunk() {
    Bytes chunk(FEED_CHUNK);
    // Byte j of tile t is 113 × t + 7 × j, cut to 8 bits. As 113 is odd, the first 256 tiles all
    // start with a different byte, and then the pattern repeats. It uses no random numbers, so
    // classic_out can build the same input again.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7 + i / 16);
    return chunk;
}

// Sends pieces of tiles to the program `pid` through the FIFO at `path`,
// each after `pause`, until `enough` (asked with the number sent so far)
// says so, and closes it: an input that takes its time. Returns the number
// of pieces sent.
int feed_slowly(pid_t pid, const std::string& path, std::chrono::milliseconds pause,
                const std::function<bool(int)>& enough) {
    // The program's process id goes along with the path, so the wait for a reader is tied to that
    // process. With no descriptor nothing was sent, hence 0.
    const int fd = testing::open_fifo_to_write(path, testing::Process_end(pid));
    if (fd < 0) return 0;
    const Bytes chunk = feed_chunk();
    int sent = 0;
    // The question comes before the pause and the piece, so nothing more is sent once the answer
    // is yes. The cap bounds the wait: at 100 ms a piece, 600 pieces are a minute of pauses.
    for (; sent < MOST_CHUNKS && !enough(sent); ++sent) {
        std::this_thread::sleep_for(pause);
        for (std::size_t done = 0; done < chunk.size();) {
            // A piece may go out in several writes, as write can take fewer bytes than it is
            // given.
            const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    // The caller needs this number, because it depends on timing: classic_out builds its
    // comparison input from just as many pieces.
    return sent;
}

// What the program prints for the same input without a meter.
std::string classic_out(const std::string& folder, int chunks) {
    // Rebuilds the pieces as an ordinary file and returns standard output alone. The arguments
    // match those of run_slowly except for the file's name, so a meter that leaked into standard
    // output would show as a difference.
    const std::string input = folder + "/plain.chr";
    const Bytes chunk = feed_chunk();
    Bytes all;
    for (int i = 0; i < chunks; ++i) all.insert(all.end(), chunk.begin(), chunk.end());
    testing::write_bytes(input, all);
    return testing::run_zembrill({"plain.chr", "-1", "--stats"}, folder).out;
}

// The program's standard error, a pseudo-terminal or a pipe; what it shows
// is collected on a thread of its own, and can be looked at while the
// program runs.
class Error_stream {
public:
    // Opens both ends first and starts the reading thread last. A step that fails returns early
    // with no thread running; the ends that were not opened stay at -1, which close() skips.
    explicit Error_stream(bool terminal) : is_terminal(terminal) {
        if (terminal) {
            // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal.
            // O_CLOEXEC keeps stray copies out of programs that are started; a copy of a pipe's
            // writing end left open there would hold back its end of file.
            reading = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (reading < 0 || ::grantpt(reading) != 0 || ::unlockpt(reading) != 0) return;
            writing = ::open(::ptsname(reading), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } else {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return;
            reading = ends[0];
            writing = ends[1];
        }
        // The thread works on this object through `this`, which is why the class cannot be copied
        // and why the destructor calls close(), which joins the thread.
        if (writing >= 0) reader = std::thread([this] { collect(); });
    }
    Error_stream(const Error_stream&) = delete;
    Error_stream& operator=(const Error_stream&) = delete;
    ~Error_stream() { close(); }

    // Still owned by this object, which closes it in close(); -1 if it could not be opened.
    int program_end() const { return writing; }

    void set_columns(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        // Zero columns means that the terminal does not know its width, which is the default in
        // run_slowly.
        size.ws_col = columns;
        ::ioctl(reading, TIOCSWINSZ, &size);
    }

    // What the program has shown so far.
    std::string so_far() const {
        // The reading thread may be appending at this moment; the lock covers making the copy that
        // is returned.
        const std::lock_guard<std::mutex> lock(guard);
        return shown;
    }

    // Everything the program wrote, once it has ended.
    std::string close() {
        // False on a second call, for instance from the destructor after an explicit close(); the
        // ends are -1 by then too, so the call just returns the text again.
        if (reader.joinable()) {
            // A terminal passes on what was written to it a moment later:
            // the mark, written after all of it, tells when everything has
            // come. A pipe (or a terminal the mark cannot be written to)
            // ends once its last writer has gone.
            const bool marked = is_terminal && ::write(writing, END_MARK.data(), END_MARK.size()) ==
                                                   static_cast<ssize_t>(END_MARK.size());
            if (!marked) {
                ::close(writing);
                // Marks the end as closed, so that it is not closed a second time below, when the
                // number might belong to another file.
                writing = -1;
            }
            // Waits until the reader has seen the mark or the end of the stream; after that,
            // nothing is added to the text.
            reader.join();
        }
        if (writing >= 0) ::close(writing);
        if (reading >= 0) ::close(reading);
        writing = reading = -1;
        return so_far();
    }

private:
    // Has to be text the program does not print. It contains no newline, which a terminal would
    // pass on as "\r\n" and so break the match.
    static constexpr std::string_view END_MARK = "<end of the test's run>";

    // Runs on the reading thread until the mark arrives, the stream ends or reading fails.
    void collect() {
        for (;;) {
            char chunk[4096];
            const ssize_t n = ::read(reading, chunk, sizeof chunk);
            // A signal that interrupts the read is not the end of the stream.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            // Locked after the read and not before, so that so_far() need not wait while the
            // program is silent.
            const std::lock_guard<std::mutex> lock(guard);
            shown.append(chunk, static_cast<std::size_t>(n));
            // Looks at all the text so far and not just at this chunk, since the mark may arrive
            // split over two reads.
            if (is_terminal && shown.ends_with(END_MARK)) {
                // Takes the mark off again, so the tests see the program's own output alone.
                shown.resize(shown.size() - END_MARK.size());
                return;
            }
        }
    }

    bool is_terminal;
    int reading = -1, writing = -1;
    // Guards the text shared with the reading thread; mutable, so that the const so_far() can lock
    // it.
    mutable std::mutex guard;
    std::string shown;
    std::thread reader;
};

struct Slow_run {
    testing::Run_result run;
    // Collected by Error_stream, since the program's standard error goes to its descriptor in
    // these runs.
    std::string err;  // what standard error showed
    int chunks = 0;   // the pieces of input sent
};

struct Slow_input {
    // Asked before each piece with what standard error has shown so far and
    // the number of pieces sent: whether the input may end.
    std::function<bool(const std::string& shown, int sent)> enough;
    // At this pause 12 pieces take at least 1.2 s, well past the half second before which nothing
    // is drawn.
    std::chrono::milliseconds pause{100};  // before each piece
};

// The input ends after `count` pieces, whatever the program shows.
Slow_input pieces(int count) {
    // The count is held by value, as the function outlives this call. Equality is enough, because
    // the number sent goes up one at a time from 0.
    return {[count](const std::string&, int sent) { return sent == count; }};
}

// Runs the program on a FIFO that delivers pieces of tiles as `input` says,
// with standard error a terminal of `columns` columns (0: unset) or a pipe.
Slow_run run_slowly(const testing::Scoped_temp_dir& folder, std::vector<std::string> extra,
                    const Slow_input& input, bool on_terminal, unsigned short columns = 0) {
    // The same folder may serve several runs, and mkfifo fails on a name that exists, so the FIFO
    // of the run before is removed first.
    const std::string fifo = folder.file("slow.chr");
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> arguments = {"slow.chr", "-1", "--stats"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Error_stream err(on_terminal);
    if (on_terminal) err.set_columns(columns);
    Slow_run result;
    testing::Run_options options;
    options.error_fd = err.program_end();
    // Feeds the input while the program runs. What is captured by reference lives until
    // run_zembrill has returned, and `chunks` is filled in on the way.
    options.while_running = [&](pid_t pid) {
        result.chunks =
            feed_slowly(pid, fifo, input.pause, [&](int sent) { return input.enough(err.so_far(), sent); });
    };
    result.run = testing::run_zembrill(arguments, folder.path(), options);
    // Called once the program has ended, so the text is complete, including the last erase.
    result.err = err.close();
    return result;
}

// Back to the first column, then the terminal sequence that clears from there to the end of the
// line.
const std::string ERASE = "\r\033[K";
// Takes a size such as "12.5 MiB" off the front of `text`.
bool take_size(std::string_view& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Wants at least one digit, a dot and one more digit. For "12.5 MiB" digits is 2, four
    // characters are removed and " MiB" is left for the loop.
    if (digits == 0 || digits + 2 > text.size() || text[digits] != '.') return false;
    if (text[digits + 1] < '0' || text[digits + 1] > '9') return false;
    text.remove_prefix(digits + 2);
    // Plain bytes and units above MiB are refused: the pieces are 256 KiB each, and the tests
    // expect sizes and rates in these two units.
    for (std::string_view unit : {" KiB", " MiB"}) {
        if (!text.starts_with(unit)) continue;
        text.remove_prefix(unit.size());
        return true;
    }
    // The number has already been taken off `text` here, so after a false the caller should give
    // up on the line.
    return false;
}

// Whether `line` is a line of progress from a pipe: the bytes so far and the rate.
bool is_pipe_progress(std::string_view line) {
    // Accepts a line such as "zembrill: 1.5 MiB, 3.0 MiB/s". A percentage or a time left makes it
    // fail, since the size of a pipe's input is not known.
    const std::string_view start = "zembrill: ";
    if (!line.starts_with(start)) return false;
    line.remove_prefix(start.size());
    if (!take_size(line) || !line.starts_with(", ")) return false;
    line.remove_prefix(2);
    // The order counts: take_size removes the rate from the line first, and just "/s" may remain.
    return take_size(line) && line == "/s";
}

// How many times `shown` starts a line over.
int erases_in(const std::string& shown) {
    int erases = 0;
    // Goes on behind each match, so every erase is counted once.
    for (std::size_t at = 0; (at = shown.find(ERASE, at)) != std::string::npos; at += ERASE.size()) ++erases;
    return erases;
}

// The input goes on until the terminal has shown two lines of progress.
const Slow_input UNTIL_TWO_DRAWS = {[](const std::string& shown, int) { return erases_in(shown) >= 2; }};

// Tests the meter in full on a terminal of unset width: each text lies between two erases, no
// newline moves the cursor on, and standard output is the same as without a meter.
TEST(Progress, ATerminalSeesOneLineRedrawnAndErased) {
    testing::Scoped_temp_dir folder;
    const Slow_run slow = run_slowly(folder, {}, UNTIL_TWO_DRAWS, true);
    EXPECT_EQ(slow.run.out, classic_out(folder.path(), slow.chunks));
    EXPECT_EQ(slow.run.status, 0);
    const std::string& shown = slow.err;
    // Every draw starts by erasing the line, and the last erase leaves it empty.
    ASSERT_GE(shown.size(), ERASE.size());
    // rfind with position 0 can match at the start alone, so this asks whether the text begins
    // with an erase.
    EXPECT_EQ(shown.rfind(ERASE, 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - ERASE.size()), ERASE) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    int draws = 0;
    for (std::size_t at = 0; (at = shown.find(ERASE, at)) != std::string::npos; at += ERASE.size()) {
        // The text of a draw runs up to the next erase, or to the end of everything shown when
        // there is none.
        const std::size_t next = shown.find(ERASE, at + ERASE.size());
        const std::string text =
            shown.substr(at + ERASE.size(), next == std::string::npos ? next : next - at - ERASE.size());
        // Nothing follows the last erase, which cleans up and is not a draw.
        if (text.empty()) continue;
        EXPECT_TRUE(is_pipe_progress(text)) << text;
        ++draws;
    }
    EXPECT_GE(draws, 2);
}

// With 20 columns a line such as "zembrill: 1.5 MiB, 3.0 MiB/s", 28 characters long, is cut to 19.
// It may then end inside the rate, so the length and the start are checked instead of
// is_pipe_progress.
TEST(Progress, ANarrowTerminalGetsAShorterLine) {
    testing::Scoped_temp_dir folder;
    const Slow_run slow = run_slowly(folder, {}, UNTIL_TWO_DRAWS, true, 20);
    EXPECT_EQ(slow.run.status, 0);
    int draws = 0;
    for (std::size_t at = 0; (at = slow.err.find(ERASE, at)) != std::string::npos; at += ERASE.size()) {
        const std::size_t next = slow.err.find(ERASE, at + ERASE.size());
        const std::string text =
            slow.err.substr(at + ERASE.size(), next == std::string::npos ? next : next - at - ERASE.size());
        if (text.empty()) continue;
        // Short of the last column, so that it never wraps onto a second line.
        EXPECT_EQ(text.size(), 19u) << text;
        EXPECT_EQ(text.rfind("zembrill: ", 0), 0u) << text;
        ++draws;
    }
    EXPECT_GE(draws, 2);
}

TEST(Progress, QuickOrQuietRunsShowNothing) {
    testing::Scoped_temp_dir folder;
    // Taken from a run of its own on 12 pieces, the number that the quiet and the logged runs get
    // as well.
    const std::string expected_out = classic_out(folder.path(), 12);
    const Slow_run quiet = run_slowly(folder, {"--quiet"}, pieces(12), true);
    EXPECT_EQ(quiet.run.out, "");
    EXPECT_EQ(quiet.err, "");
    // Under half a second nothing is drawn, and nothing needs erasing: the
    // one piece comes at once.
    Slow_input at_once = pieces(1);
    // Without the pause the input is over long before the meter's first draw is due.
    at_once.pause = std::chrono::milliseconds(0);
    const Slow_run quick = run_slowly(folder, {}, at_once, true);
    EXPECT_EQ(quick.err, "");
    // Standard error that is not a terminal gets nothing unless asked.
    const Slow_run logged = run_slowly(folder, {}, pieces(12), false);
    // The plain log shows that the missing meter costs nothing: the same 12 pieces give the usual
    // output.
    EXPECT_EQ(logged.run.out, expected_out);
    EXPECT_EQ(logged.err, "");
}

TEST(Progress, ForcedIntoALogOneLineEachSecond) {
    testing::Scoped_temp_dir folder;
    // The input goes on until the log has two lines.
    const Slow_input until_two_lines = {
        [](const std::string& shown, int) { return std::count(shown.begin(), shown.end(), '\n') >= 2; }};
    // Measured around the whole run, start and end of the program included, so it is an upper
    // bound for the time in which lines could appear.
    const auto began = std::chrono::steady_clock::now();
    const Slow_run slow = run_slowly(folder, {"--progress"}, until_two_lines, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(slow.run.out, classic_out(folder.path(), slow.chunks));
    EXPECT_EQ(slow.run.status, 0);
    const std::string& err = slow.err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');
    int lines = 0;
    for (std::size_t start = 0; start < err.size();) {
        const std::size_t end = err.find('\n', start);
        // Each line has to be complete in itself, as a log keeps every one of them.
        EXPECT_TRUE(is_pipe_progress(err.substr(start, end - start))) << err;
        ++lines;
        start = end + 1;
    }
    // A line after the first second and the second, and never more than
    // one a second, however long the run took.
    EXPECT_GE(lines, 2);
    // The cast rounds down: a run of 2.7 s may show two lines at most.
    EXPECT_LE(lines, static_cast<int>(seconds));
    // A log is not redrawn, so the carriage return used on a terminal must not turn up here.
    EXPECT_EQ(err.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace zembrill
