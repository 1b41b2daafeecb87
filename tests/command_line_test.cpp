/*
 * Runs the built program as a child process in a temporary folder and compares its standard
 * output, standard error, exit status and the files it leaves with exact expectations. Most
 * command lines are rows of one table, which a loop runs and hands to a shared checker;
 * permissions, failed writes and pipes need their own setup and have their own tests. The parser
 * of the numeric arguments is also called directly, without a process. The sample tiles hold 3, 2
 * or 1 unique tiles at 1, 2 or 4 bits a pixel, so the count printed tells which layout was used.
 */
#include "cli/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <thread>

#include "sample_tiles.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;
using testing::bytes_of;
using testing::concat;

const std::string USAGE =
    "\n"
    "Program use:\n"
    "zembrill filename.ext -format\n"
    "\n"
    "Formats supported:\n"
    "  0 - NES 1bpp\n"
    "  1 - NES 2bpp\n"
    "  2 - GB 2bpp\n"
    "  3 - SNES 4bpp\n"
    "\n"
    "Output (0 by default):\n"
    "  0 - No output\n"
    "  1 - Outputs to filename.ext.out\n";

using testing::SOLID;
using testing::TILE_A;
using testing::TILE_A_MIRRORED;
using testing::TILES;
using testing::TILES_BLANKED;

// After "Invalid format.", on standard error.
const std::string FORMAT_NUMBERS =
    "zembrill: the format numbers are -0 NES 1bpp, -1 NES 2bpp, -2 GB 2bpp, -3 SNES 4bpp; --format NAME "
    "reads "
    "the other layouts (--help lists them)\n";

// One row of the table: a command line and what it must leave behind. The member order matters,
// since the rows are filled in by position.
struct Cli_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;  // after the banner
    // In these rows 0 is a finished count or the usage text, 1 a file that could not be read, and
    // 2 a refused command line.
    int status;
    std::map<std::string, std::optional<Bytes>> after;  // files afterwards; nullopt: absent
    // The default lets rows that expect silence leave this member off.
    std::string err = "";                               // on standard error
};

