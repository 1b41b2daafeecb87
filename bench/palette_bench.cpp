// The fewest palettes, measured.
//
//   palette_bench hard [SECONDS]
//       the exact searches on instances made hard, each given SECONDS
//       (default 10): the satisfiability solver alone, the branch and bound
//       alone, and the two in turn as the program runs them; the palettes
//       each proves and its time
//   palette_bench picture PNG [--bpp N] [--format F] [--seconds S]
//       the tile colour sets of a picture, packed: tiles, distinct and
//       maximal sets, palettes, whether proved, the bound, the time
//   palette_bench write FOLDER
//       pictures made to defeat greedy packers, as true-colour PNG files,
//       for the peer converters (see bench/README.md)
//   palette_bench write-planted FOLDER PALETTES ROOM TILES SEEDS
//       planted pictures, one for each seed
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "packing_instances.h"
#include "palettes/console_colour.h"
#include "palettes/packing_problem.h"
#include "palettes/palette_packing.h"

namespace {

using bench::read_rgba;
using bench::Rgba_picture;

using namespace zembrill;
using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system's time during a search does not spoil the result.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One packing task. `palette_size` counts every entry, the shared one included: "pairs 16 x 15"
// has a size of 16, which is 15 planted colours and the shared transparent one.
struct Instance {
    std::string name;
    std::vector<Colour_set> tiles;
    std::size_t palette_size;
    std::optional<Console_colour> shared;
};

// Every size and seed is written out here, so that rows of two runs can be set side by side by
// name.
std::vector<Instance> hard_instances() {
    std::vector<Instance> out;
    // `transparent` makes the transparent colour the shared one; otherwise no colour is shared and
    // all `size` entries are free for the tiles' own.
    auto add = [&](std::string name, std::vector<Colour_set> tiles, std::size_t size, bool transparent) {
        out.push_back({std::move(name), std::move(tiles), size,
                       transparent ? std::optional(Console_colour::transparent()) : std::nullopt});
    };
    add("pairs 8 x 4", testing::interleaved_pairs(8, 4).tiles, 4, false);
    add("pairs 16 x 15", testing::interleaved_pairs(16, 15).tiles, 16, true);
    add("overlap 4 x 16", testing::overlapping_palettes(4, 16, 3).tiles, 16, false);
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        add("planted 8 x 15 #" + std::to_string(seed), testing::random_planted(8, 15, 120, seed).tiles, 16,
            true);
        add("planted 16 x 15 #" + std::to_string(seed), testing::random_planted(16, 15, 250, seed).tiles, 16,
            true);
        // Room for 3 planted colours beside the shared one, in palettes of 4.
        add("planted 8 x 3 #" + std::to_string(seed), testing::random_planted(8, 3, 80, seed).tiles, 4, true);
    }
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        add("random 40 of 5..8 / 24 #" + std::to_string(seed), testing::random_sets(40, 24, 5, 8, seed), 8,
            false);
        add("random 60 of 2..4 / 16 #" + std::to_string(seed), testing::random_sets(60, 16, 2, 4, seed), 4,
            false);
        add("random 30 of 8..15 / 40 #" + std::to_string(seed), testing::random_sets(30, 40, 8, 15, seed), 16,
            true);
        // The number after the slash grows with the number of sets, in whole numbers: 15, 20, 25,
        // 30 and 40 sets go with 18, 24, 30, 36 and 48.
        for (std::size_t n : {15, 20, 25, 30, 40})
            add("random " + std::to_string(n) + " of 3..8 / " + std::to_string(n * 6 / 5) + " #" +
                    std::to_string(seed),
                testing::random_sets(n, n * 6 / 5, 3, 8, seed), 16, true);
        add("random 60 of 3..6 / 40 #" + std::to_string(seed), testing::random_sets(60, 40, 3, 6, seed), 16,
            true);
        add("random 50 of 1..3 / 30 #" + std::to_string(seed), testing::random_sets(50, 30, 1, 3, seed), 4,
            true);
    }
    return out;
}

// Gives "8 proved" when the search settled the number, or "9 (>= 8)" when it found 9 palettes and
// could only show that 8 or more are needed.
std::string verdict(const Fewest_palettes& fewest) {
    std::string out = std::to_string(palettes_used(fewest.packing));
    if (fewest.proved) return out + " proved";
    return out + " (>= " + std::to_string(fewest.lower_bound) + ")";
}

