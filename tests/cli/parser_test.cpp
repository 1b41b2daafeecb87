// The command line in process: arguments in, a command or a message out.
// The parser reads no file: none of the paths below exists.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "case_table.h"
#include "cli/command_line.h"
#include "cli/output_words.h"
#include "outputs/output_list.h"

namespace zembrill {
namespace {

using Action = Command::Action;

// Cases list only what the user would type; the program name is put in front here, so {"x.bin",
// "-0"} arrives as an argc of 3. No null pointer follows the last argument, unlike the argv of
// main, so argc is the bound to go by.
Command parse(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv = {"zembrill"};
    // Looping by reference matters: argv borrows each string's characters, and a copy made per
    // pass would be gone before the parser reads it. The caller's vector has to outlive the call.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// Goes through output_index, so the cases need not know how the slots are ordered. The result
// refers into `options` and lasts no longer than it does. An output nobody asked for reads as an
// empty string.
const std::string& path_of(const Options& options, Output_kind kind) {
    return options.scan.outputs[output_index(kind)];
}

// An aggregate filled by position, so the order of the fields is part of every table below.
// Trailing fields may be left out: {"-h alone is the help", {"-h"}, Action::show_help} leaves
// `error` empty and `check` null. A case with a check therefore has to write "" for the error
// first.
struct Parse_case {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    std::string error = "";                               // with refuse
    std::function<void(const Options&)> check = nullptr;  // with scan: what the options hold
};

// The shared body of the tables: one parse, then the action, the message and whatever the case
// itself looks at. These are EXPECTs, so a wrong action still shows the parser's message, which
// usually tells why; it also means that `check` runs on the options of a refused command.
void expect_command(const Parse_case& c) {
    const Command command = parse(c.arguments);
    EXPECT_EQ(command.action, c.action);
    // Compared for every case, not just the refusals: a scan or help case with no error written
    // also asserts that the message is empty. Refusals match the whole text, so rewording a
    // message in the parser means changing it here too.
    EXPECT_EQ(command.error, c.error);
    // The guard is needed because calling an empty std::function throws std::bad_function_call.
    if (c.check) c.check(command.options);
}

// The positional form: input, format number, output selector. The dash in front of a number is not
// a minus sign: -1 selects format 1, and -4 is refused for being past 3, not for being negative.
TEST(Parser, ClassicArguments) {
    // Where two arguments are wrong, the table fixes which is reported: -5 -9 has a bad format and
    // a bad selector, and the format is named. A count of arguments that is too small or too large
    // gets the same message.
    const Parse_case cases[] = {
        {"no arguments", {}, Action::show_usage},
        {"one argument", {"x.bin"}, Action::refuse, "Incorrect number of arguments."},
        {"format 0 is NES 1bpp, and nothing is written",
         {"x.bin", "-0"},
         Action::scan,
         "",
         [](const Options& options) {
             EXPECT_EQ(options.scan.input_path, "x.bin");
             EXPECT_EQ(options.scan.layout->name, "nes1");
             // Walks every slot rather than naming the kinds, so an output added to the list later
             // is covered as well.
             for (const std::string& path : options.scan.outputs) EXPECT_EQ(path, "");
         }},
        {"format 3 is SNES 4bpp",
         {"x.bin", "-3"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.layout->name, "snes4"); }},
        {"output 1 puts the blanked copy beside the input",
         {"dir/x.bin", "-1", "-1"},
         Action::scan,
         "",
         [](const Options& options) {
             // Both numbers in this case are spelled -1; their place decides. The first picks the
             // format nes2, the second asks for the blanked copy.
             EXPECT_EQ(options.scan.layout->name, "nes2");
             // The suffix goes on the whole path, directory included, so the copy lands beside the
             // input and not in the working directory.
             EXPECT_EQ(path_of(options, Output_kind::blank_copy), "dir/x.bin.out");
         }},
        {"a word without digits reads as 0",
         {"x.bin", "x"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.layout->name, "nes1"); }},
        {"-4", {"x.bin", "-4"}, Action::refuse, "Invalid format."},
        {"-1 -2", {"x.bin", "-1", "-2"}, Action::refuse, "Invalid output selector."},
        {"the format is checked first", {"x.bin", "-5", "-9"}, Action::refuse, "Invalid format."},
        {"four arguments", {"x.bin", "-1", "-1", "-1"}, Action::refuse, "Incorrect number of arguments."},
    };
    // The case's name is put in the trace around each check, so the EXPECTs in the shared function
    // need not print it themselves.
    testing::for_each_case(cases, expect_command);
}

// The named options, alone and mixed with the positional numbers. Many refusals are about
// combinations: --columns without --png, --columns-first without --image, or a format given both
// as a number and by name. Help is the exception: with --help present, the unknown --bogus after
// it is not reported.
TEST(Parser, Options) {
    // The bank size is checked against the format's tile. With format 1 a tile has 16 bytes, so
    // --bank 32 is two tiles and passes, while 24 would be one and a half and is refused.
    const Parse_case cases[] = {
        {"every output by its option",
         {"x.bin", "--format", "gba8", "--blank", "--tileset", "s.bin", "--map=m.csv", "--png", "p.png"},
         Action::scan,
         "",
         [](const Options& options) {
             EXPECT_EQ(options.scan.layout->name, "gba8");
             // --blank has no value of its own, so its path is derived from the input, just as
             // output selector 1 does it. The other outputs here take theirs in both spellings,
             // --tileset s.bin and --map=m.csv.
             EXPECT_EQ(path_of(options, Output_kind::blank_copy), "x.bin.out");
             EXPECT_EQ(path_of(options, Output_kind::tile_set), "s.bin");
             EXPECT_EQ(path_of(options, Output_kind::tile_map), "m.csv");
             EXPECT_EQ(path_of(options, Output_kind::picture), "p.png");
         }},
        {"the picture's options",
         {"x.bin", "-1", "--png", "p.png", "--columns", "0x20", "--scale", "3", "--grid"},
         Action::scan,
         "",
         [](const Options& options) {
             // Numbers may be written in hexadecimal: 0x20 is 2 * 16 = 32.
             EXPECT_EQ(options.scan.picture.columns, 32);
             EXPECT_EQ(options.scan.picture.scale, 3);
             EXPECT_TRUE(options.scan.picture.grid);
         }},
        {"the region and the tallies",
         {"x.bin", "-1", "--offset", "16", "--length", "0x40", "--bank", "32", "--stats", "--mirrors", "h"},
         Action::scan,
         "",
         [](const Options& options) {
             const Scan_request& request = options.scan;
             EXPECT_EQ(request.region.offset, 16u);
             // 0x40 is 4 * 16 = 64. The offset beside it is given in decimal, so one command may
             // mix the two.
             EXPECT_EQ(request.region.length, 64u);
             EXPECT_EQ(request.bank_bytes, 32u);
             EXPECT_TRUE(request.tally_mirrors);
             EXPECT_EQ(request.mirrors, Mirror_set::h);
         }},
        {"raw tiles unless --image",
         {"x.png", "-3"},
         Action::scan,
         "",
         [](const Options& options) {
             EXPECT_FALSE(options.image());
             // Left unset, not set to a default order: an order is held only when the input is a
             // picture, which keeps raw tiles apart from a picture read rows first.
             EXPECT_FALSE(options.scan.picture_input);
         }},
        {"a picture, its tiles row by row",
         {"x.png", "-3", "--image", "--tileset", "s.bin"},
         Action::scan,
         "",
         [](const Options& options) {
             EXPECT_TRUE(options.image());
             // Rows first is what --image means when --columns-first is not given.
             EXPECT_EQ(options.scan.picture_input, Picture_order::rows_first);
             EXPECT_EQ(options.scan.layout->name, "snes4");
         }},
        {"a picture, its tiles column by column",
         {"x.png", "--columns-first", "--format", "gba4", "--image"},
         Action::scan,
         "",
         [](const Options& options) {
             // --columns-first stands before --image in this case, so the check that they go
             // together must wait until all the arguments have been read.
             EXPECT_EQ(options.scan.picture_input, Picture_order::columns_first);
             EXPECT_EQ(options.scan.layout->name, "gba4");
         }},
        {"columns first without a picture",
         {"x.bin", "-1", "--columns-first"},
         Action::refuse,
         "Option --columns-first goes with --image."},
        {"the blanked copy of a picture, by its number",
         {"x.png", "-1", "-1", "--image"},
         Action::refuse,
         "The blanked copy (--blank, --output, output 1) cannot be made with --image: there is no raw file "
         "to copy."},
        {"the blanked copy of a picture, by its option",
         {"x.png", "-1", "--blank", "--image"},
         Action::refuse,
         "The blanked copy (--blank, --output, output 1) cannot be made with --image: there is no raw file "
         "to copy."},
        {"a region of a picture",
         {"x.png", "-1", "--image", "--length", "64"},
         Action::refuse,
         "Option --image cannot be combined with --offset, --length or --ines: a picture is read whole."},
        {"the CHR-ROM of a picture",
         {"x.png", "-1", "--image", "--ines"},
         Action::refuse,
         "Option --image cannot be combined with --offset, --length or --ines: a picture is read whole."},
        {"--image takes no value",
         {"x.png", "-1", "--image=yes"},
         Action::refuse,
         "Option --image takes no value."},
        {"-- ends the options",
         {"--", "--odd", "-1"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.input_path, "--odd"); }},
        {"unknown", {"x.bin", "-1", "--frobnicate"}, Action::refuse, "Unknown option --frobnicate."},
        {"a value twice: the last one counts",
         {"x.bin", "-1", "--map", "a", "--map", "b", "--format=nes1", "--format", "gb2", "-1", "--mirrors=h",
          "--mirrors", "v"},
         Action::refuse,
         "The format is given both as a number and with --format."},
        {"a value twice, without a format number",
         {"x.bin", "--map", "a", "--map", "b", "--format=nes1", "--format", "gb2", "--mirrors=h", "--mirrors",
          "v"},
         Action::scan,
         "",
         [](const Options& options) {
             // The last value of a repeated option replaces the earlier ones. The slot is found
             // here by the enumerator's own value instead of through output_index, so the two have
             // to agree.
             EXPECT_EQ(options.scan.outputs[static_cast<std::size_t>(Output_kind::tile_map)], "b");
             // The joined and the separate spelling count as the same option: --format=nes1
             // followed by --format gb2 leaves gb2.
             EXPECT_EQ(options.scan.layout->name, "gb2");
             // Replaced, not merged: h followed by v gives v alone and not hv.
             EXPECT_EQ(options.scan.mirrors, Mirror_set::v);
         }},
        {"an output option needs its file",
         {"x.bin", "-1", "--tileset"},
         Action::refuse,
         "Option --tileset needs a value."},
        {"the blanked copy takes no file",
         {"x.bin", "-1", "--blank=b.out"},
         Action::refuse,
         "Option --blank takes no value."},
        {"an empty name",
         {"x.bin", "-1", "--png="},
         Action::refuse,
         "Invalid value for --png: \"\" (a file name)."},
        {"a control character in a value is escaped",
         {"x.bin", "-1", "--mirrors", "h\nv"},
         Action::refuse,
         "Invalid value for --mirrors: \"h\\nv\" (none, h, v or hv)."},
        {"columns without a picture",
         {"x.bin", "-1", "--columns", "4"},
         Action::refuse,
         "Option --columns goes with --png."},
        {"a bank of part of a tile",
         {"x.bin", "-1", "--bank", "24"},
         Action::refuse,
         "Invalid value for --bank: \"24\" (a multiple of 16, the bytes of a tile)."},
        {"the help wins", {"x.bin", "--help", "--bogus"}, Action::show_help},
        {"-h alone is the help", {"-h"}, Action::show_help},
        {"the version", {"--version"}, Action::show_version},
    };
    testing::for_each_case(cases, expect_command);
}

