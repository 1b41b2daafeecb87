// The tile set, the tile map and the picture, end to end on the built program.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <random>
#include <sstream>

#include "test_support.h"
#include "tile_key.h"
#include "tile_picture.h"
#include "tile_store.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;
using testing::concat;

struct Map_row {
    std::uint64_t tile, unique, first;
    std::string mirror;
};

// Parses the map, checking its header and the shape of every line.
std::vector<Map_row> read_map(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "tile,unique,first,mirror");
    std::vector<Map_row> rows;
    while (std::getline(in, line)) {
        Map_row row;
        char comma1 = 0, comma2 = 0, comma3 = 0;
        std::istringstream fields(line);
        fields >> row.tile >> comma1 >> row.unique >> comma2 >> row.first >> comma3 >> row.mirror;
        EXPECT_TRUE(fields && comma1 == ',' && comma2 == ',' && comma3 == ',') << line;
        rows.push_back(row);
    }
    return rows;
}

Bytes mirrored_tile(int code, const Bytes& tile, const std::string& mirror) {
    Tile_store store(code);
    store.store(reinterpret_cast<const char*>(tile.data()));
    if (mirror == "h") store.flip_x();
    if (mirror == "v") store.flip_y();
    if (mirror == "hv") store.flip_both();
    Bytes bytes(tile.size());
    store.return_tile(reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

// Tiles from a small pool, each in a random orientation, and stray bytes.
Bytes pool_tiles(int code, std::mt19937& random, std::size_t count) {
    const auto size = static_cast<std::size_t>(Tile_store(code).return_size());
    std::vector<Bytes> pool(6, Bytes(size));
    for (Bytes& tile : pool)
        for (auto& byte : tile) byte = static_cast<std::uint8_t>(random());
    pool[5].assign(size, 0);  // a symmetric tile: every mirror matches it
    const char* mirrors[] = {"none", "h", "v", "hv"};
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes tile = mirrored_tile(code, pool[random() % pool.size()], mirrors[random() % 4]);
        data.insert(data.end(), tile.begin(), tile.end());
    }
    data.push_back(0x5A);
    return data;
}

TEST(TileSetAndMap, RebuildTheScannedTilesInEveryFormatAndMirrorChoice) {
    std::mt19937 random(2024);
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
        const Tile_layout& layout = tile_layouts()[code];
        const auto size = static_cast<std::size_t>(layout.bytes);
        for (const char* mirrors : {"none", "h", "v", "hv"}) {
            SCOPED_TRACE(std::string(layout.name) + " --mirrors " + mirrors);
            const Bytes input = pool_tiles(static_cast<int>(code), random, 60);
            testing::Scoped_temp_dir folder;
            testing::write_bytes(folder.file("in.bin"), input);
            const testing::Run_result run = testing::run_zembrill(
                {"in.bin", "--format", std::string(layout.name), "--mirrors", mirrors, "--tileset", "set.bin", "--map",
                 "map.csv"},
                folder.path());
            ASSERT_EQ(run.status, 0) << run.out;
            const Bytes tile_set = *testing::read_bytes(folder.file("set.bin"));
            const Bytes map_bytes = *testing::read_bytes(folder.file("map.csv"));
            const std::vector<Map_row> rows = read_map(std::string(map_bytes.begin(), map_bytes.end()));
            ASSERT_EQ(rows.size(), 60u);
            EXPECT_EQ(run.out, BANNER + "Unique tiles: " + std::to_string(tile_set.size() / size) + "\n");

            Bytes rebuilt;
            std::uint64_t next_unique = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Map_row& row = rows[i];
                EXPECT_EQ(row.tile, i);
                ASSERT_LT(row.unique * size, tile_set.size());
                const Bytes set_tile(tile_set.begin() + static_cast<long>(row.unique * size),
                                     tile_set.begin() + static_cast<long>((row.unique + 1) * size));
                if (row.unique == next_unique) {  // the first tile of a class comes as it is
                    EXPECT_EQ(row.first, i);
                    EXPECT_EQ(row.mirror, "none");
                    ++next_unique;
                } else {
                    EXPECT_LT(row.unique, next_unique);
                    EXPECT_EQ(rows[row.first].unique, row.unique);
                    EXPECT_LT(row.first, i);
                }
                if (std::string(mirrors) != "hv") {
                    const bool allowed = row.mirror == "none" || row.mirror == mirrors;
                    EXPECT_TRUE(allowed) << row.mirror;
                }
                const Bytes tile = mirrored_tile(static_cast<int>(code), set_tile, row.mirror);
                rebuilt.insert(rebuilt.end(), tile.begin(), tile.end());
                // The first mirror that matches, in the order none, h, v, hv.
                const Bytes original(input.begin() + static_cast<long>(i * size),
                                     input.begin() + static_cast<long>((i + 1) * size));
                for (const char* earlier : {"none", "h", "v", "hv"}) {
                    if (earlier == row.mirror) break;
                    EXPECT_NE(mirrored_tile(static_cast<int>(code), set_tile, earlier), original) << i;
                }
            }
            EXPECT_EQ(next_unique * size, tile_set.size());
            EXPECT_EQ(rebuilt, Bytes(input.begin(), input.begin() + static_cast<long>(60 * size)));
        }
    }
}

