// Every file a run reads is an input, end to end on the built program: no
// output may name the input or a known tile file, by any spelling, nor the
// file that standard input reads; and a known tile file that holds nothing
// is a run without known tiles.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/tile_format.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;
using namespace testing::pictures;

// `count` tiles whose bytes differ: each holds its number, then filler.
Bytes distinct_tiles(std::size_t count, std::size_t tile_bytes) {
    Bytes bytes(count * tile_bytes);
    for (std::size_t tile = 0; tile < count; ++tile) {
        for (std::size_t i = 0; i < tile_bytes; ++i) {
            const std::size_t shift = 8 * (i % 4);
            bytes[tile * tile_bytes + i] = static_cast<std::uint8_t>(i < 4 ? tile >> shift : i * 37 + 11);
        }
    }
    return bytes;
}

// Runs the program with its standard input read from `file` of the folder,
// as `zembrill ... < file` does.
testing::Run_result run_reading(const std::vector<std::string>& arguments,
                                const testing::Scoped_temp_dir& folder, const std::string& file) {
    testing::Run_options options;
    options.launcher = {"sh", "-c", "exec \"$@\" < " + file, "sh"};
    return testing::run_zembrill(arguments, folder.path(), options);
}

TEST(Inputs, NoOutputNamesAFileTheRunReads) {
    // Each output, by the option that names its file.
    const struct {
        const char* name;
        std::vector<std::string> naming;  // the options, with NAME for the file
        std::string label;                // what the message calls the output
    } outputs[] = {
        {"the tile set", {"--tileset", "NAME"}, "--tileset"},
        {"the blanked copy", {"--output", "NAME"}, "The blanked copy"},
        {"the map", {"--map", "NAME"}, "--map"},
        {"a console's map", {"--map", "NAME", "--map-format", "gb", "--mirrors", "none"}, "--map"},
        {"the attribute map", {"--map", "m.cgb", "--map-format", "cgb", "--attr-map", "NAME"}, "--attr-map"},
        {"the picture", {"--png", "NAME"}, "--png"},
    };
    // Each way of naming font.chr, a known tile file, or in.chr, the input,
    // as an input and as an output; `stdin_from` is what standard input reads.
    const struct {
        const char* name;
        std::vector<std::string> reading;  // the input and --known
        std::string output;                // what the output is called
        std::string stdin_from;            // empty: nothing
        std::string says;                  // what the message says the output names
    } spellings[] = {
        {"the known file itself",
         {"in.chr", "-1", "--known", "font.chr"},
         "font.chr",
         "",
         "the known tile file font.chr"},
        {"a second known file",
         {"in.chr", "-1", "--known", "other.chr", "--known", "font.chr"},
         "font.chr",
         "",
         "the known tile file font.chr"},
        {"a symbolic link as the known file",
         {"in.chr", "-1", "--known", "font_link"},
         "font.chr",
         "",
         "the known tile file font_link"},
        {"a symbolic link as the output",
         {"in.chr", "-1", "--known", "font.chr"},
         "font_link",
         "",
         "the known tile file font.chr"},
        {"a hard link",
         {"in.chr", "-1", "--known", "font.chr"},
         "font_hard",
         "",
         "the known tile file font.chr"},
        {"a detour through a folder",
         {"in.chr", "-1", "--known", "font.chr"},
         "sub/../font.chr",
         "",
         "the known tile file font.chr"},
        {"the known file on standard input",
         {"in.chr", "-1", "--known", "-"},
         "font.chr",
         "font.chr",
         "the known tile file that standard input reads"},
        {"the input on standard input", {"-", "-1"}, "in.chr", "in.chr", "the input file"},
        {"the input as /dev/stdin", {"/dev/stdin", "-1"}, "in.chr", "in.chr", "the input file"},
        {"standard output on the input", {"in.chr", "-1"}, "-", "", "the input file"},
    };
    const Bytes input = distinct_tiles(40, 16), font = distinct_tiles(10, 16), other = Bytes(32, 0x5A);
    for (const auto& output : outputs) {
        for (const auto& spelling : spellings) {
            SCOPED_TRACE(std::string(output.name) + ", " + spelling.name);
            testing::Scoped_temp_dir folder;
            testing::write_bytes(folder.file("in.chr"), input);
            testing::write_bytes(folder.file("font.chr"), font);
            testing::write_bytes(folder.file("other.chr"), other);
            ASSERT_EQ(::symlink("font.chr", folder.file("font_link").c_str()), 0);
            ASSERT_EQ(::link(folder.file("font.chr").c_str(), folder.file("font_hard").c_str()), 0);
            ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0755), 0);
            const std::vector<std::string> names_before = folder.names();

            std::vector<std::string> arguments = spelling.reading;
            for (const std::string& word : output.naming)
                arguments.push_back(word == "NAME" ? spelling.output : word);
            testing::Run_result run;
            if (spelling.output == "-") {
                // Standard output appended to the input: `>> in.chr`.
                testing::Run_options options;
                options.launcher = {"sh", "-c", "exec \"$@\" >> in.chr", "sh"};
                run = testing::run_zembrill(arguments, folder.path(), options);
                // The report goes to standard error when an output takes standard output.
                EXPECT_EQ(run.err, BANNER + output.label + " names " + spelling.says + ".\n");
            } else {
                run = spelling.stdin_from.empty() ? testing::run_zembrill(arguments, folder.path())
                                                  : run_reading(arguments, folder, spelling.stdin_from);
                EXPECT_EQ(run.out, BANNER + output.label + " names " + spelling.says + ".\n");
            }
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(folder.names(), names_before);
            EXPECT_EQ(testing::read_bytes(folder.file("in.chr")), input);
            EXPECT_EQ(testing::read_bytes(folder.file("font.chr")), font);
        }
    }
}

