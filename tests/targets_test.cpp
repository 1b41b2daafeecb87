// Where outputs go, end to end on the built program: devices, FIFOs,
// sockets and pipes are written in place; a run puts all of its files in
// place or none; names with control characters stay on their line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "picture_compare.h"
#include "sample_tiles.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;
using testing::concat;

using testing::SOLID;
using testing::TILE_A;
using testing::TILE_A_MIRRORED;
using testing::TILES;
using testing::TILES_BLANKED;
const Bytes TILE_SET = concat({TILE_A, SOLID});
// Tile 1 is tile 0 flipped by h, so both carry unique number 0 and name tile 0 as the first; tile
// 2 matches neither and opens unique number 1, hence the count of 2 that the runs print.
const std::string MAP = "tile,unique,first,mirror\n0,0,0,none\n1,0,0,h\n2,1,2,none\n";

// lstat looks at the name itself, so a symbolic link reports S_IFLNK and not the type of its
// target. A path that cannot be examined gives 0.
mode_t type_of(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Reads everything that comes through the FIFO at `path` until its writer
// closes it, or the program `pid` ends; opening does not wait for a writer,
// so a program that never opens the FIFO cannot hang the test.
Bytes drain_fifo(const std::string& path, pid_t pid) {
    // Needs a process that is not yet reaped; run_zembrill joins the thread this runs on before it
    // calls waitpid.
    const testing::Process_end program(pid);
    Bytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    bool writer_seen = false;
    for (bool ended = false; !ended;) {
        // Waits without a time limit for the FIFO or for the end of the program, whichever comes
        // first. The last field, revents, starts at 0, so after an interrupted poll neither entry
        // looks ready.
        pollfd ready[2] = {{fd, POLLIN, 0}, {program.fd(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
        // What the program wrote before it ended is all there by now.
        ended = ready[1].revents != 0;
        std::uint8_t chunk[65536];
        ssize_t n = 0;
        // Empties the FIFO before the outer loop can stop, so the last bytes of a program that has
        // just ended are kept. The read gives -1 while a writer holds the FIFO open but nothing is
        // in it, which means wait again, and 0 when no writer has it open.
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            writer_seen = true;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        // A FIFO reads as ended while no writer has it open: before the
        // first one comes, or once it has gone.
        if (n == 0 && (writer_seen || (ready[0].revents & POLLHUP))) break;
    }
    ::close(fd);
    return bytes;
}

// A Unix socket listening at `path` that collects what its first client sends.
class Socket_listener {
public:
    // An early return leaves listening false, and the destructor closes what was opened so far.
    // The thread starts last, as it uses fd and client_gone from its first line.
    explicit Socket_listener(const std::string& path) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The terminating zero must fit as well: with a sun_path of 108 bytes, a path of 107
        // characters is the longest that passes, and the copy below then moves 108 bytes.
        if (path.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 1) != 0)
            return;
        // Nothing is written to this pipe: closing its write end raises POLLHUP on the read end,
        // and that wakes the collector.
        if (::pipe2(client_gone, O_CLOEXEC) != 0) return;
        listening = true;
        collector = std::thread([this] {
            // A client that connected before it ended is waiting to be
            // taken, even once it is told that the client has ended.
            pollfd ready[2] = {{fd, POLLIN, 0}, {client_gone[0], POLLIN, 0}};
            while (::poll(ready, 2, -1) < 0 && errno == EINTR) {
            }
            // Without a waiting connection it was client_gone that woke the thread: no client
            // came, and received stays empty instead of accept4 blocking for good.
            if (!(ready[0].revents & POLLIN)) return;
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::uint8_t chunk[65536];
            for (ssize_t n; (n = ::read(client, chunk, sizeof chunk)) > 0;)
                received.insert(received.end(), chunk, chunk + n);
            ::close(client);
        });
    }
    Socket_listener(const Socket_listener&) = delete;
    Socket_listener& operator=(const Socket_listener&) = delete;
    // Joins the collector through bytes() first: destroying a joinable std::thread ends the
    // process, and the thread may still be using the descriptors closed here.
    ~Socket_listener() {
        bytes();
        for (const int end : {fd, client_gone[0], client_gone[1]})
            if (end >= 0) ::close(end);
    }

    bool ok() const { return listening; }
    // What the client sent; to be asked once the client has ended.
    const Bytes& bytes() {
        // True at most once, so the destructor can call this again after a test has. Closing the
        // write end releases a collector still waiting for a client.
        if (collector.joinable()) {
            ::close(client_gone[1]);
            // Marks the end as closed, so the destructor does not close a number that may by then
            // belong to another file.
            client_gone[1] = -1;
            collector.join();
        }
        return received;
    }

private:
    int fd = -1;
    int client_gone[2] = {-1, -1};
    bool listening = false;
    std::thread collector;
    Bytes received;
};

// Each case runs the program with a FIFO as one target while a helper thread drains it. Afterwards
// the FIFO must still be one: a program that renamed a finished file onto the path would leave a
// regular file there.
TEST(Targets, FifosAndLinksToThemAreWrittenInPlace) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string fifo;  // made before the run and read while it runs
        std::string link;  // a symbolic link to the FIFO, when not empty
        Bytes expected;
    } cases[] = {
        {"the tile map",
         {"tiles.bin", "-1", "--map", "map.fifo"},
         "map.fifo",
         "",
         Bytes(MAP.begin(), MAP.end())},
        {"the tile set through a link",
         {"tiles.bin", "-1", "--tileset", "set.csv"},
         "set.fifo",
         "set.csv",
         TILE_SET},
        {"the blanked copy", {"tiles.bin", "-1", "-1"}, "tiles.bin.out", "", TILES_BLANKED},
        {"the picture, with a regular file beside it",
         {"tiles.bin", "-1", "--png", "p.fifo", "--tileset", "set.bin"},
         "p.fifo",
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.bin"), TILES);
        ASSERT_EQ(::mkfifo(folder.file(c.fifo).c_str(), 0644), 0);
        if (!c.link.empty()) {
            ASSERT_EQ(::symlink(c.fifo.c_str(), folder.file(c.link).c_str()), 0);
        }
        const std::vector<std::string> names_before = folder.names();

        Bytes received;
        testing::Run_options options;
        // received is filled on the helper's thread and may be read only after run_zembrill
        // returns, as that joins the thread.
        options.while_running = [&](pid_t pid) { received = drain_fifo(folder.file(c.fifo), pid); };
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path(), options);
        EXPECT_EQ(run.out, BANNER + "Unique tiles: 2\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        if (c.expected.empty()) {
            // A picture: what a regular file would have held.
            testing::Scoped_temp_dir other;
            testing::write_bytes(other.file("tiles.bin"), TILES);
            ASSERT_EQ(testing::run_zembrill({"tiles.bin", "-1", "--png", "p.png"}, other.path()).status, 0);
            EXPECT_TRUE(testing::same_picture(received, testing::read_bytes(other.file("p.png"))));
            EXPECT_EQ(testing::read_bytes(folder.file("set.bin")), TILE_SET);
        } else {
            EXPECT_EQ(received, c.expected);
            EXPECT_EQ(folder.names(), names_before) << "a file appeared beside the FIFO";
        }
        EXPECT_EQ(type_of(folder.file(c.fifo)), S_IFIFO);
        if (!c.link.empty()) {
            EXPECT_EQ(type_of(folder.file(c.link)), S_IFLNK);
        }
    }
}

