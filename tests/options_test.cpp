// The long options, end to end on the built program.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "cli/command_line.h"
#include "model/tile_store.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;
using testing::concat;

constexpr int NES_2BPP = 1;

Bytes tile_bytes(const Tile_store& tile) {
    Bytes bytes(static_cast<std::size_t>(tile.return_size()));
    tile.return_tile(reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

// Bytes 0 to 7 are plane 0 and bytes 8 to 15 plane 1, one byte per row. set_blank supplies the
// bytes a shorter list leaves out, as with the four bytes of L_SHAPE.
Tile_store nes2_tile(std::initializer_list<int> bytes) {
    Tile_store tile(NES_2BPP);
    tile.set_blank();
    int i = 0;
    for (int byte : bytes) tile.set_byte(i++, static_cast<char>(byte));
    return tile;
}

Bytes mirrored(Tile_store tile, void (Tile_store::*mirror)()) {
    (tile.*mirror)();
    return tile_bytes(tile);
}

// Nine NES 2bpp tiles and five stray bytes:
//   0 L   1 L mirrored left to right   2 L mirrored top to bottom   3 L both ways
//   4 L   5 solid   6 solid   7 a diagonal D   8 D mirrored (left to right or top to bottom alike)
const Tile_store L_SHAPE = nes2_tile({0x80, 0x80, 0x80, 0xE0});
const Tile_store SOLID = nes2_tile({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
// Drawn in plane 1 only. Its left-to-right and top-to-bottom mirrors are the same bytes, so D_H
// can match in either way; turned both ways it is itself again.
const Tile_store DIAGONAL =
    nes2_tile({0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80});
// Namespace-scope objects of one source file are initialised from top to bottom, so these must
// stay below the tiles they read and above TILES.
const Bytes L = tile_bytes(L_SHAPE), L_H = mirrored(L_SHAPE, &Tile_store::flip_x),
            L_V = mirrored(L_SHAPE, &Tile_store::flip_y), L_HV = mirrored(L_SHAPE, &Tile_store::flip_both),
            S = tile_bytes(SOLID), D = tile_bytes(DIAGONAL), D_H = mirrored(DIAGONAL, &Tile_store::flip_x);
const Bytes ZERO(16, 0);
// Nine tiles of 16 bytes and the 5 stray ones make 149 bytes, the size the region messages quote.
// Read as NES 1bpp the same data holds 18 tiles of 8 bytes, again with 5 left over.
const Bytes TILES = concat({L, L_H, L_V, L_HV, L, S, S, D, D_H, Bytes{1, 2, 3, 4, 5}});

// The saving is worked out with 16 bytes per tile, so this fits only formats with tiles of that
// size. The last four counts have to add up to repeats.
std::string stats(int tiles, int repeats, int exact, int h, int v, int hv) {
    return "Tiles: " + std::to_string(tiles) + "\nRepeats: " + std::to_string(repeats) +
           "\n  exact: " + std::to_string(exact) + "\n  mirrored left to right: " + std::to_string(h) +
           "\n  mirrored top to bottom: " + std::to_string(v) +
           "\n  mirrored both ways: " + std::to_string(hv) +
           "\nBytes saved: " + std::to_string(repeats * 16) + "\n";
}

// A cartridge: header, a 512-byte trainer, 16 KiB of PRG-ROM, then 8 KiB of
// CHR-ROM that starts with the tiles above and is zero after them.
Bytes ines_file(int chr_banks_in_header, int chr_banks_present) {
    // Header byte 4 counts 16 KiB PRG-ROM banks, byte 5 counts 8 KiB CHR-ROM banks, and bit 2 of
    // byte 6 announces the trainer. CHR-ROM therefore starts at 16 + 512 + 16384 = 16912.
    Bytes rom = {'N', 'E', 'S', 0x1A, 1, static_cast<std::uint8_t>(chr_banks_in_header), 0x04, 0, 0, 0, 0,
                 0,   0,   0,   0,    0};
    rom.resize(rom.size() + 512 + 16384, 0xEA);
    Bytes chr(static_cast<std::size_t>(8192 * chr_banks_present), 0);
    // Copies the nine whole tiles, 144 bytes, without the stray ones. With no bank present chr is
    // empty and has no room for them, hence the check.
    if (!chr.empty()) std::copy(TILES.begin(), TILES.begin() + 144, chr.begin());
    return concat({rom, chr});
}

struct Option_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;  // after the banner, unless the run prints JSON
    int status;
    std::map<std::string, std::optional<Bytes>> after;  // files afterwards; nullopt: absent
    std::string err = "";                               // standard error
};

// Each case gets a new folder with all the input files, so an output written by one case cannot
// satisfy or spoil the next. The file called --odd exists for the case where -- ends the options.
void run_cases(std::initializer_list<Option_case> cases) {
    for (const Option_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.chr"), TILES);
        testing::write_bytes(folder.file("game.nes"), ines_file(1, 1));
        testing::write_bytes(folder.file("chr-ram.nes"), ines_file(0, 0));
        testing::write_bytes(folder.file("cut.nes"), ines_file(2, 1));
        testing::write_bytes(folder.file("--odd"), TILES);
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path());
        EXPECT_EQ(run.out, BANNER + c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
        for (const auto& [name, bytes] : c.after) {
            SCOPED_TRACE(name);
            EXPECT_EQ(testing::read_bytes(folder.file(name)), bytes);
        }
    }
}

const std::optional<Bytes> ABSENT;

// With hv, tile 0 starts a class that takes tile 1 as h, 2 as v, 3 as hv and 4 as exact. Tile 5
// starts the next and 6 repeats it exactly. Tile 7 starts the third, and tile 8, which fits both h
// and v, counts as h. That makes 3 unique tiles and 2 exact, 2 h, 1 v and 1 hv.
TEST(Options, MirrorsChooseWhatMakesARepeat) {
    // With h alone tile 2 starts a class of its own and tile 3 becomes its left-to-right mirror,
    // which gives 4 unique tiles and 3 under h. With v the same happens to tiles 1 and 3, and tile
    // 8 moves to v. With none only tiles 4 and 6 are repeats. The blanked copy keeps the first
    // tile of each class, zeroes the others and drops the 5 stray bytes.
    run_cases({
        {"hv is the default",
         {"tiles.chr", "-1", "--stats"},
         "Unique tiles: 3\n" + stats(9, 6, 2, 2, 1, 1),
         0,
         {}},
        {"hv said",
         {"tiles.chr", "-1", "--mirrors", "hv", "--stats"},
         "Unique tiles: 3\n" + stats(9, 6, 2, 2, 1, 1),
         0,
         {}},
        {"none: exact repeats only",
         {"tiles.chr", "-1", "--mirrors=none", "--stats"},
         "Unique tiles: 7\n" + stats(9, 2, 2, 0, 0, 0),
         0,
         {}},
        {"h: left to right only",
         {"tiles.chr", "-1", "--mirrors", "h", "--stats"},
         "Unique tiles: 4\n" + stats(9, 5, 2, 3, 0, 0),
         0,
         {}},
        {"v: top to bottom only",
         {"tiles.chr", "-1", "--mirrors", "v", "--stats"},
         "Unique tiles: 4\n" + stats(9, 5, 2, 0, 3, 0),
         0,
         {}},
        {"the blanked copy follows the choice",
         {"tiles.chr", "-1", "-1", "--mirrors", "h"},
         "Unique tiles: 4\n",
         0,
         {{"tiles.chr.out", concat({L, ZERO, L_V, ZERO, ZERO, S, ZERO, D, ZERO})}}},
        {"options anywhere",
         {"--mirrors", "none", "tiles.chr", "--stats", "-1"},
         "Unique tiles: 7\n" + stats(9, 2, 2, 0, 0, 0),
         0,
         {}},
        {"bad value",
         {"tiles.chr", "-1", "--mirrors", "x"},
         "Invalid value for --mirrors: \"x\" (none, h, v or hv).\n",
         2,
         {},
         "zembrill: did you mean --mirrors h?\n"},
        {"a value far from every word",
         {"tiles.chr", "-1", "--mirrors", "sideways"},
         "Invalid value for --mirrors: \"sideways\" (none, h, v or hv).\n",
         2,
         {}},
        {"missing value", {"tiles.chr", "-1", "--mirrors"}, "Option --mirrors needs a value.\n", 2, {}},
    });
}

// A region must start inside the file and end no later than it does: offset 149 fails, and 100 +
// 50 overshoots by one byte. Such regions give status 1, because they depend on the file, while
// values that are malformed or out of range in themselves give status 2.
TEST(Options, RegionsScanPartOfTheFile) {
    // Bytes 16 to 47 are tiles 1 and 2, which are each other's mirror both ways, hence one unique
    // tile and an output of just those 32 bytes. A length of 40 holds two tiles and 8 bytes that
    // are ignored. 16 + 0xFFFFFFFFFFFFFFFF would wrap to 15 in 64 bits and look like a valid end,
    // so the check cannot rest on a plain sum.
    run_cases({
        {"offset and length",
         {"tiles.chr", "-1", "-1", "--offset", "0x10", "--length", "32"},
         "Unique tiles: 1\n",
         0,
         {{"tiles.chr.out", concat({L_H, ZERO})}}},
        {"offset to the end, stray bytes ignored",
         {"tiles.chr", "-1", "--offset=16"},
         "Unique tiles: 3\n",
         0,
         {}},
        {"a length that cuts a tile",
         {"tiles.chr", "-1", "--length", "40", "--stats"},
         "Unique tiles: 1\n" + stats(2, 1, 0, 1, 0, 0),
         0,
         {}},
        {"offset at the end",
         {"tiles.chr", "-1", "-1", "--offset", "149"},
         "The region lies outside the file, which has 149 bytes.\n",
         1,
         {{"tiles.chr.out", ABSENT}}},
        {"offset past the end",
         {"tiles.chr", "-1", "--offset", "1000"},
         "The region lies outside the file, which has 149 bytes.\n",
         1,
         {}},
        {"length past the end",
         {"tiles.chr", "-1", "-1", "--offset", "100", "--length", "50"},
         "The region lies outside the file, which has 149 bytes.\n",
         1,
         {{"tiles.chr.out", ABSENT}}},
        {"length 0",
         {"tiles.chr", "-1", "--length", "0"},
         "Invalid value for --length: \"0\" (a whole number from 1, decimal or 0x hex).\n",
         2,
         {}},
        {"negative",
         {"tiles.chr", "-1", "--offset", "-1"},
         "Invalid value for --offset: \"-1\" (a whole number, decimal or 0x hex).\n",
         2,
         {}},
        {"hex without digits",
         {"tiles.chr", "-1", "--offset", "0x"},
         "Invalid value for --offset: \"0x\" (a whole number, decimal or 0x hex).\n",
         2,
         {}},
        {"not hex",
         {"tiles.chr", "-1", "--offset", "0x1G"},
         "Invalid value for --offset: \"0x1G\" (a whole number, decimal or 0x hex).\n",
         2,
         {}},
        {"beyond 64 bits",
         {"tiles.chr", "-1", "--offset", "18446744073709551616"},
         "Invalid value for --offset: \"18446744073709551616\" (a whole number, decimal or 0x hex).\n",
         2,
         {}},
        {"offset and length past 64 bits together",
         {"tiles.chr", "-1", "--offset", "16", "--length", "0xFFFFFFFFFFFFFFFF"},
         "The region lies outside the file, which has 149 bytes.\n",
         1,
         {}},
        // From byte 16 the file holds 3 unique tiles; from byte 1, 9.
        {"given twice, the last one counts",
         {"tiles.chr", "-1", "--offset", "1", "--offset", "16"},
         "Unique tiles: 3\n",
         0,
         {}},
    });
}

// One CHR-ROM bank is 512 tiles. The first nine count as in tiles.chr; of the 503 zero tiles after
// them one is unique and 502 repeat it, so exact is 2 + 502 = 504 and all repeats 508.
TEST(Options, InesFindsTheChrRom) {
    // The output holds only the CHR-ROM, without header, trainer or PRG-ROM. With none there are 8
    // unique tiles, the zero tile among them, and tiles 4 and 6 are blanked. --ines determines the
    // region by itself, so giving --offset as well is a usage error even with the value 0.
    run_cases({
        {"the CHR-ROM after header, trainer and PRG-ROM",
         {"game.nes", "-1", "--ines", "--stats"},
         "Unique tiles: 4\n" + stats(512, 508, 504, 2, 1, 1),
         0,
         {}},
        {"the blanked copy holds the CHR-ROM",
         {"game.nes", "-1", "-1", "--ines", "--mirrors", "none"},
         "Unique tiles: 8\n",
         0,
         {{"game.nes.out", concat({L, L_H, L_V, L_HV, ZERO, S, ZERO, D, D_H, Bytes(8192 - 144, 0)})}}},
        {"not a ROM", {"tiles.chr", "-1", "--ines"}, "Not an iNES file.\n", 1, {}},
        {"CHR-RAM",
         {"chr-ram.nes", "-1", "-1", "--ines"},
         "The iNES file has no CHR-ROM (the cartridge uses CHR-RAM).\n",
         1,
         {{"chr-ram.nes.out", ABSENT}}},
        {"a cut-off ROM",
         {"cut.nes", "-1", "-1", "--ines"},
         "The CHR-ROM runs past the end of the file.\n",
         1,
         {{"cut.nes.out", ABSENT}}},
        {"not with a region",
         {"game.nes", "-1", "--ines", "--offset", "0"},
         "Option --ines cannot be combined with --offset or --length.\n",
         2,
         {}},
        {"takes no value", {"game.nes", "-1", "--ines=yes"}, "Option --ines takes no value.\n", 2, {}},
    });
}

// Here the input comes through standard input, where the size of a pipe is known only once
// everything has been read; the messages must name 149 bytes all the same.
TEST(Options, RegionsOfPipes) {
    testing::Scoped_temp_dir folder;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;
        int status;
    } cases[] = {
        {"offset and length",
         {"/dev/stdin", "-1", "--offset", "16", "--length", "32"},
         "Unique tiles: 1\n",
         0},
        {"offset past the end",
         {"/dev/stdin", "-1", "--offset", "150"},
         "The region lies outside the file, which has 149 bytes.\n",
         1},
        {"offset at the end",
         {"/dev/stdin", "-1", "--offset", "149"},
         "The region lies outside the file, which has 149 bytes.\n",
         1},
        {"length past the end",
         {"/dev/stdin", "-1", "--offset", "64", "--length", "100"},
         "The region lies outside the file, which has 149 bytes.\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path(), TILES);
        EXPECT_EQ(run.out, BANNER + c.out);
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(Options, BanksAndLimits) {
    // Three tiles a bank: the L class fills bank 0, bank 1 has two of it and one solid tile, bank
    // 2 a solid tile and both diagonals. L and solid each occur in two banks, so 2 are shared.
    const std::string banks_of_three =
        "Bank 0 at 0x0000: 3 tiles, 1 unique\n"
        "Bank 1 at 0x0030: 3 tiles, 2 unique\n"
        "Bank 2 at 0x0060: 3 tiles, 2 unique\n"
        "Unique tiles in more than one bank: 2\n";
    // Four tiles a bank: bank 1 holds L, two solid tiles and a diagonal, and bank 2 starts at byte
    // 128 with only one whole tile left. The shared ones are now L and the diagonal.
    const std::string banks_of_four =
        "Bank 0 at 0x0000: 4 tiles, 1 unique\n"
        "Bank 1 at 0x0040: 4 tiles, 3 unique\n"
        "Bank 2 at 0x0080: 1 tiles, 1 unique\n"
        "Unique tiles in more than one bank: 2\n";
    // Without --bank the limit applies to the whole count, and a count equal to it passes. With
    // --bank it applies to each bank: at --bank 64 --max 2 the total of 3 draws no message, only
    // bank 1 does. Exceeding it gives status 3 with the counts still printed, and the case that
    // asks for a blanked copy gets none. Bank addresses are file offsets, so a region from 0x20
    // starts with bank 0 at 0x0020.
    run_cases({
        {"banks of three tiles",
         {"tiles.chr", "-1", "--bank", "48"},
         "Unique tiles: 3\n" + banks_of_three,
         0,
         {}},
        {"a short last bank",
         {"tiles.chr", "-1", "--bank", "0x40"},
         "Unique tiles: 3\n" + banks_of_four,
         0,
         {}},
        {"banks after the stats",
         {"tiles.chr", "-1", "--bank", "48", "--stats"},
         "Unique tiles: 3\n" + stats(9, 6, 2, 2, 1, 1) + banks_of_three,
         0,
         {}},
        {"banks start at the offset",
         {"tiles.chr", "-1", "--bank", "32", "--offset", "0x20", "--length", "64"},
         "Unique tiles: 2\nBank 0 at 0x0020: 2 tiles, 1 unique\nBank 1 at 0x0040: 2 tiles, 2 unique\n"
         "Unique tiles in more than one bank: 1\n",
         0,
         {}},
        {"not a multiple of the tile",
         {"tiles.chr", "-1", "--bank", "40"},
         "Invalid value for --bank: \"40\" (a multiple of 16, the bytes of a tile).\n",
         2,
         {}},
        {"a multiple of 8 fits NES 1bpp",
         {"tiles.chr", "-0", "--bank", "40", "--mirrors", "none"},
         "Unique tiles: 8\nBank 0 at 0x0000: 5 tiles, 4 unique\nBank 1 at 0x0028: 5 tiles, 3 unique\n"
         "Bank 2 at 0x0050: 5 tiles, 2 unique\nBank 3 at 0x0078: 3 tiles, 3 unique\n"
         "Unique tiles in more than one bank: 2\n",
         0,
         {}},
        {"bank 0",
         {"tiles.chr", "-1", "--bank", "0"},
         "Invalid value for --bank: \"0\" (a whole number from 1, decimal or 0x hex).\n",
         2,
         {}},
        {"within the limit", {"tiles.chr", "-1", "--max", "3"}, "Unique tiles: 3\n", 0, {}},
        {"over the limit",
         {"tiles.chr", "-1", "--max", "2"},
         "Unique tiles: 3\nToo many unique tiles: 3 > 2.\n",
         3,
         {}},
        {"a limit passed writes no blanked copy",
         {"tiles.chr", "-1", "-1", "--max", "0"},
         "Unique tiles: 3\nToo many unique tiles: 3 > 0.\n",
         3,
         {{"tiles.chr.out", std::nullopt}},
         "zembrill: tiles.chr.out: not written because there are more unique tiles than --max allows\n"},
        {"a limit kept writes it",
         {"tiles.chr", "-1", "-1", "--max", "3"},
         "Unique tiles: 3\n",
         0,
         {{"tiles.chr.out", concat({L, ZERO, ZERO, ZERO, ZERO, S, ZERO, D, ZERO})}}},
        {"a limit per bank names the bank",
         {"tiles.chr", "-1", "--bank", "64", "--max", "2"},
         "Unique tiles: 3\n" + banks_of_four + "Too many unique tiles in bank 1: 3 > 2.\n",
         3,
         {}},
        {"every bank over the limit",
         {"tiles.chr", "-1", "--bank", "48", "--max=1"},
         "Unique tiles: 3\n" + banks_of_three +
             "Too many unique tiles in bank 1: 2 > 1.\nToo many unique tiles in bank 2: 2 > 1.\n",
         3,
         {}},
        {"bad limit",
         {"tiles.chr", "-1", "--max", "lots"},
         "Invalid value for --max: \"lots\" (a whole number, decimal or 0x hex).\n",
         2,
         {}},
    });
}

// Options are checked before the input is opened: missing.chr does not exist, yet the message is
// about --bank. The first faulty option on the line is the one reported. --version overrides even
// an unknown option and prints the banner alone, which is why its expected text is empty.
TEST(Options, CommandLineRules) {
    // Options are taken out before the remaining arguments are counted, so tiles.chr with --stats
    // is one argument. After -- the name --odd is a path, while -1 is still read as the format
    // number.
    run_cases({
        {"unknown", {"tiles.chr", "-1", "--frobnicate"}, "Unknown option --frobnicate.\n", 2, {}},
        {"the first mistake is named",
         {"tiles.chr", "-1", "--mirrors", "q", "--mirror", "h"},
         "Invalid value for --mirrors: \"q\" (none, h, v or hv).\n",
         2,
         {},
         "zembrill: did you mean --mirrors h?\n"},
        {"options do not count as arguments",
         {"tiles.chr", "--stats"},
         "Incorrect number of arguments.\n",
         2,
         {}},
        {"options alone", {"--stats"}, "Incorrect number of arguments.\n", 2, {}},
        {"classic checks still come first among the arguments",
         {"tiles.chr", "-9", "--stats"},
         "Invalid format.\n",
         2,
         {},
         "zembrill: the format numbers are -0 NES 1bpp, -1 NES 2bpp, -2 GB 2bpp, -3 SNES 4bpp; --format NAME "
         "reads "
         "the other layouts (--help lists them)\n"},
        {"a bad option reads nothing",
         {"missing.chr", "-1", "-1", "--bank", "3"},
         "Invalid value for --bank: \"3\" (a multiple of 16, the bytes of a tile).\n",
         2,
         {}},
        {"-- ends the options", {"--", "--odd", "-1"}, "Unique tiles: 3\n", 0, {}},
        {"the version", {"--version"}, "", 0, {}},
        {"the version wins", {"tiles.chr", "--version", "--nope"}, "", 0, {}},
    });
}

TEST(Options, HelpListsEveryOption) {
    testing::Scoped_temp_dir folder;
    const testing::Run_result run = testing::run_zembrill({"--help"}, folder.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string usage_end = "  1 - Outputs to filename.ext.out\n";
    ASSERT_EQ(run.out.rfind(BANNER + "\nProgram use:\n", 0), 0u) << run.out;
    // Only the text after the usage lines is searched, so that a name mentioned in the usage does
    // not count as listed. The assertion has to stop the test, since npos is no position to cut
    // at.
    const std::size_t options_start = run.out.find(usage_end);
    ASSERT_NE(options_start, std::string::npos);
    const std::string options = run.out.substr(options_start + usage_end.size());
    // Each option of the command line's own table, so that one added there and not here fails.
    for (const std::string_view name : long_options()) {
        // A line of its own that starts with the name whole, not as the start of a longer one.
        const std::string option = "\n  --" + std::string(name);
        bool listed = false;
        for (std::size_t at = options.find(option); at != std::string::npos && !listed;
             at = options.find(option, at + 1)) {
            // At the very end of the text this index equals size(), where operator[] of a const
            // std::string yields a null character, so the read stays in range.
            const char after = options[at + option.size()];
            listed = after == ' ' || after == ',';
        }
        EXPECT_TRUE(listed) << option;
    }
    EXPECT_EQ(testing::run_zembrill({"tiles.chr", "--help", "--bogus"}, folder.path()).out, run.out);
}

// Runs in a folder that holds only file_name and checks status and standard error itself. Parsing
// the whole of standard output also proves that with --json no banner or count line is printed
// around the object.
nlohmann::json json_run(const std::vector<std::string>& arguments, int expected_status,
                        const std::string& file_name = "tiles.chr", const std::string& expected_err = "") {
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file(file_name), TILES);
    const testing::Run_result run = testing::run_zembrill(arguments, folder.path());
    EXPECT_EQ(run.status, expected_status);
    EXPECT_EQ(run.err, expected_err);
    return nlohmann::json::parse(run.out);  // throws, and fails the test, unless it is one JSON value
}

TEST(Json, HoldsEveryFigure) {
    // The region length is 149, stray bytes included, while bytes_saved counts 6 repeats of 16
    // bytes. With a limit per bank only bank 1 has over_max set, and outputs stay null as no file
    // was asked for.
    const nlohmann::json report =
        json_run({"tiles.chr", "-1", "--json", "--bank", "64", "--max", "2", "--offset", "0"}, 3);
    // A list of pairs that each start with a string becomes a JSON object, while the three entries
    // under list are objects themselves and so form an array. Comparing whole values means a key
    // added to the report fails here until it is listed.
    const nlohmann::json expected = {
        {"input", "tiles.chr"},
        {"format", "nes2"},
        {"format_title", "NES 2bpp"},
        {"tile_bytes", 16},
        {"region", {{"offset", 0}, {"length", 149}}},
        {"mirrors", "hv"},
        {"tiles", 9},
        {"unique", 3},
        {"repeats", {{"total", 6}, {"exact", 2}, {"h", 2}, {"v", 1}, {"hv", 1}}},
        {"bytes_saved", 96},
        {"banks",
         {{"bank_bytes", 64},
          {"shared_unique", 2},
          {"list",
           {{{"index", 0}, {"offset", 0}, {"tiles", 4}, {"unique", 1}, {"over_max", false}},
            {{"index", 1}, {"offset", 64}, {"tiles", 4}, {"unique", 3}, {"over_max", true}},
            {{"index", 2}, {"offset", 128}, {"tiles", 1}, {"unique", 1}, {"over_max", false}}}}}},
        {"max", 2},
        {"outputs", {{"blank", nullptr}, {"tileset", nullptr}, {"map", nullptr}, {"png", nullptr}}},
        {"error", "Too many unique tiles in bank 1: 3 > 2."},
        {"status", 3},
    };
    EXPECT_EQ(report, expected);
}

TEST(Json, WithoutBanksOrLimit) {
    const nlohmann::json report = json_run({"--json", "tiles.chr", "-0", "--mirrors", "v"}, 0);
    EXPECT_EQ(report["format"], "nes1");
    EXPECT_EQ(report["tile_bytes"], 8);
    EXPECT_EQ(report["mirrors"], "v");
    EXPECT_EQ(report["tiles"], 18);
    // Without the options, banks and max are still there as null, whereas error is left out
    // altogether on success.
    EXPECT_TRUE(report["banks"].is_null());
    EXPECT_TRUE(report["max"].is_null());
    EXPECT_FALSE(report.contains("error"));
    EXPECT_EQ(report["status"], 0);

    const nlohmann::json written = json_run({"tiles.chr", "-1", "-1", "--json", "--map", "m.csv"}, 0);
    EXPECT_EQ(written["outputs"],
              (nlohmann::json{
                  {"blank", "tiles.chr.out"}, {"tileset", nullptr}, {"map", "m.csv"}, {"png", nullptr}}));
}

// Even mistakes found before the input is read, such as a bad option or no arguments, are reported
// as a JSON object. Its error text is the message without line break, its status equals the exit
// status, and hints still go to standard error.
TEST(Json, FailuresAreObjectsWithTheMessage) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string error;
        int status;
        std::string err = "";  // on standard error
    } cases[] = {
        {"missing file",
         {"missing.chr", "-1", "--json"},
         "File not found.",
         1,
         "zembrill: missing.chr: No such file or directory\n"},
        {"region",
         {"tiles.chr", "-1", "--json", "--offset", "500"},
         "The region lies outside the file, which has 149 bytes.",
         1},
        {"bad option",
         {"tiles.chr", "-1", "--json", "--mirrors", "up"},
         "Invalid value for --mirrors: \"up\" (none, h, v or hv).",
         2},
        {"bad format",
         {"--json", "tiles.chr", "-7"},
         "Invalid format.",
         2,
         "zembrill: the format numbers are -0 NES 1bpp, -1 NES 2bpp, -2 GB 2bpp, -3 SNES 4bpp; --format NAME "
         "reads "
         "the other layouts (--help lists them)\n"},
        {"no arguments but the option", {"--json"}, "Incorrect number of arguments.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json report = json_run(c.arguments, c.status, "tiles.chr", c.err);
        EXPECT_EQ(report["error"], c.error);
        EXPECT_EQ(report["status"], c.status);
    }
}

TEST(Json, PathsThatAreNotUtf8StayValidJson) {
    // 0xFF and 0xFE never occur in UTF-8, so JSON cannot carry this name as it is. The file itself
    // is opened under the raw bytes, as the 3 unique tiles show.
    const std::string name = "tiles-\xFF\xFE.chr";
    const nlohmann::json report = json_run({name, "-1", "--json"}, 0, name);
    EXPECT_EQ(report["input"], "tiles-\xEF\xBF\xBD\xEF\xBF\xBD.chr");  // each bad byte becomes U+FFFD
    EXPECT_EQ(report["unique"], 3);
}

}  // namespace
}  // namespace zembrill

namespace zembrill {
namespace {

// --format stands in for the number and --blank for the second -1, so without --blank no .out file
// appears. Giving the format both ways is an error even when the two agree.
TEST(Formats, ByName) {
    // As GB 2bpp the same bytes give 4 unique tiles. A row there takes two neighbouring bytes, so
    // L_V, whose eight bytes of plane 0 were reversed one by one, is no vertical mirror of L any
    // more; it starts a class with L_HV. Left-to-right mirrors still match, as they reverse bits
    // within each byte.
    run_cases({
        {"a name in place of the number",
         {"tiles.chr", "--format", "nes2"},
         "Unique tiles: 3\n",
         0,
         {{"tiles.chr.out", ABSENT}}},
        {"--blank writes the blanked copy",
         {"--format=nes2", "tiles.chr", "--blank", "--mirrors", "h"},
         "Unique tiles: 4\n",
         0,
         {{"tiles.chr.out", concat({L, ZERO, L_V, ZERO, ZERO, S, ZERO, D, ZERO})}}},
        {"--blank in the classic form",
         {"tiles.chr", "-1", "--blank"},
         "Unique tiles: 3\n",
         0,
         {{"tiles.chr.out", concat({L, ZERO, ZERO, ZERO, ZERO, S, ZERO, D, ZERO})}}},
        {"GB 2bpp by number", {"tiles.chr", "-2"}, "Unique tiles: 4\n", 0, {}},
        {"GB 2bpp by an alias", {"tiles.chr", "--format", "snes2"}, "Unique tiles: 4\n", 0, {}},
        {"a classic format by name",
         {"tiles.chr", "--format", "nes1", "--mirrors", "none"},
         "Unique tiles: 8\n",
         0,
         {}},
        {"a format given both ways",
         {"tiles.chr", "-1", "--format", "nes2"},
         "The format is given both as a number and with --format.\n",
         2,
         {}},
        {"both ways, with a selector",
         {"tiles.chr", "-1", "-1", "--format", "nes2"},
         "The format is given both as a number and with --format.\n",
         2,
         {{"tiles.chr.out", ABSENT}}},
        {"an unknown name",
         {"tiles.chr", "--format", "nes9"},
         "Invalid value for --format: \"nes9\" (a format name; --help lists them).\n",
         2,
         {},
         "zembrill: did you mean --format nes2?\n"},
        {"names are lower case",
         {"tiles.chr", "--format", "NES2"},
         "Invalid value for --format: \"NES2\" (a format name; --help lists them).\n",
         2,
         {}},
        {"no path", {"--format", "nes2"}, "Incorrect number of arguments.\n", 2, {}},
        {"too many paths",
         {"tiles.chr", "a", "b", "c", "--format", "nes2"},
         "Incorrect number of arguments.\n",
         2,
         {}},
        {"a bank fits the named format",
         {"tiles.chr", "--format", "snes8", "--bank", "32"},
         "Invalid value for --bank: \"32\" (a multiple of 64, the bytes of a tile).\n",
         2,
         {}},
    });
    EXPECT_EQ(json_run({"tiles.chr", "--format", "pce", "--json"}, 0)["format"], "snes4");
}

TEST(Formats, HelpListsEveryNameAndAlias) {
    testing::Scoped_temp_dir folder;
    const std::string help = testing::run_zembrill({"--help"}, folder.path()).out;
    for (const Tile_layout& layout : tile_layouts()) {
        for (std::string_view name : {layout.name, layout.aliases[0], layout.aliases[1], layout.title}) {
            // A layout with fewer than two aliases leaves slots empty, and find would match an
            // empty name at position 0 and prove nothing.
            if (name.empty()) continue;
            EXPECT_NE(help.find(name), std::string::npos) << name;
        }
    }
}

// Every format end to end: A, A mirrored left to right, B upside down, B, A
// turned half round, C. Three classes, whose first tiles are A, B upside
// down and C.
TEST(Formats, EveryFormatCountsAndBlanks) {
    std::mt19937 random(99);
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
        const Tile_layout& layout = tile_layouts()[code];
        SCOPED_TRACE(layout.name);
        auto random_tile = [&] {
            Tile_store tile(static_cast<int>(code));
            for (int i = 0; i < tile.return_size(); ++i) tile.set_byte(i, static_cast<char>(random()));
            return tile;
        };
        const Tile_store a = random_tile(), b = random_tile(), c = random_tile();
        const Bytes zero(static_cast<std::size_t>(layout.bytes), 0);
        const Bytes b_v = mirrored(b, &Tile_store::flip_y);
        // Bytes{7} is one byte of value 7, not seven bytes. It is shorter than the smallest tile,
        // so every format has to ignore it.
        const Bytes input = concat({tile_bytes(a), mirrored(a, &Tile_store::flip_x), b_v, tile_bytes(b),
                                    mirrored(a, &Tile_store::flip_both), tile_bytes(c), Bytes{7}});
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.bin"), input);
        const testing::Run_result run = testing::run_zembrill(
            {"tiles.bin", "--format", std::string(layout.name), "--blank", "--stats"}, folder.path());
        EXPECT_EQ(run.status, 0);
        const std::size_t bytes = static_cast<std::size_t>(layout.bytes);
        // A left to right, B against B upside down, and A turned make one repeat of each mirrored
        // kind. No tile recurs unchanged, so exact stays 0.
        EXPECT_EQ(run.out, BANNER +
                               "Unique tiles: 3\nTiles: 6\nRepeats: 3\n  exact: 0\n"
                               "  mirrored left to right: 1\n  mirrored top to bottom: 1\n"
                               "  mirrored both ways: 1\nBytes saved: " +
                               std::to_string(3 * bytes) + "\n");
        // B upside down comes first and is kept; B itself is the repeat and is zeroed.
        EXPECT_EQ(testing::read_bytes(folder.file("tiles.bin.out")),
                  concat({tile_bytes(a), zero, b_v, zero, zero, tile_bytes(c)}));
    }
}

}  // namespace
}  // namespace zembrill
