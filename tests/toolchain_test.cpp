// The outputs a console's toolchain takes, end to end on the built program:
// maps as the consoles read them, tiles already in video memory, a chosen
// path for the blanked copy, and the standard streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "case_table.h"
#include "console_maps.h"
#include "files/ordered_pool.h"
#include "model/tile_format.h"
#include "outputs/output_list.h"
#include "sample_tiles.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;
using testing::concat;
using testing::Console;
using testing::Console_entry;
using testing::CONSOLES;
using testing::drawn;

// Throws for an unknown name, so callers can bind the result to a reference without a null test;
// GoogleTest reports the exception as a failure of the running test.
const Tile_layout& tile_format(std::string_view name) {
    const Tile_layout* layout = find_layout(name);
    if (layout == nullptr) throw std::runtime_error("no tile format " + std::string(name));
    return *layout;
}

Bytes random_tile(const Tile_layout& layout, std::mt19937& random) {
    Bytes tile(static_cast<std::size_t>(layout.bytes));
    // Sparse tiles are often symmetric, which puts "the first mirror that matches" to the test.
    for (auto& byte : tile) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 0);
    return tile;
}

// Tiles from a small pool, each drawn through a random mirror, with a new tile now and then.
std::vector<Bytes> generated_tiles(const Tile_layout& layout, std::mt19937& random, std::size_t count) {
    // Twelve base tiles serve the whole input, so 150 tiles hold many repeats. About one tile in
    // eight is drawn fresh instead, which brings in new tiles after the repeats have begun.
    std::vector<Bytes> pool;
    for (int i = 0; i < 12; ++i) pool.push_back(random_tile(layout, random));
    std::vector<Bytes> tiles;
    for (std::size_t i = 0; i < count; ++i) {
        if (random() % 8 == 0) {
            tiles.push_back(random_tile(layout, random));
            continue;
        }
        // Bit 0 flips left to right and bit 1 top to bottom, so 0 leaves the tile as it is and 3
        // flips it both ways.
        const unsigned mirror = random() % 4;
        tiles.push_back(drawn(layout, pool[random() % pool.size()], (mirror & 1) != 0, (mirror & 2) != 0));
    }
    return tiles;
}

// Puts the tiles end to end with nothing between them, as the program's input files and tile sets
// hold them; split() undoes it.
Bytes joined(const std::vector<Bytes>& tiles) {
    Bytes bytes;
    for (const Bytes& tile : tiles) bytes.insert(bytes.end(), tile.begin(), tile.end());
    return bytes;
}

// Drops a last piece shorter than a tile: 40 bytes in tiles of 16 give two tiles, at 0 and 16,
// because 32 + 16 is past the end. Empty input, such as a tile set that could not be read, gives
// no tiles.
std::vector<Bytes> split(const Bytes& bytes, std::size_t tile_bytes) {
    std::vector<Bytes> tiles;
    for (std::size_t at = 0; at + tile_bytes <= bytes.size(); at += tile_bytes)
        tiles.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + tile_bytes));
    return tiles;
}

// The entries of a map, read by the console's own reader.
std::vector<Console_entry> read_map(const Console& console, const Bytes& map, const Bytes& attributes) {
    std::vector<Console_entry> entries;
    const auto entry_bytes = static_cast<std::size_t>(console.entry_bytes);
    // The number of entries comes from the map's length alone. Where the console has an attribute
    // map, its byte i belongs to entry i, so `attributes` must be as long as the map has entries;
    // the other consoles' readers get nullptr.
    for (std::size_t i = 0; i * entry_bytes < map.size(); ++i)
        entries.push_back(console.read(map.data() + i * entry_bytes,
                                       console.attribute_bytes > 0 ? attributes.data() + i : nullptr));
    return entries;
}