// The expected text fixes the order on the shared pipe: banner, then the whole map, then the
// count.
TEST(Targets, ALinkToStandardOutputGetsTheMapBetweenTheBannerAndTheCount) {
    // A link like /dev/stdout, made in the scratch folder so that a program
    // that replaces it cannot break the machine's: the map goes down the
    // test's pipe.
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("tiles.bin"), TILES);
    // /proc/self is looked up by the process that opens the link, so here it leads to the
    // program's own descriptor 1, the pipe that run_zembrill collects.
    ASSERT_EQ(::symlink("/proc/self/fd/1", folder.file("stdout").c_str()), 0);
    const testing::Run_result run =
        testing::run_zembrill({"tiles.bin", "-1", "--map", "stdout"}, folder.path());
    EXPECT_EQ(run.out, BANNER + MAP + "Unique tiles: 2\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(type_of(folder.file("stdout")), S_IFLNK);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"stdout", "tiles.bin"}));
}

TEST(Targets, SocketsAreWrittenInPlace) {
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("tiles.bin"), TILES);
    // The same bound as in Socket_listener, so when ok() is false below, a system call has failed
    // and errno tells why.
    if (folder.file("set.sock").size() >= sizeof(sockaddr_un::sun_path))
        GTEST_SKIP() << "the path of the scratch folder is too long for a socket's address: "
                     << folder.path();
    Socket_listener listener(folder.file("set.sock"));
    ASSERT_TRUE(listener.ok()) << std::strerror(errno);
    const testing::Run_result run =
        testing::run_zembrill({"tiles.bin", "-1", "--tileset", folder.file("set.sock")}, folder.path());
    EXPECT_EQ(run.out, BANNER + "Unique tiles: 2\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listener.bytes(), TILE_SET);
    EXPECT_EQ(type_of(folder.file("set.sock")), S_IFSOCK);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"set.sock", "tiles.bin"}));
}

