/*
 * Checks the repeat scan, on its own and through read_file and the command line, against slower
 * searches written out in full. The tests draw tile data from seeded generators, so that a failure
 * comes back with the same data, and compare the flags and the count of unique tiles with those of
 * a search that holds each tile against the unique tiles before it. A scan keeps its classes from
 * block to block, so the helpers and tests cut the data at varying places and read the totals only
 * after the last block. The flags are one byte for each tile, 1 for a repeat and 0 for the first
 * of a class.
 */
#include "scan/repeat_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "classic/classic_api.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::concat;

// Every format code of the table.
std::vector<int> all_codes() {
    // The codes are the indexes of the layout table, so a format added there is taken up by the
    // tests that loop over them.
    std::vector<int> codes;
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) codes.push_back(static_cast<int>(code));
    return codes;
}

// The common result of the fast scan and the literal searches, so that they compare field by
// field. `repeats` has one entry for each whole tile, and `unique` is the number of zeros in it.
struct Flags_and_count {
    std::vector<std::uint8_t> repeats;
    std::uint64_t unique = 0;
};

// The hash-indexed scan, fed in blocks of varying size so that classes carry
// from one block to the next.
Flags_and_count indexed_scan(int code, const Bytes& data, Mirror_set mirrors = Mirror_set::hv,
                             unsigned seed = 1) {
    Repeat_scan scan(layout_of_code(code), mirrors);
    const auto size = static_cast<std::size_t>(scan.tile_bytes());
    // The division drops a last piece shorter than a tile, as the loops of the literal searches
    // do, so the flags come out equally long.
    const std::size_t tiles = data.size() / size;
    Flags_and_count result{std::vector<std::uint8_t>(tiles), 0};
    std::mt19937 random(seed);
    for (std::size_t done = 0; done < tiles;) {
        // A block has 1 to 40 tiles and never 0, so the loop comes to an end; min cuts the last
        // block to what is left.
        const std::size_t count = std::min<std::size_t>(tiles - done, 1 + random() % 40);
        // `done` counts tiles: the input moves on by whole tiles in bytes, the flags by one byte
        // for each tile.
        scan.scan(data.data() + done * size, count, result.repeats.data() + done);
        done += count;
    }
    // The scan's own count runs over all its blocks, so it must reach the total and not the size
    // of the last block.
    EXPECT_EQ(scan.tiles(), tiles);
    result.unique = scan.unique();
    return result;
}

// The literal search: every tile compared with every unique tile before it.
Flags_and_count pairwise_scan(int code, const Bytes& data) {
    // The size comes from the tile model and not from the scan, which keeps this search
    // independent of the code under test.
    const auto size = static_cast<std::size_t>(Tile_store(code).return_size());
    std::vector<Tile_store> table;
    Flags_and_count result;
    // The condition asks for a whole tile from `offset` on: 20 bytes of 8-byte tiles give offsets
    // 0 and 8, and the last 4 bytes are left out.
    for (std::size_t offset = 0; offset + size <= data.size(); offset += size) {
        Tile_store candidate(code);
        candidate.store(reinterpret_cast<const char*>(data.data() + offset));
        const bool repeat = check_array(table.data(), candidate, table.size());
        // Only tiles without a match enter the table, so it holds one tile for each class, the
        // first met, and its size is the count of unique tiles.
        if (!repeat) table.push_back(candidate);
        result.repeats.push_back(repeat ? 1 : 0);
    }
    result.unique = table.size();
    return result;
}

