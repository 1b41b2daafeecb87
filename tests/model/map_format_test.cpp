/*
 * Checks the map format code: how scan verdicts (class and mirror for each tile) become the native
 * map entries of several consoles, and which options are refused with which message. The reference
 * is a second reading of the entries, the readers in CONSOLES, so a mistake in a layout row does
 * not confirm itself. The main path draws tiles, scans them into classes and a tile set, encodes
 * classes and mirrors with Map_encoder, reads the entries back and redraws the original tiles.
 * Other tests take single steps of that path: the entry encoder, the decoder, the two encoder
 * loops, the field limits and the layout table. Random data comes from fixed seeds, so a failure
 * repeats on the next run.
 */
#include "model/map_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_maps.h"
#include "model/tile_format.h"
#include "scan/repeat_scan.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;

using testing::Console;
using testing::Console_entry;
using testing::CONSOLES;
using testing::drawn;
using testing::layout_named;
using testing::read_entry;
using testing::read_snes;

// Tiles drawn from a small pool, each in a random orientation, with a new
// tile now and then. Sparse tiles are often symmetric, which puts the scan's
// "first mirror that matches" to the test.
std::vector<Bytes> generated_tiles(const Tile_layout& layout, std::mt19937& random, std::size_t count) {
    // About one byte in three gets a random value and the others stay zero. The draw that decides
    // comes before the draw of the value, as the condition of ?: is evaluated first, so a seed
    // gives the same tiles each time.
    auto random_tile = [&] {
        Bytes tile(static_cast<std::size_t>(layout.bytes));
        for (auto& byte : tile) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 0);
        return tile;
    };
    std::vector<Bytes> pool;
    // The pool is small against the number of tiles asked for, so tiles come back often and in
    // different orientations, which gives the scan repeats to find.
    for (int i = 0; i < 30; ++i) pool.push_back(random_tile());
    std::vector<Bytes> tiles;
    for (std::size_t i = 0; i < count; ++i) {
        // About one tile in six is new. It does not join the pool, so it is not drawn again on
        // purpose.
        if (random() % 6 == 0) {
            tiles.push_back(random_tile());
            continue;
        }
        // Bit 0 is the left-to-right flip and bit 1 the top-to-bottom flip, so 3 is both. Flips
        // are drawn for formats without flip bits too: under Mirror_set::none a flipped copy that
        // looks different is simply a tile of its own.
        const unsigned mirror = random() % 4;
        tiles.push_back(drawn(layout, pool[random() % pool.size()], (mirror & 1) != 0, (mirror & 2) != 0));
    }
    return tiles;
}

// The verdicts of one scan as parallel arrays: index i in repeats, classes and mirrors speaks of
// tile i. tile_set is shorter and is indexed by class number instead, which holds because classes
// are numbered from 0 in the order their first tiles appear.
struct Scanned {
    std::vector<std::uint8_t> repeats;
    std::vector<std::uint64_t> classes;
    std::vector<Mirror> mirrors;
    std::vector<Bytes> tile_set;  // the first tile of each class, in order
};

// Joins the tiles into one block of bytes, scans it in a single call and collects the first tile
// of each class. Each tile must have the byte size of the layout that format_code names, as the
// scan is told only the number of tiles.
Scanned scan_tiles(int format_code, Mirror_set mirrors, const std::vector<Bytes>& tiles) {
    Bytes data;
    for (const Bytes& tile : tiles) data.insert(data.end(), tile.begin(), tile.end());
    Scanned result;
    const std::size_t count = tiles.size();
    // The scan writes through raw pointers, so the three arrays need their full size before it
    // runs.
    result.repeats.resize(count);
    result.classes.resize(count);
    result.mirrors.resize(count);
    Repeat_scan scan(layout_of_code(format_code), mirrors, Verdict_detail::classes);
    scan.scan(data.data(), count,
              Tile_verdicts{result.repeats.data(), result.classes.data(), result.mirrors.data()});
    // A zero in repeats marks the first tile of a class. For tiles A, B and a flipped A that the
    // mirrors allow, repeats is 0, 0, 1 and classes is 0, 1, 0, so the tile set becomes A, B and
    // class 1 finds B at index 1.
    for (std::size_t i = 0; i < count; ++i)
        if (!result.repeats[i]) result.tile_set.push_back(tiles[i]);
    return result;
}

// What the encoder produced for a whole scan. attributes stays empty for a layout with no
// attribute bytes, and classes_needed is the encoder's count after the last run.
struct Native_map {
    Bytes map;
    Bytes attributes;
    std::uint64_t classes_needed = 0;
};