// Clashes between file names are no reason to refuse at this stage; both commands below come out
// as scans. The exception is the name -, since two outputs to standard output are refused by the
// parser, as the next test shows.
TEST(Parser, LooksAtNoFile) {
    // Outputs that name one file are found when the scan looks at the files:
    // the parser lets them through.
    const Parse_case cases[] = {
        {"two outputs, one name",
         {"x.bin", "-1", "--map", "same", "--png", "same"},
         Action::scan,
         "",
         [](const Options& options) {
             // Both slots keep the shared name exactly as typed, so that the later look at the
             // files can still find the clash.
             EXPECT_EQ(path_of(options, Output_kind::tile_map), "same");
             EXPECT_EQ(path_of(options, Output_kind::picture), "same");
         }},
        {"an output that names the input",
         {"x.bin", "-1", "--tileset", "x.bin"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(path_of(options, Output_kind::tile_set), "x.bin"); }},
    };
    testing::for_each_case(cases, expect_command);
}

// Console maps bring rules between options. --tile-base, --palette and --attr-map mean nothing
// without --map-format, and the format in turn needs a map to write or draw. The format also
// decides the default mirrors: none for gb, which has no flip bits to record one, and hv for cgb,
// which has them.
TEST(Parser, ConsoleMapsKnownTilesAndStandardStreams) {
    // The values past a field are the first that do not fit: palettes of a snes map run from 0 to
    // 7, so 8 is refused, and sms tile numbers run from 0 to 511, so a base of 512 leaves not even
    // one number.
    const Parse_case cases[] = {
        {"a console's map with its settings",
         {"x.bin", "-2", "--map", "m.bin", "--map-format", "cgb", "--tile-base", "0x80", "--palette", "7",
          "--attr-map", "a.bin"},
         Action::scan,
         "",
         [](const Options& options) {
             const Scan_request& request = options.scan;
             // An ASSERT, because the next line follows the pointer. It returns from this lambda
             // alone, so the remaining cases of the table still run.
             ASSERT_NE(request.map.layout, nullptr);
             EXPECT_EQ(request.map.layout->name, "cgb");
             // 0x80 is 8 * 16 = 128.
             EXPECT_EQ(request.map.tile_base, 128u);
             EXPECT_EQ(request.map.palette, 7u);
             // The attribute map's path is kept with the map's settings and not among the output
             // slots, so path_of does not reach it. It still counts as an output: the table
             // refuses --map - together with --attr-map -.
             EXPECT_EQ(request.map.attribute_path, "a.bin");
             EXPECT_EQ(path_of(options, Output_kind::tile_map), "m.bin");
         }},
        {"without --map-format the map is CSV",
         {"x.bin", "-1", "--map", "m.csv"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.map.layout, nullptr); }},
        {"an unknown map format",
         {"x.bin", "-1", "--map", "m", "--map-format", "x"},
         Action::refuse,
         "Invalid value for --map-format: \"x\" (gb, nes, cgb, snes, gba, md or sms)."},
        {"a map format needs the map",
         {"x.bin", "-1", "--map-format", "snes"},
         Action::refuse,
         "Option --map-format needs --map FILE or --png-map FILE."},
        {"a tile base needs a map format",
         {"x.bin", "-1", "--map", "m", "--tile-base", "3"},
         Action::refuse,
         "Option --tile-base needs --map-format."},
        {"a palette needs a map format",
         {"x.bin", "-1", "--map", "m", "--palette", "3"},
         Action::refuse,
         "Option --palette needs --map-format."},
        {"an attribute map needs a map format",
         {"x.bin", "-1", "--map", "m", "--attr-map", "a"},
         Action::refuse,
         "Option --attr-map needs --map-format."},
        {"no flip bits with mirrors asked for",
         {"x.bin", "-1", "--map", "m", "--map-format", "nes", "--mirrors", "hv"},
         Action::refuse,
         "The nes map format has no flip bits: add --mirrors none."},
        {"no flip bits, and no mirrors by default",
         {"x.bin", "-1", "--map", "m", "--map-format", "gb"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.mirrors, Mirror_set::none); }},
        {"flip bits, and every mirror by default",
         {"x.bin", "-1", "--map", "m", "--map-format", "cgb", "--attr-map", "a"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.mirrors, Mirror_set::hv); }},
        {"no flip bits, no mirrors",
         {"x.bin", "-1", "--map", "m", "--map-format", "nes", "--mirrors", "none"},
         Action::scan},
        {"a palette past the field",
         {"x.bin", "-1", "--map", "m", "--map-format", "snes", "--palette", "8"},
         Action::refuse,
         "--palette 8 does not fit a snes map: its palettes are 0–7."},
        {"a tile base past the field",
         {"x.bin", "-1", "--map", "m", "--map-format", "sms", "--tile-base", "512"},
         Action::refuse,
         "--tile-base 512 leaves no room in an sms map: its tile numbers are 0–511."},
        {"cgb without its attribute map",
         {"x.bin", "-2", "--map", "m", "--map-format", "cgb"},
         Action::refuse,
         "The cgb map format writes an attribute map beside the map: add --attr-map FILE."},
        {"an attribute map for a format without one",
         {"x.bin", "-3", "--map", "m", "--map-format", "snes", "--attr-map", "a"},
         Action::refuse,
         "The snes map format has no attribute map: leave out --attr-map."},
        {"known files in the order given",
         {"x.bin", "-1", "--known", "a.set", "--known=b.set", "--known", "a.set"},
         Action::scan,
         "",
         [](const Options& options) {
             // Unlike the options where the last value wins, --known collects. The order is kept
             // and so is the second a.set. The extra parentheses keep the macro from splitting its
             // argument at the commas inside the braces.
             EXPECT_EQ(options.scan.known_paths, (std::vector<std::string>{"a.set", "b.set", "a.set"}));
         }},
        {"a known file needs a name",
         {"x.bin", "-1", "--known="},
         Action::refuse,
         "Invalid value for --known: \"\" (a file name)."},
        {"--output names the blanked copy and asks for it",
         {"x.bin", "-1", "--output", "copy.bin"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(path_of(options, Output_kind::blank_copy), "copy.bin"); }},
        {"--output wins over the place beside the input",
         {"x.bin", "-1", "-1", "--blank", "--output", "copy.bin"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(path_of(options, Output_kind::blank_copy), "copy.bin"); }},
        {"- reads standard input",
         {"-", "-1", "--tileset", "-"},
         Action::scan,
         "",
         [](const Options& options) {
             EXPECT_EQ(options.scan.input_path, "-");
             // True because of --tileset -; the - given as the input is standard input and has no
             // part in it.
             EXPECT_TRUE(writes_standard_output(options));
         }},
        {"./- is a file",
         {"./-", "-1", "-1"},
         Action::scan,
         "",
         [](const Options& options) {
             // Only a bare - names a standard stream. With ./ in front it is an ordinary file,
             // which has a name to derive the copy from; for a bare - the same request is refused
             // unless --output names the file.
             EXPECT_EQ(path_of(options, Output_kind::blank_copy), "./-.out");
             EXPECT_FALSE(writes_standard_output(options));
         }},
        {"standard input has no name to put a copy beside",
         {"-", "-1", "-1"},
         Action::refuse,
         "Standard input has no name to put the blanked copy beside: add --output FILE."},
        {"standard input with --output", {"-", "-1", "-1", "--output", "c.bin"}, Action::scan},
        {"two outputs to standard output",
         {"x.bin", "-1", "--map", "-", "--png", "-"},
         Action::refuse,
         "Only one output may be standard output (-)."},
        {"the attribute map counts among them",
         {"x.bin", "-2", "--map", "-", "--map-format", "cgb", "--attr-map", "-"},
         Action::refuse,
         "Only one output may be standard output (-)."},
        {"two inputs from standard input",
         {"-", "-1", "--known", "-"},
         Action::refuse,
         "Only one input may be standard input (-)."},
    };
    testing::for_each_case(cases, expect_command);
}

