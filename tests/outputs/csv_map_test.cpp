// The CSV map read back for drawing: what the map writes, and the texts it
// does not write.
#include "outputs/csv_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_table.h"

namespace zembrill {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// The five data lines mix both line endings: tile 1 ends in a carriage return and a new line, the
// others in a new line alone. Tile 4 leaves its first field empty and must still read as set tile
// 7 with mirror hv. The number kept is the one under unique, not the position: tile 2 gives 1.
TEST(CsvMap, ReadsTheTileSetTileAndTheMirrorOfEachLine) {
    const auto read = read_csv_map(
        bytes_of("tile,unique,first,mirror\n0,0,0,none\n1,1,1,none\r\n2,1,1,h\n3,0,0,v\n4,7,,hv\n"));
    // Stops the test here on an error result, since std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<std::vector<Map_entry_fields>>(read));
    const auto& entries = std::get<std::vector<Map_entry_fields>>(read);
    const std::vector<std::pair<std::uint64_t, Mirror>> expected = {
        {0, Mirror::none}, {1, Mirror::none}, {1, Mirror::h}, {0, Mirror::v}, {7, Mirror::hv}};
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].tile_number, expected[i].first) << i;
        EXPECT_EQ(entries[i].mirror, expected[i].second) << i;
        // The map has no palette column, so an entry read from it must carry palette 0.
        EXPECT_EQ(entries[i].palette, 0u) << i;
    }
}

// The number past 64 bits has twenty nines, above the largest 64-bit value of about 1.8 times ten
// to the nineteenth.
TEST(CsvMap, NamesTheFirstLineItCannotRead) {
    const struct Case {
        const char* name;
        std::string text;
        std::uint64_t line;
        std::string problem;
    } cases[] = {
        {"empty", "", 1, "the map is empty: it has no header line"},
        {"another header", "index,tile\n0,0\n", 1, "it is not tile,unique,first,mirror"},
        {"three fields", "tile,unique,first,mirror\n0,0,0,none\n1,1,none\n", 3,
         "it is not four fields, tile,unique,first,mirror"},
        {"five fields", "tile,unique,first,mirror\n0,0,0,none,x\n", 2,
         "it is not four fields, tile,unique,first,mirror"},
        {"a word for a number", "tile,unique,first,mirror\n0,one,0,none\n", 2,
         "tile, unique and first must be whole numbers"},
        {"a number past 64 bits", "tile,unique,first,mirror\n0,99999999999999999999,0,none\n", 2,
         "tile, unique and first must be whole numbers"},
        {"a turn for a mirror", "tile,unique,first,mirror\n0,0,0,r90\n", 2,
         "the mirror must be none, h, v or hv"},
        {"no last new line", "tile,unique,first,mirror\n0,0,0,none", 2, "it does not end with a new line"},
    };
    testing::for_each_case(cases, [](const Case& c) {
        const auto read = read_csv_map(bytes_of(c.text));
        ASSERT_TRUE(std::holds_alternative<Csv_map_error>(read));
        EXPECT_EQ(std::get<Csv_map_error>(read).line, c.line);
        EXPECT_EQ(std::get<Csv_map_error>(read).problem, c.problem);
    });
}

}  // namespace
}  // namespace zembrill