// The map of a scan, encoded in runs of random length as blocks of a scan
// would be.
Native_map encode_in_runs(const Map_layout& layout, std::uint64_t tile_base, std::uint32_t palette,
                          const Scanned& scanned, std::mt19937& random, Map_loop loop) {
    const std::size_t count = scanned.classes.size();
    Native_map result;
    result.map.resize(count * static_cast<std::size_t>(layout.entry_bytes));
    result.attributes.resize(count * static_cast<std::size_t>(layout.attribute_bytes));
    // One encoder serves all the runs, because its count of classes has to cover the whole map. A
    // new one for each run would report only what the last run needed.
    Map_encoder encoder(layout, tile_base, palette, loop);
    for (std::size_t done = 0; done < count;) {
        // Runs are 1 to 37 entries long, cut to what is left, so the loops meet many lengths and
        // starting offsets. The type is spelled out because the generator's result type need not
        // be size_t, and std::min wants both arguments of one type.
        const std::size_t run = std::min<std::size_t>(count - done, 1 + random() % 37);
        // Input pointers advance by entries, output pointers by entries times their byte size.
        // With no attribute bytes that offset is always 0, so the data pointer of the empty
        // vector, which may be null, is never moved.
        encoder.encode(scanned.classes.data() + done, scanned.mirrors.data() + done, run,
                       result.map.data() + done * static_cast<std::size_t>(layout.entry_bytes),
                       result.attributes.data() + done * static_cast<std::size_t>(layout.attribute_bytes));
        done += run;
    }
    result.classes_needed = encoder.classes_needed();
    return result;
}

// The mirror sets worth scanning with for a console. Without flip bits only none is left, since a
// repeat found through a mirror could not be written to the map.
std::vector<Mirror_set> mirror_sets_of(const Console& console) {
    if (!console.flips) return {Mirror_set::none};
    return {Mirror_set::none, Mirror_set::h, Mirror_set::v, Mirror_set::hv};
}

// The round trip from tiles to map and back, for each console with each of its tile formats, each
// mirror set it can use, both ends of the tile number and palette ranges, and both loops.
TEST(MapFormat, EveryScannedTileIsRebuiltFromTheTileSetAndTheNativeMap) {
    for (const Console& console : CONSOLES) {
        const Map_layout& layout = layout_named(console.map_format);
        for (std::string_view format_name : console.tile_formats) {
            const int code = format_code(*find_layout(format_name));
            const Tile_layout& tiles_layout = layout_of_code(code);
            for (Mirror_set mirrors : mirror_sets_of(console)) {
                // The seed depends on the tile format and the mirror set, so the combinations do
                // not all run on one sequence of draws, and each can still be repeated.
                std::mt19937 random(static_cast<unsigned>(code * 4 + static_cast<int>(mirrors)));
                const std::vector<Bytes> tiles = generated_tiles(tiles_layout, random, 400);
                const Scanned scanned = scan_tiles(code, mirrors, tiles);
                const std::uint64_t unique = scanned.tile_set.size();
                // The highest tile base is found below by an unsigned subtraction that would wrap
                // if the tiles did not fit. They do: of 400 tiles about 67 are new and the pool
                // gives at most 30 × 4 = 120 more, against 256 numbers in the smallest field.
                ASSERT_LE(unique, console.tile_numbers);
                // At the bottom of the field with palette 0, and at its very top
                // with the highest palette, by both loops.
                const std::uint64_t top = console.tile_numbers - unique;
                // Palettes count from 0, so the highest is one below their number. A console with
                // a single palette gets 0 here, and its rows differ in tile base and loop alone.
                const std::uint32_t last_palette = console.palettes - 1;
                const struct {
                    std::uint64_t tile_base;
                    std::uint32_t palette;
                    Map_loop loop;
                } settings[] = {{0, 0, Map_loop::fastest},
                                {top, last_palette, Map_loop::fastest},
                                {0, 0, Map_loop::portable},
                                {top, last_palette, Map_loop::portable}};
                for (const auto& setting : settings) {
                    SCOPED_TRACE(::testing::Message()
                                 << console.map_format << " map of " << format_name << " tiles, mirrors "
                                 << static_cast<int>(mirrors) << ", tile base " << setting.tile_base
                                 << ", palette " << setting.palette << ", loop "
                                 << static_cast<int>(setting.loop));
                    // The options have to pass the same check that guards the command line before
                    // anything is encoded with them. An attribute map counts as given exactly when
                    // the console has attribute bytes.
                    ASSERT_EQ(map_options_error(layout, mirrors, setting.tile_base, setting.palette,
                                                console.attribute_bytes > 0),
                              std::nullopt);
                    const Native_map native = encode_in_runs(layout, setting.tile_base, setting.palette,
                                                             scanned, random, setting.loop);
                    // The encoder reports the highest class plus one. As classes have no gaps,
                    // that equals the number of tiles in the set.
                    EXPECT_EQ(native.classes_needed, unique);
                    // With the base at top, the last tile number is top + unique - 1 =
                    // tile_numbers - 1, the highest the field holds, so this also tests the limit
                    // from the inside.
                    EXPECT_EQ(tile_number_error(layout, setting.tile_base, native.classes_needed),
                              std::nullopt);
                    // Sizes are held against the console's own entry size, not the layout's. The
                    // reads below step by the console's sizes and would leave the buffers if the
                    // two disagreed.
                    ASSERT_EQ(native.map.size(),
                              tiles.size() * static_cast<std::size_t>(console.entry_bytes));
                    ASSERT_EQ(native.attributes.size(),
                              tiles.size() * static_cast<std::size_t>(console.attribute_bytes));

                    // Indexed as Mirror is numbered: 0 for no flip, 1 for left-to-right, 2 for
                    // top-to-bottom, 3 for both.
                    int flips_seen[4] = {};
                    for (std::size_t i = 0; i < tiles.size(); ++i) {
                        const Console_entry entry = console.read(
                            native.map.data() + i * static_cast<std::size_t>(console.entry_bytes),
                            native.attributes.data() + i * static_cast<std::size_t>(console.attribute_bytes));
                        // These two stop the test instead of only noting a failure, because the
                        // difference is used below as an index into the tile set. The lower bound
                        // comes first, as the unsigned subtraction would wrap for a tile number
                        // under the base.
                        ASSERT_GE(entry.tile, setting.tile_base) << "tile " << i;
                        ASSERT_LT(entry.tile - setting.tile_base, unique) << "tile " << i;
                        EXPECT_EQ(entry.palette, setting.palette) << "tile " << i;
                        EXPECT_EQ(entry.clear_bits, 0u) << "tile " << i;
                        // The shift binds tighter than the |, so the value is h_flip + 2 × v_flip.
                        // A flip outside the set would mean that the scan matched tiles through a
                        // mirror it was not allowed.
                        EXPECT_TRUE(allows(mirrors, static_cast<Mirror>(entry.h_flip | entry.v_flip << 1)));
                        const Bytes& source = scanned.tile_set[entry.tile - setting.tile_base];
                        // The real proof: the tile from the set, drawn with the flips of the
                        // entry, must give the scanned tile byte for byte. The direction of the
                        // mirror does not matter, since each flip undoes itself and the two can be
                        // done in either order.
                        EXPECT_EQ(drawn(tiles_layout, source, entry.h_flip, entry.v_flip), tiles[i])
                            << "tile " << i;
                        ++flips_seen[entry.h_flip | entry.v_flip << 1];
                    }
                    // The tiles must have put every flip the mirrors allow to use.
                    for (int flip = 0; flip < 4; ++flip) {
                        if (!allows(mirrors, static_cast<Mirror>(flip))) continue;
                        // Guards the test itself. If the generated tiles never led to some allowed
                        // flip, the comparisons above would pass without having tried it.
                        EXPECT_GT(flips_seen[flip], 0) << "flip " << flip;
                    }
                }
            }
        }
    }
}