TEST(Inputs, StandardStreamsThatAreNoFileClashWithNothing) {
    // A pipe on standard input, and standard output to a pipe, are nobody's
    // file: the run goes on as it always did.
    testing::Scoped_temp_dir folder;
    const Bytes input = distinct_tiles(40, 16);
    testing::write_bytes(folder.file("in.chr"), input);
    const testing::Run_result piped =
        testing::run_zembrill({"-", "-1", "--tileset", "-"}, folder.path(), input);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), input);
    // Standard input on a file that no output names.
    const testing::Run_result redirected = run_reading({"-", "-1", "--tileset", "set.chr"}, folder, "in.chr");
    EXPECT_EQ(redirected.status, 0) << redirected.out;
    EXPECT_EQ(testing::read_bytes(folder.file("set.chr")), input);
}

TEST(Inputs, AnEmptyKnownFileIsARunWithoutKnownTiles) {
    // For every layout, and on a team (past 8 MiB) for one, from a file,
    // from standard input and from a device, once and twice.
    for (const Tile_layout& layout : tile_layouts()) {
        const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
        for (const bool large : {false, true}) {
            if (large && layout.name != "gb2") continue;
            SCOPED_TRACE(std::string(layout.name) + (large ? ", 9 MiB" : ", small"));
            testing::Scoped_temp_dir folder;
            const std::size_t tiles = large ? (std::size_t{9} << 20) / tile_bytes : 64;
            Bytes input = distinct_tiles(tiles / 2, tile_bytes);
            input.insert(input.end(), input.begin(), input.end());  // every tile twice
            testing::write_bytes(folder.file("in.bin"), input);
            testing::write_bytes(folder.file("empty.bin"), {});
            const std::vector<std::string> common = {"in.bin", "--format", std::string(layout.name),
                                                     "--map",  "m.csv",    "--stats"};
            auto with = [&](std::vector<std::string> known) {
                std::vector<std::string> arguments = common;
                arguments.insert(arguments.end(), known.begin(), known.end());
                return arguments;
            };
            const testing::Run_result plain = testing::run_zembrill(common, folder.path());
            ASSERT_EQ(plain.status, 0) << plain.out;
            const Bytes plain_map = *testing::read_bytes(folder.file("m.csv"));
            const std::vector<std::vector<std::string>> knowns = {
                {"--known", "empty.bin"},
                {"--known", "/dev/null"},
                {"--known", "empty.bin", "--known", "empty.bin"},
            };
            for (const auto& known : knowns) {
                SCOPED_TRACE(known.back());
                const testing::Run_result run = testing::run_zembrill(with(known), folder.path());
                EXPECT_EQ(run.status, 0) << run.err;
                // The figures, and one line more: no tile repeats a known one.
                EXPECT_EQ(run.out, plain.out + "Repeats of known tiles: 0\n");
                EXPECT_EQ(testing::read_bytes(folder.file("m.csv")), plain_map);
            }
            const testing::Run_result from_stdin =
                run_reading(with({"--known", "-", "--json"}), folder, "empty.bin");
            const testing::Run_result without = testing::run_zembrill(with({"--json"}), folder.path());
            ASSERT_EQ(from_stdin.status, 0) << from_stdin.out;
            nlohmann::json report = nlohmann::json::parse(from_stdin.out);
            EXPECT_EQ(report["known"], (nlohmann::json{{"files", {"-"}}, {"tiles", 0}, {"matched", 0}}));
            EXPECT_EQ(report["tiles"], tiles);
            report.erase("known");
            EXPECT_EQ(report, nlohmann::json::parse(without.out));
        }
    }
}

TEST(Inputs, AnEmptyKnownFileBeforeAPicture) {
    const Tile_layout& layout = *find_layout("gb2");
    testing::Scoped_temp_dir folder;
    const Tile_sheet sheet = random_sheet(layout, 4, 2, 1, 3);
    testing::write_bytes(folder.file("sheet.png"),
                         indexed_png(32, 16, indices_of(layout, sheet, Picture_order::rows_first)));
    testing::write_bytes(folder.file("empty.bin"), {});
    const testing::Run_result plain =
        testing::run_zembrill({"sheet.png", "-2", "--image", "--stats"}, folder.path());
    const testing::Run_result known = testing::run_zembrill(
        {"sheet.png", "-2", "--image", "--stats", "--known", "empty.bin"}, folder.path());
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(known.status, 0) << known.out;
    EXPECT_EQ(known.out, plain.out + "Repeats of known tiles: 0\n");
}

}  // namespace
}  // namespace zembrill