// How a picture's colours are set up. The console comes from --palette-format, or else from the
// map's format when that has colours of its own: snes gives snes, while nes gives none and the
// pointer stays null. Where both are given, --palette-format wins.
TEST(Parser, PicturePalettes) {
    // The limits are tried from both sides: --max-palettes takes 1 to 256, so 0 and 257 are
    // refused.
    const Parse_case cases[] = {
        {"a console's map names its colours, its palettes and the number of the first",
         {"x.png", "-3", "--image", "--map", "m.bin", "--map-format", "snes", "--palette", "2", "--palettes",
          "p.bin"},
         Action::scan,
         "",
         [](const Options& options) {
             ASSERT_NE(options.scan.palettes.format, nullptr);
             EXPECT_EQ(options.scan.palettes.format->name, "snes");
             // --palette and --palettes are different options: the first is the number the
             // palettes start from and is stored with the map, the second is the file they are
             // written to.
             EXPECT_EQ(options.scan.map.palette, 2u);
             EXPECT_EQ(path_of(options, Output_kind::palettes), "p.bin");
             // No limit was given, and that is kept as unset rather than as some largest number.
             EXPECT_FALSE(options.scan.palettes.most);
             // The search time when --palette-time is absent: two seconds, held in milliseconds.
             EXPECT_EQ(options.scan.palettes.time, std::chrono::milliseconds(2000));
         }},
        {"the colours named apart from the map's",
         {"x.png", "--format", "gba4", "--image", "--map", "m.bin", "--map-format", "gba", "--palette-format",
          "cgb"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.palettes.format->name, "cgb"); }},
        {"a map of no console's colours names none",
         {"x.png", "-1", "--image", "--map", "m.bin", "--map-format", "nes"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.palettes.format, nullptr); }},
        {"the search's limits, entry 0 and the palettes to use",
         {"x.png", "-1", "--image", "--palette-format", "gg", "--max-palettes", "0x10", "--palette-time",
          "0.25", "--color-zero", "#00FF80", "--use-palettes", "given.pal", "--remap", "--palette-map",
          "pm.bin"},
         Action::scan,
         "",
         [](const Options& options) {
             const Palette_request& palettes = options.scan.palettes;
             EXPECT_EQ(palettes.most, 16u);
             // Seconds are turned into whole milliseconds: 0.25 * 1000 = 250. The smallest time
             // taken is 0.001, which is 1 millisecond; 0.0001 would be a tenth of one and is
             // refused.
             EXPECT_EQ(palettes.time, std::chrono::milliseconds(250));
             // Has to stop the lambda when the colour is unset, since the next line dereferences
             // it.
             ASSERT_TRUE(palettes.colour_zero);
             // Two hex digits per channel: 00, FF and 80 are 0, 255 and 128. The parentheses
             // shield the commas in the braces from the macro.
             EXPECT_EQ(*palettes.colour_zero, (Picture_colour{0, 255, 128, false}));
             EXPECT_EQ(palettes.given_path, "given.pal");
             EXPECT_TRUE(palettes.remap);
             EXPECT_EQ(path_of(options, Output_kind::palette_map), "pm.bin");
         }},
        {"the Game Boy's greys are lightest first",
         {"x.png", "-2", "--image"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.picture.greys, Grey_order::light_first); }},
        {"its bytes named for the SNES are darkest first",
         {"x.png", "--format", "snes2", "--image"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.picture.greys, Grey_order::dark_first); }},
        {"and the greys as asked, for the drawing of raw tiles too",
         {"x.bin", "-1", "--png", "t.png", "--greys", "light-first"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.picture.greys, Grey_order::light_first); }},
        {"the palettes of raw tiles",
         {"x.bin", "-1", "--palettes", "p.bin"},
         Action::refuse,
         "Option --palettes goes with --image."},
        {"the greys of nothing read or drawn",
         {"x.bin", "-1", "--greys", "dark-first"},
         Action::refuse,
         "Option --greys goes with --image or --png."},
        {"a palette file without a console",
         {"x.png", "-1", "--image", "--palettes", "p.bin"},
         Action::refuse,
         "Option --palettes needs a console's colours: add --palette-format cgb, snes, gba, md, sms or gg."},
        {"palettes to use without a console",
         {"x.png", "-1", "--image", "--use-palettes", "p.bin"},
         Action::refuse,
         "Option --use-palettes needs the console's form of its colours: add --palette-format cgb, snes, "
         "gba, "
         "md, sms or gg."},
        {"an unknown console",
         {"x.png", "-1", "--image", "--palette-format", "nes"},
         Action::refuse,
         "Invalid value for --palette-format: \"nes\" (cgb, snes, gba, md, sms or gg)."},
        {"no palettes at all",
         {"x.png", "-1", "--image", "--max-palettes", "0"},
         Action::refuse,
         "Invalid value for --max-palettes: \"0\" (a whole number from 1 to 256)."},
        {"more than a tile's palette number names",
         {"x.png", "-1", "--image", "--max-palettes", "257"},
         Action::refuse,
         "Invalid value for --max-palettes: \"257\" (a whole number from 1 to 256)."},
        {"no time",
         {"x.png", "-1", "--image", "--palette-time", "0"},
         Action::refuse,
         "Invalid value for --palette-time: \"0\" (seconds, from 0.001 to 86400, such as 2 or 0.5)."},
        {"a time finer than a millisecond",
         {"x.png", "-1", "--image", "--palette-time", "0.0001"},
         Action::refuse,
         "Invalid value for --palette-time: \"0.0001\" (seconds, from 0.001 to 86400, such as 2 or 0.5)."},
        {"a colour of five digits",
         {"x.png", "-1", "--image", "--color-zero", "12345"},
         Action::refuse,
         "Invalid value for --color-zero: \"12345\" (a hex colour RRGGBB)."},
        {"greys of neither end",
         {"x.png", "-1", "--image", "--greys", "light"},
         Action::refuse,
         "Invalid value for --greys: \"light\" (light-first or dark-first)."},
        {"palettes to use and a palette file from standard input",
         {"-", "-1", "--image", "--palette-format", "cgb", "--use-palettes", "-"},
         Action::refuse,
         "Only one input may be standard input (-)."},
    };
    testing::for_each_case(cases, expect_command);
}