// Uses EXPECT throughout, so one run reports all its differences at once and the caller still goes
// on to check the folder's names.
void check_case(const Cli_case& c, const testing::Scoped_temp_dir& folder, const testing::Run_result& run) {
    EXPECT_EQ(run.out, BANNER + c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    for (const auto& [name, bytes] : c.after) {
        SCOPED_TRACE(name);
        // Compares optionals, so an absent file and an empty one differ: nullopt asks for no file
        // at all, Bytes{} for a file of no bytes.
        EXPECT_EQ(testing::read_bytes(folder.file(name)), bytes);
    }
}

TEST(CommandLine, ClassicRuns) {
    const std::optional<Bytes> absent;
    // The numeric rows sit at the edges of int. For example -4294967297 is -(2^32 + 1), which cut
    // down to 32 bits would be -1 and pass as NES 2bpp; the row demands a refusal instead.
    const Cli_case cases[] = {
        {"no arguments: the usage text", {}, USAGE, 0, {}},
        {"one argument", {"tiles.bin"}, "Incorrect number of arguments.\n", 2, {}},
        {"four arguments",
         {"tiles.bin", "-1", "-1", "-1"},
         "Incorrect number of arguments.\n",
         2,
         {{"tiles.bin.out", absent}}},
        {"1 reads as -1", {"tiles.bin", "1"}, "Invalid format.\n", 2, {}, FORMAT_NUMBERS},
        {"x reads as format 0", {"tiles.bin", "x"}, "Unique tiles: 3\n", 0, {}},
        {"-0 is NES 1bpp", {"tiles.bin", "-0"}, "Unique tiles: 3\n", 0, {}},
        {"-1 is NES 2bpp", {"tiles.bin", "-1"}, "Unique tiles: 2\n", 0, {}},
        {"-2 is GB 2bpp", {"tiles.bin", "-2"}, "Unique tiles: 2\n", 0, {}},
        {"-3 is SNES 4bpp", {"tiles.bin", "-3"}, "Unique tiles: 1\n", 0, {{"tiles.bin.out", absent}}},
        {"-3 -0 writes nothing",
         {"tiles.bin", "-3", "-0"},
         "Unique tiles: 1\n",
         0,
         {{"tiles.bin.out", absent}}},
        {"digits end at the first other character", {"tiles.bin", "-2abc"}, "Unique tiles: 2\n", 0, {}},
        {"leading white space is skipped", {"tiles.bin", " \t-1"}, "Unique tiles: 2\n", 0, {}},
        {"leading zeros", {"tiles.bin", "-0000000000000000000003"}, "Unique tiles: 1\n", 0, {}},
        {"-4", {"tiles.bin", "-4"}, "Invalid format.\n", 2, {}, FORMAT_NUMBERS},
        {"a wrapping number is out of range",
         {"tiles.bin", "-4294967297"},
         "Invalid format.\n",
         2,
         {},
         FORMAT_NUMBERS},
        {"the least int cannot be negated",
         {"tiles.bin", "-2147483648"},
         "Invalid format.\n",
         2,
         {},
         FORMAT_NUMBERS},
        {"far out of range",
         {"tiles.bin", "-99999999999999999999999"},
         "Invalid format.\n",
         2,
         {},
         FORMAT_NUMBERS},
        {"-1 -2", {"tiles.bin", "-1", "-2"}, "Invalid output selector.\n", 2, {{"tiles.bin.out", absent}}},
        {"-1 1", {"tiles.bin", "-1", "1"}, "Invalid output selector.\n", 2, {}},
        {"selector out of range",
         {"tiles.bin", "-1", "-4294967297"},
         "Invalid output selector.\n",
         2,
         {{"tiles.bin.out", absent}}},
        {"the format is checked first",
         {"tiles.bin", "-5", "-9"},
         "Invalid format.\n",
         2,
         {},
         FORMAT_NUMBERS},
        {"a rejected line reads nothing, even a missing file",
         {"missing.bin", "-7", "-1"},
         "Invalid format.\n",
         2,
         {},
         FORMAT_NUMBERS},
        {"missing file",
         {"missing.bin", "-1", "-1"},
         "File not found.\n",
         1,
         {{"missing.bin.out", absent}},
         "zembrill: missing.bin: No such file or directory\n"},
        {"a directory is not a tile file",
         {"folder", "-1", "-1"},
         "File not found.\n",
         1,
         {{"folder.out", absent}},
         "zembrill: folder: Is a directory\n"},
        {"blanked copy",
         {"tiles.bin", "-1", "-1"},
         "Unique tiles: 2\n",
         0,
         {{"tiles.bin.out", TILES_BLANKED}, {"tiles.bin", TILES}}},
        {"blanked copy as NES 1bpp",
         {"tiles.bin", "-0", "-1"},
         "Unique tiles: 3\n",
         0,
         {{"tiles.bin.out",
           concat({Bytes(TILE_A.begin(), TILE_A.begin() + 16), Bytes(16, 0), Bytes(8, 0xFF), Bytes(8, 0)})}}},
        {"blanked copy of an empty file",
         {"empty.bin", "-1", "-1"},
         "Unique tiles: 0\n",
         0,
         {{"empty.bin.out", Bytes{}}}},
        {"reading fails part-way",
         {"/proc/self/mem", "-1"},
         "File could not be read.\n",
         1,
         {},
         "zembrill: /proc/self/mem: Input/output error\n"},
    };
    // Every row gets a folder of its own, so an output from one run cannot satisfy or spoil the
    // checks of the next.
    for (const Cli_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.bin"), TILES);
        testing::write_bytes(folder.file("empty.bin"), {});
        // A directory with a plain name, for the row that passes it as the input file.
        ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0755), 0);
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path());
        check_case(c, folder, run);
        // Nothing but the blanked copy ever appears.
        std::vector<std::string> expected_names = {"empty.bin", "folder", "tiles.bin"};
        // Absent files add no name, and tiles.bin is in the list from the start; adding it again
        // would make the row that checks the input is unchanged fail.
        for (const auto& [name, bytes] : c.after)
            if (bytes && name != "tiles.bin") expected_names.push_back(name);
        // The vectors are compared position by position, so the names appended above have to be
        // moved into order.
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(folder.names(), expected_names);
    }
}

TEST(CommandLine, ReplacesAnExistingBlankedCopyAndKeepsItsPermissions) {
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("tiles.bin"), TILES);
    // The old copy is 1000 bytes long, more than the new one, so a tail left over from it would
    // show in the comparison below.
    testing::write_bytes(folder.file("tiles.bin.out"), Bytes(1000, 0x55));
    // chmod is not subject to the umask, so the mode is exactly 0640; a new file made with 0666
    // under a umask of 022 would show up as 0644.
    ASSERT_EQ(::chmod(folder.file("tiles.bin.out").c_str(), 0640), 0);
    const testing::Run_result run = testing::run_zembrill({"tiles.bin", "-1", "-1"}, folder.path());
    EXPECT_EQ(run.out, BANNER + "Unique tiles: 2\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testing::read_bytes(folder.file("tiles.bin.out")), TILES_BLANKED);
    struct stat info;
    ASSERT_EQ(::stat(folder.file("tiles.bin.out").c_str(), &info), 0);
    // st_mode also carries the file type; the mask leaves just the nine permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"tiles.bin", "tiles.bin.out"}));
}

