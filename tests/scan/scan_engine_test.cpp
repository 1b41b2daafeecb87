// The scan on teams of every size against the literal search: repeats,
// classes and mirrors, over blocks of every size, in a format of every tile
// size and with every choice of mirrors; and the team itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "classic/classic_api.h"
#include "model/tile_format.h"
#include "model/tile_store.h"
#include "scan/met_tiles.h"
#include "scan/repeat_scan.h"
#include "scan/thread_team.h"

namespace zembrill {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Mirror_set ALL_CHOICES[] = {Mirror_set::none, Mirror_set::h, Mirror_set::v, Mirror_set::hv};
constexpr Mirror ALL_MIRRORS[] = {Mirror::none, Mirror::h, Mirror::v, Mirror::hv};
// One format of each tile size, planar and packed.
constexpr const char* FORMATS[] = {"nes1", "gb2", "snes3", "snes4", "gba4", "snes8", "gba8"};
// Teams of one thread beside the caller, of two and three (fewer than the
// pieces of a step, and not dividing them), and more threads than pieces
// need.
constexpr unsigned TEAMS[] = {1, 2, 3, 16};

int code_of(const char* name) {
    const Tile_layout* layout = find_layout(name);
    if (layout == nullptr) throw std::logic_error(std::string("no format ") + name);
    return format_code(*layout);
}

struct Verdicts {
    std::vector<std::uint8_t> repeats;
    std::vector<std::uint64_t> classes;
    std::vector<Mirror> mirrors;
    std::uint64_t unique = 0;
};

// The literal search: each tile against every orientation of every unique
// tile before it, in order; the first that matches gives its class and
// mirror.
Verdicts literal_verdicts(int code, Mirror_set allowed, const Bytes& data) {
    const Tile_geometry& geometry = geometry_of_code(code);
    const auto size = static_cast<std::size_t>(geometry.bytes);
    std::vector<Bytes> orientations;  // four per unique tile, by mirror
    Verdicts result;
    for (std::size_t at = 0; at + size <= data.size(); at += size) {
        const std::uint8_t* tile = data.data() + at;
        bool repeat = false;
        for (std::size_t u = 0; u < orientations.size() / 4 && !repeat; ++u) {
            for (Mirror mirror : ALL_MIRRORS) {
                if (!allows(allowed, mirror)) continue;
                if (std::memcmp(orientations[u * 4 + static_cast<std::size_t>(mirror)].data(), tile, size) !=
                    0)
                    continue;
                result.repeats.push_back(1);
                result.classes.push_back(u);
                result.mirrors.push_back(mirror);
                repeat = true;
                break;
            }
        }
        if (repeat) continue;
        result.repeats.push_back(0);
        result.classes.push_back(orientations.size() / 4);
        result.mirrors.push_back(Mirror::none);
        for (Mirror mirror : ALL_MIRRORS) {
            Bytes mirrored(size);
            mirror_tile(geometry, mirror, tile, mirrored.data());
            orientations.push_back(mirrored);
        }
    }
    result.unique = orientations.size() / 4;
    return result;
}

// What the scan is asked for: the flags alone, mirrors too, or classes too.
enum class Asked { repeats, mirrors, classes };

Verdict_detail detail_of(Asked asked) {
    return asked == Asked::repeats   ? Verdict_detail::repeats
           : asked == Asked::classes ? Verdict_detail::classes
                                     : Verdict_detail::mirrors;
}

// What the scan handed on of each tile, and how many times.
struct Handed_on {
    Verdicts seen;  // the verdicts as they stood when handed on
    std::unique_ptr<std::atomic<int>[]> times;
};

// How the scan gets a block's bytes: there when it is given, read by a
// fill into the block's own bytes, or read by a fill into the scan's room.
enum class Given { in_place, filled, filled_into_spare_room };

// The scan of `data` on a team of `threads` (0: the caller's thread), fed
// block after block in the sizes of `blocks`, over and over; with
// `handed_on`, each block is given a `ready` that records what it is handed.
Verdicts scanned_verdicts(int code, Mirror_set allowed, Asked asked, unsigned threads, const Bytes& data,
                          const std::vector<std::size_t>& blocks, Handed_on* handed_on = nullptr,
                          Given given = Given::in_place, std::uint64_t expected_tiles = 0) {
    Repeat_scan scan(layout_of_code(code), allowed, detail_of(asked), threads);
    if (expected_tiles > 0) scan.expect_tiles(expected_tiles);
    const auto size = static_cast<std::size_t>(scan.tile_bytes());
    const std::size_t tiles = data.size() / size;
    Verdicts result{std::vector<std::uint8_t>(tiles, 2), std::vector<std::uint64_t>(tiles, ~std::uint64_t{0}),
                    std::vector<Mirror>(tiles, static_cast<Mirror>(7)), 0};
    if (handed_on) {
        handed_on->seen = result;
        handed_on->times = std::make_unique<std::atomic<int>[]>(tiles);
    }
    std::size_t next_block = 0;
    for (std::size_t done = 0; done < tiles;) {
        const std::size_t count = std::min(tiles - done, blocks[next_block++ % blocks.size()]);
        Tile_verdicts verdicts{result.repeats.data() + done};
        if (asked != Asked::repeats) verdicts.mirrors = result.mirrors.data() + done;
        if (asked == Asked::classes) verdicts.classes = result.classes.data() + done;
        Verdicts_ready ready;
        if (handed_on) {
            ready = [handed_on, verdicts, done](std::size_t from, std::size_t to) {
                for (std::size_t i = from; i < to; ++i) {
                    handed_on->times[done + i].fetch_add(1);
                    handed_on->seen.repeats[done + i] = verdicts.repeats[i];
                    if (verdicts.mirrors) handed_on->seen.mirrors[done + i] = verdicts.mirrors[i];
                    if (verdicts.classes) handed_on->seen.classes[done + i] = verdicts.classes[i];
                }
            };
        }
        // A fill reads each tile once, before the scan does, wherever the
        // scan says when the block has no bytes of its own.
        Bytes block_bytes(given == Given::filled ? count * size : 0, 0xA5);
        std::vector<int> filled(count, 0);
        Tile_fill fill;
        if (given != Given::in_place) {
            fill = [&, done](std::size_t from, std::size_t to, std::uint8_t* spare) -> const std::uint8_t* {
                EXPECT_EQ(spare == nullptr, given == Given::filled);
                std::uint8_t* const into = spare ? spare : block_bytes.data() + from * size;
                std::memcpy(into, data.data() + (done + from) * size, (to - from) * size);
                for (std::size_t i = from; i < to; ++i) ++filled[i];
                return into;
            };
        }
        const std::uint8_t* const tiles_given = given == Given::in_place ? data.data() + done * size
                                                : given == Given::filled ? block_bytes.data()
                                                                         : nullptr;
        scan.begin(tiles_given, count, verdicts, fill, ready);
        scan.wait();
        if (given != Given::in_place) {
            EXPECT_EQ(std::count(filled.begin(), filled.end(), 1), static_cast<std::ptrdiff_t>(count));
        }
        done += count;
    }
    EXPECT_EQ(scan.tiles(), tiles);
    result.unique = scan.unique();
    return result;
}

// The first index at which two verdict arrays differ, or the size.
template <typename T>
std::size_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

void expect_same(const Verdicts& expected, const Verdicts& got, Asked asked) {
    EXPECT_EQ(got.unique, expected.unique);
    ASSERT_EQ(got.repeats.size(), expected.repeats.size());
    EXPECT_EQ(first_difference(got.repeats, expected.repeats), expected.repeats.size()) << "repeats";
    if (asked != Asked::repeats) {
        EXPECT_EQ(first_difference(got.mirrors, expected.mirrors), expected.mirrors.size()) << "mirrors";
    }
    if (asked == Asked::classes) {
        EXPECT_EQ(first_difference(got.classes, expected.classes), expected.classes.size()) << "classes";
    }
}

// Tiles as a file holds them: a few kinds repeated in every orientation,
// some symmetric, then a run of new tiles long enough to fill blocks (after
// which the team looks nothing up first), then the earlier kinds again
// mixed with new ones.
Bytes mixed_tiles(int code, std::mt19937& random, std::size_t count) {
    const Tile_geometry& geometry = geometry_of_code(code);
    const auto size = static_cast<std::size_t>(geometry.bytes);
    auto random_tile = [&] {
        Bytes tile(size);
        for (auto& byte : tile) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
        if (random() % 4 == 0) {  // OR with a mirror: symmetric under it
            Bytes mirrored(size);
            mirror_tile(geometry, ALL_MIRRORS[1 + random() % 3], tile.data(), mirrored.data());
            for (std::size_t b = 0; b < size; ++b) tile[b] |= mirrored[b];
        }
        return tile;
    };
    std::vector<Bytes> kinds;
    for (int i = 0; i < 30; ++i) kinds.push_back(random_tile());
    Bytes data;
    auto add = [&](const Bytes& tile) {
        Bytes mirrored(size);
        mirror_tile(geometry, ALL_MIRRORS[random() % 4], tile.data(), mirrored.data());
        data.insert(data.end(), mirrored.begin(), mirrored.end());
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t part = i * 3 / count;  // 0, 1, 2: the three parts of the file
        if (part == 1) {
            kinds.push_back(random_tile());
            add(kinds.back());
        } else if (part == 2 && random() % 8 == 0) {
            kinds.push_back(random_tile());
            add(kinds.back());
        } else {
            add(kinds[random() % kinds.size()]);
        }
    }
    return data;
}

TEST(ScanEngine, TeamsOfEverySizeMatchTheLiteralSearchInEveryDetail) {
    // Blocks of fewer tiles than a step has pieces, of one tile, and larger.
    const std::vector<std::size_t> blocks = {1, 37, 64, 5, 300, 2, 129, 700};
    std::mt19937 random(2026);
    for (const char* name : FORMATS) {
        const int code = code_of(name);
        const Bytes data = mixed_tiles(code, random, 1500);
        for (Mirror_set allowed : ALL_CHOICES) {
            const Verdicts expected = literal_verdicts(code, allowed, data);
            for (Asked asked : {Asked::repeats, Asked::mirrors, Asked::classes}) {
                for (unsigned threads : {0u, 1u, 2u, 3u, 16u}) {
                    SCOPED_TRACE(std::string(name) + ", mirrors " +
                                 std::to_string(static_cast<int>(allowed)) + ", asked " +
                                 std::to_string(static_cast<int>(asked)) + ", threads " +
                                 std::to_string(threads));
                    expect_same(expected, scanned_verdicts(code, allowed, asked, threads, data, blocks),
                                asked);
                }
            }
        }
    }
}

// On one thread, a scan told that its input is small works every tile's
// key out, and one told nothing (its input may be long) first looks into
// what it remembers of the tiles it met: both give the literal search's
// verdicts.
TEST(ScanEngine, OneThreadMatchesTheLiteralSearchWhetherItRemembersTilesOrNot) {
    const std::vector<std::size_t> blocks = {700, 1, 300, 4096};
    std::mt19937 random(2027);
    for (const char* name : {"gb2", "snes4", "snes8"}) {
        const int code = code_of(name);
        const Bytes data = mixed_tiles(code, random, 3000);
        const std::uint64_t tiles = data.size() / static_cast<std::size_t>(geometry_of_code(code).bytes);
        for (Mirror_set allowed : {Mirror_set::none, Mirror_set::hv}) {
            const Verdicts expected = literal_verdicts(code, allowed, data);
            for (Asked asked : {Asked::repeats, Asked::mirrors, Asked::classes}) {
                for (const std::uint64_t told : {std::uint64_t{0}, tiles}) {
                    SCOPED_TRACE(std::string(name) + ", mirrors " +
                                 std::to_string(static_cast<int>(allowed)) + ", asked " +
                                 std::to_string(static_cast<int>(asked)) + ", told " + std::to_string(told));
                    expect_same(expected,
                                scanned_verdicts(code, allowed, asked, 0, data, blocks, nullptr,
                                                 Given::in_place, told),
                                asked);
                }
            }
        }
    }
}

// A block that begins with a run of new tiles long enough for the scan on
// one thread to go on by keys alone, and then repeats them, mirrored, and
// a block after it that looks them up in what the thread remembers.
TEST(ScanEngine, OneThreadGoesOnByKeysAfterARunOfNewTiles) {
    const int code = code_of("gb2");
    const Tile_geometry& geometry = geometry_of_code(code);
    const auto size = static_cast<std::size_t>(geometry.bytes);
    std::mt19937 random(7);
    Bytes data(2600 * size);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    for (std::size_t i = 0; i < 3000; ++i) {
        Bytes mirrored(size);
        mirror_tile(geometry, ALL_MIRRORS[random() % 4], data.data() + random() % 2600 * size,
                    mirrored.data());
        data.insert(data.end(), mirrored.begin(), mirrored.end());
    }
    const std::uint64_t tiles = data.size() / size;
    const Verdicts expected = literal_verdicts(code, Mirror_set::hv, data);
    for (Asked asked : {Asked::repeats, Asked::mirrors, Asked::classes}) {
        SCOPED_TRACE("asked " + std::to_string(static_cast<int>(asked)));
        expect_same(
            expected,
            scanned_verdicts(code, Mirror_set::hv, asked, 0, data, {4096}, nullptr, Given::in_place, tiles),
            asked);
    }
}

// The classic tile store's own comparison agrees with the literal search
// above, so that both stand for the same repeats.
TEST(ScanEngine, TheLiteralSearchAgreesWithTheClassicComparison) {
    std::mt19937 random(7);
    for (const char* name : FORMATS) {
        SCOPED_TRACE(name);
        const int code = code_of(name);
        const Bytes data = mixed_tiles(code, random, 600);
        const auto size = static_cast<std::size_t>(geometry_of_code(code).bytes);
        std::vector<Tile_store> unique;
        std::vector<std::uint8_t> repeats;
        for (std::size_t at = 0; at + size <= data.size(); at += size) {
            Tile_store candidate(code);
            candidate.store(reinterpret_cast<const char*>(data.data() + at));
            const bool repeat = check_array(unique.data(), candidate, unique.size());
            if (!repeat) unique.push_back(candidate);
            repeats.push_back(repeat ? 1 : 0);
        }
        EXPECT_EQ(literal_verdicts(code, Mirror_set::hv, data).repeats, repeats);
    }
}

// Blocks of the size a file scan reads, and odd ones, over a large input:
// the team gives the verdicts of the caller's thread alone.
TEST(ScanEngine, TeamsMatchOneThreadOnLargeBlocks) {
    std::mt19937 random(99);
    const int code = code_of("gb2");
    const Bytes data = mixed_tiles(code, random, 400000);
    const std::vector<std::size_t> blocks = {131072, 99991, 3, 65536};
    for (Asked asked : {Asked::repeats, Asked::mirrors, Asked::classes}) {
        const Verdicts alone = scanned_verdicts(code, Mirror_set::hv, asked, 0, data, blocks);
        for (unsigned threads : TEAMS) {
            SCOPED_TRACE("asked " + std::to_string(static_cast<int>(asked)) + ", threads " +
                         std::to_string(threads));
            expect_same(alone, scanned_verdicts(code, Mirror_set::hv, asked, threads, data, blocks), asked);
        }
    }
}

// Told how many tiles to expect, a team makes room in its table for the
// new tiles to come once blocks of mostly new tiles have come: the same
// verdicts, whether the tiles expected are those given, half as many (the
// table then outgrows the room) or far more.
TEST(ScanEngine, TeamsToldTheTilesToExpectMatchOneThread) {
    std::mt19937 random(57);
    for (const char* name : {"nes1", "gb2", "snes8"}) {
        const int code = code_of(name);
        // A third of new tiles in a run: blocks of them, in turn.
        const Bytes data = mixed_tiles(code, random, 90000);
        const std::uint64_t tiles = data.size() / static_cast<std::size_t>(geometry_of_code(code).bytes);
        const std::vector<std::size_t> blocks = {4096, 3000, 1};
        for (Asked asked : {Asked::repeats, Asked::mirrors, Asked::classes}) {
            const Verdicts alone = scanned_verdicts(code, Mirror_set::hv, asked, 0, data, blocks);
            for (const std::uint64_t expected : {tiles, tiles / 2, tiles * 8}) {
                for (unsigned threads : {2u, 3u, 16u}) {
                    SCOPED_TRACE(std::string(name) + ", asked " + std::to_string(static_cast<int>(asked)) +
                                 ", expected " + std::to_string(expected) + ", threads " +
                                 std::to_string(threads));
                    expect_same(alone,
                                scanned_verdicts(code, Mirror_set::hv, asked, threads, data, blocks, nullptr,
                                                 Given::in_place, expected),
                                asked);
                }
            }
        }
    }
}

// The scan of `data` on a team of `threads` given blocks of `block_tiles`
// after a first of `first_tiles`, three begun ahead of the one waited for,
// as a file's scan gives them, told to expect every tile.
Verdicts scanned_ahead(int code, Asked asked, unsigned threads, const Bytes& data, std::size_t first_tiles,
                       std::size_t block_tiles) {
    Repeat_scan scan(layout_of_code(code), Mirror_set::hv, detail_of(asked), threads);
    const auto size = static_cast<std::size_t>(scan.tile_bytes());
    const std::size_t tiles = data.size() / size;
    scan.expect_tiles(tiles);
    Verdicts result{std::vector<std::uint8_t>(tiles, 2), std::vector<std::uint64_t>(tiles, ~std::uint64_t{0}),
                    std::vector<Mirror>(tiles, static_cast<Mirror>(7)), 0};
    std::size_t begun = 0, waited = 0;
    for (std::size_t done = 0; done < tiles; ++begun) {
        if (begun - waited == 3) {
            scan.wait();
            ++waited;
        }
        const std::size_t count = std::min(tiles - done, begun == 0 ? first_tiles : block_tiles);
        Tile_verdicts verdicts{result.repeats.data() + done};
        if (asked != Asked::repeats) verdicts.mirrors = result.mirrors.data() + done;
        if (asked == Asked::classes) verdicts.classes = result.classes.data() + done;
        scan.begin(data.data() + done * size, count, verdicts);
        done += count;
    }
    for (; waited < begun; ++waited) scan.wait();
    result.unique = scan.unique();
    return result;
}

// A first block of new tiles has the team plan room in its table for the
// next block's keys: the same verdicts as on one thread, whether the tiles
// after it repeat (the room stays unused), come new now and then (the
// shards move into it), or all come new (the room fills, and the room
// planned for the rest of the file takes over).
TEST(ScanEngine, TeamsMatchOneThreadAfterAFirstBlockOfNewTiles) {
    std::mt19937 random(83);
    const int code = code_of("gb2");
    const std::size_t size = 16, first = 2048, block = 16384;
    const auto new_tile = [&](Bytes& data) {
        for (std::size_t b = 0; b < size; ++b) data.push_back(static_cast<std::uint8_t>(random()));
    };
    const auto repeat = [&](Bytes& data) {
        const std::size_t earlier = random() % (data.size() / size);
        Bytes mirrored(size);
        mirror_tile(geometry_of_code(code), ALL_MIRRORS[random() % 4], data.data() + earlier * size,
                    mirrored.data());
        data.insert(data.end(), mirrored.begin(), mirrored.end());
    };
    for (const std::size_t new_one_in : {std::size_t{0}, std::size_t{64}, std::size_t{1}}) {
        Bytes data;
        for (std::size_t i = 0; i < first; ++i) new_tile(data);
        for (std::size_t i = 0; i < 4 * block; ++i) {
            if (new_one_in > 0 && i % new_one_in == 0) {
                new_tile(data);
            } else {
                repeat(data);
            }
        }
        for (Asked asked : {Asked::repeats, Asked::mirrors, Asked::classes}) {
            const Verdicts alone = scanned_ahead(code, asked, 0, data, first, block);
            for (unsigned threads : {2u, 3u, 16u}) {
                SCOPED_TRACE("one new in " + std::to_string(new_one_in) + ", asked " +
                             std::to_string(static_cast<int>(asked)) + ", threads " +
                             std::to_string(threads));
                expect_same(alone, scanned_ahead(code, asked, threads, data, first, block), asked);
            }
        }
    }
}

// Every tile is handed on once, on whichever thread, and with the verdicts
// it ends with: none is handed on before the scan has said all of it.
TEST(ScanEngine, HandsOnEveryTileOnceWithItsFinalVerdicts) {
    std::mt19937 random(31);
    const int code = code_of("gb2");
    // The file's kinds of tile seen, new ones in a long run, then mixed:
    // blocks handed on in their first step, in their last, and in both.
    const Bytes data = mixed_tiles(code, random, 120000);
    const std::vector<std::size_t> blocks = {40000, 1, 37, 9000, 64};
    for (Asked asked : {Asked::repeats, Asked::mirrors, Asked::classes}) {
        for (unsigned threads : {0u, 1u, 2u, 3u, 16u}) {
            SCOPED_TRACE("asked " + std::to_string(static_cast<int>(asked)) + ", threads " +
                         std::to_string(threads));
            Handed_on handed_on;
            const Verdicts final_verdicts =
                scanned_verdicts(code, Mirror_set::hv, asked, threads, data, blocks, &handed_on);
            const std::size_t tiles = final_verdicts.repeats.size();
            std::size_t not_once = 0;
            for (std::size_t i = 0; i < tiles; ++i) not_once += handed_on.times[i].load() != 1 ? 1 : 0;
            EXPECT_EQ(not_once, 0u);
            handed_on.seen.unique = final_verdicts.unique;
            expect_same(final_verdicts, handed_on.seen, asked);
        }
    }
}

// Blocks read by the scan's threads, into the block or into room of their
// own, get the verdicts of blocks given in place; the memory of tiles of
// 16 bytes and of 32 looked into alike.
TEST(ScanEngine, ReadsBlocksIntoThemOrIntoRoomOfItsOwn) {
    std::mt19937 random(41);
    const std::vector<std::size_t> blocks = {20000, 1, 37, 9000, 64};
    for (const char* name : {"gb2", "snes4"}) {
        const int code = code_of(name);
        const Bytes data = mixed_tiles(code, random, 60000);
        for (Asked asked : {Asked::repeats, Asked::classes}) {
            const Verdicts in_place = scanned_verdicts(code, Mirror_set::hv, asked, 0, data, blocks);
            for (unsigned threads : {0u, 1u, 3u, 16u}) {
                for (Given given : {Given::filled, Given::filled_into_spare_room}) {
                    SCOPED_TRACE(std::string(name) + ", asked " + std::to_string(static_cast<int>(asked)) +
                                 ", threads " + std::to_string(threads) + ", given " +
                                 std::to_string(static_cast<int>(given)));
                    expect_same(
                        in_place,
                        scanned_verdicts(code, Mirror_set::hv, asked, threads, data, blocks, nullptr, given),
                        asked);
                }
            }
        }
    }
}

// A scan on one thread may give the room for its one block in the page
// that holds its memory, its batch and its table's first rooms: tiles
// copied there, block after block, must leave all of those as they were.
TEST(ScanEngine, OneThreadScansItsBlockInRoomBesideItsMemory) {
    constexpr std::size_t BLOCK_BYTES = std::size_t{256} << 10;
    std::mt19937 random(43);
    for (const char* name : {"nes1", "gb2", "snes4", "snes8"}) {
        const int code = code_of(name);
        const auto size = static_cast<std::size_t>(geometry_of_code(code).bytes);
        const std::size_t block_tiles = BLOCK_BYTES / size;
        const Bytes data = mixed_tiles(code, random, 3 * block_tiles + 100);
        const std::size_t tiles = data.size() / size;
        // A long file, and a short one told its length.
        for (const std::uint64_t told : {(std::uint64_t{64} << 20) / size, std::uint64_t{tiles}})
            for (Asked asked : {Asked::repeats, Asked::classes}) {
                SCOPED_TRACE(std::string(name) + ", told " + std::to_string(told) + ", asked " +
                             std::to_string(static_cast<int>(asked)));
                const Verdicts expected = scanned_verdicts(code, Mirror_set::hv, asked, 0, data,
                                                           {block_tiles}, nullptr, Given::in_place, told);
                Repeat_scan scan(layout_of_code(code), Mirror_set::hv, detail_of(asked), 0);
                scan.expect_tiles(told);
                std::uint8_t* const room = scan.room_for_block(block_tiles * size);
                // Tiles of 8 bytes are remembered only where the memory's wide look runs.
                if (size == 8 && !Met_tiles<8>::wide_available()) {
                    EXPECT_EQ(room, nullptr);
                    continue;
                }
                ASSERT_NE(room, nullptr);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room) % Repeat_scan::BLOCK_ALIGNMENT, 0u);
                EXPECT_EQ(scan.room_for_block(block_tiles * size), nullptr);  // for one block only
                Verdicts got{std::vector<std::uint8_t>(tiles, 2), std::vector<std::uint64_t>(tiles),
                             std::vector<Mirror>(tiles), 0};
                for (std::size_t done = 0; done < tiles; done += block_tiles) {
                    const std::size_t count = std::min(block_tiles, tiles - done);
                    std::memcpy(room, data.data() + done * size, count * size);
                    Tile_verdicts verdicts{got.repeats.data() + done};
                    if (asked == Asked::classes) {
                        verdicts.classes = got.classes.data() + done;
                        verdicts.mirrors = got.mirrors.data() + done;
                    }
                    scan.begin(room, count, verdicts);
                    scan.wait();
                }
                got.unique = scan.unique();
                expect_same(expected, got, asked);
            }
    }
    // Not on a team.
    Repeat_scan on_team(layout_of_code(code_of("gb2")), Mirror_set::hv, Verdict_detail::repeats, 3);
    EXPECT_EQ(on_team.room_for_block(BLOCK_BYTES), nullptr);
}

