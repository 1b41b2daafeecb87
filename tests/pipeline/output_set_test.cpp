// The set of a run's outputs in process: fed the same blocks, they are put
// in place all together or not at all, and a run stopped at a limit puts
// none in place.
#include "pipeline/output_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;
using Reason = Output_failure::Reason;

// Four NES 2bpp tiles, the last two repeats of the first.
struct Scanned_tiles {
    Bytes tiles = testing::concat({Bytes(16, 1), Bytes(16, 2), Bytes(16, 1), Bytes(16, 1)});
    std::uint8_t repeats[4] = {0, 0, 1, 1};
    std::uint64_t classes[4] = {0, 1, 0, 0};
    Mirror mirrors[4] = {Mirror::none, Mirror::none, Mirror::none, Mirror::none};

    Scanned_block block() { return {tiles.data(), 4, 16, 0, Tile_verdicts{repeats, classes, mirrors}}; }
};

// Feeds the tiles to the outputs of `request` and finishes them.
std::vector<Output_failure> run_outputs(const Scan_request& request, std::optional<Reason> stopped) {
    const Output_context context{*request.layout, request.picture, 4, request.map, 0};
    Output_set outputs(request, context);
    Scanned_tiles scanned;
    for (Scan_consumer* consumer : outputs.consumers()) consumer->take(scanned.block());
    std::vector<Output_failure> failed;
    outputs.finish(stopped, failed);
    return failed;
}

Scan_request request_in(const testing::Scoped_temp_dir& folder) {
    Scan_request request;
    request.layout = find_layout("nes2");
    request.input_path = folder.file("in.bin");
    request.outputs[output_index(Output_kind::blank_copy)] = folder.file("copy.bin");
    request.outputs[output_index(Output_kind::tile_set)] = folder.file("set.bin");
    request.outputs[output_index(Output_kind::tile_map)] = folder.file("map.csv");
    return request;
}

const Bytes OLD(5, 0x77);

TEST(OutputSet, EveryOutputInPlaceOrNone) {
    const struct {
        const char* name;
        bool folder_in_the_way;         // a folder where the map goes: it cannot be put there
        bool map_folder_missing;        // the map goes in a folder that is not there: it cannot be made
        std::optional<Reason> stopped;  // the run stopped at a tile the outputs could not hold
        std::vector<Reason> reasons;    // of the blanked copy, the tile set, the map; empty: all written
    } cases[] = {
        {"all written", false, false, std::nullopt, {}},
        {"one that cannot be put in place holds the others back",
         true,
         false,
         std::nullopt,
         {Reason::held_back, Reason::held_back, Reason::unwritable}},
        {"one that cannot be made holds the others back",
         false,
         true,
         std::nullopt,
         {Reason::held_back, Reason::held_back, Reason::unwritable}},
        {"past --max, none is put in place",
         false,
         false,
         Reason::over_limit,
         {Reason::over_limit, Reason::over_limit, Reason::over_limit}},
        {"past what an output holds, none is put in place",
         false,
         false,
         Reason::held_back,
         {Reason::held_back, Reason::held_back, Reason::held_back}},
        {"an output that failed itself keeps its own reason",
         false,
         true,
         Reason::over_limit,
         {Reason::over_limit, Reason::over_limit, Reason::unwritable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("copy.bin"), OLD);
        testing::write_bytes(folder.file("set.bin"), OLD);
        if (c.folder_in_the_way) {
            ASSERT_EQ(::mkdir(folder.file("map.csv").c_str(), 0755), 0);
        }
        const std::vector<std::string> names_before = folder.names();
        Scan_request request = request_in(folder);
        if (c.map_folder_missing)
            request.outputs[output_index(Output_kind::tile_map)] = folder.file("nowhere/map.csv");
        const std::vector<Output_failure> failed = run_outputs(request, c.stopped);

        std::vector<Reason> reasons;
        for (const Output_failure& failure : failed) reasons.push_back(failure.reason);
        EXPECT_EQ(reasons, c.reasons);
        if (c.reasons.empty()) {
            EXPECT_EQ(testing::read_bytes(folder.file("copy.bin")),
                      testing::concat({Bytes(16, 1), Bytes(16, 2), Bytes(32, 0)}));
            EXPECT_EQ(testing::read_bytes(folder.file("set.bin")),
                      testing::concat({Bytes(16, 1), Bytes(16, 2)}));
            EXPECT_EQ(folder.names(), (std::vector<std::string>{"copy.bin", "map.csv", "set.bin"}));
        } else {
            // The old targets as they were, and no temporary file left.
            EXPECT_EQ(testing::read_bytes(folder.file("copy.bin")), OLD);
            EXPECT_EQ(testing::read_bytes(folder.file("set.bin")), OLD);
            EXPECT_EQ(folder.names(), names_before);
        }
    }
}

TEST(OutputSet, NoOutputMayNameAFileTheRunReads) {
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("in.bin"), Bytes(32, 1));
    testing::write_bytes(folder.file("font.chr"), Bytes(16, 2));
    Scan_request request = request_in(folder);
    request.known_paths = {folder.file("font.chr")};
    EXPECT_EQ(find_clash(request), std::nullopt);

    request.outputs[output_index(Output_kind::picture)] = folder.file("font.chr");
    const std::optional<Output_clash> known = find_clash(request);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->first, std::nullopt);
    EXPECT_EQ(known->second, Output_kind::picture);
    EXPECT_EQ(known->known_path, folder.file("font.chr"));

    request.outputs[output_index(Output_kind::tile_set)] = folder.file("in.bin");
    const std::optional<Output_clash> input = find_clash(request);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->second, Output_kind::tile_set);
    EXPECT_EQ(input->known_path, "");

    request.outputs[output_index(Output_kind::tile_set)] = folder.file("./copy.bin");
    const std::optional<Output_clash> two = find_clash(request);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->first, Output_kind::blank_copy);
    EXPECT_EQ(two->second, Output_kind::tile_set);
}

}  // namespace
}  // namespace zembrill