// Random classes, some past every field, and every mirror, with a tile base
// and a palette: the loops write what the entry encoder writes for each.
TEST(MapFormat, BothLoopsWriteWhatTheEntryEncoderWrites) {
    // The entry encoder, called once for each entry, sets the expected bytes. Both loops of
    // Map_encoder then have to match them over the same 1000 entries.
    std::mt19937_64 random(7);
    const std::size_t count = 1000;
    std::vector<std::uint64_t> classes(count);
    std::vector<Mirror> mirrors(count);
    for (std::size_t i = 0; i < count; ++i) {
        classes[i] = random() % 3000;
        mirrors[i] = static_cast<Mirror>(random() % 4);
    }
    for (const Map_layout& layout : map_layouts()) {
        // A layout that cannot say both flips gets value 0 for each tile, which is Mirror::none,
        // since the encoder is only meant to be given mirrors the format can say.
        const std::vector<Mirror> said = can_say(layout, Mirror::hv) ? mirrors : std::vector<Mirror>(count);
        // A third of the range gives a base with several bits set that must be added to the class,
        // not merged into it. For a highest number of 1023 the base is 341, and classes up to 2999
        // then run far past the field.
        const std::uint64_t base = largest_tile_number(layout) / 3;
        const std::uint32_t palette = layout.palette.largest() & 5;  // bits set and clear
        Bytes expected_map, expected_attributes;
        for (std::size_t i = 0; i < count; ++i) {
            const Map_entry entry = encode_map_entry(layout, base + classes[i], said[i], palette);
            // Map_entry has room for the longest entry, so only the first entry_bytes of it belong
            // to the map. Copying more would shift all the entries after it.
            expected_map.insert(expected_map.end(), entry.map.begin(),
                                entry.map.begin() + layout.entry_bytes);
            // Without attribute bytes the expected vector stays empty and equals the empty buffer
            // that the loop is given below.
            if (layout.attribute_bytes > 0) expected_attributes.push_back(entry.attribute);
        }
        for (Map_loop loop : {Map_loop::fastest, Map_loop::portable}) {
            SCOPED_TRACE(::testing::Message() << layout.name << " loop " << static_cast<int>(loop));
            Bytes map(count * static_cast<std::size_t>(layout.entry_bytes));
            Bytes attributes(count * static_cast<std::size_t>(layout.attribute_bytes));
            // A new encoder for each loop, as the class count carries over between calls and the
            // first loop would otherwise supply the second one's answer.
            Map_encoder encoder(layout, base, palette, loop);
            encoder.encode(classes.data(), said.data(), count, map.data(), attributes.data());
            EXPECT_EQ(map, expected_map);
            EXPECT_EQ(attributes, expected_attributes);
            // The count follows the classes as they were given: neither the tile base nor the
            // cutting of numbers to the field may change it.
            EXPECT_EQ(encoder.classes_needed(), *std::max_element(classes.begin(), classes.end()) + 1);
        }
    }
}

