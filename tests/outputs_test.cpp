// The tile set, the tile map and the picture, end to end on the built program.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <random>
#include <sstream>

#include "files/tile_picture.h"
#include "model/tile_key.h"
#include "model/tile_store.h"
#include "picture_compare.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;
using testing::concat;

// One line of the map. tile is the position in the scan, unique the place in the tile set, and
// first the scan position where that class first appeared. So 5,2,3,h says that tile 5 is set tile
// 2 mirrored by h, and that the class was first met at tile 3.
struct Map_row {
    std::uint64_t tile, unique, first;
    std::string mirror;
};

// Parses the map, checking its header and the shape of every line.
std::vector<Map_row> read_map(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    // An EXPECT rather than an ASSERT, because the fatal assertions of GoogleTest need a function
    // that returns void.
    EXPECT_EQ(line, "tile,unique,first,mirror");
    std::vector<Map_row> rows;
    while (std::getline(in, line)) {
        Map_row row;
        char comma1 = 0, comma2 = 0, comma3 = 0;
        std::istringstream fields(line);
        // Each number stops at its comma, which the next char then takes, and the mirror runs to
        // the next white space. A field that fails leaves the stream failed, so the one test of
        // fields below covers the whole line. An empty first field would fail here too.
        fields >> row.tile >> comma1 >> row.unique >> comma2 >> row.first >> comma3 >> row.mirror;
        EXPECT_TRUE(fields && comma1 == ',' && comma2 == ',' && comma3 == ',') << line;
        // A malformed line still adds a row, so the row count that callers check stays equal to
        // the number of data lines.
        rows.push_back(row);
    }
    return rows;
}

// Turns a tile with the program's own Tile_store, so the tests need no knowledge of how each
// format lays out its bits. The text none, or one that matches no branch, leaves the tile as it
// was stored. The caller must pass a whole tile of the format given by code.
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
    // The tile size comes from the store for this format, so the same helper serves each layout.
    const auto size = static_cast<std::size_t>(Tile_store(code).return_size());
    // Six patterns for dozens of tiles make repeats plentiful. The first five stay random, and the
    // last is overwritten with zeros below.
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
    // One byte too many leaves the input short of a further whole tile. A scan of 60 tiles must
    // still report 60, so this byte must reach neither the map nor the picture.
    data.push_back(0x5A);
    return data;
}