// Draws every entry from `video_memory` (the tiles from tile number
// `tile_base` on) as the console would and checks it is the scanned tile.
void expect_rebuilt(const Tile_layout& layout, const std::vector<Bytes>& tiles,
                    const std::vector<Bytes>& video_memory, const std::vector<Console_entry>& entries,
                    std::uint64_t tile_base, std::uint32_t palette) {
    // Fatal, because the loop uses one index for both lists. It ends only this helper, not the
    // test that called it.
    ASSERT_EQ(entries.size(), tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const Console_entry& entry = entries[i];
        // Comes before the subtraction, which is unsigned: a tile number below the base would wrap
        // round to a huge index. With base 3, entry tile 4 is video_memory[1].
        ASSERT_GE(entry.tile, tile_base);
        ASSERT_LT(entry.tile - tile_base, video_memory.size());
        // Compares pixels rather than numbers, so any choice of tile and flips that draws the
        // scanned tile passes. Tests that need a particular tile number check it themselves.
        EXPECT_EQ(drawn(layout, video_memory[entry.tile - tile_base], entry.h_flip, entry.v_flip), tiles[i]);
        EXPECT_EQ(entry.palette, palette);
        EXPECT_EQ(entry.clear_bits, 0u);
    }
}

// A console without flip bits gets only "none": the program refuses a map format that has none
// while mirrors make repeats, as the gb case in ChosenPathsAndStreams shows.
std::vector<std::string> mirror_choices(const Console& console) {
    if (!console.flips) return {"none"};
    return {"none", "h", "v", "hv"};
}

// The tests read back map.bin and attr.bin by these names, so a change here has to be made there
// too. --attr-map is passed only for consoles that keep attributes apart from the entries.
std::vector<std::string> map_arguments(const Console& console) {
    std::vector<std::string> arguments = {"--map", "map.bin", "--map-format",
                                          std::string(console.map_format)};
    if (console.attribute_bytes > 0) arguments.insert(arguments.end(), {"--attr-map", "attr.bin"});
    return arguments;
}

TEST(ConsoleMaps, RebuildEveryTileWithEveryTileFormatAndMirrorChoice) {
    // One generator runs through all the combinations, so adding a console, a format or a mirror
    // choice changes the tiles of those after it.
    std::mt19937 random(12);
    for (const Console& console : CONSOLES) {
        for (std::string_view format : console.tile_formats) {
            const Tile_layout& layout = tile_format(format);
            for (const std::string& mirrors : mirror_choices(console)) {
                SCOPED_TRACE(std::string(console.map_format) + " " + std::string(format) + " --mirrors " +
                             mirrors);
                testing::Scoped_temp_dir folder;
                const std::vector<Bytes> tiles = generated_tiles(layout, random, 150);
                testing::write_bytes(folder.file("tiles.bin"), joined(tiles));
                // The highest palette number the console has. With a single palette this is 0, and
                // --palette is left out below, which tests the default.
                const std::uint32_t palette = console.palettes - 1;
                // Must agree with the "3" after --tile-base below. Being other than 0, it shows up
                // entries that leave out the base.
                const std::uint64_t tile_base = 3;
                std::vector<std::string> arguments = {"tiles.bin", "--format",    std::string(format),
                                                      "--mirrors", mirrors,       "--tileset",
                                                      "set.bin",   "--tile-base", "3"};
                for (const std::string& argument : map_arguments(console)) arguments.push_back(argument);
                if (palette > 0) arguments.insert(arguments.end(), {"--palette", std::to_string(palette)});
                const testing::Run_result run = testing::run_zembrill(arguments, folder.path());
                ASSERT_EQ(run.status, 0) << run.out << run.err;
                // A file that is missing reads as empty here, so it fails as a wrong number of
                // entries in expect_rebuilt().
                const Bytes map = testing::read_bytes(folder.file("map.bin")).value_or(Bytes{});
                const Bytes attributes = testing::read_bytes(folder.file("attr.bin")).value_or(Bytes{});
                // One attribute byte per tile, the length read_map() relies on. For a console
                // without an attribute map no such file is asked for, and the empty default gives
                // 0.
                EXPECT_EQ(attributes.size(), console.attribute_bytes > 0 ? tiles.size() : 0u);
                const std::vector<Bytes> tile_set =
                    split(testing::read_bytes(folder.file("set.bin")).value_or(Bytes{}),
                          static_cast<std::size_t>(layout.bytes));
                // The tile set the program wrote stands in for video memory: entry tile 3 is its
                // first tile, 4 its second. The map and the tile set are thus checked against each
                // other and against the input.
                expect_rebuilt(layout, tiles, tile_set, read_map(console, map, attributes), tile_base,
                               palette);
            }
        }
    }
}

