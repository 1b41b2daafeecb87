/*
 * Counts the CPUs the calling thread may run on, else the hardware's threads, and 1 when neither
 * is known.
 */
#include "ordered_pool.h"

#include <sched.h>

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

}  // namespace zembrill