TEST(TileSetAndMap, FollowTheRegion) {
    std::mt19937 random(5);
    const Bytes input = pool_tiles(1, random, 40);
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("in.bin"), input);
    const testing::Run_result run = testing::run_zembrill(
        {"in.bin", "-1", "--offset", "32", "--length", "160", "--tileset", "set.bin", "--map", "map.csv"},
        folder.path());
    ASSERT_EQ(run.status, 0);
    const Bytes map_bytes = *testing::read_bytes(folder.file("map.csv"));
    const std::vector<Map_row> rows = read_map(std::string(map_bytes.begin(), map_bytes.end()));
    ASSERT_EQ(rows.size(), 10u);
    const Bytes tile_set = *testing::read_bytes(folder.file("set.bin"));
    Bytes rebuilt;
    for (const Map_row& row : rows) {
        const Bytes set_tile(tile_set.begin() + static_cast<long>(row.unique * 16),
                             tile_set.begin() + static_cast<long>(row.unique * 16 + 16));
        const Bytes tile = mirrored_tile(1, set_tile, row.mirror);
        rebuilt.insert(rebuilt.end(), tile.begin(), tile.end());
    }
    EXPECT_EQ(rebuilt, Bytes(input.begin() + 32, input.begin() + 192));
}

// A PNG file read back by libpng, every pixel as RGB.
struct Picture_read {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(std::uint32_t x, std::uint32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture_read read_png(const std::string& path) {
    Picture_read picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return picture;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> rgb;
    std::vector<png_bytep> row_pointers;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_read_info(png, info);
        png_set_expand(png);
        png_read_update_info(png, info);
        picture.width = png_get_image_width(png, info);
        picture.height = png_get_image_height(png, info);
        if (png_get_channels(png, info) == 3 && png_get_bit_depth(png, info) == 8) {
            rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
            for (std::uint32_t y = 0; y < picture.height; ++y)
                row_pointers.push_back(rgb.data() + static_cast<std::size_t>(y) * picture.width * 3);
            png_read_image(png, row_pointers.data());
            png_read_end(png, nullptr);
            picture.ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) picture.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return picture;
}

// Checks every pixel of a picture of `tiles` against the tiles, their
// repeat flags, the grey levels of the format and the background.
void check_picture(const Picture_read& picture, const Tile_layout& layout, const Bytes& tiles,
                   const std::vector<bool>& repeats, int columns, int scale) {
    const std::size_t count = repeats.size();
    const std::size_t tile_rows = count == 0 ? 1 : (count + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);
    ASSERT_TRUE(picture.ok);
    ASSERT_EQ(picture.width, static_cast<std::uint32_t>(columns * 8 * scale));
    ASSERT_EQ(picture.height, static_cast<std::uint32_t>(tile_rows * 8 * static_cast<std::size_t>(scale)));
    int wrong = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::size_t tile = (y / 8 / static_cast<std::uint32_t>(scale)) * static_cast<std::size_t>(columns) + x / 8 / static_cast<std::uint32_t>(scale);
            const int row = static_cast<int>(y / static_cast<std::uint32_t>(scale) % 8);
            const int column = static_cast<int>(x / static_cast<std::uint32_t>(scale) % 8);
            Rgb expected = PICTURE_BACKGROUND;
            if (tile < count) {
                const int value = pixel_value(layout, tiles.data() + tile * static_cast<std::size_t>(layout.bytes), row, column);
                expected = pixel_colour(layout.bits_per_pixel, value, repeats[tile]);
            }
            if (picture.at(x, y) != expected && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Picture, GreyLevelsTintAndBackground) {
    // The colours themselves: black to white in even steps, repeats in reds.
    EXPECT_EQ(pixel_colour(2, 0, false), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_colour(2, 1, false), (Rgb{85, 85, 85}));
    EXPECT_EQ(pixel_colour(2, 3, false), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel_colour(8, 200, false), (Rgb{200, 200, 200}));
    EXPECT_EQ(pixel_colour(1, 1, false), (Rgb{255, 255, 255}));
    for (int bits : {1, 2, 3, 4, 8}) {
        for (int value = 0; value < (1 << bits); ++value) {
            const Rgb red = pixel_colour(bits, value, true);
            EXPECT_GT(red.r, red.g);
            EXPECT_EQ(red.g, red.b);
            EXPECT_NE(red, PICTURE_BACKGROUND);
        }
    }
}

TEST(Picture, EveryFormatDrawsItsTilesAndTintsTheRepeats) {
    std::mt19937 random(31);
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
        const Tile_layout& layout = tile_layouts()[code];
        SCOPED_TRACE(layout.name);
        const Bytes input = pool_tiles(static_cast<int>(code), random, 21);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("in.bin"), input);
        const testing::Run_result run = testing::run_zembrill(
            {"in.bin", "--format", std::string(layout.name), "--png", "p.png", "--map", "m.csv"}, folder.path());
        ASSERT_EQ(run.status, 0);
        const Bytes map_bytes = *testing::read_bytes(folder.file("m.csv"));
        std::vector<bool> repeats;
        for (const Map_row& row : read_map(std::string(map_bytes.begin(), map_bytes.end())))
            repeats.push_back(row.first != row.tile);
        check_picture(read_png(folder.file("p.png")), layout, input, repeats, 16, 2);
    }
}

TEST(Picture, ColumnsScalePipesAndEmptyScans) {
    std::mt19937 random(8);
    const Bytes input = pool_tiles(1, random, 37);
    const std::vector<std::string> args = {"--format", "nes2", "--png", "p.png", "--map", "m.csv"};
    const struct {
        const char* name;
        std::vector<std::string> extra;
        int columns, scale;
    } cases[] = {
        {"defaults", {}, 16, 2},
        {"one column", {"--columns", "1"}, 1, 2},
        {"wide and large", {"--columns=40", "--scale", "5"}, 40, 5},
        {"scale 1", {"--scale", "1", "--columns", "7"}, 7, 1},
        // A tile row of 9.8 MB drawn in bands of 27 PNG rows, which cut through tile lines.
        {"tile rows cut into bands", {"--columns", "300", "--scale", "32"}, 300, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("in.bin"), input);
        std::vector<std::string> arguments = {"in.bin"};
        arguments.insert(arguments.end(), args.begin(), args.end());
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(testing::run_zembrill(arguments, folder.path()).status, 0);
        const Bytes map_bytes = *testing::read_bytes(folder.file("m.csv"));
        std::vector<bool> repeats;
        for (const Map_row& row : read_map(std::string(map_bytes.begin(), map_bytes.end())))
            repeats.push_back(row.first != row.tile);
        check_picture(read_png(folder.file("p.png")), tile_layouts()[1], input, repeats, c.columns, c.scale);

        // From a pipe the picture waits in a scratch file; it comes out the same.
        arguments[0] = "/dev/stdin";
        arguments[4] = "piped.png";
        arguments[6] = "piped.csv";
        ASSERT_EQ(testing::run_zembrill(arguments, folder.path(), input).status, 0);
        EXPECT_EQ(testing::read_bytes(folder.file("piped.png")), testing::read_bytes(folder.file("p.png")));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.bin", "m.csv", "p.png", "piped.csv", "piped.png"}));
    }

    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("empty.bin"), {});
    ASSERT_EQ(testing::run_zembrill({"empty.bin", "-1", "--png", "p.png", "--scale", "3"}, folder.path()).status, 0);
    check_picture(read_png(folder.file("p.png")), tile_layouts()[1], {}, {}, 16, 3);
}