// Here the map is an input: --png-map reads a map and draws the screen it describes from the tiles
// of the input file. That is why --known is refused beside it, and why a map from - clashes with
// tiles from -.
TEST(Parser, ScreensDrawnThroughAMap) {
    const Parse_case cases[] = {
        {"a cgb screen, its attributes and palettes, pixel for pixel",
         {"t.2bpp", "-2", "--png", "s.png", "--png-map", "s.map", "--png-attr-map", "s.attr",
          "--png-palettes", "s.pal", "--map-format", "cgb", "--columns", "20"},
         Action::scan,
         "",
         [](const Options& options) {
             // The map, attributes and palettes to draw with are files to read, so they have
             // fields of their own apart from the output slots.
             EXPECT_EQ(options.scan.screen.map_path, "s.map");
             EXPECT_EQ(options.scan.screen.attribute_path, "s.attr");
             EXPECT_EQ(options.scan.screen.palette_path, "s.pal");
             // No --palette-format is given in this case; the colours' format follows from
             // --map-format cgb.
             ASSERT_NE(options.scan.palettes.format, nullptr);
             EXPECT_EQ(options.scan.palettes.format->name, "cgb");
             // Drawing through a map defaults to one pixel per pixel. The next case shows that
             // --scale 2 still overrides it.
             EXPECT_EQ(options.scan.picture.scale, 1);
             EXPECT_EQ(options.scan.picture.columns, 20);
         }},
        {"a CSV map, at the scale asked",
         {"t.chr", "-1", "--png", "s.png", "--png-map", "s.csv", "--columns", "32", "--scale", "2"},
         Action::scan,
         "",
         [](const Options& options) { EXPECT_EQ(options.scan.picture.scale, 2); }},
        {"a map of no width",
         {"t.chr", "-1", "--png", "s.png", "--png-map", "s.csv"},
         Action::refuse,
         "Option --png-map needs --columns: a map does not say how wide its screen is."},
        {"a map drawn nowhere",
         {"t.chr", "-1", "--png-map", "s.csv", "--columns", "4"},
         Action::refuse,
         "Option --png-map goes with --png."},
        {"attributes of no map",
         {"t.chr", "-1", "--png", "s.png", "--png-attr-map", "a.bin"},
         Action::refuse,
         "Option --png-attr-map goes with --png-map."},
        {"attributes of a format without them",
         {"t.bin", "-3", "--png", "s.png", "--png-map", "s.map", "--map-format", "snes", "--png-attr-map",
          "a.bin", "--columns", "32"},
         Action::refuse,
         "Option --png-attr-map needs --map-format cgb, whose attributes are a file apart."},
        {"palettes of no console",
         {"t.chr", "-1", "--png", "s.png", "--png-map", "s.csv", "--png-palettes", "p.bin", "--columns", "4"},
         Action::refuse,
         "Option --png-palettes needs the console's form of its colours: add --palette-format cgb, snes, "
         "gba, md, "
         "sms or gg."},
        {"palettes and colours both",
         {"t.2bpp", "-2", "--png", "s.png", "--png-map", "s.map", "--map-format", "cgb", "--png-palettes",
          "p.bin", "--png-colors", "000000,555555,aaaaaa,ffffff", "--columns", "20"},
         Action::refuse,
         "Option --png-colors cannot be combined with --png-palettes."},
        {"known tiles under a drawn map",
         {"t.2bpp", "-2", "--png", "s.png", "--png-map", "s.map", "--map-format", "gb", "--known", "f.2bpp",
          "--columns", "20"},
         Action::refuse,
         "Option --known cannot be combined with --png-map: the map names the tiles of FILE."},
        {"a map and the map to draw from standard input",
         {"-", "-2", "--png", "s.png", "--png-map", "-", "--map-format", "gb", "--columns", "20"},
         Action::refuse,
         "Only one input may be standard input (-)."},
    };
    testing::for_each_case(cases, expect_command);
}

