// The least time a program takes to read a file on a number of threads:
// each thread takes the next slice of 64 KiB, reads it with pread into room
// of its own, as the scan's team does, and adds up its words, so that every
// byte is looked at once. A yardstick for the count on all cores, which
// does that much and looks its tiles up besides.
//
//   read_floor FILE [THREADS]   (THREADS: default, the processors there are)
//
// Prints the sum of the file's words (each times its place in the slice), so
// that the work cannot be left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t SLICE_BYTES = std::size_t{64} << 10;

struct Reading {
    int file;
    std::uint64_t size;
    std::atomic<std::uint64_t> next_slice{0};
    std::atomic<std::uint64_t> sum{0};
    std::atomic<bool> failed{false};
};

void read_slices(Reading& reading) {
    std::vector<std::uint64_t> room(SLICE_BYTES / sizeof(std::uint64_t));
    std::uint64_t sum = 0;
    for (;;) {
        const std::uint64_t offset = reading.next_slice.fetch_add(1, std::memory_order_relaxed) * SLICE_BYTES;
        if (offset >= reading.size) break;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(SLICE_BYTES, reading.size - offset));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(reading.file, reinterpret_cast<char*>(room.data()) + got, want - got,
                                      static_cast<off_t>(offset + got));
            if (n <= 0) {
                reading.failed.store(true);
                return;
            }
            got += static_cast<std::size_t>(n);
        }
        // A short last slice: its tail bytes count as zeros.
        std::memset(reinterpret_cast<char*>(room.data()) + got, 0, SLICE_BYTES - got);
        for (std::size_t i = 0; i < room.size(); ++i) sum += room[i] * (i | 1);
    }
    reading.sum.fetch_add(sum, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: read_floor FILE [THREADS]\n");
        return 2;
    }
    const unsigned threads = argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                       : std::max(1u, std::thread::hardware_concurrency());
    if (threads == 0 || threads > 1024) {
        std::fprintf(stderr, "read_floor: THREADS must be 1 to 1024\n");
        return 2;
    }
    const int file = ::open(argv[1], O_RDONLY);
    struct stat status;
    if (file < 0 || ::fstat(file, &status) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    Reading reading{file, static_cast<std::uint64_t>(status.st_size)};
    std::vector<std::thread> team;
    for (unsigned i = 1; i < threads; ++i) team.emplace_back(read_slices, std::ref(reading));
    read_slices(reading);
    for (std::thread& thread : team) thread.join();
    if (reading.failed.load()) {
        std::fprintf(stderr, "read_floor: %s could not be read to its end\n", argv[1]);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(reading.sum.load()));
    return 0;
}