// The devices are made in the scratch folder, so a program that replaces its target harms only
// these and not the machine's own. Type and device number must both survive, and a full device
// must be reported with exit status 1.
TEST(Targets, DevicesAreWrittenInPlaceAndKeptDevices) {
    if (::geteuid() != 0) GTEST_SKIP() << "making device files needs root";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* device;  // made in the scratch folder
        unsigned minor;      // of the memory devices: 3 discards writes, 7 refuses them as full
        std::string out;
        int status;
        std::string err;
    } cases[] = {
        {"a picture to the null device",
         {"tiles.bin", "-1", "--png", "null"},
         "null",
         3,
         "Unique tiles: 2\n",
         0,
         ""},
        {"the blanked copy to the null device",
         {"tiles.bin", "-1", "-1"},
         "tiles.bin.out",
         3,
         "Unique tiles: 2\n",
         0,
         ""},
        {"a device that is full",
         {"tiles.bin", "-1", "--tileset", "full"},
         "full",
         7,
         "Unique tiles: 2\nOutput file could not be written: full.\n",
         1,
         "zembrill: full: No space left on device\n"},
        {"the blanked copy to a full device",
         {"tiles.bin", "-1", "-1"},
         "tiles.bin.out",
         7,
         "Unique tiles: 2\nOutput file could not be written.\n",
         1,
         "zembrill: tiles.bin.out: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.bin"), TILES);
        const std::string device = folder.file(c.device);
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, c.minor)), 0) << std::strerror(errno);
        // Root may create a device file on a file system that refuses to open it, such as one
        // mounted with nodev; that says nothing about the program, so the test is skipped.
        const int probe = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) GTEST_SKIP() << "device files cannot be opened here: " << std::strerror(errno);
        ::close(probe);
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path());
        EXPECT_EQ(run.out, BANNER + c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
        struct stat info;
        ASSERT_EQ(::lstat(device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        EXPECT_EQ(info.st_rdev, ::makedev(1, c.minor));
        EXPECT_EQ(folder.names().size(), 2u) << "a temporary file is left, or a file appeared";
    }
}

// Checks that the old contents and the set of names survive, and that each target held back gets a
// message. The old files differ in length and in byte value, so a mix-up or a partly written file
// shows.
TEST(Targets, OneFailedOutputKeepsEveryOtherTargetAsItWas) {
    // set.bin and map.csv exist before the run; the picture fails in each
    // way a picture can, after or while the others are complete.
    const Bytes old_set(7, 0x33), old_map(9, 0x44), old_copy(11, 0x55);
    const struct {
        const char* name;
        std::vector<std::string> picture;  // the picture's arguments
        bool huge_input;                   // 8.4 million tiles (sparse), too many for one column at scale 32
        std::string out;                   // after the count
        // Empty for the picture that is too tall: its size is refused in the program's own words
        // on standard output, and there is no system error to report.
        std::string failed_err;            // the line for the picture on standard error
    } cases[] = {
        {"a picture too tall for a PNG file",
         {"--png", "p.png", "--columns", "1", "--scale", "32"},
         true,
         "The picture would be too tall for a PNG file: p.png (use more --columns or a smaller --scale).\n",
         ""},
        {"a folder in the way of the picture",
         {"--png", "taken"},
         false,
         "Output file could not be written: taken.\n",
         "zembrill: taken: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        const std::string input = folder.file("in.bin");
        testing::write_bytes(input, {});
        // truncate grows the empty file with zero bytes, so its tiles are all alike and the count
        // is 1. At 8 bytes a tile, 64 bytes make 8 tiles and the huge input has 67200000 bytes.
        // One column of 8400000 tiles, 8 rows each, at scale 32 is 2150400000 pixels tall, above
        // the PNG limit of 2147483647.
        ASSERT_EQ(::truncate(input.c_str(), c.huge_input ? 8 * 8400000 : 64), 0);
        testing::write_bytes(folder.file("set.bin"), old_set);
        testing::write_bytes(folder.file("map.csv"), old_map);
        if (!c.huge_input) testing::write_bytes(folder.file("in.bin.out"), old_copy);
        ASSERT_EQ(::mkdir(folder.file("taken").c_str(), 0755), 0);
        const std::vector<std::string> names_before = folder.names();

        std::vector<std::string> arguments = {"in.bin", "-0", "--tileset", "set.bin"};
        // Adds the blanked copy and the map; in the huge case map.csv is a file that the command
        // line does not name.
        if (!c.huge_input) arguments.insert(arguments.end(), {"-1", "--map", "map.csv"});
        arguments.insert(arguments.end(), c.picture.begin(), c.picture.end());
        const testing::Run_result run = testing::run_zembrill(arguments, folder.path());
        EXPECT_EQ(run.out, BANNER + "Unique tiles: 1\n" + c.out);
        // The expected order is blanked copy, tile set, map, although the command line names the
        // tile set first.
        const std::string held_back =
            c.huge_input ? "zembrill: set.bin: not written because another output failed\n"
                         : "zembrill: in.bin.out: not written because another output failed\n"
                           "zembrill: set.bin: not written because another output failed\n"
                           "zembrill: map.csv: not written because another output failed\n";
        EXPECT_EQ(run.err, c.failed_err + held_back);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(folder.names(), names_before) << "a temporary file is left, or an output appeared";
        EXPECT_EQ(testing::read_bytes(folder.file("set.bin")), old_set);
        EXPECT_EQ(testing::read_bytes(folder.file("map.csv")), old_map);
        if (!c.huge_input) {
            EXPECT_EQ(testing::read_bytes(folder.file("in.bin.out")), old_copy);
        }
    }
}

// The tile set fails for want of its folder and is the one error of the run; the blanked copy and
// the picture are held back because of it, while the map has already gone down its FIFO and cannot
// be taken back.
TEST(Targets, JsonListsTheOutputsWrittenAndWhyTheOthersWereNot) {
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("tiles.bin"), TILES);
    ASSERT_EQ(::mkdir(folder.file("taken").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(folder.file("map.fifo").c_str(), 0644), 0);
    testing::Run_options options;
    options.while_running = [&](pid_t pid) { drain_fifo(folder.file("map.fifo"), pid); };
    const testing::Run_result run =
        testing::run_zembrill({"tiles.bin", "-1", "-1", "--json", "--map", "map.fifo", "--tileset",
                               "nowhere/s.bin", "--png", "taken"},
                              folder.path(), options);
    EXPECT_EQ(run.status, 1);
    // Parses the whole of standard output and throws on anything else in it, so this also shows
    // that the banner and the count are left out with --json.
    const nlohmann::json report = nlohmann::json::parse(run.out);
    // The map went to its FIFO as the scan went: it was written.
    EXPECT_EQ(
        report["outputs"],
        (nlohmann::json{{"blank", nullptr}, {"tileset", nullptr}, {"map", "map.fifo"}, {"png", nullptr}}));
    EXPECT_EQ(report["error"], "Output file could not be written: nowhere/s.bin.");
    // The inner lists, made of pairs that start with a string, become objects and the outer one an
    // array, so the order counts: blank, tileset, png.
    const nlohmann::json expected_failures = {
        {{"output", "blank"},
         {"path", "tiles.bin.out"},
         {"error", nullptr},
         {"reason", "not written because another output failed"}},
        {{"output", "tileset"},
         {"path", "nowhere/s.bin"},
         {"error", "Output file could not be written: nowhere/s.bin."},
         {"reason", "No such file or directory"}},
        // Complete, but never put in place: the folder in its way was not met.
        {{"output", "png"},
         {"path", "taken"},
         {"error", nullptr},
         {"reason", "not written because another output failed"}},
    };
    EXPECT_EQ(report["failed_outputs"], expected_failures);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"map.fifo", "taken", "tiles.bin"}));
}

