// A run that passes a limit, end to end on the built program: more unique
// tiles than --max allows (in all, or in a bank), or tile numbers that a
// console's map cannot hold. Nothing replaces its target then; what goes
// to standard output as the scan goes ends before the first tile past the
// limit, and never holds a number cut to fit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;

constexpr std::size_t TILE_BYTES = 16;  // NES 2bpp

// Tile k of the distinct ones.
Bytes tile(std::size_t k) {
    Bytes bytes(TILE_BYTES, 0xA5);
    bytes[0] = static_cast<std::uint8_t>(k);
    bytes[1] = static_cast<std::uint8_t>(k >> 8);
    return bytes;
}

// Tile 0 again and again, and every `spacing` tiles a new one: the k-th
// new tile (from 1) is tile k * spacing - 1 of the file.
struct Pattern {
    std::size_t spacing = 2;
    std::size_t tiles = 599;  // 300 distinct tiles with a spacing of 2

    std::size_t class_of(std::size_t index) const {
        return (index + 1) % spacing == 0 ? (index + 1) / spacing : 0;
    }

    Bytes input() const {
        Bytes bytes;
        bytes.reserve(tiles * TILE_BYTES);
        for (std::size_t i = 0; i < tiles; ++i) {
            const Bytes t = tile(class_of(i));
            bytes.insert(bytes.end(), t.begin(), t.end());
        }
        return bytes;
    }

    // What each output holds of the first `count` tiles, as a stream of them.
    Bytes tile_set(std::size_t count) const {
        Bytes bytes;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0 && class_of(i) == 0) continue;
            const Bytes t = tile(class_of(i));
            bytes.insert(bytes.end(), t.begin(), t.end());
        }
        return bytes;
    }

    Bytes blanked_copy(std::size_t count) const {
        Bytes bytes;
        for (std::size_t i = 0; i < count; ++i) {
            const Bytes t = i > 0 && class_of(i) == 0 ? Bytes(TILE_BYTES, 0) : tile(class_of(i));
            bytes.insert(bytes.end(), t.begin(), t.end());
        }
        return bytes;
    }

    Bytes csv_map(std::size_t count) const {
        std::string text = "tile,unique,first,mirror\n";
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t cls = class_of(i);
            text += std::to_string(i) + "," + std::to_string(cls) + "," +
                    std::to_string(cls == 0 ? 0 : cls * spacing - 1) + ",none\n";
        }
        return Bytes(text.begin(), text.end());
    }

    Bytes gb_map(std::size_t count, std::size_t tile_base) const {
        Bytes bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(class_of(i) + tile_base));
        return bytes;
    }
};

const Pattern SMALL;

// The runs that pass a limit, and the first tile past it.
struct Failing_run {
    const char* name;
    std::vector<std::string> options;
    std::size_t stop;          // the first tile that no output holds
    std::string limit_line;    // the first line that says so, after the count (and the banks)
    std::string held_because;  // why the other outputs are not written
    bool gb_map;               // the run's map is the console's map that overflows
    std::size_t tile_base = 0;
};

const std::string OVER_MAX = "not written because there are more unique tiles than --max allows";
const std::string HELD_BACK = "not written because another output failed";

const Failing_run RUNS[] = {
    // The 11th new tile is tile 19.
    {"--max", {"--max", "10"}, 19, "Too many unique tiles: 300 > 10.\n", OVER_MAX, false},
    // Bank 0 holds tiles 0 to 63: tile 0 and the new tiles 1 to 32; its 21st is tile 39.
    {"--max for each bank",
     {"--max", "20", "--bank", "1024"},
     39,
     "Too many unique tiles in bank 0: 33 > 20.\n",
     OVER_MAX,
     false},
    // Tile numbers 0 to 255: the tile numbered 256 is tile 511.
    {"a console's map",
     {"--map-format", "gb"},
     511,
     "Too many tiles for a gb map: tile numbers reach 299, the map holds 0–255.\n",
     HELD_BACK,
     true},
    // From 250, six numbers are left: the tile numbered 256 is tile 11.
    {"a console's map from a tile base",
     {"--map-format", "gb", "--tile-base", "250"},
     11,
     "Too many tiles for a gb map: tile numbers reach 549, the map holds 0–255.\n",
     HELD_BACK,
     true,
     250},
};

