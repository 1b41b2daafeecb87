/*
 * Exercises palette colours along the whole path they take: reduced from 8-bit picture channels to
 * a console's channel depth, ordered and picked for entry 0, then packed into that console's
 * palette bytes and unpacked again. The depth, entry size and entry 0 rule come from a
 * Palette_layout looked up by a short name, and a null layout stands for no console at all. Most
 * tests walk a table of cases under SCOPED_TRACE, so a failure names its row. No state passes
 * between tests, so they can run in any order.
 */
#include "palettes/console_colour.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "palettes/palette_binary.h"

namespace zembrill {
namespace {

// The values sit on either side of a step: at 5 bits a step is 8 wide, so 7 gives 0 and 8 gives 1,
// while 132 / 8 = 16.5 drops to 16. Reduction cuts low bits off and does not round to the nearest
// level.
TEST(Console_colour, ReducesEachChannelToItsTopBits) {
    struct Case {
        const char* name;
        int bits;
        std::uint8_t value, reduced;
    };
    const Case cases[] = {
        {"5 bits: 7 is still 0", 5, 7, 0}, {"5 bits: 8 is 1", 5, 8, 1},
        {"5 bits: 255 is 31", 5, 255, 31}, {"5 bits: 132 is 16", 5, 132, 16},
        {"3 bits: 31 is 0", 3, 31, 0},     {"3 bits: 224 is 7", 3, 224, 7},
        {"2 bits: 191 is 2", 2, 191, 2},   {"2 bits: 192 is 3", 2, 192, 3},
        {"4 bits: 0x9F is 9", 4, 0x9F, 9}, {"8 bits: unchanged", 8, 0x9F, 0x9F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Green at 0 and blue at 255 ride along in every row, so the two ends of the range are
        // checked at each depth and a mix-up of channels would show.
        const Console_colour reduced = reduce_colour({c.value, 0, 255, false}, c.bits);
        EXPECT_EQ(reduced.r, c.reduced);
        EXPECT_EQ(reduced.g, 0);
        EXPECT_EQ(reduced.b, (1 << c.bits) - 1);
        EXPECT_FALSE(reduced.is_transparent);
    }
}

TEST(Console_colour, ColoursThatReduceAlikeAreOneColour) {
    // 0x10 and 0x17 both give 2 at 5 bits (16 / 8 and 23 / 8), and the other two pairs match
    // likewise. In the next check 0x18 gives 3, so one channel is enough to tell colours apart.
    EXPECT_EQ(reduce_colour({0x10, 0x20, 0x30, false}, 5), reduce_colour({0x17, 0x27, 0x37, false}, 5));
    EXPECT_NE(reduce_colour({0x10, 0x20, 0x30, false}, 5), reduce_colour({0x18, 0x20, 0x30, false}, 5));
    // At full depth nothing is cut off, so even neighbouring values stay distinct.
    EXPECT_NE(reduce_colour({0x10, 0x20, 0x30, false}, FULL_DEPTH),
              reduce_colour({0x11, 0x20, 0x30, false}, FULL_DEPTH));
    // Every transparent pixel is the one transparent colour, whatever its channels held.
    EXPECT_EQ(reduce_colour({1, 2, 3, true}, 5), Console_colour::transparent());
    // Opaque black has the same zero channels one might expect of a transparent colour, so the
    // flag has to take part in the comparison.
    EXPECT_NE(reduce_colour({0, 0, 0, false}, 5), Console_colour::transparent());
}

// Only this order is lossless. Reducing first drops low bits that expanding cannot recover, as 7
// at 5 bits becomes 0.
TEST(Console_colour, ExpandingThenReducingGivesTheConsoleColourBack) {
    for (int bits = 1; bits <= FULL_DEPTH; ++bits) {
        SCOPED_TRACE(bits);
        // The counter is an int because at 8 bits the limit is 256, which a std::uint8_t could not
        // reach, and the loop would not end.
        for (int value = 0; value < (1 << bits); ++value) {
            const auto v = static_cast<std::uint8_t>(value);
            const Console_colour colour{v, v, v, false};
            EXPECT_EQ(reduce_colour(expand_colour(colour, bits), bits), colour);
        }
        // The top value shows as white, 0 as black.
        const auto top = static_cast<std::uint8_t>((1 << bits) - 1);
        EXPECT_EQ(expand_colour({top, 0, top, false}, bits), (Picture_colour{255, 0, 255, false}));
    }
    // The low bits must be filled in as well: 16 * 255 / 31 is about 131.6 and gives 132, where a
    // bare shift would give 128. Below, 5 * 255 / 7 is about 182.1 and gives 182.
    EXPECT_EQ(expand_colour({16, 0, 0, false}, 5).r, 132);
    EXPECT_EQ(expand_colour({5, 0, 0, false}, 3).r, 182);
}

TEST(Console_colour, LighterOrdersByLuminanceWithTransparentFirst) {
    const Console_colour white{31, 31, 31, false}, green{0, 31, 0, false}, red{31, 0, 0, false},
        blue{0, 0, 31, false}, black{0, 0, 0, false};
    // Green outranks red and red outranks blue at equal channel values, so a plain sum of channels
    // would not pass: it would tie all three.
    const std::vector<Console_colour> lightest_first{
        Console_colour::transparent(), white, green, red, blue, black};
    for (std::size_t i = 0; i < lightest_first.size(); ++i)
        for (std::size_t j = 0; j < lightest_first.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " against " + std::to_string(j));
            // Every ordered pair is tried, including each colour with itself, where i < j is
            // false. That makes the relation strict, as std::sort demands of a comparison.
            EXPECT_EQ(lighter(lightest_first[i], lightest_first[j]), i < j);
        }
}

TEST(Console_colour, ConsolesHaveTheirDepthsAndPaletteCounts) {
    struct Case {
        const char* name;
        int bits;
        int most_palettes;
        bool entry_zero_shared;
    };
    const Case cases[] = {
        {"cgb", 5, 8, false}, {"snes", 5, 8, true}, {"gba", 5, 16, true},
        {"md", 3, 4, true},   {"sms", 2, 2, false}, {"gg", 4, 2, false},
    };
    // The count is checked so that a layout added to the table without a row here fails the test.
    ASSERT_EQ(palette_layouts().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Palette_layout* layout = find_palette_format(c.name);
        // An assertion and not an expectation, since the lines below read through the pointer.
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(channel_bits(layout), c.bits);
        EXPECT_EQ(default_most_palettes(layout), c.most_palettes);
        EXPECT_EQ(layout->entry_zero_shared, c.entry_zero_shared);
    }
    // An unknown name yields null, and null is also accepted as "no console": channels then keep
    // all 8 bits and there is no default limit on palettes.
    EXPECT_EQ(find_palette_format("nes"), nullptr);
    EXPECT_EQ(channel_bits(nullptr), FULL_DEPTH);
    EXPECT_EQ(default_most_palettes(nullptr), std::nullopt);
}

// Transparency wins over a given colour, which wins over the console's own rule. Only when the
// first two are absent does the layout matter: with entry_zero_shared the top-left pixel's colour
// is taken, otherwise nothing is shared.
TEST(Console_colour, SharedColourFollowsTransparencyThenTheColourGivenThenTheConsole) {
    const Console_colour given{1, 2, 3, false}, top_left{4, 5, 6, false};
    struct Case {
        const char* name;
        const char* console;  // empty for none
        bool transparent;
        bool colour_given;
        std::optional<Console_colour> shared;
    };
    const Case cases[] = {
        {"transparent pixels take entry 0 on any console", "cgb", true, true, Console_colour::transparent()},
        {"transparent pixels take entry 0 without a console", "", true, false, Console_colour::transparent()},
        {"the colour given, on a console of free entries", "cgb", false, true, given},
        {"the colour given, without a console", "", false, true, given},
        {"the colour given, on a console of one backdrop", "snes", false, true, given},
        {"the top-left pixel on a console of one backdrop", "md", false, false, top_left},
        {"gba shares entry 0 too", "gba", false, false, top_left},
        {"nothing shared on cgb otherwise", "cgb", false, false, std::nullopt},
        {"nothing shared on gg otherwise", "gg", false, false, std::nullopt},
        {"nothing shared without a console otherwise", "", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Palette_layout* layout = *c.console ? find_palette_format(c.console) : nullptr;
        // The top-left colour is supplied in every row, so the rows expecting nullopt show that it
        // is ignored where entry 0 is not shared.
        Entry_zero_facts facts{c.transparent, c.colour_given ? std::optional(given) : std::nullopt, top_left};
        EXPECT_EQ(shared_colour(layout, facts), c.shared);
    }
}

// Red lies in the lowest bits in every format. For cgb, 3 << 10 | 2 << 5 | 1 is 0x0C41, stored low
// byte first as 41 0C; md leaves a zero bit below each channel and stores the high byte first.
// Distinct channel values reveal swapped channels, and the top values reveal fields of the wrong
// width.
TEST(Palette_binary, EncodesEachConsolesEntry) {
    struct Case {
        const char* console;
        Console_colour colour;
        std::vector<std::uint8_t> bytes;
    };
    // Red 1, green 2, blue 3 (and the top values) as the consoles' documents lay them out.
    const Case cases[] = {
        {"cgb", {1, 2, 3, false}, {0x41, 0x0C}},  // 0 00011 00010 00001
        {"snes", {31, 0, 0, false}, {0x1F, 0x00}}, {"gba", {0, 0, 31, false}, {0x00, 0x7C}},
        {"md", {1, 2, 3, false}, {0x06, 0x42}},  // 0000 011 0 010 0 001 0, big-endian
        {"md", {7, 7, 7, false}, {0x0E, 0xEE}},    {"sms", {1, 2, 3, false}, {0x39}},  // 00 11 10 01
        {"gg", {1, 2, 3, false}, {0x21, 0x03}},                                        // 0000 0011 0010 0001
        {"gg", {15, 15, 15, false}, {0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console);
        const Palette_layout& layout = *find_palette_format(c.console);
        const Palette palette{c.colour};
        // One palette of one entry, so the result is exactly that entry's bytes with no padding.
        EXPECT_EQ(encode_palettes(layout, std::span(&palette, 1), 1), c.bytes);
        const auto decoded = decode_palettes(layout, c.bytes, 1);
        ASSERT_TRUE(std::holds_alternative<std::vector<Palette>>(decoded));
        EXPECT_EQ(std::get<std::vector<Palette>>(decoded), std::vector<Palette>{palette});
    }
}

TEST(Palette_binary, PadsEveryPaletteAndWritesTransparentAndEmptyEntriesAsZero) {
    const Palette_layout& cgb = *find_palette_format("cgb");
    const std::vector<Palette> palettes{
        {Console_colour::transparent(), Console_colour{31, 31, 31, false}},
        {Console_colour{1, 0, 0, false}, std::nullopt, Console_colour{0, 0, 1, false}},
    };
    // Each palette fills 4 entries of 2 bytes, 16 bytes in all. The empty entry in the second
    // palette keeps its place, so blue 1 (1 << 10 = 0x0400) lands in entry 2 as 00 04.
    const std::vector<std::uint8_t> expected{0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00,
                                             0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    EXPECT_EQ(encode_palettes(cgb, palettes, 4), expected);
    // The second palette has three entries, counting the empty one, so a size of 2 cannot hold it;
    // it is refused rather than cut short.
    EXPECT_THROW(encode_palettes(cgb, palettes, 2), std::logic_error);
}

TEST(Palette_binary, DecodingIgnoresUnusedBitsAndRefusesPartPalettes) {
    const Palette_layout& cgb = *find_palette_format("cgb");
    // Bit 15 set, as rgbgfx writes unused entries.
    const std::vector<std::uint8_t> marked{0xFF, 0xFF, 0x00, 0x80};
    const auto decoded = decode_palettes(cgb, marked, 2);
    ASSERT_TRUE(std::holds_alternative<std::vector<Palette>>(decoded));
    // 0xFFFF reads as white and 0x8000 as opaque black. Decoding yields neither empty nor
    // transparent entries, so a palette holding those does not come back the same.
    EXPECT_EQ(std::get<std::vector<Palette>>(decoded),
              (std::vector<Palette>{{Console_colour{31, 31, 31, false}, Console_colour{0, 0, 0, false}}}));

    struct Case {
        const char* name;
        std::size_t bytes;
    };
    // Two cgb entries take 4 bytes, so only a positive multiple of 4 is accepted. Zero bytes is
    // refused too, although it divides evenly.
    const Case cases[] = {{"no bytes", 0}, {"a palette and a half", 6}, {"one byte short", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = decode_palettes(cgb, std::vector<std::uint8_t>(c.bytes, 0), 2);
        ASSERT_TRUE(std::holds_alternative<Palette_bytes_error>(refused));
        const auto& error = std::get<Palette_bytes_error>(refused);
        EXPECT_EQ(error.bytes, c.bytes);
        EXPECT_EQ(error.palette_bytes, 4u);
        EXPECT_NE(error.message.find("4 bytes each"), std::string::npos) << error.message;
    }
}

TEST(Palette_binary, EveryConsoleColourSurvivesTheRoundTrip) {
    for (const Palette_layout& layout : palette_layouts()) {
        SCOPED_TRACE(std::string(layout.name));
        const int top = (1 << layout.channel_bits) - 1;
        Palette palette;
        // Red and green are sampled while blue takes every value: with 5 bits the steps are 10 and
        // 15, giving 4 * 3 * 32 = 384 colours. std::max keeps the step at least 1, since a step of
        // 0 would loop forever.
        for (int r = 0; r <= top; r += std::max(1, top / 3))
            for (int g = 0; g <= top; g += std::max(1, top / 2))
                for (int b = 0; b <= top; ++b)
                    palette.push_back(Console_colour{static_cast<std::uint8_t>(r),
                                                     static_cast<std::uint8_t>(g),
                                                     static_cast<std::uint8_t>(b), false});
        // All the colours go in as one oversized palette, with its own length as the palette size.
        // Nothing is padded, and decoding with the same size gives back a single palette.
        const auto bytes = encode_palettes(layout, std::span(&palette, 1), palette.size());
        EXPECT_EQ(bytes.size(), palette.size() * static_cast<std::size_t>(layout.entry_bytes));
        const auto decoded = decode_palettes(layout, bytes, palette.size());
        ASSERT_TRUE(std::holds_alternative<std::vector<Palette>>(decoded));
        EXPECT_EQ(std::get<std::vector<Palette>>(decoded), std::vector<Palette>{palette});
    }
}

}  // namespace
}  // namespace zembrill