// Scans the same kind of input in each layout under each --mirrors choice, then works backwards:
// every map row picks a tile from the set, turns it by the row's mirror, and the results joined
// together must equal the input.
TEST(TileSetAndMap, RebuildTheScannedTilesInEveryFormatAndMirrorChoice) {
    // A fixed seed gives the same tiles on each run, so a failure can be repeated.
    std::mt19937 random(2024);
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
        const Tile_layout& layout = tile_layouts()[code];
        const auto size = static_cast<std::size_t>(layout.bytes);
        for (const char* mirrors : {"none", "h", "v", "hv"}) {
            SCOPED_TRACE(std::string(layout.name) + " --mirrors " + mirrors);
            const Bytes input = pool_tiles(static_cast<int>(code), random, 60);
            testing::Scoped_temp_dir folder;
            testing::write_bytes(folder.file("in.bin"), input);
            const testing::Run_result run =
                testing::run_zembrill({"in.bin", "--format", std::string(layout.name), "--mirrors", mirrors,
                                       "--tileset", "set.bin", "--map", "map.csv"},
                                      folder.path());
            // Checked before the outputs are read, because the results of read_bytes are
            // dereferenced without a further test.
            ASSERT_EQ(run.status, 0) << run.out;
            const Bytes tile_set = *testing::read_bytes(folder.file("set.bin"));
            const Bytes map_bytes = *testing::read_bytes(folder.file("map.csv"));
            const std::vector<Map_row> rows = read_map(std::string(map_bytes.begin(), map_bytes.end()));
            // Later steps look up rows by the numbers found in them and compare 60 tiles of input,
            // so a wrong count ends the test here.
            ASSERT_EQ(rows.size(), 60u);
            EXPECT_EQ(run.out, BANNER + "Unique tiles: " + std::to_string(tile_set.size() / size) + "\n");

            Bytes rebuilt;
            // Counts the classes met so far, which is also the number the next new class must get.
            // For patterns A, B, A, C the map must say 0, 1, 0, 2, and this counter goes 1, 2, 2,
            // 3.
            std::uint64_t next_unique = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Map_row& row = rows[i];
                EXPECT_EQ(row.tile, i);
                // Keeps the copy below from starting past the end of the tile set if the map names
                // a tile that is not there.
                ASSERT_LT(row.unique * size, tile_set.size());
                const Bytes set_tile(tile_set.begin() + static_cast<long>(row.unique * size),
                                     tile_set.begin() + static_cast<long>((row.unique + 1) * size));
                if (row.unique == next_unique) {  // the first tile of a class comes as it is
                    EXPECT_EQ(row.first, i);
                    EXPECT_EQ(row.mirror, "none");
                    ++next_unique;
                } else {
                    // A number that is not the next new one must belong to a class already met. A
                    // larger one would mean that the set skipped a number.
                    EXPECT_LT(row.unique, next_unique);
                    // first must lead to a row of the same class, so a reader of the map can go
                    // from any repeat to the tile it repeats.
                    EXPECT_EQ(rows[row.first].unique, row.unique);
                    EXPECT_LT(row.first, i);
                }
                // With hv all four mirrors may appear, so there is nothing to rule out. With h a
                // row may say none or h, and with none it may say just none.
                if (std::string(mirrors) != "hv") {
                    const bool allowed = row.mirror == "none" || row.mirror == mirrors;
                    EXPECT_TRUE(allowed) << row.mirror;
                }
                // The mirror is applied to the tile from the set, not to the scanned one: this is
                // the direction in which a program drawing from the map uses it.
                const Bytes tile = mirrored_tile(static_cast<int>(code), set_tile, row.mirror);
                rebuilt.insert(rebuilt.end(), tile.begin(), tile.end());
                // The first mirror that matches, in the order none, h, v, hv.
                const Bytes original(input.begin() + static_cast<long>(i * size),
                                     input.begin() + static_cast<long>((i + 1) * size));
                for (const char* earlier : {"none", "h", "v", "hv"}) {
                    // Compares text, since row.mirror is a std::string. The loop ends at the row's
                    // own mirror, so a row with v tries none and h first, and a row with none
                    // tries no other. The tile of zeros matches in every orientation and so must
                    // be given as none.
                    if (earlier == row.mirror) break;
                    EXPECT_NE(mirrored_tile(static_cast<int>(code), set_tile, earlier), original) << i;
                }
            }
            // Proves that each tile of the set was introduced by some row and that the set holds
            // no bytes beyond them.
            EXPECT_EQ(next_unique * size, tile_set.size());
            // Compares with the input up to its 60 whole tiles, leaving out the stray byte at the
            // end.
            EXPECT_EQ(rebuilt, Bytes(input.begin(), input.begin() + static_cast<long>(60 * size)));
        }
    }
}