// Prints one Markdown table row for each instance. The budget is given in full to each method on
// each instance, not divided among them, so the time of a whole run grows with both.
int run_hard(double seconds) {
    const auto budget = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    struct Method {
        const char* name;
        Packing_search search;
    };
    // The header, the rule below it and the rows all loop over this array, so a method added here
    // gets its two columns in each.
    const Method methods[] = {
        {"CaDiCaL", solver_search_packing},
        {"branch and bound", branching_search_packing},
        {"both in turn", search_packing},
    };
    // Four fixed columns and two for each method: with three methods, 10 cells a row, and the rule
    // below must have as many.
    std::printf("| instance | maximal sets | greedy | bound |");
    for (const Method& method : methods) std::printf(" %s | time |", method.name);
    std::printf("\n|---|---|---|---|");
    for (std::size_t m = 0; m < std::size(methods); ++m) std::printf("---|---|");
    std::printf("\n");
    for (const Instance& instance : hard_instances()) {
        const Packing_problem problem =
            packing_problem(instance.tiles, instance.palette_size, instance.shared);
        // Two lower bounds, of which the larger says more: a clashing group of 6 and a colour
        // count bound of 8 give 8. The search for the group has a deadline of a quarter of the
        // budget, outside the times printed for the methods.
        const std::size_t bound =
            std::max(clashing_group(problem, Clock::now() + budget / 4).size(), colour_count_bound(problem));
        // The greedy result is printed beside the bound: where the two are equal, no search can do
        // better.
        const std::size_t greedy = palettes_used(greedy_packing(problem, bound));
        std::printf("| %s | %zu | %zu | %zu |", instance.name.c_str(), problem.sets.size(), greedy, bound);
        for (const Method& method : methods) {
            // Only the search is inside the timed stretch; the check of its packing comes after
            // the clock is read.
            const Clock::time_point start = Clock::now();
            const Fewest_palettes fewest = fewest_palettes(problem, budget, method.search);
            const double taken = seconds_since(start);
            // A packing that breaks the palette size would make its count meaningless, so the run
            // ends here with status 1, in the middle of the row.
            if (!packing_fits(problem, fewest.packing)) {
                std::fprintf(stderr, "%s: a packing overflows a palette\n", instance.name.c_str());
                return 1;
            }
            std::printf(" %s | %.3f s |", verdict(fewest).c_str(), taken);
        }
        std::printf("\n");
        // Searches can take long, so each finished row is pushed out at once, even when the output
        // goes to a file or a pipe.
        std::fflush(stdout);
    }
    return 0;
}