// The bits set in the whole of an entry: the map bytes and the attribute.
int bits_set(const Console& console, const Map_entry& entry) {
    // Counts only the bytes the console uses; what the other bytes of Map_entry hold is of no
    // interest here.
    int bits = 0;
    for (int i = 0; i < console.entry_bytes; ++i)
        bits += std::popcount(entry.map[static_cast<std::size_t>(i)]);
    if (console.attribute_bytes > 0) bits += std::popcount(entry.attribute);
    return bits;
}

// Sets one bit of one field at a time. Reading the value back shows that the bit is in the right
// place, and the count of set bits shows that nothing else was written, even in places the reader
// passes over.
TEST(MapFormat, EveryTileNumberAndPaletteBitLandsAloneWhereTheConsoleReadsIt) {
    for (const Console& console : CONSOLES) {
        const Map_layout& layout = layout_named(console.map_format);
        // The doubling visits each bit of the field once: 1, 2, 4 and so on up to 512 when there
        // are 1024 tile numbers. It starts at 1, so the value 0 is not among them.
        for (std::uint64_t tile = 1; tile < console.tile_numbers; tile <<= 1) {
            SCOPED_TRACE(::testing::Message() << console.map_format << " tile number " << tile);
            const Map_entry entry = encode_map_entry(layout, tile, Mirror::none, 0);
            const Console_entry read = read_entry(console, entry);
            EXPECT_EQ(read.tile, tile);
            EXPECT_EQ(read.palette, 0u);
            EXPECT_FALSE(read.h_flip || read.v_flip);
            EXPECT_EQ(bits_set(console, entry), 1);
        }
        for (std::uint32_t palette = 1; palette < console.palettes; palette <<= 1) {
            SCOPED_TRACE(::testing::Message() << console.map_format << " palette " << palette);
            const Map_entry entry = encode_map_entry(layout, 0, Mirror::none, palette);
            const Console_entry read = read_entry(console, entry);
            EXPECT_EQ(read.tile, 0u);
            EXPECT_EQ(read.palette, palette);
            EXPECT_EQ(bits_set(console, entry), 1);
        }
        // Without flip bits there is no mirror to encode, so the rest of the checks do not apply.
        if (!console.flips) continue;
        const struct {
            Mirror mirror;
            bool h_flip, v_flip;
            int bits;
        } flips[] = {{Mirror::h, true, false, 1}, {Mirror::v, false, true, 1}, {Mirror::hv, true, true, 2}};
        // Both flips together must set two bits. A row that gave both flips the same place would
        // set only one.
        for (const auto& flip : flips) {
            SCOPED_TRACE(::testing::Message()
                         << console.map_format << " mirror " << static_cast<int>(flip.mirror));
            const Map_entry entry = encode_map_entry(layout, 0, flip.mirror, 0);
            const Console_entry read = read_entry(console, entry);
            EXPECT_EQ(read.h_flip, flip.h_flip);
            EXPECT_EQ(read.v_flip, flip.v_flip);
            EXPECT_EQ(bits_set(console, entry), flip.bits);
        }
    }
}

// Every entry of every format read back as the console reads it: random
// bytes, the unused and priority bits among them, which the reading passes over.
TEST(MapFormat, EveryEntryReadsBackAsTheConsoleReadsIt) {
    // The other direction: decode_map_entry against the console's own reader, from bytes that no
    // encoder made.
    std::mt19937 random(24);
    for (const Console& console : CONSOLES) {
        SCOPED_TRACE(console.map_format);
        const Map_layout& layout = layout_named(console.map_format);
        for (int i = 0; i < 2000; ++i) {
            // Two bytes hold the longest entry. For formats with shorter entries or no attributes
            // the extra random bytes are still passed, and must not change what is read.
            const std::uint8_t map[2] = {static_cast<std::uint8_t>(random()),
                                         static_cast<std::uint8_t>(random())};
            const auto attribute = static_cast<std::uint8_t>(random());
            const Console_entry expected = console.read(map, &attribute);
            const Map_entry_fields read = decode_map_entry(layout, map, attribute);
            ASSERT_EQ(read.tile_number, expected.tile) << i;
            ASSERT_EQ(read.palette, expected.palette) << i;
            // Bit 0 of the mirror is the left-to-right flip and bit 1 the top-to-bottom one, the
            // numbering the encoding tests use as well.
            const auto mirror = static_cast<unsigned>(read.mirror);
            ASSERT_EQ((mirror & 1) != 0, expected.h_flip) << i;
            ASSERT_EQ((mirror & 2) != 0, expected.v_flip) << i;
        }
    }
}

// Fills the tile, palette and flip fields at once. Fields that work one at a time could still
// disturb each other, and here that would show as a wrong value or as a bit in clear_bits.
TEST(MapFormat, TheHighestTileNumberAndPaletteFitTogetherWithBothFlips) {
    for (const Console& console : CONSOLES) {
        SCOPED_TRACE(console.map_format);
        const Map_layout& layout = layout_named(console.map_format);
        const Mirror mirror = console.flips ? Mirror::hv : Mirror::none;
        const Console_entry read = read_entry(
            console, encode_map_entry(layout, console.tile_numbers - 1, mirror, console.palettes - 1));
        EXPECT_EQ(read.tile, console.tile_numbers - 1);
        EXPECT_EQ(read.palette, console.palettes - 1);
        EXPECT_EQ(read.h_flip, console.flips);
        EXPECT_EQ(read.v_flip, console.flips);
        EXPECT_EQ(read.clear_bits, 0u);
    }
}