// Enough 1bpp tiles for several blocks and for every field to grow from one
// digit to six: the first DISTINCT are new, the rest repeat them in turn.
TEST(TileSetAndMap, WriteEveryNumberOfALongMapInFull) {
    // The first 120000 tiles are new and the remaining 11077 repeat from the start, so the last
    // row, 131076, names class 11076. Long tile numbers thus stand beside short class numbers as
    // well as beside equally long ones.
    constexpr std::uint64_t DISTINCT = 120000, TILES = 131077;
    Bytes input;
    for (std::uint64_t i = 0; i < TILES; ++i) {
        const std::uint64_t tile = i % DISTINCT;
        // The tile's eight bytes are its number with the lowest byte first, so two different
        // numbers can't give the same tile.
        for (int byte = 0; byte < 8; ++byte) input.push_back(static_cast<std::uint8_t>(tile >> (8 * byte)));
    }
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("in.bin"), input);
    // Mirrors must be off. With them, numbers 1 and 128 would share a class, as each sets one
    // pixel at opposite ends of the same line, and the expected numbers below would no longer
    // hold.
    const testing::Run_result run = testing::run_zembrill(
        {"in.bin", "--format", "nes1", "--mirrors", "none", "--map", "map.csv"}, folder.path());
    ASSERT_EQ(run.status, 0) << run.out;
    // Built from arithmetic alone. Class n first appears at tile n, so unique and first are the
    // same number: row 119999 ends in 119999,119999,none and row 120000 in 0,0,none.
    std::string expected = "tile,unique,first,mirror\n";
    for (std::uint64_t i = 0; i < TILES; ++i) {
        const std::string first = std::to_string(i % DISTINCT);
        expected += std::to_string(i) + ',' + first + ',' + first + ",none\n";
    }
    const Bytes map_bytes = *testing::read_bytes(folder.file("map.csv"));
    const std::string written(map_bytes.begin(), map_bytes.end());
    // Where they part, rather than two texts of megabytes.
    const auto parted = static_cast<std::size_t>(
        std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
        written.begin());
    // Needed beside the next check: a map cut off early agrees with the expected text up to its
    // own end, so parted would equal its size and just the lengths would differ.
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_EQ(parted, written.size())
        << written.substr(parted, 40) << " instead of " << expected.substr(parted, 40);
}

// The offset and the length are in bytes. With 16 bytes to a tile, offset 32 skips two tiles and
// length 160 takes the next ten, so the map must have ten rows.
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
    // The region ends before byte 192, which is 32 plus 160. Tiles outside it must leave no trace
    // in the rebuilt bytes.
    EXPECT_EQ(rebuilt, Bytes(input.begin() + 32, input.begin() + 192));
}