// The buffer gets its full size before return_tile is called, since that call is given only a
// pointer to write through.
Bytes tile_bytes(const Tile_store& tile) {
    Bytes bytes(static_cast<std::size_t>(tile.return_size()));
    tile.return_tile(reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

// `bytes` must hold at least one whole tile of the format: store gets a pointer without a length.
Tile_store tile_from(int code, const Bytes& bytes) {
    Tile_store tile(code);
    tile.store(reinterpret_cast<const char*>(bytes.data()));
    return tile;
}

// The same picture with the colour bits 0 and 1 exchanged: a change of
// colour, never a repeat unless the planes happen to agree.
Bytes swap_planes(int code, const Bytes& tile) {
    const Tile_layout& layout = layout_of_code(code);
    Bytes swapped = tile;
    for (int row = 0; row < TILE_SIDE; ++row) {
        for (int column = 0; column < TILE_SIDE; ++column) {
            const int value = pixel_value(layout, tile.data(), row, column);
            // The bits above the lowest two stay as they are. Value 1 becomes 2, 2 becomes 1, and
            // 0 and 3 keep their value; 6 (binary 110) becomes 4 | 0 | 1 = 5.
            const int exchanged = (value & ~3) | ((value & 1) << 1) | ((value >> 1) & 1);
            set_pixel_value(layout, swapped.data(), row, column, exchanged);
        }
    }
    return swapped;
}

// Tiles drawn from a small pool, mirrored, plane-swapped, or new.
Bytes mixed_tiles(int code, std::mt19937& random, std::size_t count) {
    // The generator is the caller's and moves on with each draw, so what the caller draws
    // afterwards depends on the tiles made here.
    const auto size = static_cast<std::size_t>(Tile_store(code).return_size());
    auto random_tile = [&] {
        // About one byte in three gets a random value and the others stay 0.
        Bytes tile(size);
        // Sparse tiles collide and mirror onto each other more often.
        for (auto& byte : tile) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 0);
        return tile;
    };
    std::vector<Bytes> pool;
    // With 24 tiles in the pool and 300 drawn, each pool tile is picked about 12 times, so the
    // data is rich in repeats and mirrors.
    for (int i = 0; i < 24; ++i) pool.push_back(random_tile());
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
        // A copy, so that the changes below leave the pool as it is and later draws start from the
        // same tiles.
        Bytes tile = pool[random() % pool.size()];
        // Six equally likely ways: a new tile, exchanged planes, one of the three mirrors, or the
        // pool tile unchanged. A new tile does not join the pool.
        switch (random() % 6) {
            case 0: tile = random_tile(); break;
            case 1: tile = swap_planes(code, tile); break;
            case 2: {
                Tile_store mirrored = tile_from(code, tile);
                mirrored.flip_x();
                tile = tile_bytes(mirrored);
                break;
            }
            case 3: {
                Tile_store mirrored = tile_from(code, tile);
                mirrored.flip_y();
                tile = tile_bytes(mirrored);
                break;
            }
            case 4: {
                Tile_store mirrored = tile_from(code, tile);
                mirrored.flip_both();
                tile = tile_bytes(mirrored);
                break;
            }
            default: break;
        }
        data.insert(data.end(), tile.begin(), tile.end());
    }
    return data;
}

TEST(RepeatScan, AgreesWithThePairwiseSearchOnMixedTiles) {
    for (int code : all_codes()) {
        // The seed chooses both the tiles and the places where indexed_scan cuts them into blocks,
        // so each round tries other data with other cuts.
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " seed " << seed);
            std::mt19937 random(seed);
            const Bytes data = mixed_tiles(code, random, 300);
            const Flags_and_count expected = pairwise_scan(code, data);
            const Flags_and_count actual = indexed_scan(code, data, Mirror_set::hv, seed);
            EXPECT_EQ(actual.unique, expected.unique);
            EXPECT_EQ(actual.repeats, expected.repeats);
        }
    }
}

// The tile mirrored as `mirror` says, by the tile model's own mirrors.
Bytes mirrored_by(int code, const Bytes& tile, Mirror mirror) {
    // With Mirror::none no branch is taken and the tile comes back as it was.
    Tile_store store = tile_from(code, tile);
    if (mirror == Mirror::h) store.flip_x();
    if (mirror == Mirror::v) store.flip_y();
    if (mirror == Mirror::hv) store.flip_both();
    return tile_bytes(store);
}

// The order matters: the detailed test takes it as the order in which the scan prefers mirrors
// when several of them match.
constexpr Mirror ALL_MIRRORS[] = {Mirror::none, Mirror::h, Mirror::v, Mirror::hv};

// The literal search for any choice of mirrors: the first unique tile that
// some allowed mirror turns into the tile.
Flags_and_count pairwise_scan_with(int code, const Bytes& data, Mirror_set mirrors) {
    const auto size = static_cast<std::size_t>(Tile_store(code).return_size());
    std::vector<Bytes> unique;
    Flags_and_count result;
    for (std::size_t offset = 0; offset + size <= data.size(); offset += size) {
        const Bytes tile(data.begin() + static_cast<long>(offset),
                         data.begin() + static_cast<long>(offset + size));
        bool repeat = false;
        // Once a match is found, `repeat ||` skips the costly mirroring for the rest. The allowed
        // set is asked before the tile is mirrored, so a mirror outside `mirrors` never makes a
        // repeat.
        for (const Bytes& first : unique)
            for (Mirror mirror : ALL_MIRRORS)
                repeat = repeat || (allows(mirrors, mirror) && mirrored_by(code, first, mirror) == tile);
        // Added only after the search, so that a tile is never compared with itself.
        if (!repeat) unique.push_back(tile);
        result.repeats.push_back(repeat ? 1 : 0);
    }
    result.unique = unique.size();
    return result;
}