// Two tiles, the second the first mirrored where the console can say so:
// every bit of the tile number and of the palette, one at a time.
TEST(ConsoleMaps, TileBaseAndPaletteInEveryBitOfTheirFields) {
    for (const Console& console : CONSOLES) {
        SCOPED_TRACE(console.map_format);
        const Tile_layout& layout = tile_format(console.tile_formats.front());
        // Seeded anew for each console, so its two tiles do not depend on the consoles before it.
        std::mt19937 random(5);
        const Bytes first = random_tile(layout, random);
        const Bytes second = random_tile(layout, random);
        // Each tile comes twice, so the entries must go base, base + 1, base, base + 1. With
        // --mirrors none below, no entry may have a flip bit set.
        const std::vector<Bytes> tiles = {first, second, first, second};
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.bin"), joined(tiles));
        struct Setting {
            std::uint64_t tile_base;
            std::uint32_t palette;
        };
        std::vector<Setting> settings;
        // The highest base leaves room for the two tiles: the top tile number is the field's largest.
        for (std::uint64_t bit = 1; bit < console.tile_numbers; bit <<= 1) settings.push_back({bit, 0});
        settings.push_back({console.tile_numbers - 2, 0});
        // The tile base stays 0 while the palette changes, so a bit that lands in the wrong field
        // shows up. With one palette the loop adds nothing; with 8 it adds 1, 2 and 4.
        for (std::uint32_t bit = 1; bit < console.palettes; bit <<= 1) settings.push_back({0, bit});
        for (const Setting& setting : settings) {
            SCOPED_TRACE("--tile-base " + std::to_string(setting.tile_base) + " --palette " +
                         std::to_string(setting.palette));
            std::vector<std::string> arguments = {"tiles.bin",
                                                  "--format",
                                                  std::string(layout.name),
                                                  "--mirrors",
                                                  "none",
                                                  "--tileset",
                                                  "set.bin",
                                                  "--tile-base",
                                                  std::to_string(setting.tile_base),
                                                  "--palette",
                                                  std::to_string(setting.palette)};
            for (const std::string& argument : map_arguments(console)) arguments.push_back(argument);
            const testing::Run_result run = testing::run_zembrill(arguments, folder.path());
            // Fatal, because the folder is shared by the settings: after a failed run, the map
            // read below could be the one an earlier setting left.
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            const std::vector<Console_entry> entries =
                read_map(console, testing::read_bytes(folder.file("map.bin")).value_or(Bytes{}),
                         testing::read_bytes(folder.file("attr.bin")).value_or(Bytes{}));
            // Fatal, because the loop below indexes expected_tiles, which has four elements.
            ASSERT_EQ(entries.size(), 4u);
            const std::uint64_t expected_tiles[] = {setting.tile_base, setting.tile_base + 1,
                                                    setting.tile_base, setting.tile_base + 1};
            for (std::size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(entries[i].tile, expected_tiles[i]);
                EXPECT_EQ(entries[i].palette, setting.palette);
                EXPECT_FALSE(entries[i].h_flip || entries[i].v_flip);
                EXPECT_EQ(entries[i].clear_bits, 0u);
            }
        }
    }
}