// The same bits as for the entry encoder, but coming through the base and palette given to the
// Map_encoder constructor, in all pairs of the listed values.
TEST(MapFormat, TheTileBaseAndThePaletteOfTheEncoderReachEveryBitOfTheirFields) {
    for (const Console& console : CONSOLES) {
        const Map_layout& layout = layout_named(console.map_format);
        // Zero and the highest value come first, then each single bit. Values may appear twice, as
        // with a single palette, where both ends are 0; that only repeats a check.
        std::vector<std::uint64_t> bases = {0, console.tile_numbers - 1};
        for (std::uint64_t base = 1; base < console.tile_numbers; base <<= 1) bases.push_back(base);
        std::vector<std::uint32_t> palettes = {0, console.palettes - 1};
        for (std::uint32_t palette = 1; palette < console.palettes; palette <<= 1)
            palettes.push_back(palette);
        for (std::uint64_t base : bases) {
            for (std::uint32_t palette : palettes) {
                SCOPED_TRACE(::testing::Message()
                             << console.map_format << " tile base " << base << " palette " << palette);
                // Both values must be accepted before the encoder gets them, so these checks also
                // show that the whole range of each field is allowed.
                ASSERT_EQ(tile_base_error(layout, base), std::nullopt);
                ASSERT_EQ(palette_error(layout, palette), std::nullopt);
                Map_encoder encoder(layout, base, palette);
                // Class 0 makes the tile number equal to the base. The encoder takes pointers, so
                // the single class and mirror need variables of their own.
                const std::uint64_t first_class = 0;
                const Mirror none = Mirror::none;
                Map_entry entry;
                encoder.encode(&first_class, &none, 1, entry.map.data(), &entry.attribute);
                const Console_entry read = read_entry(console, entry);
                EXPECT_EQ(read.tile, base);
                EXPECT_EQ(read.palette, palette);
                EXPECT_FALSE(read.h_flip || read.v_flip);
                // Base and palette must land in separate bits with nothing added: base 4 and
                // palette 3 make 1 + 2 = 3 set bits over map and attribute.
                EXPECT_EQ(std::popcount(base) + std::popcount(palette), bits_set(console, entry));
            }
        }
    }
}

// A console whose tiles have one layout names it, as the format table knows it.
TEST(MapFormat, TheTilesOfAConsoleAreAFormatOfTheTable) {
    const struct {
        std::string_view map_format;
        std::string_view tiles;  // empty: tiles of several depths
    } expected[] = {{"gb", "gb2"},   {"nes", "nes2"}, {"cgb", "gb2"}, {"snes", ""},
                    {"gba", "gba4"}, {"md", "md4"},   {"sms", "sms4"}};
    // A new row in the layout table fails here until its tile format is listed above.
    ASSERT_EQ(std::size(expected), map_layouts().size());
    for (const auto& row : expected) {
        SCOPED_TRACE(row.map_format);
        const Map_layout& layout = layout_named(row.map_format);
        EXPECT_EQ(layout.tiles, row.tiles);
        // An empty name stands for no single format, so there is nothing to look up in the tile
        // format table.
        if (!row.tiles.empty()) {
            EXPECT_NE(find_layout(row.tiles), nullptr);
        }
    }
}

// An empty optional means that the options are accepted. The error texts are compared whole, as
// the user sees them.
TEST(MapFormat, FormatsWithoutFlipBitsRefuseMirrors) {
    const struct {
        std::string_view format;
        Mirror_set mirrors;
        std::optional<std::string> error;
    } cases[] = {
        {"gb", Mirror_set::hv, "The gb map format has no flip bits: add --mirrors none."},
        {"gb", Mirror_set::h, "The gb map format has no flip bits: add --mirrors none."},
        {"gb", Mirror_set::v, "The gb map format has no flip bits: add --mirrors none."},
        {"gb", Mirror_set::none, std::nullopt},
        {"nes", Mirror_set::hv, "The nes map format has no flip bits: add --mirrors none."},
        {"nes", Mirror_set::none, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << row.format << " mirrors " << static_cast<int>(row.mirrors));
        EXPECT_EQ(mirrors_error(layout_named(row.format), row.mirrors), row.error);
    }
    // The other side of the rule: a console with both flips accepts each of the four mirror sets.
    for (const Console& console : CONSOLES) {
        if (!console.flips) continue;
        for (Mirror_set mirrors : mirror_sets_of(console)) {
            SCOPED_TRACE(::testing::Message()
                         << console.map_format << " mirrors " << static_cast<int>(mirrors));
            EXPECT_EQ(mirrors_error(layout_named(console.map_format), mirrors), std::nullopt);
        }
    }
}