// Many tiles, so that the picture is drawn and compressed in several
// batches on several threads: every pixel must still be in its place.
TEST(Picture, LargePicturesStayExact) {
    std::mt19937 random(77);
    const Bytes input = pool_tiles(3, random, 70000);
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("in.bin"), input);
    ASSERT_EQ(testing::run_zembrill({"in.bin", "-0", "--png", "p.png", "--map", "m.csv", "--scale", "1"}, folder.path())
                  .status,
              0);
    const Bytes map_bytes = *testing::read_bytes(folder.file("m.csv"));
    std::vector<bool> repeats;
    for (const Map_row& row : read_map(std::string(map_bytes.begin(), map_bytes.end())))
        repeats.push_back(row.first != row.tile);
    check_picture(read_png(folder.file("p.png")), tile_layouts()[3], input, repeats, 16, 1);
}

struct Failure_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    int status;
    std::vector<std::string> names_after;  // everything in the folder afterwards
    bool link_to_input = false;            // link.bin, a symbolic link to in.bin
};

TEST(Outputs, FailuresLoseNothing) {
    const Bytes tiles(64, 0x11);
    const Failure_case cases[] = {
        {"a missing folder", {"in.bin", "-1", "--map", "nowhere/m.csv", "--tileset", "set.bin"},
         "Unique tiles: 1\nOutput file could not be written: nowhere/m.csv.\n", 1,
         {"in.bin", "keep.png", "set.bin", "taken"}},
        {"a directory in the way", {"in.bin", "-1", "--png", "taken"},
         "Unique tiles: 1\nOutput file could not be written: taken.\n", 1, {"in.bin", "keep.png", "taken"}},
        {"a blanked copy that fails keeps its message", {"in.bin", "-1", "-1", "--tileset", "nowhere/s.bin"},
         "Unique tiles: 1\nOutput file could not be written: nowhere/s.bin.\n", 1,
         {"in.bin", "in.bin.out", "keep.png", "taken"}},
        {"the same file twice", {"in.bin", "-1", "--map", "x.csv", "--png", "./x.csv"},
         "--map and --png name the same file.\n", 2, {"in.bin", "keep.png", "taken"}},
        {"the input", {"in.bin", "-1", "--tileset", "in.bin"}, "--tileset names the input file.\n", 2,
         {"in.bin", "keep.png", "taken"}},
        {"the blanked copy", {"in.bin", "-1", "-1", "--png", "in.bin.out"},
         "The blanked copy and --png name the same file.\n", 2, {"in.bin", "keep.png", "taken"}},
        {"a link to the input", {"link.bin", "-1", "--map", "in.bin"}, "--map names the input file.\n", 2,
         {"in.bin", "keep.png", "link.bin", "taken"}, true},
        {"columns without a picture", {"in.bin", "-1", "--columns", "4"}, "Option --columns goes with --png.\n", 2,
         {"in.bin", "keep.png", "taken"}},
        {"no columns", {"in.bin", "-1", "--png", "p.png", "--columns", "0"},
         "Invalid value for --columns: \"0\" (a whole number from 1 to 1024).\n", 2, {"in.bin", "keep.png", "taken"}},
        {"too many columns", {"in.bin", "-1", "--png", "p.png", "--columns", "1025"},
         "Invalid value for --columns: \"1025\" (a whole number from 1 to 1024).\n", 2,
         {"in.bin", "keep.png", "taken"}},
        {"too large a scale", {"in.bin", "-1", "--png", "p.png", "--scale", "33"},
         "Invalid value for --scale: \"33\" (a whole number from 1 to 32).\n", 2, {"in.bin", "keep.png", "taken"}},
        {"an empty name", {"in.bin", "-1", "--map="}, "Invalid value for --map: \"\" (a file name).\n", 2,
         {"in.bin", "keep.png", "taken"}},
    };
    for (const Failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("in.bin"), tiles);
        testing::write_bytes(folder.file("keep.png"), Bytes(5, 9));
        ASSERT_EQ(::mkdir(folder.file("taken").c_str(), 0755), 0);
        if (c.link_to_input) {
            ASSERT_EQ(::symlink("in.bin", folder.file("link.bin").c_str()), 0);
        }
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path());
        EXPECT_EQ(run.out, BANNER + c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(folder.names(), c.names_after);
        EXPECT_EQ(testing::read_bytes(folder.file("keep.png")), Bytes(5, 9));
        EXPECT_EQ(testing::read_bytes(folder.file("in.bin")), tiles);
    }
}

TEST(Outputs, APictureTooTallForPngLeavesTheOldFile) {
    // 8.4 million NES 1bpp tiles in one column at scale 32 would need more
    // rows than a PNG file can have. The file is sparse: it costs no disk.
    testing::Scoped_temp_dir folder;
    const std::string input = folder.file("huge.bin");
    testing::write_bytes(input, {});
    ASSERT_EQ(::truncate(input.c_str(), 8 * 8400000), 0);
    testing::write_bytes(folder.file("keep.png"), Bytes(5, 9));
    const testing::Run_result run = testing::run_zembrill(
        {"huge.bin", "-0", "--png", "keep.png", "--columns", "1", "--scale", "32"}, folder.path());
    EXPECT_EQ(run.out, BANNER + "Unique tiles: 1\nThe picture would be too tall for a PNG file: keep.png (use more "
                                "--columns or a smaller --scale).\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testing::read_bytes(folder.file("keep.png")), Bytes(5, 9));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"huge.bin", "keep.png"}));
}

}  // namespace
}  // namespace zembrill