// The flags are checked against the literal search first. The class numbers and mirrors are then
// checked by rebuilding: the first tile of the named class, turned by the named mirror, must give
// back the tile byte for byte.
TEST(RepeatScan, DetailedScanNamesTheClassAndTheFirstMirrorThatMatches) {
    for (int code : all_codes()) {
        for (Mirror_set mirrors : {Mirror_set::none, Mirror_set::h, Mirror_set::v, Mirror_set::hv}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " mirrors " << static_cast<int>(mirrors));
            std::mt19937 random(static_cast<unsigned>(code * 10 + static_cast<int>(mirrors)));
            const Bytes data = mixed_tiles(code, random, 250);
            const auto size = static_cast<std::size_t>(Tile_store(code).return_size());
            const std::size_t count = data.size() / size;

            // The detail is chosen when the scan is made; the call below then hands over room for
            // classes and mirrors as well as flags.
            Repeat_scan scan(layout_of_code(code), mirrors, Verdict_detail::classes);
            std::vector<std::uint8_t> repeats(count);
            std::vector<std::uint64_t> classes(count);
            std::vector<Mirror> found(count);
            scan.scan(data.data(), count, Tile_verdicts{repeats.data(), classes.data(), found.data()});

            const Flags_and_count expected = pairwise_scan_with(code, data, mirrors);
            EXPECT_EQ(repeats, expected.repeats);
            EXPECT_EQ(scan.unique(), expected.unique);
            // The same data once more, in small blocks and for flags alone, must give the same
            // flags as the single detailed block.
            EXPECT_EQ(indexed_scan(code, data, mirrors).repeats, expected.repeats);

            // firsts[c] is the first tile of class c, so its size is also the number that the next
            // new class must get.
            std::vector<Bytes> firsts;
            for (std::size_t i = 0; i < count; ++i) {
                const Bytes tile(data.begin() + static_cast<long>(i * size),
                                 data.begin() + static_cast<long>((i + 1) * size));
                if (!repeats[i]) {
                    // Classes are numbered from 0 in the order of their first tiles: A, B,
                    // mirrored A gives 0, 1, 0.
                    EXPECT_EQ(classes[i], firsts.size());
                    EXPECT_EQ(found[i], Mirror::none);
                    firsts.push_back(tile);
                    continue;
                }
                // An assertion that stops the test, because the next line uses the class as an
                // index.
                ASSERT_LT(classes[i], firsts.size());
                const Bytes& first = firsts[classes[i]];
                EXPECT_TRUE(allows(mirrors, found[i]));
                EXPECT_EQ(mirrored_by(code, first, found[i]), tile) << "tile " << i;
                // No mirror that stands before the reported one may give the tile too. A tile
                // equal to its own left-to-right mirror, met again, must therefore be reported as
                // Mirror::none and not as h. When none is reported, the loop ends at once.
                for (Mirror earlier : ALL_MIRRORS) {
                    if (earlier == found[i]) break;
                    EXPECT_NE(mirrored_by(code, first, earlier), tile) << "tile " << i;
                }
            }
        }
    }
}