// A map with one flip bit can say some mirrors but not all: the mirrors that
// make a repeat must be among those it can say, or the map would be wrong.
TEST(MapFormat, AFormatWithOneFlipBitRefusesTheMirrorItCannotSay) {
    // No table row has just one flip bit by the tests above, so two are made from copies of the
    // snes row, each with one flip field emptied. The table itself is not changed, and the cases
    // below point at these local copies.
    Map_layout only_h = layout_named("snes");
    only_h.name = "only-h";
    only_h.v_flip = {};
    Map_layout only_v = layout_named("snes");
    only_v.name = "only-v";
    only_v.h_flip = {};
    const struct {
        const Map_layout* layout;
        Mirror_set mirrors;
        std::optional<std::string> error;
    } cases[] = {
        {&only_h, Mirror_set::none, std::nullopt},
        {&only_h, Mirror_set::h, std::nullopt},
        {&only_h, Mirror_set::v,
         "The only-h map format has no top-to-bottom flip bit: use --mirrors h or --mirrors none."},
        {&only_h, Mirror_set::hv,
         "The only-h map format has no top-to-bottom flip bit: use --mirrors h or --mirrors none."},
        {&only_v, Mirror_set::v, std::nullopt},
        {&only_v, Mirror_set::h,
         "The only-v map format has no left-to-right flip bit: use --mirrors v or --mirrors none."},
        {&only_v, Mirror_set::hv,
         "The only-v map format has no left-to-right flip bit: use --mirrors v or --mirrors none."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message()
                     << row.layout->name << " mirrors " << static_cast<int>(row.mirrors));
        EXPECT_EQ(mirrors_error(*row.layout, row.mirrors), row.error);
    }
    // Saying hv takes both flip bits, so one of them is not enough.
    EXPECT_TRUE(can_say(only_h, Mirror::h));
    EXPECT_FALSE(can_say(only_h, Mirror::v));
    EXPECT_FALSE(can_say(only_h, Mirror::hv));
    // The row still encodes properly with the flip it has, and the snes reader can check it
    // because the other fields kept their places. The entry is a temporary that lives until the
    // end of this statement, long enough for the reader.
    const Console_entry read = read_snes(encode_map_entry(only_h, 5, Mirror::h, 2).map.data(), nullptr);
    EXPECT_EQ(read.tile, 5u);
    EXPECT_TRUE(read.h_flip);
    EXPECT_FALSE(read.v_flip);
    EXPECT_EQ(read.palette, 2u);
}

// The highest tile number is the base plus the classes less one: 500 + 600 - 1 = 1099 for the gba
// case. In the last case that sum would wrap to 3 and look as if it fitted, so the message is
// expected to stop at the largest 64-bit value.
TEST(MapFormat, TileNumbersPastTheFieldAreAnErrorThatNamesTheHighest) {
    const struct {
        std::string_view format;
        std::uint64_t tile_base;
        std::uint64_t classes;
        std::optional<std::string> error;
    } cases[] = {
        {"snes", 0, 1101,
         "Too many tiles for a snes map: tile numbers reach 1100, the map holds 0\u20131023."},
        {"snes", 0, 1024, std::nullopt},
        {"snes", 1, 1024,
         "Too many tiles for a snes map: tile numbers reach 1024, the map holds 0\u20131023."},
        {"snes", 1023, 1, std::nullopt},
        {"gba", 500, 600,
         "Too many tiles for a gba map: tile numbers reach 1099, the map holds 0\u20131023."},
        {"gb", 0, 256, std::nullopt},
        {"gb", 0, 257, "Too many tiles for a gb map: tile numbers reach 256, the map holds 0\u2013255."},
        {"nes", 200, 57, "Too many tiles for a nes map: tile numbers reach 256, the map holds 0\u2013255."},
        // The VRAM bank bit is the ninth bit of the tile number.
        {"cgb", 0, 512, std::nullopt},
        {"cgb", 0, 513, "Too many tiles for a cgb map: tile numbers reach 512, the map holds 0\u2013511."},
        {"md", 2047, 1, std::nullopt},
        {"md", 2047, 2, "Too many tiles for an md map: tile numbers reach 2048, the map holds 0\u20132047."},
        {"sms", 0, 513, "Too many tiles for an sms map: tile numbers reach 512, the map holds 0\u2013511."},
        {"sms", 600, 0, std::nullopt},  // no tiles need no tile numbers
        // Counts near the top of the integers do not wrap around to a small number.
        {"snes", 5, UINT64_MAX,
         "Too many tiles for a snes map: tile numbers reach 18446744073709551615, the map holds "
         "0\u20131023."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message()
                     << row.format << " base " << row.tile_base << " classes " << row.classes);
        EXPECT_EQ(tile_number_error(layout_named(row.format), row.tile_base, row.classes), row.error);
    }
}