// A PNG file read back by libpng, every pixel as RGB.
struct Picture_read {
    // Stays false when the file can't be opened, when libpng reports an error, or when the pixels
    // are not 8-bit RGB. check_picture asserts it before it looks at a pixel.
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    std::vector<Rgb> pixels;
    // Pixels lie row by row from the top. x and y must be inside the picture, as no bounds are
    // checked.
    Rgb at(std::uint32_t x, std::uint32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture_read read_png(const std::string& path) {
    Picture_read picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return picture;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Both vectors are declared ahead of setjmp, so an error that jumps back there lands in a
    // scope where they already exist, and they are destroyed as usual on return.
    std::vector<std::uint8_t> rgb;
    std::vector<png_bytep> row_pointers;
    // setjmp returns 0 the first time. If libpng meets an error later, it jumps back here with
    // another value, the block is skipped, and the clean-up below still runs with ok left false.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        // By default libpng refuses a picture more than a million pixels wide or high. This raises
        // the bound to the largest side PNG allows.
        png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_read_info(png, info);
        // Turns palette pixels into RGB and samples of fewer than 8 bits into 8. It does not turn
        // grey into RGB, so a grey PNG keeps one channel and fails the test below.
        png_set_expand(png);
        // Must come after the expansion is asked for and before the channels and the bit depth are
        // read, or these would describe the file's pixels instead of the expanded ones.
        png_read_update_info(png, info);
        picture.width = png_get_image_width(png, info);
        picture.height = png_get_image_height(png, info);
        if (png_get_channels(png, info) == 3 && png_get_bit_depth(png, info) == 8) {
            // Sized once, before the row pointers are taken. Growing it afterwards could move the
            // buffer and leave them pointing at freed memory.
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
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        picture.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return picture;
}

// How a picture is drawn besides its columns and scale.
struct Drawing {
    // Draws a line one pixel wide between neighbouring tiles, with none around the outside of the
    // picture.
    bool grid = false;
    std::vector<Rgb> colours;  // by pixel value; empty for the greys
};

// Checks every pixel of a picture of `tiles` against the tiles, their
// repeat flags, the colours of the format, the background and the grid.
void check_picture(const Picture_read& picture, const Tile_layout& layout, const Bytes& tiles,
                   const std::vector<bool>& repeats, int columns, int scale, const Drawing& drawing = {}) {
    // The flags set the number of tiles, not the bytes, so stray bytes after the last whole tile
    // don't count.
    const std::size_t count = repeats.size();
    // Rounds up to whole rows: 37 tiles in 16 columns need 3. No tiles at all still give one row,
    // which is all background.
    const std::size_t tile_rows =
        count == 0 ? 1 : (count + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);
    const std::uint32_t side = static_cast<std::uint32_t>(8 * scale), grid = drawing.grid ? 1 : 0;
    const std::uint32_t pitch = side + grid;  // from a tile to the next, with the grid's line
    ASSERT_TRUE(picture.ok);
    // The last column has no grid line after it, hence the subtraction. With 16 columns at scale 2
    // and a grid, the pitch is 17 and the width 16 * 17 - 1 = 271.
    ASSERT_EQ(picture.width, static_cast<std::uint32_t>(columns) * pitch - grid);
    ASSERT_EQ(picture.height, static_cast<std::uint32_t>(tile_rows) * pitch - grid);
    int wrong = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::size_t tile = (y / pitch) * static_cast<std::size_t>(columns) + x / pitch;
            const int row = static_cast<int>(y % pitch / static_cast<std::uint32_t>(scale));
            const int column = static_cast<int>(x % pitch / static_cast<std::uint32_t>(scale));
            Rgb expected = PICTURE_BACKGROUND;
            // Tested ahead of the tile number, so grid lines also run between the empty cells
            // after the last tile. Without a grid the pitch equals the tile's side, and 8 can't
            // occur.
            if (row == 8 || column == 8) {
                expected = PICTURE_GRID;
            } else if (tile < count) {
                const int value = pixel_value(
                    layout, tiles.data() + tile * static_cast<std::size_t>(layout.bytes), row, column);
                // The Game Boy's tiles are drawn lightest first, as it shows them.
                expected =
                    pixel_colour(drawing.colours, layout.bits_per_pixel, value, repeats[tile],
                                 layout.name == "gb2" ? Grey_order::light_first : Grey_order::dark_first);
            }
            // Counts every wrong pixel but prints the first three, so a picture that is wrong
            // throughout does not flood the log.
            if (picture.at(x, y) != expected && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// With 2 bits the greys step by 255 / 3 = 85, so value 1 is 85 and value 3 is white. With 8 bits
// each value is its own grey.
TEST(Picture, GreyLevelsTintAndBackground) {
    // The colours themselves: black to white in even steps, repeats in reds.
    EXPECT_EQ(pixel_colour(2, 0, false), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel_colour(2, 1, false), (Rgb{85, 85, 85}));
    EXPECT_EQ(pixel_colour(2, 3, false), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel_colour(8, 200, false), (Rgb{200, 200, 200}));
    EXPECT_EQ(pixel_colour(1, 1, false), (Rgb{255, 255, 255}));
    // Holds for black and white too: even a repeat's darkest pixel must show more red than green
    // and differ from the background, or it could pass for an empty cell.
    for (int bits : {1, 2, 3, 4, 8}) {
        for (int value = 0; value < (1 << bits); ++value) {
            const Rgb red = pixel_colour(bits, value, true);
            EXPECT_GT(red.r, red.g);
            EXPECT_EQ(red.g, red.b);
            EXPECT_NE(red, PICTURE_BACKGROUND);
        }
    }
}

// 21 tiles in the default 16 columns fill one row and five cells of the next, so each format's
// picture also has eleven cells of background to check.
TEST(Picture, EveryFormatDrawsItsTilesAndTintsTheRepeats) {
    std::mt19937 random(31);
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
        const Tile_layout& layout = tile_layouts()[code];
        SCOPED_TRACE(layout.name);
        const Bytes input = pool_tiles(static_cast<int>(code), random, 21);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("in.bin"), input);
        const testing::Run_result run = testing::run_zembrill(
            {"in.bin", "--format", std::string(layout.name), "--png", "p.png", "--map", "m.csv"},
            folder.path());
        ASSERT_EQ(run.status, 0);
        const Bytes map_bytes = *testing::read_bytes(folder.file("m.csv"));
        std::vector<bool> repeats;
        // A tile is a repeat when its class first appeared at some other tile. The map comes from
        // the same run as the picture, so the two must agree on the tint.
        for (const Map_row& row : read_map(std::string(map_bytes.begin(), map_bytes.end())))
            repeats.push_back(row.first != row.tile);
        check_picture(read_png(folder.file("p.png")), layout, input, repeats, 16, SMALL_PICTURE_SCALE);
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
        {"defaults", {}, 16, SMALL_PICTURE_SCALE},
        {"one column", {"--columns", "1"}, 1, SMALL_PICTURE_SCALE},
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
        // The shared options follow the input name directly and the case's own come last. The
        // fixed positions used below depend on this order.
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
        // Positions 4 and 6 hold the values of --png and --map: the input name is 0, --format and
        // its value are 1 and 2. An option added ahead of them in args would shift both.
        arguments[4] = "piped.png";
        arguments[6] = "piped.csv";
        ASSERT_EQ(testing::run_zembrill(arguments, folder.path(), input).status, 0);
        EXPECT_TRUE(testing::same_picture(testing::read_bytes(folder.file("piped.png")),
                                          testing::read_bytes(folder.file("p.png"))));
        // The folder must hold just the input and the two pairs of outputs, so a scratch file left
        // behind there would fail the test.
        EXPECT_EQ(folder.names(),
                  (std::vector<std::string>{"in.bin", "m.csv", "p.png", "piped.csv", "piped.png"}));
    }

    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("empty.bin"), {});
    ASSERT_EQ(
        testing::run_zembrill({"empty.bin", "-1", "--png", "p.png", "--scale", "3"}, folder.path()).status,
        0);
    // An empty input is not an error. It gives one row of 16 empty cells, at scale 3 a picture of
    // 384 by 24 pixels.
    check_picture(read_png(folder.file("p.png")), tile_layouts()[1], {}, {}, 16, 3);
}

// Repeat flags from the map written beside a picture.
std::vector<bool> repeats_in_map(const std::string& path) {
    const Bytes map_bytes = *testing::read_bytes(path);
    std::vector<bool> repeats;
    for (const Map_row& row : read_map(std::string(map_bytes.begin(), map_bytes.end())))
        repeats.push_back(row.first != row.tile);
    return repeats;
}

// Pins the limit from both sides: 256 tiles still get the small picture scale and 257 the other.
// The stray byte after the tiles must not count as one more.
TEST(Picture, DefaultScaleIsLargeForFewTiles) {
    std::mt19937 random(12);
    const struct {
        const char* name;
        int tiles;
        int scale;
    } cases[] = {
        {"one tile", 1, SMALL_PICTURE_SCALE},
        {"a pattern table", 256, SMALL_PICTURE_SCALE},
        {"one more", 257, LARGE_PICTURE_SCALE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = pool_tiles(1, random, static_cast<std::size_t>(c.tiles));
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("in.bin"), input);
        ASSERT_EQ(
            testing::run_zembrill({"in.bin", "-1", "--png", "p.png", "--map", "m.csv"}, folder.path()).status,
            0);
        check_picture(read_png(folder.file("p.png")), tile_layouts()[1], input,
                      repeats_in_map(folder.file("m.csv")), 16, c.scale);
        // From a pipe the count is known only at the end; the scale is the same.
        ASSERT_EQ(
            testing::run_zembrill({"/dev/stdin", "-1", "--png", "piped.png"}, folder.path(), input).status,
            0);
        EXPECT_TRUE(testing::same_picture(testing::read_bytes(folder.file("piped.png")),
                                          testing::read_bytes(folder.file("p.png"))));
    }
}

TEST(Picture, GridAndColoursDrawEveryPixel) {
    std::mt19937 random(5);
    const std::vector<Rgb> four = {
        {0x0F, 0x38, 0x0F}, {0x30, 0x62, 0x30}, {0x8B, 0xAC, 0x0F}, {0x9B, 0xBC, 0x0F}};
    // The reds rise by 16 up to 240 and the greens fall by 8 down to 135, so all values fit in a
    // byte and no two colours are alike. A pixel value mapped to the wrong colour therefore shows.
    std::vector<Rgb> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 8), 0x40});
    auto hex_list = [](const std::vector<Rgb>& colours) {
        std::string text;
        for (const Rgb& colour : colours) {
            // Six digits and the closing null need seven of the eight bytes. Green is written in
            // capitals and the others in small letters, as in 8bAC0f, so both kinds of digit must
            // be accepted, even within one colour.
            char item[8];
            std::snprintf(item, sizeof item, "%02x%02X%02x", colour.r, colour.g, colour.b);
            if (!text.empty()) text += ',';
            text += item;
        }
        return text;
    };
    // Each case gives the options and, separately, the columns, scale and drawing they should lead
    // to. Keep the two in step when changing a case, since check_picture sees the second set
    // alone. Part rows, a single tile and no tiles at all test the grid where cells are empty.
    const struct {
        const char* name;
        const char* format;
        int tiles;
        std::vector<std::string> extra;
        int columns, scale;
        Drawing drawing;
    } cases[] = {
        {"grid, 1 bpp, a part row",
         "nes1",
         21,
         {"--grid", "--columns", "5"},
         5,
         SMALL_PICTURE_SCALE,
         {true, {}}},
        {"grid at scale 1", "nes2", 40, {"--grid", "--scale", "1"}, 16, 1, {true, {}}},
        {"grid, one tile", "gb2", 1, {"--grid"}, 16, SMALL_PICTURE_SCALE, {true, {}}},
        {"grid, no tiles", "nes2", 0, {"--grid", "--columns", "3"}, 3, SMALL_PICTURE_SCALE, {true, {}}},
        {"grid in RGB", "gba8", 19, {"--grid", "--scale", "3", "--columns", "4"}, 4, 3, {true, {}}},
        {"four colours",
         "nes2",
         30,
         {"--png-colors", hex_list(four)},
         16,
         SMALL_PICTURE_SCALE,
         {false, four}},
        {"colours with # and a grid",
         "gb2",
         23,
         {"--grid", "--png-colors=#0f380f,#306230,#8bac0f,#9BBC0F"},
         16,
         SMALL_PICTURE_SCALE,
         {true, four}},
        {"sixteen colours",
         "snes4",
         33,
         {"--png-colors", hex_list(sixteen), "--grid", "--columns", "7"},
         7,
         SMALL_PICTURE_SCALE,
         {true, sixteen}},
        {"two colours",
         "nes1",
         9,
         {"--png-colors", "ffffff,000000", "--scale", "2"},
         16,
         2,
         {false, {{255, 255, 255}, {0, 0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The format's name must be a known one, as the result of find_layout is dereferenced at
        // once. The code is also the index into tile_layouts() used for the check below.
        const int code = format_code(*find_layout(c.format));
        const Bytes input = pool_tiles(code, random, static_cast<std::size_t>(c.tiles));
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("in.bin"), input);
        std::vector<std::string> arguments = {"in.bin", "--format", c.format, "--png",
                                              "p.png",  "--map",    "m.csv"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const testing::Run_result run = testing::run_zembrill(arguments, folder.path());
        ASSERT_EQ(run.status, 0) << run.out;
        check_picture(read_png(folder.file("p.png")), tile_layouts()[static_cast<std::size_t>(code)], input,
                      repeats_in_map(folder.file("m.csv")), c.columns, c.scale, c.drawing);
    }
}

TEST(Picture, ColoursOfRepeatsLeanTowardsRed) {
    // For the first colour as a repeat, red becomes 64 + 16 * 3 / 4 = 76, while green and blue
    // drop to a quarter: 128 / 4 = 32 and 240 / 4 = 60.
    const std::vector<Rgb> colours = {{0x10, 0x80, 0xF0}, {0xFF, 0xFF, 0xFF}};
    EXPECT_EQ(pixel_colour(colours, 1, 0, false), colours[0]);
    EXPECT_EQ(pixel_colour(colours, 1, 0, true), (Rgb{64 + 0x10 * 3 / 4, 0x80 / 4, 0xF0 / 4}));
    // White is tinted exactly as the greys' white is.
    EXPECT_EQ(pixel_colour(colours, 1, 1, true), pixel_colour(1, 1, true));
    // Were the two alike, grid lines would vanish among the empty cells, and check_picture could
    // not tell one from the other.
    EXPECT_NE(PICTURE_GRID, PICTURE_BACKGROUND);
}

// Many tiles, so that the picture is drawn and compressed in several
// batches on several threads: every pixel must still be in its place.
TEST(Picture, LargePicturesStayExact) {
    std::mt19937 random(77);
    // At 16 columns, 70000 tiles fill exactly 4375 rows: a picture of 128 by 35000 pixels at scale
    // 1, with no empty cells. The tiles are made with format code 3, which goes with the option -0
    // below, so the option's digit is not the index of the layout.
    const Bytes input = pool_tiles(3, random, 70000);
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("in.bin"), input);
    ASSERT_EQ(testing::run_zembrill({"in.bin", "-0", "--png", "p.png", "--map", "m.csv", "--scale", "1"},
                                    folder.path())
                  .status,
              0);
    const Bytes map_bytes = *testing::read_bytes(folder.file("m.csv"));
    std::vector<bool> repeats;
    for (const Map_row& row : read_map(std::string(map_bytes.begin(), map_bytes.end())))
        repeats.push_back(row.first != row.tile);
    check_picture(read_png(folder.file("p.png")), tile_layouts()[3], input, repeats, 16, 1);
}

// Expected results of one run. Status 1 goes with a scan that ran and printed its count before an
// output failed. Status 2 goes with arguments refused up front, with no count printed.
struct Failure_case {
    const char* name;
    std::vector<std::string> arguments;
    // Without the banner, which the test puts in front.
    std::string out;
    int status;
    std::vector<std::string> names_after;  // everything in the folder afterwards
    bool link_to_input = false;            // link.bin, a symbolic link to in.bin
    // Left empty for the refused arguments: their message goes to standard output, and standard
    // error must stay silent.
    std::string err = "";                  // on standard error
};

TEST(Outputs, FailuresLoseNothing) {
    // Four tiles of 16 bytes, all alike, hence the single unique tile in the messages.
    const Bytes tiles(64, 0x11);
    const Failure_case cases[] = {
        // One output that fails keeps the others from being written.
        {"a missing folder",
         {"in.bin", "-1", "--map", "nowhere/m.csv", "--tileset", "set.bin"},
         "Unique tiles: 1\nOutput file could not be written: nowhere/m.csv.\n",
         1,
         {"in.bin", "keep.png", "taken"},
         false,
         "zembrill: nowhere/m.csv: No such file or directory\n"
         "zembrill: set.bin: not written because another output failed\n"},
        {"a directory in the way",
         {"in.bin", "-1", "--png", "taken"},
         "Unique tiles: 1\nOutput file could not be written: taken.\n",
         1,
         {"in.bin", "keep.png", "taken"},
         false,
         "zembrill: taken: Is a directory\n"},
        {"a blanked copy that fails keeps its message",
         {"in.bin", "-1", "-1", "--tileset", "nowhere/s.bin"},
         "Unique tiles: 1\nOutput file could not be written: nowhere/s.bin.\n",
         1,
         {"in.bin", "keep.png", "taken"},
         false,
         "zembrill: nowhere/s.bin: No such file or directory\n"
         "zembrill: in.bin.out: not written because another output failed\n"},
        {"the same file twice",
         {"in.bin", "-1", "--map", "x.csv", "--png", "./x.csv"},
         "--map and --png name the same file.\n",
         2,
         {"in.bin", "keep.png", "taken"}},
        {"the input",
         {"in.bin", "-1", "--tileset", "in.bin"},
         "--tileset names the input file.\n",
         2,
         {"in.bin", "keep.png", "taken"}},
        {"the blanked copy",
         {"in.bin", "-1", "-1", "--png", "in.bin.out"},
         "The blanked copy and --png name the same file.\n",
         2,
         {"in.bin", "keep.png", "taken"}},
        {"a link to the input",
         {"link.bin", "-1", "--map", "in.bin"},
         "--map names the input file.\n",
         2,
         {"in.bin", "keep.png", "link.bin", "taken"},
         true},
        {"columns without a picture",
         {"in.bin", "-1", "--columns", "4"},
         "Option --columns goes with --png.\n",
         2,
         {"in.bin", "keep.png", "taken"}},
        {"no columns",
         {"in.bin", "-1", "--png", "p.png", "--columns", "0"},
         "Invalid value for --columns: \"0\" (a whole number from 1 to 1024).\n",
         2,
         {"in.bin", "keep.png", "taken"}},
        {"too many columns",
         {"in.bin", "-1", "--png", "p.png", "--columns", "1025"},
         "Invalid value for --columns: \"1025\" (a whole number from 1 to 1024).\n",
         2,
         {"in.bin", "keep.png", "taken"}},
        {"too large a scale",
         {"in.bin", "-1", "--png", "p.png", "--scale", "33"},
         "Invalid value for --scale: \"33\" (a whole number from 1 to 32).\n",
         2,
         {"in.bin", "keep.png", "taken"}},
        {"an empty name",
         {"in.bin", "-1", "--map="},
         "Invalid value for --map: \"\" (a file name).\n",
         2,
         {"in.bin", "keep.png", "taken"}},
    };
    for (const Failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("in.bin"), tiles);
        // None of the cases names this file as an output, so its five bytes must come through each
        // run unchanged.
        testing::write_bytes(folder.file("keep.png"), Bytes(5, 9));
        // A directory under the name that one case gives as its picture, so that the output can't
        // be put in place there.
        ASSERT_EQ(::mkdir(folder.file("taken").c_str(), 0755), 0);
        if (c.link_to_input) {
            // The link's target is relative and so resolves inside the temporary folder. Writing
            // to in.bin must be refused although the input was named as link.bin, which a
            // comparison of the names alone would miss.
            ASSERT_EQ(::symlink("in.bin", folder.file("link.bin").c_str()), 0);
        }
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path());
        EXPECT_EQ(run.out, BANNER + c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
        // Compares the whole folder, so an output written in part, or a temporary file left
        // behind, fails the case as well as a missing file does.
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
    // Growing a file this way fills it with zeros, so all tiles are alike and the count is 1. The
    // height would be 8400000 * 8 * 32 = 2150400000 rows, just above PNG's limit of 2147483647.
    ASSERT_EQ(::truncate(input.c_str(), 8 * 8400000), 0);
    testing::write_bytes(folder.file("keep.png"), Bytes(5, 9));
    const testing::Run_result run = testing::run_zembrill(
        {"huge.bin", "-0", "--png", "keep.png", "--columns", "1", "--scale", "32"}, folder.path());
    // The scan itself succeeds and prints its count; the picture alone fails, with status 1 and a
    // hint at the options that would make it fit.
    EXPECT_EQ(run.out,
              BANNER +
                  "Unique tiles: 1\nThe picture would be too tall for a PNG file: keep.png (use more "
                  "--columns or a smaller --scale).\n");
    EXPECT_EQ(run.status, 1);
    // The old picture must survive byte for byte, so the height has to be refused before the file
    // under that name is replaced.
    EXPECT_EQ(testing::read_bytes(folder.file("keep.png")), Bytes(5, 9));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"huge.bin", "keep.png"}));
}

}  // namespace
}  // namespace zembrill