// Tiles read from a picture carry a palette each, which the map's entries
// take numbered from --palette; the other bits stay as they were.
TEST(ConsoleMaps, TilesThatCarryTheirPalettesGiveThemToTheirEntries) {
    for (const Console& console : CONSOLES) {
        // The palettes below are numbered from 1 and taken modulo palettes - 1, so a console with
        // one palette has no room for them and would divide by zero.
        if (console.palettes < 2) continue;
        SCOPED_TRACE(console.map_format);
        testing::Scoped_temp_dir folder;
        Native_map settings;
        settings.layout = find_map_format(console.map_format);
        settings.tile_base = 2;
        settings.palette = 1;  // the number of the tiles' palette 0
        if (console.attribute_bytes > 0) settings.attribute_path = folder.file("attr.bin");
        const Tile_layout& layout = tile_format(console.tile_formats.front());
        const Picture_options picture;
        const Output_context context{layout, picture, std::nullopt, settings, 0};
        // Works on the map output directly rather than through the program, so that the test can
        // choose the verdicts and palettes itself. The output takes the block, is completed, and
        // is then placed; the map is read only after that.
        std::unique_ptr<Tile_output> output =
            make_output(Output_kind::tile_map, folder.file("map.bin"), context);

        const std::size_t count = 6;
        // Blank pixels: what is checked below comes from the verdicts and the palettes.
        const Bytes tiles(count * static_cast<std::size_t>(layout.bytes), 0);
        // Tiles 0 and 1 are the first of classes 0 and 1, and the other four repeat them. Between
        // them the entries cover no flip, each single flip and both flips.
        std::uint8_t repeats[count] = {0, 0, 1, 1, 1, 1};
        std::uint64_t classes[count] = {0, 1, 0, 1, 0, 1};
        Mirror mirrors[count] = {Mirror::none, Mirror::none, Mirror::h, Mirror::v, Mirror::hv, Mirror::none};
        std::uint8_t palettes[count];
        // Stays at or below palettes - 2, so that adding the starting palette 1 still fits the
        // field. With 8 palettes this gives 0, 3, 6, 2, 5, 1, and the entries must hold 1, 4, 7,
        // 3, 6, 2.
        for (std::size_t i = 0; i < count; ++i)
            palettes[i] = static_cast<std::uint8_t>((i * 3) % (console.palettes - 1));
        // The block is given pointers to the local arrays, which therefore have to outlive take().
        Scanned_block block{tiles.data(),
                            count,
                            static_cast<std::size_t>(layout.bytes),
                            0,
                            Tile_verdicts{repeats, classes, mirrors},
                            palettes};
        output->take(block);
        ASSERT_EQ(output->complete().reason, Output_failure::Reason::none);
        ASSERT_TRUE(output->place());
        const std::vector<Console_entry> entries =
            read_map(console, testing::read_bytes(folder.file("map.bin")).value_or(Bytes{}),
                     testing::read_bytes(folder.file("attr.bin")).value_or(Bytes{}));
        ASSERT_EQ(entries.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            EXPECT_EQ(entries[i].palette, 1u + palettes[i]);
            // The class is the tile's number before the base is added: class 1 with base 2 becomes
            // tile 3.
            EXPECT_EQ(entries[i].tile, 2 + classes[i]);
            // The Mirror value is read as bits, 1 for left to right and 2 for top to bottom, the
            // same coding generated_tiles() uses for its random mirrors.
            const auto m = static_cast<unsigned>(mirrors[i]);
            EXPECT_EQ(entries[i].h_flip, (m & 1) != 0);
            EXPECT_EQ(entries[i].v_flip, (m & 2) != 0);
            EXPECT_EQ(entries[i].clear_bits, 0u);
        }
    }
}

// Known files: A holds a repeat of its own first tile; B one tile. The
// input reaches each known tile through every mirror, and brings new tiles.
struct Known_fixture {
    // Declared before the tiles because the constructor draws them with it. Its 32-byte tiles are
    // the size that the byte counts and bank sizes in the tests below rest on.
    const Tile_layout& layout = tile_format("snes4");
    Bytes x, y, z, w, fresh1, fresh2;
    std::vector<Bytes> known_a, known_b, input;

    Known_fixture() {
        std::mt19937 random(9);
        for (Bytes* tile : {&x, &y, &z, &w, &fresh1, &fresh2}) {
            // Tiles with no symmetry, so that each mirror of one is another tile.
            do {
                *tile = random_tile(layout, random);
            } while (drawn(layout, *tile, true, false) == *tile ||
                     drawn(layout, *tile, false, true) == *tile || drawn(layout, *tile, true, true) == *tile);
        }
        // The known tiles take five slots in file order: x is 0, y is 1, the repeat of x is 2, z
        // is 3 and w is 4. New tiles are therefore numbered from 5, and dropping the repeat would
        // shift z, w and the new ones.
        known_a = {x, y, x, z};
        known_b = {w};
        // Tiles 1 to 4 and 7 match known ones, through a different mirror each for x, z and w;
        // tile 6 repeats the new tile 0. The expected reports and maps below follow from this
        // order.
        input = {fresh1,
                 drawn(layout, x, true, false),
                 drawn(layout, z, false, true),
                 drawn(layout, w, true, true),
                 y,
                 fresh2,
                 drawn(layout, fresh1, true, false),
                 x};
    }
};

