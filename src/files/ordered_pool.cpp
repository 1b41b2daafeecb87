#include "files/ordered_pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>

namespace zembrill {

unsigned available_threads() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

namespace {

// glibc reserves this much address space for the malloc arena of each new
// thread (twice as much for a moment, to align it).
constexpr std::uint64_t ARENA_BYTES = std::uint64_t{64} << 20;
// A thread's stack when the stack limit says nothing: glibc's default.
constexpr std::uint64_t DEFAULT_STACK_BYTES = std::uint64_t{8} << 20;

// The address space this process takes now, from /proc; nothing when unknown.
std::optional<std::uint64_t> address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages)) return std::nullopt;
    const long page_bytes = ::sysconf(_SC_PAGESIZE);
    if (page_bytes <= 0) return std::nullopt;
    return pages * static_cast<std::uint64_t>(page_bytes);
}

std::uint64_t thread_stack_bytes() {
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return DEFAULT_STACK_BYTES;
    return static_cast<std::uint64_t>(stack.rlim_cur);
}

}  // namespace

unsigned threads_with_room(unsigned wanted) {
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return wanted;
    const std::optional<std::uint64_t> used = address_space_in_use();
    if (!used) return wanted;
    const auto limit = static_cast<std::uint64_t>(space.rlim_cur);
    if (*used >= limit) return 0;
    const std::uint64_t for_threads = (limit - *used) / 2;
    const std::uint64_t fit = for_threads / (thread_stack_bytes() + 2 * ARENA_BYTES);
    return static_cast<unsigned>(std::min<std::uint64_t>(wanted, fit));
}

}  // namespace zembrill