// A block of no tiles, given first (an empty file of known tiles, say),
// changes nothing: the blocks after it get their classes.
TEST(RepeatScan, AnEmptyFirstBlockChangesNothing) {
    for (int code : all_codes()) {
        // The empty block is tried with both thread settings, so that its handling is checked with
        // and without three threads asked for.
        for (const unsigned threads : {0u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << ", threads " << threads);
            std::mt19937 random(static_cast<unsigned>(code));
            const Bytes data = mixed_tiles(code, random, 100);
            const auto size = static_cast<std::size_t>(Tile_store(code).return_size());
            const std::size_t count = data.size() / size;

            Repeat_scan scan(layout_of_code(code), Mirror_set::hv, Verdict_detail::classes, threads);
            // One element, since C++ has no arrays of length 0; with a count of 0 there is no flag
            // to put in it.
            std::uint8_t no_repeats[1];
            scan.scan(data.data(), 0, no_repeats);  // the repeats alone, of nothing
            std::vector<std::uint8_t> repeats(count);
            std::vector<std::uint64_t> classes(count);
            std::vector<Mirror> found(count);
            scan.scan(data.data(), count, Tile_verdicts{repeats.data(), classes.data(), found.data()});
            EXPECT_EQ(repeats, pairwise_scan_with(code, data, Mirror_set::hv).repeats);
            // Only the second block adds to the count.
            EXPECT_EQ(scan.tiles(), count);
            // Each first tile of its class numbers the class: the classes come in order.
            std::uint64_t firsts = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (!repeats[i]) {
                    // `firsts` goes up only at tiles that are no repeat, and EXPECT_EQ evaluates
                    // its arguments once, so after the loop it is the number of classes.
                    EXPECT_EQ(classes[i], firsts++) << "tile " << i;
                }
            }
            EXPECT_EQ(scan.unique(), firsts);
        }
    }
}

// Threads must change nothing: the same flags as one thread, whatever the
// number of threads and wherever the blocks begin and end.
TEST(RepeatScan, ThreadsGiveTheSameVerdicts) {
    for (int code : all_codes()) {
        for (Mirror_set mirrors : {Mirror_set::none, Mirror_set::h, Mirror_set::v, Mirror_set::hv}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " mirrors " << static_cast<int>(mirrors));
            std::mt19937 random(static_cast<unsigned>(code * 4 + static_cast<int>(mirrors)));
            const Bytes data = mixed_tiles(code, random, 3000);
            // The literal search is slow, so it runs once for each set of tiles and serves all the
            // thread counts below.
            const Flags_and_count expected = pairwise_scan_with(code, data, mirrors);
            for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
                // A new scan for each thread count: one used before would know the tiles already
                // and flag them all as repeats.
                Repeat_scan scan(layout_of_code(code), mirrors, Verdict_detail::repeats, threads);
                const auto size = static_cast<std::size_t>(scan.tile_bytes());
                std::vector<std::uint8_t> repeats(data.size() / size);
                // The generator is not seeded again between thread counts, so each count gets its
                // own cuts, with blocks of 1 to 700 tiles.
                for (std::size_t done = 0; done < repeats.size();) {
                    // Blocks of every size, down to fewer tiles than threads.
                    const std::size_t count =
                        std::min<std::size_t>(repeats.size() - done, 1 + random() % 700);
                    // Input and flags must stay in place until wait returns. `repeats` has its
                    // full size from the start, so its storage does not move, and the next block
                    // begins only after the wait for this one.
                    scan.begin(data.data() + done * size, count, Tile_verdicts{repeats.data() + done});
                    scan.wait();
                    done += count;
                }
                EXPECT_EQ(repeats, expected.repeats) << threads << " threads";
                EXPECT_EQ(scan.unique(), expected.unique) << threads << " threads";
            }
        }
    }
}

TEST(RepeatScan, CountsFarMoreThanAThousandTiles) {
    // Tiles marked by one pixel in the top-left corner: a mirror moves the
    // mark, so no tile is a mirror of another, and each comes twice.
    const std::size_t distinct = 3000;
    Bytes data;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < distinct; ++i) {
            // The number i is split over two bytes, low byte first, so that each i gives other
            // bytes: 2999 is 0x0BB7 and gives 0xB7, 0x0B.
            const Bytes tile =
                bytes_of({0x80, static_cast<int>(i & 0xFF), static_cast<int>(i >> 8), 0x3C, 0, 0x10, 0, 0});
            data.insert(data.end(), tile.begin(), tile.end());
        }
    }
    const Flags_and_count result = indexed_scan(3, data);
    EXPECT_EQ(result.unique, distinct);
    std::vector<std::uint8_t> expected(2 * distinct, 1);
    std::fill(expected.begin(), expected.begin() + distinct, 0);
    EXPECT_EQ(result.repeats, expected);
}

// One input with what read_file must make of it. `blanked` is the expected copy: whole tiles only,
// with zeros in the place of each repeat.
struct File_case {
    const char* name;
    int format_number;
    Bytes input;
    std::uint64_t tiles;
    std::uint64_t unique;
    Bytes blanked;
};