std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST(Limits, APassedLimitReplacesNoTarget) {
    for (const Failing_run& run : RUNS) {
        SCOPED_TRACE(run.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("in.chr"), SMALL.input());
        const std::string map = run.gb_map ? "m.gb" : "m.csv";
        const std::vector<std::string> targets = {"in.chr.out", "t.set", map, "p.png"};
        for (const std::string& target : targets) testing::write_bytes(folder.file(target), Bytes(5, 0x77));
        const std::vector<std::string> names_before = folder.names();
        const std::vector<std::string> arguments = with(
            {"in.chr", "-1", "-1", "--mirrors", "none", "--tileset", "t.set", "--map", map, "--png", "p.png"},
            run.options);

        const testing::Run_result text = testing::run_zembrill(arguments, folder.path());
        EXPECT_EQ(text.status, 3) << text.out;
        EXPECT_TRUE(text.out.starts_with(BANNER + "Unique tiles: 300\n")) << text.out;
        EXPECT_NE(text.out.find(run.limit_line), std::string::npos) << text.out;
        EXPECT_EQ(folder.names(), names_before) << "a temporary file is left, or an output appeared";
        for (const std::string& target : targets)
            EXPECT_EQ(testing::read_bytes(folder.file(target)), Bytes(5, 0x77));

        const testing::Run_result json = testing::run_zembrill(with(arguments, {"--json"}), folder.path());
        EXPECT_EQ(json.status, 3);
        const nlohmann::json report = nlohmann::json::parse(json.out);
        EXPECT_EQ(
            report["outputs"],
            (nlohmann::json{{"blank", nullptr}, {"tileset", nullptr}, {"map", nullptr}, {"png", nullptr}}));
        const std::string limit_message = run.limit_line.substr(0, run.limit_line.size() - 1);
        EXPECT_EQ(report["error"], limit_message);
        nlohmann::json expected = nlohmann::json::array();
        const char* keys[] = {"blank", "tileset", "map", "png"};
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const bool overflowed = run.gb_map && targets[i] == map;
            expected.push_back(
                {{"output", keys[i]},
                 {"path", targets[i]},
                 {"error", overflowed ? nlohmann::json(limit_message) : nlohmann::json(nullptr)},
                 {"reason", overflowed ? nlohmann::json(nullptr) : nlohmann::json(run.held_because)}});
        }
        EXPECT_EQ(report["failed_outputs"], expected);
        EXPECT_EQ(folder.names(), names_before);
    }
}

// Each output on standard output in turn; a console's map that overflows
// goes to a file beside it, or is the stream itself.
void check_streams(const Pattern& pattern, const Failing_run& run) {
    enum class For { every_run, max_runs, map_runs };
    const struct {
        const char* name;
        std::vector<std::string> streamed;
        Bytes (*expected)(const Pattern& pattern, std::size_t count, std::size_t tile_base);
        For runs;
    } outputs[] = {
        {"the tile set",
         {"--tileset", "-"},
         [](const Pattern& p, std::size_t n, std::size_t) { return p.tile_set(n); },
         For::every_run},
        {"the blanked copy",
         {"--output", "-"},
         [](const Pattern& p, std::size_t n, std::size_t) { return p.blanked_copy(n); },
         For::every_run},
        {"the map",
         {"--map", "-"},
         [](const Pattern& p, std::size_t n, std::size_t) { return p.csv_map(n); },
         For::max_runs},
        {"a console's map",
         {"--map", "-"},
         [](const Pattern& p, std::size_t n, std::size_t base) { return p.gb_map(n, base); },
         For::map_runs},
    };
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("in.chr"), pattern.input());
    for (const auto& output : outputs) {
        if (output.runs == (run.gb_map ? For::max_runs : For::map_runs)) continue;
        SCOPED_TRACE(std::string(run.name) + ", " + output.name);
        std::vector<std::string> arguments = with({"in.chr", "-1", "--mirrors", "none"}, output.streamed);
        if (run.gb_map && output.runs == For::every_run) arguments = with(arguments, {"--map", "m.gb"});
        arguments = with(arguments, run.options);
        const testing::Run_result result = testing::run_zembrill(arguments, folder.path());
        EXPECT_EQ(result.status, 3) << result.err;
        const Bytes expected = output.expected(pattern, run.stop, run.tile_base);
        EXPECT_EQ(result.out.size(), expected.size());
        EXPECT_TRUE(Bytes(result.out.begin(), result.out.end()) == expected) << "the stream's bytes differ";
        EXPECT_NE(result.err.find(run.limit_line), std::string::npos) << result.err;
        // What went out is not the whole output, and standard error says so.
        const std::string cut_short =
            run.gb_map ? "zembrill: -: cut short before the first tile another output could not hold\n"
                       : "zembrill: -: cut short before the first tile past --max\n";
        EXPECT_EQ(result.err.find(cut_short) != std::string::npos, output.runs != For::map_runs)
            << result.err;
        EXPECT_EQ(folder.names(), std::vector<std::string>{"in.chr"});
    }
}

TEST(Limits, AStreamEndsBeforeTheFirstTilePastTheLimit) {
    for (const Failing_run& run : RUNS) check_streams(SMALL, run);
}

TEST(Limits, OnATeamTheStreamEndsAtTheSameTile) {
    // 10 MiB of tiles, scanned on a team in blocks that the limits fall far into.
    const Pattern large{2000, 655360};
    const Failing_run runs[] = {
        {"--max", {"--max", "100"}, 199999, "Too many unique tiles: 328 > 100.\n", OVER_MAX, false},
        {"a console's map",
         {"--map-format", "gb"},
         511999,
         "Too many tiles for a gb map: tile numbers reach 327, the map holds 0–255.\n",
         HELD_BACK,
         true},
    };
    for (const Failing_run& run : runs) check_streams(large, run);
}

TEST(Limits, ALimitKeptWritesEveryOutput) {
    // At the limit exactly, nothing stops: the outputs hold every tile.
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("in.chr"), SMALL.input());
    const testing::Run_result result = testing::run_zembrill(
        {"in.chr", "-1", "--mirrors", "none", "--max", "300", "--tileset", "-", "--map", "m.csv"},
        folder.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), SMALL.tile_set(SMALL.tiles));
    EXPECT_EQ(testing::read_bytes(folder.file("m.csv")), SMALL.csv_map(SMALL.tiles));
}

}  // namespace
}  // namespace zembrill