TEST(KnownTiles, TheInputIsRebuiltFromTheKnownTilesTheNewTileSetAndTheMap) {
    const Known_fixture f;
    const Console& snes = CONSOLES[3];
    // The console is picked by its place in CONSOLES, so this fails at once if the table is
    // reordered.
    ASSERT_EQ(snes.map_format, "snes");
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("a.set"), joined(f.known_a));
    testing::write_bytes(folder.file("b.set"), joined(f.known_b));
    testing::write_bytes(folder.file("in.bin"), joined(f.input));
    const testing::Run_result run = testing::run_zembrill(
        {"in.bin", "--format", "snes4", "--known", "a.set", "--known", "b.set", "--tileset", "new.set",
         "--map", "map.bin", "--map-format", "snes", "--tile-base", "16", "--stats"},
        folder.path());
    // Six repeats: y and the last x are exact, x and fresh1 come left to right, z top to bottom
    // and w both ways. They save 6 * 32 = 192 bytes. The repeat of fresh1 is not one of a known
    // tile, which leaves 5.
    EXPECT_EQ(run.status, 0) << run.err;
    // Two new tiles; six tiles repeat a known one; all of it in the count line and --stats.
    EXPECT_EQ(run.out, BANNER +
                           "Unique tiles: 2\nTiles: 8\nRepeats: 6\n  exact: 2\n  mirrored left to right: 2\n"
                           "  mirrored top to bottom: 1\n  mirrored both ways: 1\nBytes saved: 192\n"
                           "Repeats of known tiles: 5\n");
    const Bytes new_set = testing::read_bytes(folder.file("new.set")).value_or(Bytes{});
    // The new tile set leaves out whatever a known file holds, and has fresh1 once, though the
    // input brings it again mirrored.
    EXPECT_EQ(new_set, concat({f.fresh1, f.fresh2}));
    // Video memory: the known files in order, then the new tile set appended.
    std::vector<Bytes> video_memory = f.known_a;
    video_memory.insert(video_memory.end(), f.known_b.begin(), f.known_b.end());
    for (const Bytes& tile : split(new_set, 32)) video_memory.push_back(tile);
    const std::vector<Console_entry> entries =
        read_map(snes, testing::read_bytes(folder.file("map.bin")).value_or(Bytes{}), {});
    expect_rebuilt(f.layout, f.input, video_memory, entries, 16, 0);
    // The first copy of x in a.set wins; z keeps its slot after the repeat of x.
    ASSERT_EQ(entries.size(), 8u);
    // 16 is the tile base. The known slots are 0 to 4, so fresh1 is 16 + 5 and fresh2 16 + 6; the
    // mirrored fresh1 has the number of the first one. expect_rebuilt() would also accept slot 2
    // for x, so the numbers are checked here.
    const std::uint64_t numbers[] = {16 + 5, 16 + 0, 16 + 3, 16 + 4, 16 + 1, 16 + 6, 16 + 5, 16 + 0};
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].tile, numbers[i]) << "entry " << i;
}

TEST(KnownTiles, TheCsvMapGivesTheirTileNumbersAndNoFirstIndex) {
    const Known_fixture f;
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("a.set"), joined(f.known_a));
    testing::write_bytes(folder.file("b.set"), joined(f.known_b));
    testing::write_bytes(folder.file("in.bin"), joined(f.input));
    const testing::Run_result run = testing::run_zembrill(
        {"in.bin", "--format", "snes4", "--known", "a.set", "--known", "b.set", "--map", "map.csv", "--json"},
        folder.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // "tiles" counts the slots of both files, 4 + 1, including the repeat of x. "matched" counts
    // the input tiles found among them, which also happens to be 5.
    EXPECT_NE(run.out.find("\"known\": {\n    \"files\": [\n      \"a.set\",\n      \"b.set\"\n    ],\n"
                           "    \"tiles\": 5,\n    \"matched\": 5\n  }"),
              std::string::npos)
        << run.out;
    // Without --tile-base the numbers start at 0 with the known tiles. `first` is an index into
    // the input, so it is empty where the tile's first copy lies in a known file: tile 6 names
    // input tile 0, while tile 7 repeats x and names none.
    const std::string expected =
        "tile,unique,first,mirror\n"
        "0,5,0,none\n"
        "1,0,,h\n"
        "2,3,,v\n"
        "3,4,,hv\n"
        "4,1,,none\n"
        "5,6,5,none\n"
        "6,5,0,h\n"
        "7,0,,none\n";
    const std::optional<Bytes> map = testing::read_bytes(folder.file("map.csv"));
    ASSERT_TRUE(map);
    EXPECT_EQ(std::string(map->begin(), map->end()), expected);
}