// Parses one command per entry of the list, so a new output is tested without a new case. An entry
// whose option depends on other options needs them added to the arguments below, or the parser
// refuses the command.
TEST(Parser, EveryOutputOfTheListHasItsOption) {
    // The command line's list of outputs is the only place their options
    // are named: each entry's option is accepted and puts the output where
    // it says.
    for (const Output_words& output : output_words()) {
        // This loop does not go through for_each_case, so it has to name the entry in the trace
        // itself.
        SCOPED_TRACE(output.option);
        std::vector<std::string> arguments = {"dir/x.bin", "-1", "--" + std::string(output.option)};
        if (output.takes_path) arguments.push_back("out.file");
        // The palettes are a picture's, in a console's colours.
        const bool palettes = output.kind == Output_kind::palettes || output.kind == Output_kind::palette_map;
        // Without these the parser would refuse --palettes, which goes with --image and needs a
        // console's colours. They cannot be added for every entry: --blank is refused together
        // with --image.
        if (palettes) arguments.insert(arguments.end(), {"--image", "--palette-format", "cgb"});
        const Command command = parse(arguments);
        // A refused command has no outputs worth comparing, so the test ends here and prints the
        // parser's message.
        ASSERT_EQ(command.action, Action::scan) << command.error;
        const std::string expected = output.takes_path ? "out.file" : blank_copy_path("dir/x.bin");
        // Looks at every slot, not just the one asked for, so an option that fills another
        // output's slot, or two at once, fails as well.
        for (const Output_words& other : output_words())
            EXPECT_EQ(path_of(command.options, other.kind), other.kind == output.kind ? expected : "");
        // Compares addresses, not contents: words_of must hand back the very entry of the list.
        // Two entries of the same kind would fail here, since one lookup cannot return both.
        EXPECT_EQ(&words_of(output.kind), &output);
    }
}

}  // namespace
}  // namespace zembrill
