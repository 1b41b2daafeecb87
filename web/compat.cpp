// The calls of Linux's C library that emscripten's lacks, for a build of
// one thread: one processor, no thread of the program's own, random bytes
// from the browser's.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {

int renameat2(int, const char*, int, const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}

// The page runs the engine on one thread: it is given one processor.
int sched_getaffinity(pid_t, size_t size, cpu_set_t* set) {
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    memset(set, 0, size);
    reinterpret_cast<unsigned char*>(set)[0] = 1;
    return 0;
}

int __sched_cpucount(size_t size, const cpu_set_t* set) {
    int count = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(set);
    for (size_t i = 0; i < size; ++i) count += __builtin_popcount(bytes[i]);
    return count;
}

// Without threads no stack is given to one: the scan's team then runs its
// jobs on the caller's thread, as where the system refuses a thread.
int pthread_attr_setstack(pthread_attr_t*, void*, size_t) {
    return ENOSYS;
}

ssize_t getrandom(void* buffer, size_t size, unsigned) {
    // getentropy gives at most 256 bytes a call.
    auto* out = static_cast<unsigned char*>(buffer);
    for (size_t done = 0; done < size;) {
        const size_t part = size - done < 256 ? size - done : 256;
        if (getentropy(out + done, part) != 0) return -1;
        done += part;
    }
    return static_cast<ssize_t>(size);
}

}  // extern "C"