// An input large enough for the scan's team, whose map entries and known
// tile numbers are worked out on its threads: on every core they are what
// one core gives, and the map draws the input back.
TEST(KnownTiles, LargeInputsGiveOnAllCoresTheMapsOfOneCore) {
    // With one processor both runs would be the same, and comparing them would show nothing.
    if (available_threads() < 2) GTEST_SKIP() << "one core only";
    const Console& cgb = CONSOLES[2];
    ASSERT_EQ(cgb.map_format, "cgb");
    const Tile_layout& layout = tile_format("gb2");
    std::mt19937 random(41);
    std::vector<Bytes> pool;
    for (int i = 0; i < 400; ++i) pool.push_back(random_tile(layout, random));
    // Known: the first 100 of them, some mirrored; the input: 12 MiB drawn from all 400.
    std::vector<Bytes> known;
    // Number 1 is flipped left to right, 2 top to bottom and 7 both ways, so input tiles often
    // match a known tile only through a flip.
    for (int i = 0; i < 100; ++i) known.push_back(drawn(layout, pool[i], i % 3 == 1, i % 5 == 2));
    std::vector<Bytes> input;
    // 12 MiB in tiles of 16 bytes, which makes 786432 tiles.
    const std::size_t count = (std::size_t{12} << 20) / 16;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned mirror = random() % 4;
        input.push_back(drawn(layout, pool[random() % pool.size()], (mirror & 1) != 0, (mirror & 2) != 0));
    }
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("known.set"), joined(known));
    testing::write_bytes(folder.file("in.bin"), joined(input));
    const std::vector<std::string> arguments = {
        "in.bin",       "-2",  "--known",    "known.set", "--tileset", "new.set", "--map",  "map.bin",
        "--map-format", "cgb", "--attr-map", "attr.bin",  "--palette", "5",       "--stats"};
    struct Made {
        testing::Run_result run;
        Bytes tileset, map, attributes;
    };
    // Both runs write to the same names in one folder, so the outputs are read into memory before
    // the next run replaces them.
    const auto make = [&](const std::vector<std::string>& launcher) {
        testing::Run_options options;
        options.launcher = launcher;
        Made made{testing::run_zembrill(arguments, folder.path(), options), {}, {}, {}};
        made.tileset = testing::read_bytes(folder.file("new.set")).value_or(Bytes{});
        made.map = testing::read_bytes(folder.file("map.bin")).value_or(Bytes{});
        made.attributes = testing::read_bytes(folder.file("attr.bin")).value_or(Bytes{});
        return made;
    };
    // Made with no launcher, so the program may use the processors open to this test; the run
    // after it is held to one.
    const Made all = make({});
    ASSERT_EQ(all.run.status, 0) << all.run.err;
    EXPECT_NE(all.run.out.find("Repeats of known tiles: "), std::string::npos) << all.run.out;
    const Made one = make(testing::on_processors(1));
    // The second run replaced the first one's outputs, and let go of every one of them.
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"attr.bin", "in.bin", "known.set", "map.bin", "new.set"}));
    EXPECT_EQ(one.run.out, all.run.out);
    EXPECT_EQ(one.tileset, all.tileset);
    EXPECT_EQ(one.map, all.map);
    EXPECT_EQ(one.attributes, all.attributes);

    // The known tiles keep their places 0 to 99 as they were stored, flips included, and the new
    // ones follow from 100.
    std::vector<Bytes> video_memory = known;
    for (const Bytes& tile : split(all.tileset, 16)) video_memory.push_back(tile);
    // No --tile-base was passed, so the base is 0, and 5 is the palette from the arguments. One
    // map is enough to draw, as the other was just compared with it.
    expect_rebuilt(layout, input, video_memory, read_map(cgb, all.map, all.attributes), 0, 5);
}