// Control characters in a name or value must come out as visible text on both streams: byte 0x1b
// as the four characters \x1b, a newline as \n. The bytes 0xc3 0xa9 and a backslash pass
// unchanged, and the backslash is not doubled.
TEST(Targets, NamesWithControlCharactersAreShownEscaped) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;  // after the banner
        std::string err;
        int status;
    } cases[] = {
        {"a missing input",
         {"new\nline.bin", "-1"},
         "File not found.\n",
         "zembrill: new\\nline.bin: No such file or directory\n",
         1},
        {"an output in a missing folder",
         {"tiles.bin", "-1", "--tileset", "no\x1b[31mwhere/s\t.bin"},
         "Unique tiles: 2\nOutput file could not be written: no\\x1b[31mwhere/s\\t.bin.\n",
         "zembrill: no\\x1b[31mwhere/s\\t.bin: No such file or directory\n",
         1},
        {"a picture in a missing folder",
         {"tiles.bin", "-1", "--png", "a\rb/\x7f.png"},
         "Unique tiles: 2\nOutput file could not be written: a\\rb/\\x7f.png.\n",
         "zembrill: a\\rb/\\x7f.png: No such file or directory\n",
         1},
        {"a value that is refused",
         {"tiles.bin", "-1", "--mirrors", "h\nv"},
         "Invalid value for --mirrors: \"h\\nv\" (none, h, v or hv).\n",
         "zembrill: did you mean --mirrors hv?\n",
         2},
        {"other bytes stay as they are",
         {"tiles-\xc3\xa9\\.bin", "-1"},
         "File not found.\n",
         "zembrill: tiles-\xc3\xa9\\.bin: No such file or directory\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.bin"), TILES);
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path());
        EXPECT_EQ(run.out, BANNER + c.out);
        EXPECT_EQ(run.err, c.err);
        // A refused option value ends with 2, unlike the 1 of a file that cannot be read or
        // written.
        EXPECT_EQ(run.status, c.status);
    }
}

}  // namespace
}  // namespace zembrill