TEST(ReadFile, CountsAndWritesTheBlankedCopy) {
    const Bytes a = bytes_of({0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80});  // a diagonal
    // Mirroring the diagonal left to right or top to bottom gives these same bytes, and doing both
    // gives the diagonal back.
    const Bytes b = bytes_of({0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01});  // its mirror
    const Bytes n = bytes_of({0x3C, 0x42, 0x81, 0x81, 0x81, 0x81, 0x42, 0x00});
    const Bytes gb = bytes_of({0x7E, 0x00, 0x81, 0x3C, 0x81, 0x00, 0x81, 0x18, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes gb_upside_down =
        bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x18, 0x81, 0x00, 0x81, 0x3C, 0x7E, 0x00});
    // The same shape in the first plane here and in the second plane below: its pixels have value
    // 1 in one tile and 2 in the other.
    const Bytes plane0 = bytes_of({0x18, 0x3C, 0x7E, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes plane1 = bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0x3C, 0x7E, 0xFF, 0, 0, 0, 0});
    // What a repeat leaves in the blanked copy: 8 zero bytes for a 1bpp tile, 16 for a 2bpp tile.
    const Bytes zeros8(8, 0), zeros16(16, 0);
    Bytes distinct;  // 3 NES 2bpp tiles, none a mirror of another, then 5 stray bytes
    // The factor 37 is odd, so the 53 values stay different modulo 256 and no two tiles share a
    // byte.
    for (int i = 0; i < 53; ++i) distinct.push_back(static_cast<std::uint8_t>(i * 37 + 1));
    Bytes thirty_two;
    // Again an odd factor: 32 different bytes, so that no two tiles are equal at any of the tile
    // sizes they are read with.
    for (int i = 0; i < 32; ++i) thirty_two.push_back(static_cast<std::uint8_t>(i * 73 + 5));

    const File_case cases[] = {
        {"64 zero bytes as NES 2bpp", 1, Bytes(64, 0), 4, 1, Bytes(64, 0)},
        {"20 bytes as NES 1bpp: the last 4 are ignored", 0, concat({a, n, bytes_of({1, 2, 3, 4})}), 2, 2,
         concat({a, n})},
        {"a diagonal, its mirror, the diagonal again", 0, concat({a, b, a}), 3, 1,
         concat({a, zeros8, zeros8})},
        {"a diagonal, its mirror, a new tile", 0, concat({a, b, n}), 3, 2, concat({a, zeros8, n})},
        {"GB 2bpp tile and the tile upside down", 2, concat({gb, gb_upside_down}), 2, 1,
         concat({gb, zeros16})},
        {"NES 2bpp planes exchanged is another tile", 1, concat({plane0, plane1}), 2, 2,
         concat({plane0, plane1})},
        {"32 bytes are one SNES 4bpp tile", 3, thirty_two, 1, 1, thirty_two},
        {"32 bytes are two GB 2bpp tiles", 2, thirty_two, 2, 2, thirty_two},
        {"32 bytes are two NES 2bpp tiles", 1, thirty_two, 2, 2, thirty_two},
        {"32 bytes are four NES 1bpp tiles", 0, thirty_two, 4, 4, thirty_two},
        {"no repeats: copied up to the last whole tile", 1, distinct, 3, 3,
         Bytes(distinct.begin(), distinct.begin() + 48)},
        {"shorter than one tile", 3, Bytes(31, 0xAA), 0, 0, {}},
        {"empty", 1, {}, 0, 0, {}},
    };
    for (const File_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the copy written by one case cannot be taken for
        // that of the next.
        testing::Scoped_temp_dir folder;
        const std::string path = folder.file("tiles.bin");
        testing::write_bytes(path, c.input);
        const Scan_result result = read_file(path, c.format_number, true);
        const auto* figures = std::get_if<Scan_figures>(&result);
        // get_if gives null when the result holds a failure, so the test must stop here before the
        // figures are read.
        ASSERT_NE(figures, nullptr);
        EXPECT_EQ(figures->tiles, c.tiles);
        EXPECT_EQ(figures->unique, c.unique);
        EXPECT_TRUE(figures->failed_outputs.empty());
        EXPECT_EQ(testing::read_bytes(path + ".out"), c.blanked);

        // Without the blanked copy the count must be the same.
        const Scan_result count_only = read_file(path, c.format_number, false);
        ASSERT_TRUE(std::holds_alternative<Scan_figures>(count_only));
        EXPECT_EQ(std::get<Scan_figures>(count_only).unique, c.unique);
    }
}