// A bank of 128 bytes holds four tiles of 32, so the eight input tiles fill two banks. Known tiles
// count towards a bank's tiles but not its unique ones. The mirrored fresh1 counts as fresh1
// again, which makes it the one tile in more than one bank.
TEST(KnownTiles, BanksCountTheNewTilesTheyUse) {
    const Known_fixture f;
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("a.set"), joined(f.known_a));
    testing::write_bytes(folder.file("b.set"), joined(f.known_b));
    testing::write_bytes(folder.file("in.bin"), joined(f.input));
    // Bank 0: fresh1 and three known tiles; bank 1: y and x (known), fresh2, and fresh1 again.
    const testing::Run_result run = testing::run_zembrill({"in.bin", "--format", "snes4", "--known", "a.set",
                                                           "--known", "b.set", "--bank", "128", "--max", "1"},
                                                          folder.path());
    EXPECT_EQ(run.out, BANNER +
                           "Unique tiles: 2\nBank 0 at 0x0000: 4 tiles, 1 unique\n"
                           "Bank 1 at 0x0080: 4 tiles, 2 unique\nUnique tiles in more than one bank: 1\n"
                           "Too many unique tiles in bank 1: 2 > 1.\n");
    // Bank 1 uses fresh2 and fresh1, two against a --max of 1, which ends the run with status 3
    // though the total is reported in full.
    EXPECT_EQ(run.status, 3);
}

// One run of the program and what it must leave. Both streams are compared whole, so a message on
// the wrong one fails the case. In `after`, nullopt asks that the file does not exist; files not
// named there are not looked at.
struct Stream_case {
    const char* name;
    std::vector<std::string> arguments;
    Bytes stdin_bytes;
    std::string out;  // standard output, exactly
    std::string err;  // standard error, exactly
    int status;
    std::map<std::string, std::optional<Bytes>> after;  // files afterwards; nullopt: absent
    bool err_is_json = false;  // standard error holds the JSON object instead of `err`
};

using testing::SOLID;
using testing::TILE_A;
using testing::TILE_A_MIRRORED;
using testing::TILES;
using testing::TILES_BLANKED;
// What old.bin holds before each run: a case that finds it unchanged shows that the failed output
// left the earlier file alone.
const Bytes OLD = testing::bytes_of({'o', 'l', 'd'});
// The snes map of TILES: tile 0, tile 0 flipped left to right, tile 1.
const Bytes SNES_MAP = testing::bytes_of({0x00, 0x00, 0x00, 0x40, 0x01, 0x00});

