// The bank tally against a count of each bank's classes by hand: counted
// tile by tile, and staged range by range in every split a scan may hand
// on. The mirror tally against a count of each mirror's repeats by hand.
#include "outputs/tallies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/tile_key.h"
#include "outputs/scan_figures.h"

namespace zembrill {
namespace {

// Each bank's distinct classes (known tiles left out), and the classes in
// more than one bank.
Scan_figures by_hand(const std::vector<std::uint64_t>& classes, std::uint64_t bank_tiles,
                     std::uint64_t known) {
    std::vector<std::set<std::uint64_t>> banks((classes.size() + bank_tiles - 1) / bank_tiles);
    std::map<std::uint64_t, std::set<std::uint64_t>> banks_of_class;
    Scan_figures figures;
    figures.banks.resize(banks.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
        ++figures.banks[i / bank_tiles].tiles;
        if (classes[i] < known) continue;
        banks[i / bank_tiles].insert(classes[i]);
        banks_of_class[classes[i]].insert(i / bank_tiles);
    }
    for (std::size_t b = 0; b < banks.size(); ++b) figures.banks[b].unique = banks[b].size();
    for (const auto& [c, holders] : banks_of_class) figures.shared_unique += holders.size() > 1 ? 1 : 0;
    return figures;
}

// What the tally reports of `classes`, given in blocks of `block_tiles`;
// with `staged`, each block is staged in ranges whose lengths come from
// `splits` in turn, as the scan's threads hand them on.
Scan_figures tallied(const std::vector<std::uint64_t>& classes, std::uint64_t bank_tiles, std::uint64_t known,
                     std::size_t block_tiles, bool staged, const std::vector<std::size_t>& splits) {
    const std::unique_ptr<Scan_tally> tally = make_bank_tally(bank_tiles, known);
    std::vector<std::uint8_t> repeats(classes.size(), 1);
    std::size_t split = 0;
    for (std::size_t first = 0; first < classes.size(); first += block_tiles) {
        const std::size_t count = std::min(block_tiles, classes.size() - first);
        std::vector<std::uint8_t> staged_bytes(count * tally->staged_bytes(), 0xA5);
        Scanned_block block;
        block.count = count;
        block.first_index = first;
        block.verdicts.repeats = repeats.data() + first;
        block.verdicts.classes = const_cast<std::uint64_t*>(classes.data()) + first;
        if (staged && tally->staged_bytes() > 0) {
            block.staged = staged_bytes.data();
            for (std::size_t from = 0; from < count;) {
                const std::size_t to = std::min(count, from + splits[split++ % splits.size()]);
                tally->stage(block, from, to);
                from = to;
            }
        }
        tally->take(block);
    }
    Scan_figures figures;
    tally->report(figures);
    return figures;
}

void expect_same(const Scan_figures& expected, const Scan_figures& got) {
    ASSERT_EQ(got.banks.size(), expected.banks.size());
    for (std::size_t b = 0; b < expected.banks.size(); ++b) {
        EXPECT_EQ(got.banks[b].tiles, expected.banks[b].tiles) << "bank " << b;
        EXPECT_EQ(got.banks[b].unique, expected.banks[b].unique) << "bank " << b;
    }
    EXPECT_EQ(got.shared_unique, expected.shared_unique);
}

struct Classes_case {
    const char* name;
    std::size_t tiles;
    std::uint64_t kinds;   // classes drawn from 0 to kinds - 1
    std::uint64_t spread;  // each class times this: classes too far apart for a range's bits
    bool in_order;         // each tile a new class, as in a file of new tiles
};

constexpr Classes_case CLASSES_CASES[] = {
    {"few kinds, mixed", 20000, 300, 1, false},
    {"every tile new", 20000, 0, 1, true},
    {"kinds far apart", 20000, 200, 100003, false},
    {"many kinds", 30000, 9000, 1, false},
};

std::vector<std::uint64_t> classes_of(const Classes_case& c, std::mt19937_64& random) {
    std::vector<std::uint64_t> classes(c.tiles);
    for (std::size_t i = 0; i < c.tiles; ++i) classes[i] = c.in_order ? i : random() % c.kinds * c.spread;
    return classes;
}

TEST(BankTally, StagedInAnySplitCountsWhatTileByTileCounts) {
    std::mt19937_64 random(5);
    // Ranges of one tile (too few for bits), of a slice's length, uneven
    // ones that cross banks, and a whole block at once.
    const std::vector<std::vector<std::size_t>> splits = {{1}, {2048}, {3, 700, 5, 64, 1999}, {1u << 20}};
    for (const Classes_case& c : CLASSES_CASES) {
        const std::vector<std::uint64_t> classes = classes_of(c, random);
        for (const std::uint64_t bank_tiles : {1u, 7u, 4096u, 5000u}) {
            for (const std::uint64_t known : {0u, 150u}) {
                const Scan_figures expected = by_hand(classes, bank_tiles, known);
                for (const std::size_t block_tiles : {4096u, 9999u}) {
                    SCOPED_TRACE(std::string(c.name) + ", banks of " + std::to_string(bank_tiles) +
                                 ", known " + std::to_string(known) + ", blocks of " +
                                 std::to_string(block_tiles));
                    expect_same(expected, tallied(classes, bank_tiles, known, block_tiles, false, {}));
                    for (const std::vector<std::size_t>& split : splits) {
                        SCOPED_TRACE("split from " + std::to_string(split[0]));
                        expect_same(expected, tallied(classes, bank_tiles, known, block_tiles, true, split));
                    }
                }
            }
        }
    }
}

// Blocks of lengths about the widths the tally takes at a time (16 and 64
// tiles), and past the 255 rounds of 16 a byte count holds; tiles that are
// no repeat carry any byte for a mirror, which must not count.
TEST(MirrorTally, CountsEachMirrorsRepeatsInBlocksOfAnyLength) {
    std::mt19937_64 random(11);
    for (const std::size_t length : {1u, 15u, 16u, 63u, 64u, 65u, 200u, 4080u, 4081u, 9000u}) {
        std::vector<std::uint8_t> repeats(length);
        std::vector<Mirror> mirrors(length);
        std::array<std::uint64_t, 4> expected{};
        for (std::size_t i = 0; i < length; ++i) {
            repeats[i] = random() % 3 != 0 ? 1 : 0;
            const auto mirror = static_cast<std::uint8_t>(random() % 4);
            mirrors[i] = static_cast<Mirror>(repeats[i] ? mirror : mirror | 0xF0);
            if (repeats[i]) ++expected[mirror];
        }
        const std::unique_ptr<Scan_tally> tally = make_mirror_tally();
        // Twice, as two blocks: the counts add up.
        for (int block_number = 0; block_number < 2; ++block_number) {
            Scanned_block block;
            block.count = length;
            block.first_index = block_number * length;
            block.verdicts.repeats = repeats.data();
            block.verdicts.mirrors = mirrors.data();
            tally->take(block);
        }
        Scan_figures figures;
        tally->report(figures);
        for (std::size_t m = 0; m < 4; ++m)
            EXPECT_EQ(figures.repeats_by_mirror[m], 2 * expected[m]) << length << " tiles, mirror " << m;
    }
}

}  // namespace
}  // namespace zembrill