// Encoding does not fail on numbers past the field. It writes the cut numbers and keeps the true
// count, so the caller has to ask tile_number_error after the last run to learn that the map is
// wrong.
TEST(MapFormat, TheEncoderCountsTheClassesItWasGivenAndCutsTileNumbersPastTheField) {
    const Map_layout& layout = layout_named("gb");
    Map_encoder encoder(layout, 10, 0);
    std::vector<std::uint64_t> classes(600);
    for (std::size_t i = 0; i < classes.size(); ++i) classes[i] = i / 2;  // each class twice
    const std::vector<Mirror> mirrors(classes.size(), Mirror::none);
    Bytes map(classes.size());
    // The first 100 entries hold classes 0 to 49, so 50 are needed. No attribute pointer is needed
    // for a format without attribute bytes.
    encoder.encode(classes.data(), mirrors.data(), 100, map.data(), nullptr);
    EXPECT_EQ(encoder.classes_needed(), 50u);
    EXPECT_EQ(tile_number_error(layout, 10, encoder.classes_needed()), std::nullopt);
    // A run of no entries must leave the count as it was.
    encoder.encode(classes.data() + 100, mirrors.data() + 100, 0, map.data() + 100, nullptr);
    EXPECT_EQ(encoder.classes_needed(), 50u);
    // The remaining entries bring the classes up to 299. The count grows from the earlier 50 to
    // 300 and does not start again.
    encoder.encode(classes.data() + 100, mirrors.data() + 100, 500, map.data() + 100, nullptr);
    EXPECT_EQ(encoder.classes_needed(), 300u);
    // Entry 99 has class 49 and becomes 59, within the byte. Entry 599 has class 299 and becomes
    // 309, of which the low eight bits, 53, are written: the number is cut, not held at 255.
    EXPECT_EQ(map[99], 10 + 49);
    EXPECT_EQ(map[599], (10 + 299) % 256);
    EXPECT_EQ(tile_number_error(layout, 10, encoder.classes_needed()),
              "Too many tiles for a gb map: tile numbers reach 309, the map holds 0\u2013255.");

    // Classes past 32 bits, whose low halves alone would look small.
    const std::uint64_t huge[] = {3, (std::uint64_t{1} << 32) + 7, 9};
    const Mirror unmirrored[] = {Mirror::none, Mirror::none, Mirror::none};
    Map_encoder big(layout_named("snes"), 0, 0);
    // Three entries of two bytes each.
    Bytes snes_map(6);
    big.encode(huge, unmirrored, 3, snes_map.data(), nullptr);
    // The large class stands between two small ones. A maximum taken over the low 32 bits would
    // see 3, 7 and 9 and report 10 instead of 2^32 + 8.
    EXPECT_EQ(big.classes_needed(), (std::uint64_t{1} << 32) + 8);
    EXPECT_EQ(tile_number_error(big.layout(), 0, big.classes_needed()),
              "Too many tiles for a snes map: tile numbers reach 4294967303, the map holds 0\u20131023.");
}

// Fixes the limits, the wording and the order of the checks: mirrors, then palette, then tile
// base. The last check gives gb wrong mirrors, palette, base and attribute map together, and only
// the mirrors may be named.
TEST(MapFormat, APaletteOrATileBaseOutsideItsFieldIsACommandLineError) {
    // The palette is held in 64 bits, as a number from the command line may be. Cut to 32 bits,
    // 1ull << 40 would be 0 and would pass for nes.
    const struct {
        std::string_view format;
        std::uint64_t palette;
        std::uint64_t tile_base;
        std::optional<std::string> error;
    } cases[] = {
        {"snes", 7, 1023, std::nullopt},
        {"snes", 8, 0, "--palette 8 does not fit a snes map: its palettes are 0\u20137."},
        {"snes", 0, 1024, "--tile-base 1024 leaves no room in a snes map: its tile numbers are 0\u20131023."},
        {"gba", 15, 1023, std::nullopt},
        {"gba", 16, 0, "--palette 16 does not fit a gba map: its palettes are 0\u201315."},
        {"md", 3, 2047, std::nullopt},
        {"md", 4, 0, "--palette 4 does not fit an md map: its palettes are 0\u20133."},
        {"md", 0, 2048, "--tile-base 2048 leaves no room in an md map: its tile numbers are 0\u20132047."},
        {"sms", 1, 511, std::nullopt},
        {"sms", 2, 0, "--palette 2 does not fit an sms map: its palettes are 0\u20131."},
        {"sms", 0, 512, "--tile-base 512 leaves no room in an sms map: its tile numbers are 0\u2013511."},
        {"cgb", 7, 511, std::nullopt},
        {"cgb", 8, 0, "--palette 8 does not fit a cgb map: its palettes are 0\u20137."},
        {"cgb", 0, 512, "--tile-base 512 leaves no room in a cgb map: its tile numbers are 0\u2013511."},
        {"gb", 0, 255, std::nullopt},
        {"gb", 1, 0, "The gb map format has no palette bits: leave out --palette."},
        {"gb", 0, 256, "--tile-base 256 leaves no room in a gb map: its tile numbers are 0\u2013255."},
        {"nes", 1ull << 40, 0, "The nes map format has no palette bits: leave out --palette."},
        {"nes", 0, UINT64_MAX,
         "--tile-base 18446744073709551615 leaves no room in a nes map: its tile numbers are 0\u2013255."},
        // The palette is named before the tile base.
        {"snes", 9, 5000, "--palette 9 does not fit a snes map: its palettes are 0\u20137."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message()
                     << row.format << " palette " << row.palette << " base " << row.tile_base);
        const Map_layout& layout = layout_named(row.format);
        // The attribute map is given exactly when the layout wants one, so that check stays silent
        // and the palette or the base is what gets reported.
        EXPECT_EQ(map_options_error(layout, Mirror_set::none, row.tile_base, row.palette,
                                    layout.attribute_bytes > 0),
                  row.error);
    }
    // The mirrors come first of all.
    EXPECT_EQ(map_options_error(layout_named("gb"), Mirror_set::hv, 999, 3, true),
              "The gb map format has no flip bits: add --mirrors none.");
}