TEST(ChosenPathsAndStreams, Runs) {
    const std::optional<Bytes> absent;
    // Status 2 is for arguments refused before any output, 1 for a known file that cannot be used,
    // and 3 for tile numbers the map cannot hold. TILES has two unique tiles, so base 1023 reaches
    // 1024 on the snes map, and 511 reaches 512 on the cgb map.
    const Stream_case cases[] = {
        {"--output names the blanked copy",
         {"tiles.bin", "-1", "--output", "copy.bin"},
         {},
         BANNER + "Unique tiles: 2\n",
         "",
         0,
         {{"copy.bin", TILES_BLANKED}, {"tiles.bin.out", absent}}},
        {"--output on the input is refused",
         {"tiles.bin", "-1", "--output", "tiles.bin"},
         {},
         BANNER + "The blanked copy names the input file.\n",
         "",
         2,
         {{"tiles.bin", TILES}}},
        {"- reads standard input",
         {"-", "-1", "--output", "copy.bin", "--map", "map.bin", "--map-format", "snes"},
         TILES,
         BANNER + "Unique tiles: 2\n",
         "",
         0,
         {{"copy.bin", TILES_BLANKED}, {"map.bin", SNES_MAP}}},
        {"- writes standard output, and the report goes to standard error",
         {"tiles.bin", "-1", "--map", "-", "--map-format", "snes", "--tileset", "set.bin"},
         {},
         std::string(SNES_MAP.begin(), SNES_MAP.end()),
         BANNER + "Unique tiles: 2\n",
         0,
         {{"set.bin", concat({TILE_A, SOLID})}}},
        {"from standard input to standard output, the JSON object on standard error",
         {"-", "-1", "--tileset", "-", "--json", "--mirrors", "none"},
         TILES,
         std::string(TILES.begin(), TILES.end()),
         "",
         0,
         {},
         true},
        {"the blanked copy of standard input needs --output",
         {"-", "-1", "-1"},
         TILES,
         BANNER + "Standard input has no name to put the blanked copy beside: add --output FILE.\n",
         "",
         2,
         {{"-.out", absent}}},
        {"two outputs to standard output are refused, the message on standard error",
         {"tiles.bin", "-1", "--map", "-", "--tileset", "-"},
         {},
         "",
         BANNER + "Only one output may be standard output (-).\n",
         2,
         {}},
        {"./- is a file of that name",
         {"./-", "-1", "--tileset", "./-.set"},
         {},
         BANNER + "Unique tiles: 1\n",
         "",
         0,
         {{"-.set", TILE_A}}},
        {"a map that cannot hold the tile numbers is not written, an old one stays",
         {"tiles.bin", "-1", "--map", "old.bin", "--map-format", "snes", "--tile-base", "1023", "--tileset",
          "set.bin"},
         {},
         BANNER + "Unique tiles: 2\nToo many tiles for a snes map: tile numbers reach 1024, the map holds "
                  "0–1023.\n",
         "zembrill: set.bin: not written because another output failed\n",
         3,
         {{"old.bin", OLD}, {"set.bin", absent}}},
        {"the attribute map of a cgb map that cannot hold them stays too",
         {"tiles.bin", "-2", "--map", "m.bin", "--map-format", "cgb", "--attr-map", "old.bin", "--tile-base",
          "511"},
         {},
         BANNER +
             "Unique tiles: 2\nToo many tiles for a cgb map: tile numbers reach 512, the map holds 0–511.\n",
         "",
         3,
         {{"old.bin", OLD}, {"m.bin", absent}}},
        {"a map format without flip bits while mirrors make repeats",
         {"tiles.bin", "-1", "--map", "m.bin", "--map-format", "gb", "--mirrors", "h"},
         {},
         BANNER + "The gb map format has no flip bits: add --mirrors none.\n",
         "",
         2,
         {{"m.bin", absent}}},
        {"a known file that is not whole tiles: nothing is written",
         {"tiles.bin", "-1", "--known", "tiles.bin", "--known", "odd.set", "--tileset", "set.bin"},
         {},
         BANNER + "The known tile file odd.set is not whole tiles: 17 bytes, not a multiple of 16.\n",
         "",
         1,
         {{"set.bin", absent}}},
        {"a known file that cannot be opened",
         {"tiles.bin", "-1", "--known", "missing.set", "--tileset", "set.bin"},
         {},
         BANNER + "Known tile file not found: missing.set.\n",
         "zembrill: missing.set: No such file or directory\n",
         1,
         {{"set.bin", absent}}},
        {"a known file from standard input",
         {"tiles.bin", "-1", "--known", "-", "--stats"},
         TILE_A,
         BANNER + "Unique tiles: 1\nTiles: 3\nRepeats: 2\n  exact: 1\n  mirrored left to right: 1\n"
                  "  mirrored top to bottom: 0\n  mirrored both ways: 0\nBytes saved: 32\nRepeats of known "
                  "tiles: 2\n",
         "",
         0,
         {}},
    };
    testing::for_each_case(cases, [](const Stream_case& c) {
        // A new folder for each case, so that a file reported absent cannot be hidden by one left
        // from another case.
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.bin"), TILES);
        // A real file named "-" lies beside the others. Opening it in place of standard input
        // would give one unique tile where the cases that feed TILES expect two, and the "./-"
        // case reads it on purpose.
        testing::write_bytes(folder.file("-"), TILE_A);
        testing::write_bytes(folder.file("old.bin"), OLD);
        // One byte more than a 16-byte tile, for the case with a known file that is not whole
        // tiles.
        testing::write_bytes(folder.file("odd.set"), Bytes(17, 1));
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path(), c.stdin_bytes);
        EXPECT_EQ(run.out, c.out);
        if (c.err_is_json) {
            // Only the start, the tile set's name and the end are compared, so the fields between
            // them can change without breaking this case. `err` is left unused then.
            EXPECT_TRUE(run.err.starts_with("{\n  \"input\": \"-\",\n")) << run.err;
            EXPECT_NE(run.err.find("\"tileset\": \"-\""), std::string::npos) << run.err;
            EXPECT_TRUE(run.err.ends_with("\"status\": 0\n}\n")) << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
        EXPECT_EQ(run.status, c.status);
        for (const auto& [name, bytes] : c.after) {
            SCOPED_TRACE(name);
            // Compares optionals: a missing file reads as nullopt and equals `absent`, while an
            // empty file does not.
            EXPECT_EQ(testing::read_bytes(folder.file(name)), bytes);
        }
    });
}

}  // namespace
}  // namespace zembrill