TEST(CommandLine, NewBlankedCopyGetsThePlainPermissions) {
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("tiles.bin"), TILES);
    // The umask can be read only by setting it, so it is set to 0 for a moment and put back on the
    // next line, before any file is made.
    const mode_t mask = ::umask(0);
    ::umask(mask);  // the child inherits the test's umask
    testing::run_zembrill({"tiles.bin", "-1", "-1"}, folder.path());
    struct stat info;
    ASSERT_EQ(::stat(folder.file("tiles.bin.out").c_str(), &info), 0);
    // With a umask of 022 this expects 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST(CommandLine, FailedWriteKeepsTheCountAndLeavesNothingBehind) {
    // Running as root, permissions cannot stop a write; a directory in the
    // way of the output can.
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("tiles.bin"), TILES);
    ASSERT_EQ(::mkdir(folder.file("tiles.bin.out").c_str(), 0755), 0);
    // The file inside shows that the directory in the way was neither emptied nor replaced.
    testing::write_bytes(folder.file("tiles.bin.out/keep"), Bytes(3, 7));
    const testing::Run_result run = testing::run_zembrill({"tiles.bin", "-1", "-1"}, folder.path());
    // The count comes before the failure message: a failed output does not take back the result
    // already found.
    EXPECT_EQ(run.out, BANNER + "Unique tiles: 2\nOutput file could not be written.\n");
    EXPECT_EQ(run.err, "zembrill: tiles.bin.out: Is a directory\n");
    EXPECT_EQ(run.status, 1);
    // A temporary file left beside the output would appear here as a third name.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"tiles.bin", "tiles.bin.out"}));
    EXPECT_EQ(testing::read_bytes(folder.file("tiles.bin.out/keep")), Bytes(3, 7));
}

TEST(CommandLine, ReadsFromPipes) {
    testing::Scoped_temp_dir folder;
    Bytes many;  // more than one read's worth, so the pipe delivers it in pieces
    // Repeating whole tiles adds no new ones, so the count stays at 2 however long the input gets.
    for (int i = 0; i < 200000; ++i) many.insert(many.end(), TILES.begin(), TILES.end());
    const testing::Run_result from_stdin = testing::run_zembrill({"/dev/stdin", "-1"}, folder.path(), many);
    EXPECT_EQ(from_stdin.out, BANNER + "Unique tiles: 2\n");
    EXPECT_EQ(from_stdin.status, 0);

    // A named pipe, with the blanked copy written beside it.
    const std::string fifo = folder.file("tiles.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for writing blocks until a reader opens it, and run_zembrill returns after
    // the program has ended, so the writing needs a thread of its own.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t done = 0; fd >= 0 && done < TILES.size();) {
            // write may take just part of the bytes; the loop goes on from where it stopped.
            const ssize_t n = ::write(fd, TILES.data() + done, TILES.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Closing the last writing end is what gives the program its end of file.
        if (fd >= 0) ::close(fd);
    });
    const testing::Run_result from_fifo = testing::run_zembrill({"tiles.fifo", "-1", "-1"}, folder.path());
    writer.join();
    EXPECT_EQ(from_fifo.out, BANNER + "Unique tiles: 2\n");
    EXPECT_EQ(from_fifo.status, 0);
    // Bytes from a pipe cannot be read a second time, so the copy has to come from the same single
    // pass as the count.
    EXPECT_EQ(testing::read_bytes(folder.file("tiles.fifo.out")), TILES_BLANKED);
}

// As with atoi, text without a leading number gives 0; unlike atoi, a number outside int gives
// nullopt. The least int is written as -2147483647 - 1 because 2147483648 itself does not fit an
// int literal.
TEST(ClassicNumber, ReadsLikeAtoiWithinIntRange) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"", 0},
        {"x", 0},
        {"-", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"-2abc", -2},
        {"  +7", 7},
        {"\n\v\f\r\t 12", 12},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"-4294967297", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_classic_number(c.text), c.value);
    }
}

}  // namespace
}  // namespace zembrill