// A job of three steps that records, for every piece, how many pieces of
// the step before were done when it began: all of them, every time.
class Counted_job final : public Team_job {
public:
    static constexpr std::size_t PIECES[] = {64, 1, 7};

    explicit Counted_job(std::size_t stop_after = 2) : last_step(stop_after) {}

    std::size_t steps() const override { return 3; }
    std::size_t pieces(std::size_t step) const override { return PIECES[step]; }
    void do_piece(std::size_t step, std::size_t piece, unsigned) override {
        if (step > 0 && done[step - 1].load() != PIECES[step - 1]) early.fetch_add(1);
        if (piece % 16 == 3) std::this_thread::yield();  // some threads fall behind
        runs[step].fetch_add(1);
        done[step].fetch_add(1);
    }
    bool after_step(std::size_t step) override {
        closed[step].fetch_add(1);
        return step < last_step;
    }

    std::size_t last_step;
    std::atomic<std::size_t> runs[3]{}, done[3]{}, closed[3]{}, early{0};
};

TEST(ThreadTeam, RunsEveryPieceOnceAndEachStepAfterTheLast) {
    for (unsigned wanted : {0u, 1u, 3u, 8u, 20u}) {
        SCOPED_TRACE(wanted);
        Thread_team team(wanted);
        ASSERT_GE(team.size(), 1u);
        EXPECT_EQ(team.on_caller(), wanted == 0);
        constexpr int JOBS = 2000;  // many hand-offs, some while threads spin and some after they sleep
        for (int number = 0; number < JOBS; ++number) {
            Counted_job job;
            team.start(job);
            team.wait();
            for (std::size_t step = 0; step < 3; ++step) {
                ASSERT_EQ(job.runs[step].load(), Counted_job::PIECES[step])
                    << "job " << number << " step " << step;
                ASSERT_EQ(job.closed[step].load(), 1u);
            }
            ASSERT_EQ(job.early.load(), 0u);
            if (number % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// Each thread of the team runs what it is given to start with, once, with
// its own index, before it takes any piece.
TEST(ThreadTeam, EachThreadRunsItsStartFirst) {
    constexpr unsigned WANTED = 6;
    std::atomic<unsigned> started_mask{0};
    std::atomic<int> starts{0};
    Thread_team team(WANTED, [&](unsigned thread) {
        started_mask.fetch_or(1u << thread);
        starts.fetch_add(1);
    });
    ASSERT_EQ(team.size(), WANTED + 1);
    class Job final : public Team_job {
    public:
        explicit Job(std::atomic<unsigned>& mask) : started(mask) {}
        std::size_t steps() const override { return 1; }
        std::size_t pieces(std::size_t) const override { return 64; }
        void do_piece(std::size_t, std::size_t, unsigned thread) override {
            // A thread of the team (not the caller, the last index) has run its start.
            if (thread + 1 < WANTED + 1 && !(started.load() & (1u << thread))) unstarted.fetch_add(1);
        }
        std::atomic<unsigned>& started;
        std::atomic<int> unstarted{0};
    } job(started_mask);
    team.start(job);
    team.wait();
    EXPECT_EQ(job.unstarted.load(), 0);
    // The threads end only once they have started, and each starts once.
    team.last_job_given();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (starts.load() < static_cast<int>(WANTED) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(starts.load(), static_cast<int>(WANTED));
    EXPECT_EQ(started_mask.load(), (1u << WANTED) - 1);
}

TEST(ThreadTeam, EndsAJobWhereAStepSaysSo) {
    Thread_team team(4);
    Counted_job job(0);
    team.start(job);
    team.wait();
    EXPECT_EQ(job.runs[0].load(), Counted_job::PIECES[0]);
    EXPECT_EQ(job.runs[1].load(), 0u);
    EXPECT_EQ(job.runs[2].load(), 0u);
}

// Jobs given ahead run one after another, in the order given, each whole;
// a team destroyed with jobs not waited for lets them finish first.
class Ordered_job final : public Team_job {
public:
    Ordered_job(std::atomic<int>& sequence, int place) : clock(sequence), number(place) {}

    std::size_t steps() const override { return 2; }
    std::size_t pieces(std::size_t step) const override { return step == 0 ? 40 : 3; }
    void starting() override { started_at = clock.load(); }
    void do_piece(std::size_t, std::size_t, unsigned thread) override {
        highest_thread.store(std::max(highest_thread.load(), thread));
        runs.fetch_add(1);
    }
    bool after_step(std::size_t step) override {
        if (step == 1) clock.fetch_add(1);
        return true;
    }

    std::atomic<int>& clock;  // counts the jobs done
    int number;
    int started_at = -1;
    std::atomic<unsigned> runs{0}, highest_thread{0};
};

TEST(ThreadTeam, RunsJobsGivenAheadInOrderAndFinishesThemWhenItGoes) {
    for (unsigned wanted : {0u, 2u, 7u}) {
        SCOPED_TRACE(wanted);
        std::atomic<int> clock{0};
        std::vector<std::unique_ptr<Ordered_job>> jobs;
        unsigned size = 0;
        {
            Thread_team team(wanted);
            size = team.size();
            for (int round = 0; round < 300; ++round) {
                while (jobs.size() < static_cast<std::size_t>(round + 1) * Thread_team::MOST_QUEUED) {
                    jobs.push_back(std::make_unique<Ordered_job>(clock, static_cast<int>(jobs.size())));
                    team.start(*jobs.back());
                }
                // The last round is left to the team's end.
                if (round + 1 < 300)
                    for (std::size_t i = 0; i < Thread_team::MOST_QUEUED; ++i) team.wait();
            }
        }
        ASSERT_EQ(clock.load(), static_cast<int>(jobs.size()));
        for (const auto& job : jobs) {
            EXPECT_EQ(job->started_at, job->number);  // every job before it was done, none after
            EXPECT_EQ(job->runs.load(), 43u);
            EXPECT_LT(job->highest_thread.load(), size);
        }
    }
}

// Jobs that let the next begin early: a first step that only reads what
// the table holds, and a second that writes it, as the scan's blocks do.
// The next job's first step may run beside this one's, and beside its
// end where it ends at the first step, but never beside a step that
// writes, nor beside an `after_step` that goes on to one.
class Overlapping_job final : public Team_job {
public:
    static constexpr int FIRST_PIECES = 48;

    Overlapping_job(std::atomic<int>& table_writers, const Overlapping_job* job_before, int place,
                    bool writes)
        : writers(table_writers), before(job_before), number(place), goes_on(writes) {}

    void starting() override { begun_early = before && !before->finished.load(); }
    std::size_t steps() const override { return 2; }
    std::size_t pieces(std::size_t step) const override { return step == 0 ? FIRST_PIECES : 5; }
    void do_piece(std::size_t step, std::size_t piece, unsigned) override {
        if (step == 0) {
            if (writers.load() != 0) beside_writer.fetch_add(1);
            // The last pieces taken fall behind, so that others find none left.
            if (piece + 2 >= static_cast<std::size_t>(FIRST_PIECES))
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            first_done.fetch_add(1);
            return;
        }
        write_a_moment();
        second_done.fetch_add(1);
    }
    bool after_step(std::size_t step) override {
        if (step == 0 && first_done.load() != FIRST_PIECES) closed_early.fetch_add(1);
        if (step == 0 && goes_on) {
            write_a_moment();  // the writes begin here
            return true;
        }
        finished.store(true);
        return false;
    }
    bool lets_next_begin_early() const override { return true; }
    bool ends_beside_next() const override { return !goes_on; }

    std::atomic<int>& writers;
    const Overlapping_job* before;
    int number;
    bool goes_on;
    bool begun_early = false;
    std::atomic<bool> finished{false};
    std::atomic<int> first_done{0}, second_done{0}, beside_writer{0}, closed_early{0};

private:
    void write_a_moment() {
        writers.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        writers.fetch_sub(1);
    }
};

TEST(ThreadTeam, BeginsTheNextJobEarlyOnlyBesideAFirstStepOrAnEnd) {
    for (unsigned wanted : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(wanted);
        std::atomic<int> writers{0};
        std::vector<std::unique_ptr<Overlapping_job>> jobs;
        {
            Thread_team team(wanted);
            std::size_t waited = 0;
            for (int i = 0; i < 300; ++i) {
                if (jobs.size() - waited == Thread_team::MOST_QUEUED) {
                    team.wait();
                    ++waited;
                }
                const Overlapping_job* before = jobs.empty() ? nullptr : jobs.back().get();
                jobs.push_back(std::make_unique<Overlapping_job>(writers, before, i, i % 3 == 0));
                team.start(*jobs.back());
            }
            for (; waited < jobs.size(); ++waited) team.wait();
        }
        int begun_early = 0;
        for (const auto& job : jobs) {
            SCOPED_TRACE(job->number);
            ASSERT_TRUE(job->finished.load());
            EXPECT_EQ(job->first_done.load(), Overlapping_job::FIRST_PIECES);
            EXPECT_EQ(job->second_done.load(), job->goes_on ? 5 : 0);
            EXPECT_EQ(job->beside_writer.load(), 0);
            EXPECT_EQ(job->closed_early.load(), 0);
            begun_early += job->begun_early ? 1 : 0;
        }
        // Threads that find no piece left begin the next job, given ahead.
        if (wanted >= 3) {
            EXPECT_GT(begun_early, 0);
        } else if (wanted == 0) {
            EXPECT_EQ(begun_early, 0);
        }
    }
}

// The threads of this process, as the system counts them.
int process_threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Once told that the last job is given, the team runs the jobs given, last
// one included, and its threads end without waiting for the team to go;
// no job is taken after that.
TEST(ThreadTeam, ThreadsEndOnceTheLastJobGivenIsDone) {
    for (bool with_jobs_left : {true, false}) {
        SCOPED_TRACE(with_jobs_left);
        Thread_team team(6);
        ASSERT_FALSE(team.on_caller());
        // Counted with the team there: a sanitizer's runtime may start a thread of its own with the first.
        const int before = process_threads() - static_cast<int>(team.size() - 1);
        ASSERT_GT(before, 0);
        std::vector<std::unique_ptr<Counted_job>> jobs;
        for (int i = 0; i < 3; ++i) {
            jobs.push_back(std::make_unique<Counted_job>());
            team.start(*jobs.back());
        }
        if (!with_jobs_left)
            for (int i = 0; i < 3; ++i) team.wait();
        team.last_job_given();
        Counted_job late;
        EXPECT_THROW(team.start(late), std::logic_error);
        if (with_jobs_left)
            for (int i = 0; i < 3; ++i) team.wait();
        for (const auto& job : jobs) EXPECT_EQ(job->runs[2].load(), Counted_job::PIECES[2]);
        // The threads end on their own, while the team is still there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (process_threads() != before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(process_threads(), before);
    }
}

class Failing_job final : public Team_job {
public:
    std::size_t steps() const override { return 2; }
    std::size_t pieces(std::size_t) const override { return 16; }
    void do_piece(std::size_t step, std::size_t piece, unsigned) override {
        if (step == 0 && piece == 5) throw std::runtime_error("piece failed");
        ran.fetch_add(1);
    }
    std::atomic<unsigned> ran{0};
};

TEST(ThreadTeam, ThrowsWhatAPieceThrewAndGoesOn) {
    for (unsigned wanted : {0u, 4u}) {
        SCOPED_TRACE(wanted);
        Thread_team team(wanted);
        Failing_job failing;
        team.start(failing);
        EXPECT_THROW(team.wait(), std::runtime_error);
        EXPECT_LT(failing.ran.load(), 32u);  // the pieces after the failure only run out
        Counted_job job;
        team.start(job);
        EXPECT_NO_THROW(team.wait());
        EXPECT_EQ(job.runs[2].load(), Counted_job::PIECES[2]);
    }
}

}  // namespace
}  // namespace zembrill