TEST(ReadFile, ReportsInputsThatCannotBeRead) {
    testing::Scoped_temp_dir folder;
    // A successful read gives an empty optional, which equals no problem and so fails the
    // comparison below.
    const auto problem_of = [](const Scan_result& result) {
        const auto* failure = std::get_if<Input_failure>(&result);
        return failure != nullptr ? std::optional(failure->problem) : std::nullopt;
    };
    EXPECT_EQ(problem_of(read_file(folder.file("missing.bin"), 1, true)), Input_failure::Problem::not_found);
    EXPECT_EQ(problem_of(read_file(folder.path(), 1, true)), Input_failure::Problem::not_found);
    // Reading a process's own memory from address 0 fails after the open succeeds.
    EXPECT_EQ(problem_of(read_file("/proc/self/mem", 1, false)), Input_failure::Problem::unreadable);
    // The failed reads, two of which asked for a blanked copy, must leave no file in the folder.
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zembrill

namespace zembrill {
namespace {

// A file large enough for the team of threads, in a format whose tiles do
// not divide the blocks evenly, from an offset that is not a tile boundary:
// the blanked copy and the tile set must be exactly those of one thread.
TEST(ScanFile, LargeInputsOnThreadsMatchOneThread) {
    const int code = 4;  // SNES 3bpp: 24-byte tiles
    const std::size_t size = 24;
    std::mt19937 random(1234);
    Bytes data;
    // 3000 random tiles are spread over about half a million places, so most tiles are repeats
    // whose first lies far back, often in another block.
    std::vector<Bytes> pool(3000, Bytes(size));
    for (Bytes& tile : pool)
        for (auto& byte : tile) byte = static_cast<std::uint8_t>(random());
    data.resize(7, 0xEE);  // before the region
    // The loop stops at the first size of at least 12 MiB: 524288 tiles of 24 bytes after the 7
    // bytes in front.
    while (data.size() < (std::size_t{12} << 20)) {
        Bytes tile = pool[random() % pool.size()];
        Tile_store store = tile_from(code, tile);
        // Two independent flips give each of the four orientations equally often.
        if (random() % 2) store.flip_x();
        if (random() % 2) store.flip_y();
        const Bytes mirrored = tile_bytes(store);
        data.insert(data.end(), mirrored.begin(), mirrored.end());
    }
    data.push_back(1);  // a stray byte at the end

    // Cut the way --offset 7 cuts it. The stray byte stays in and is dropped by the division that
    // sizes `repeats`.
    const Bytes region(data.begin() + 7, data.end());
    Repeat_scan reference(layout_of_code(code), Mirror_set::hv);
    std::vector<std::uint8_t> repeats(region.size() / size);
    reference.scan(region.data(), repeats.size(), repeats.data());
    Bytes blanked, tile_set;
    // The expected outputs are built from the reference flags. The blanked copy keeps each tile's
    // place, with zeros for repeats, while the tile set holds just the first tiles, closed up in
    // the order they came.
    for (std::size_t i = 0; i < repeats.size(); ++i) {
        const auto tile = region.begin() + static_cast<long>(i * size);
        if (repeats[i]) {
            blanked.insert(blanked.end(), size, 0);
        } else {
            blanked.insert(blanked.end(), tile, tile + static_cast<long>(size));
            tile_set.insert(tile_set.end(), tile, tile + static_cast<long>(size));
        }
    }

    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("big.bin"), data);
    const std::string count_line = "Unique tiles: " + std::to_string(reference.unique()) + "\n";
    const testing::Run_result run = testing::run_zembrill(
        {"big.bin", "--format", "snes3", "--offset", "7", "--blank", "--tileset", "set.bin"}, folder.path());
    // The whole output is compared, so a further line, such as a warning, would fail the test too.
    EXPECT_EQ(run.out, testing::BANNER + count_line);
    EXPECT_EQ(testing::read_bytes(folder.file("big.bin.out")), blanked);
    EXPECT_EQ(testing::read_bytes(folder.file("set.bin")), tile_set);

    // The same bytes through standard input, without a blanked copy: count and tile set must not
    // depend on how the input arrives.
    const testing::Run_result piped = testing::run_zembrill(
        {"/dev/stdin", "--format", "snes3", "--offset", "7", "--tileset", "piped.bin"}, folder.path(), data);
    EXPECT_EQ(piped.out, testing::BANNER + count_line);
    EXPECT_EQ(testing::read_bytes(folder.file("piped.bin")), tile_set);
}

}  // namespace
}  // namespace zembrill