// Cuts the picture into tiles, gathers each tile's console colours, packs them and prints one line
// of results. Returns 1 only when the picture cannot be read; a tile with too many colours is
// reported as a result, with status 0.
int run_picture(int argc, char** argv) {
    const char* path = argv[2];
    int bpp = 2;
    const Palette_layout* layout = find_palette_format("cgb");
    double seconds = 2.0;
    // Options come as pairs of a name and a value. An unknown name is passed over along with its
    // value, and a last name without a value is ignored.
    for (int i = 3; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bpp"))
            bpp = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--format"))
            layout = find_palette_format(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
    }
    std::optional<Rgba_picture> picture = read_rgba(path);
    if (!picture) {
        std::printf("%s: unreadable\n", path);
        return 1;
    }
    const int bits = channel_bits(layout);
    std::vector<Colour_set> tiles;
    Entry_zero_facts facts;
    bool partly_transparent = false;
    // Only whole tiles are read: in a picture 20 pixels wide, tiles start at 0 and 8, and the last
    // 4 columns are left out.
    for (std::uint32_t ty = 0; ty + 8 <= picture->height; ty += 8)
        for (std::uint32_t tx = 0; tx + 8 <= picture->width; tx += 8) {
            std::vector<Console_colour> colours;
            for (std::uint32_t y = ty; y < ty + 8; ++y)
                for (std::uint32_t x = tx; x < tx + 8; ++x) {
                    // Widening `y` first has the whole index worked out in size_t, so that it does
                    // not wrap at 32 bits in a large picture.
                    const std::uint8_t* p = &picture->pixels[(std::size_t{y} * picture->width + x) * 4];
                    // Noted for the report only; the packing sees each pixel as either transparent
                    // or opaque.
                    if (p[3] != 0 && p[3] != 255) partly_transparent = true;
                    // An alpha of 127 counts as transparent and 128 as opaque, and an opaque pixel
                    // keeps its red, green and blue as they are, not blended.
                    const Picture_colour colour =
                        p[3] < 128 ? Picture_colour::transparent() : Picture_colour{p[0], p[1], p[2], false};
                    // Palettes hold console colours, so the reduction comes before the tile's set
                    // is made.
                    colours.push_back(reduce_colour(colour, bits));
                    facts.has_transparent_pixels |= colour.is_transparent;
                }
            // The first colour of the first tile is pixel (0, 0). This must stay before the
            // push_back, after which `tiles` is no longer empty.
            if (tiles.empty()) facts.top_left = colours.front();
            // Tiles are numbered row by row: in a picture 160 pixels wide, 20 tiles a row, index
            // 43 is row 2, column 3, counted from 0.
            tiles.push_back(colour_set(colours));
        }
    Packing_rules rules;
    // All entries, entry 0 included: 4 for 2 bpp, 16 for 4 bpp.
    rules.palette_size = std::size_t{1} << bpp;
    // Needs the facts of the whole picture, so it cannot move above the loops: a transparent pixel
    // may turn up in the last tile.
    rules.shared = shared_colour(layout, facts);
    // Whole milliseconds, the rest cut off: 0.2505 seconds gives 250.
    rules.time_budget = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    const Clock::time_point start = Clock::now();
    const Packing_result result = pack_palettes(tiles, rules);
    const double taken = seconds_since(start);
    // Built again, outside the timed stretch, just for the number of maximal sets in the report.
    const Packing_problem problem = packing_problem(tiles, rules.palette_size, rules.shared);
    std::printf(
        "%s: %zu tiles, %zu maximal sets%s%s: ", path, tiles.size(), problem.sets.size(),
        rules.shared ? (rules.shared->is_transparent ? ", entry 0 transparent" : ", entry 0 shared") : "",
        partly_transparent ? ", partly transparent pixels" : "");
    if (const auto* overfull = std::get_if<Overfull_tile>(&result)) {
        std::printf("tile %zu has %zu colours, a palette holds %zu\n", overfull->tile, overfull->colours,
                    overfull->room);
        return 0;
    }
    const auto& packing = std::get<Palette_packing>(result);
    // The string made for the "at least" text lives until the printf call is over, so its c_str()
    // holds while it is printed.
    std::printf("%zu palettes %s, %.3f s\n", packing.palettes.size(),
                packing.proved ? "(fewest possible)"
                               : ("(at least " + std::to_string(packing.lower_bound) + ")").c_str(),
                taken);
    return 0;
}

// Draws each tile's colours as stripes, one pixel each in turn; with a
// backdrop, pixel 0 of every tile is the backdrop (so the top-left pixel,
// which the 16-colour consoles share as entry 0).
bool write_picture(const std::string& path, const std::vector<Colour_set>& tiles,
                   const std::optional<Console_colour>& backdrop) {
    const std::uint32_t columns = 16;
    // Rounded up to whole rows: 120 tiles give (120 + 15) / 16 = 8 rows, which is 128 places, the
    // last 8 of them filled by the first tile.
    const std::uint32_t rows = static_cast<std::uint32_t>((tiles.size() + columns - 1) / columns);
    std::vector<std::uint8_t> pixels(std::size_t{columns} * 8 * rows * 8 * 3, 0);
    // Runs over every place of the grid, not just the tiles: a place left black could bring in a
    // colour that is in no set and change the answer.
    for (std::size_t t = 0; t < std::size_t{columns} * rows; ++t) {
        // Tiles past the last repeat the first: no new colour.
        const Colour_set& tile = tiles[t < tiles.size() ? t : 0];
        const std::size_t tx = t % columns * 8, ty = t / columns * 8;
        for (std::size_t i = 0; i < 64; ++i) {
            // A tile needs at least one colour, as its size is the divisor. With a backdrop, 63
            // pixels are left: a tile of 15 colours has tile[0] at pixels 1, 16, 31 and so on, and
            // each colour shows up. Without one, 4 colours fill each row as 0 1 2 3 0 1 2 3.
            const Console_colour console =
                backdrop ? (i == 0 ? *backdrop : tile[(i - 1) % tile.size()]) : tile[i % tile.size()];
            const Picture_colour colour = expand_colour(console, 5);
            // For tile 17, `tx` and `ty` are both 8; its pixel 9 lies one down and one right, at
            // (9, 9), so at byte (9 * 128 + 9) * 3 = 3483.
            std::uint8_t* p = &pixels[((ty + i / 8) * columns * 8 + tx + i % 8) * 3];
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
    }
    png_image image;
    // libpng's simplified interface wants the structure zeroed and its version set before any
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = columns * 8;
    image.height = rows * 8;
    image.format = PNG_FORMAT_RGB;
    // The row stride of 0 tells libpng that the rows follow each other without padding, as
    // `pixels` has them.
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// Stops at the first picture that cannot be written; those before it stay. The folder must exist
// already, as nothing here makes it.
int run_write(const std::string& folder) {
    struct Picture {
        std::string name;
        testing::Planted_packing planted;
        bool backdrop;  // 16 colours a palette: entry 0 a backdrop colour, 15 planted
    };
    // The flag has to agree with the sizes: sets made for 15 colours go with a backdrop, which
    // makes 16, and those for 4 fill a palette by themselves.
    const std::vector<Picture> pictures = {
        {"pairs_2x4", testing::interleaved_pairs(2, 4), false},
        {"pairs_4x4", testing::interleaved_pairs(4, 4), false},
        {"pairs_8x4", testing::interleaved_pairs(8, 4), false},
        {"overlap_3x4", testing::overlapping_palettes(3, 4, 1), false},
        {"planted_8x4_1", testing::random_planted(8, 4, 120, 1), false},
        {"planted_8x4_2", testing::random_planted(8, 4, 120, 2), false},
        {"pairs_8x15", testing::interleaved_pairs(8, 15), true},
        {"overlap_4x15", testing::overlapping_palettes(4, 15, 3), true},
        {"planted_8x15_1", testing::random_planted(8, 15, 200, 1), true},
        {"planted_8x15_2", testing::random_planted(8, 15, 200, 2), true},
    };
    // A colour no planted picture uses: the last of the 5-bit colours.
    const Console_colour backdrop{31, 31, 31, false};
    for (const Picture& picture : pictures) {
        const std::string path = folder + "/" + picture.name + ".png";
        if (!write_picture(path, picture.planted.tiles,
                           picture.backdrop ? std::optional(backdrop) : std::nullopt)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        // The fewest palettes are known from how the sets were planted, so a converter's count can
        // be held against this number.
        std::printf("%s: %zu tiles, %s, fewest %zu\n", path.c_str(), picture.planted.tiles.size(),
                    picture.backdrop ? "16 colours a palette" : "4 colours a palette",
                    picture.planted.fewest);
    }
    return 0;
}

// Planted pictures of PALETTES palettes of ROOM colours (4: 2 bpp, no
// colour shared; 15: 4 bpp, with a backdrop) and TILES tiles, seeds 1 to
// SEEDS: to look for those that defeat a peer's packer.
int run_write_planted(const std::string& folder, std::size_t palettes, std::size_t room, std::size_t tiles,
                      std::size_t seeds) {
    const Console_colour backdrop{31, 31, 31, false};
    // Each seed gives a picture and a file name of its own; with SEEDS 0 nothing is written and
    // the result is still 0.
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        const testing::Planted_packing planted = testing::random_planted(palettes, room, tiles, seed);
        // The tile count is in the name too, as in planted_8x15_200_1.png, so these files do not
        // replace run_write's planted_8x15_1.png in the same folder.
        const std::string path = folder + "/planted_" + std::to_string(palettes) + "x" +
                                 std::to_string(room) + "_" + std::to_string(tiles) + "_" +
                                 std::to_string(seed) + ".png";
        // Only a room of exactly 15 gets the backdrop; any other is drawn with the planted colours
        // alone.
        if (!write_picture(path, planted.tiles, room == 15 ? std::optional(backdrop) : std::nullopt)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Returns 0 when the chosen command is done, 1 when it failed, and 2 with the usage when no
// command matches. The two write commands want their exact number of arguments, so one too many
// also ends in the usage.
int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "hard")) return run_hard(argc >= 3 ? std::atof(argv[2]) : 10.0);
    if (argc >= 3 && !std::strcmp(argv[1], "picture")) return run_picture(argc, argv);
    if (argc == 3 && !std::strcmp(argv[1], "write")) return run_write(argv[2]);
    if (argc == 7 && !std::strcmp(argv[1], "write-planted"))
        return run_write_planted(argv[2], std::strtoul(argv[3], nullptr, 10),
                                 std::strtoul(argv[4], nullptr, 10), std::strtoul(argv[5], nullptr, 10),
                                 std::strtoul(argv[6], nullptr, 10));
    std::fprintf(stderr,
                 "usage: palette_bench hard [SECONDS] | picture PNG [--bpp N] [--format F] [--seconds S] | "
                 "write FOLDER | write-planted FOLDER PALETTES ROOM TILES SEEDS\n");
    return 2;
}