// The attribute map must be given for formats that write one and left out for the others; both
// mistakes have their own message.
TEST(MapFormat, OnlyAFormatWithAttributesTakesAndNeedsAnAttributeMap) {
    for (const Console& console : CONSOLES) {
        SCOPED_TRACE(console.map_format);
        const Map_layout& layout = layout_named(console.map_format);
        const std::string format = "The " + std::string(console.map_format) + " map format";
        if (console.attribute_bytes > 0) {
            EXPECT_EQ(attribute_map_error(layout, true), std::nullopt);
            EXPECT_EQ(attribute_map_error(layout, false),
                      format + " writes an attribute map beside the map: add --attr-map FILE.");
        } else {
            EXPECT_EQ(attribute_map_error(layout, false), std::nullopt);
            EXPECT_EQ(attribute_map_error(layout, true),
                      format + " has no attribute map: leave out --attr-map.");
        }
    }
    // The attribute map comes last.
    EXPECT_EQ(map_options_error(layout_named("cgb"), Mirror_set::hv, 600, 0, false),
              "--tile-base 600 leaves no room in a cgb map: its tile numbers are 0\u2013511.");
    // The same call with a base that fits: now that nothing before it fails, the absent attribute
    // map is reported.
    EXPECT_EQ(map_options_error(layout_named("cgb"), Mirror_set::hv, 0, 0, false),
              "The cgb map format writes an attribute map beside the map: add --attr-map FILE.");
}

// Looks up each console's name, then names that are close to real ones. The match is exact, so
// another case, a trailing space or the name of a tile format such as gb2 finds nothing.
TEST(MapFormat, NamesFindTheirRowAndNothingElse) {
    std::set<std::string_view> tested;
    for (const Console& console : CONSOLES) {
        const Map_layout* layout = find_map_format(console.map_format);
        ASSERT_NE(layout, nullptr) << console.map_format;
        EXPECT_EQ(layout->name, console.map_format);
        tested.insert(console.map_format);
    }
    for (std::string_view name : {"", "SNES", "snes4", "gb2", "genesis", "snes "})
        EXPECT_EQ(find_map_format(name), nullptr) << '"' << name << '"';
    // Every row of the table is read back by a decoder above.
    std::set<std::string_view> rows;
    for (const Map_layout& layout : map_layouts()) rows.insert(layout.name);
    // The sets must agree in both directions: a row without a console reader fails, and so does a
    // reader without a row.
    EXPECT_EQ(rows, tested);
}

// Whatever a new row says, its fields must fit their entries and keep out
// of each other's way.
TEST(MapFormat, EveryRowsFieldsFitTheirEntryWithoutOverlapping) {
    for (const Map_layout& layout : map_layouts()) {
        SCOPED_TRACE(layout.name);
        EXPECT_FALSE(layout.title.empty());
        EXPECT_FALSE(layout.description.empty());
        EXPECT_TRUE(layout.article == "a" || layout.article == "an");
        EXPECT_TRUE(layout.entry_bytes == 1 || layout.entry_bytes == 2);
        EXPECT_TRUE(layout.attribute_bytes == 0 || layout.attribute_bytes == 1);
        EXPECT_TRUE(layout.tile.present());
        // One mask of bits already taken for each stream, indexed by the field's stream: 0 for the
        // map bytes, 1 for the attribute.
        std::uint32_t used[2] = {};
        const int stream_bits[2] = {8 * layout.entry_bytes, 8 * layout.attribute_bytes};
        for (const Map_field* field : {&layout.tile, &layout.tile_high, &layout.h_flip, &layout.v_flip,
                                       &layout.palette, &layout.priority}) {
            // A field the format lacks takes up no bits, so its place is not looked at.
            if (!field->present()) continue;
            const auto stream = static_cast<std::size_t>(field->stream);
            EXPECT_LE(field->shift + field->width, stream_bits[stream]);
            // The field's bits in place: a width of 3 at shift 2 gives 7 << 2 = 28, bits 2 to 4.
            // The mask is compared with the bits taken so far before it is added, or each field
            // would overlap itself.
            const std::uint32_t bits = field->largest() << field->shift;
            EXPECT_EQ(used[stream] & bits, 0u);
            used[stream] |= bits;
        }
        // A flip field is one bit or absent; a wider one could hold values that mean neither
        // flipped nor unflipped.
        EXPECT_LE(layout.h_flip.width, 1);
        EXPECT_LE(layout.v_flip.width, 1);
    }
}

}  // namespace
}  // namespace zembrill
