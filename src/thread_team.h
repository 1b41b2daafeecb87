// A fixed team of threads that run one job together, each with its own
// index, while the thread that started them goes on with other work.
//
// The team hands out jobs block after block, and its steps meet several
// times a block, so a thread that waits (for the next job, for the others
// at a meeting point, the caller for the end of a job) spins for a moment
// before it sleeps: what follows closely costs no system call, and only a
// thread that has slept needs a wake.
#pragma once

#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zembrill {

// How long a thread that waits for others spins before it sleeps: long
// enough for the steps of a block to meet without sleeping, short enough
// that threads waiting for the next block soon leave the processors to the
// thread that reads it (on processors that share cores, a spinning thread
// slows its sibling). Measured: 25 us beat 10, 50, 150 and 400 us on the
// count of 256 MiB.
constexpr std::chrono::microseconds SPIN_BEFORE_SLEEP{25};

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins on `done` for up to SPIN_BEFORE_SLEEP; true when it came true meanwhile.
template <typename Done>
bool spin_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (done()) return true;
            pause_briefly();
        }
        if (std::chrono::steady_clock::now() > until) return done();
    }
}

// Waits until `value` is no longer `old`: spins, then sleeps, counted in
// `sleepers` so that whoever changes the value wakes sleepers only when
// there are any. The change must be made sequentially consistent, and
// followed by a look at `sleepers`.
inline void wait_for_change(const std::atomic<std::uint32_t>& value, std::uint32_t old,
                            std::atomic<std::uint32_t>& sleepers) {
    if (spin_until([&] { return value.load(std::memory_order_acquire) != old; })) return;
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (value.load(std::memory_order_seq_cst) == old) value.wait(old, std::memory_order_seq_cst);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// A meeting point for a fixed number of threads that spins before it
// sleeps, as the team does between jobs; std::barrier sleeps sooner.
class Spin_barrier {
public:
    explicit Spin_barrier(unsigned count) : parties(count) {}

    // Returns once every party has arrived; the last to arrive runs
    // `completion` first, alone.
    template <typename Completion>
    void arrive_and_wait(Completion completion) {
        const std::uint32_t phase = generation.load(std::memory_order_acquire);
        if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 < parties)
            return wait_for_change(generation, phase, sleepers);
        completion();
        arrived.store(0, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) generation.notify_all();
    }

    void arrive_and_wait() {
        arrive_and_wait([] {});
    }

private:
    unsigned parties;
    std::atomic<std::uint32_t> arrived{0};
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint32_t> sleepers{0};
};

class Thread_team {
public:
    // Starts up to `wanted` threads. When the system refuses one (a limit
    // on processes or on memory), the team is the threads that did start;
    // with none, every job runs on the caller's thread, inside `start`.
    explicit Thread_team(unsigned wanted) {
        share_one_allocator_arena();
        starts.reserve(wanted);
        for (unsigned index = 0; index < wanted; ++index) starts.push_back({this, index});
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return;
        pthread_attr_setstacksize(&attributes, STACK_BYTES);
        threads.reserve(wanted);
        for (Start& start : starts) {
            pthread_t thread;
            // Refused for a limit on processes or on memory: fewer threads
            // give the same result, a little later.
            if (pthread_create(&thread, &attributes, &Thread_team::thread_main, &start) != 0) break;
            threads.push_back(thread);
        }
        pthread_attr_destroy(&attributes);
    }

    Thread_team(const Thread_team&) = delete;
    Thread_team& operator=(const Thread_team&) = delete;

    ~Thread_team() {
        stopping.store(true, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_seq_cst);
        generation.notify_all();
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
    }

    // The indices a job is called with: 0 to size() - 1. At least 1.
    unsigned size() const { return threads.empty() ? 1 : static_cast<unsigned>(threads.size()); }

    // True when the team has no thread of its own.
    bool on_caller() const { return threads.empty(); }

    // Runs job(index) on every thread of the team; returns at once, or
    // once the job is done when the team has no threads.
    void start(std::function<void(unsigned)> new_job) {
        if (threads.empty()) {
            try {
                new_job(0);
            } catch (...) {
                keep_failure(std::current_exception());
            }
            return;
        }
        job = std::move(new_job);
        running.store(static_cast<std::uint32_t>(threads.size()), std::memory_order_relaxed);
        // Sequentially consistent with the sleepers' count: either a thread
        // about to sleep sees the new generation, or this sees it asleep.
        generation.fetch_add(1, std::memory_order_seq_cst);
        if (sleeping_threads.load(std::memory_order_seq_cst) > 0) generation.notify_all();
    }

    // Waits until every thread has finished the job; throws what one threw.
    void wait() {
        for (std::uint32_t left; (left = running.load(std::memory_order_acquire)) != 0;)
            wait_for_change(running, left, caller_sleeping);
        std::exception_ptr error;
        {
            std::lock_guard lock(failure_mutex);
            error = std::exchange(failure, nullptr);
        }
        if (error) std::rethrow_exception(error);
    }

private:
    // What each thread needs beyond what the scan keeps on its own stack
    // (its batches of keys, under 100 KiB): a small stack, so that a limit
    // on memory leaves room for more threads than the system's 8 MiB would.
    static constexpr std::size_t STACK_BYTES = std::size_t{1} << 20;

    // The C library gives each thread that allocates an arena of its own,
    // and each reserves 64 MiB of address space: under a limit on memory,
    // a dozen of them leave too little for the scan itself. The team's
    // threads allocate rarely (the key table as it grows), so every thread
    // of the process shares the first arena instead.
    static void share_one_allocator_arena() {
#if defined(__GLIBC__)
        mallopt(M_ARENA_MAX, 1);
#endif
    }

    struct Start {
        Thread_team* team;
        unsigned index;
    };

    static void* thread_main(void* start) {
        const Start& what = *static_cast<const Start*>(start);
        what.team->run(what.index);
        return nullptr;
    }

    void keep_failure(std::exception_ptr error) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = error;
    }

    void run(unsigned index) {
        std::uint32_t seen = 0;
        for (;;) {
            wait_for_change(generation, seen, sleeping_threads);
            seen = generation.load(std::memory_order_acquire);
            if (stopping.load(std::memory_order_relaxed)) return;
            try {
                job(index);
            } catch (...) {
                keep_failure(std::current_exception());
            }
            if (running.fetch_sub(1, std::memory_order_seq_cst) == 1 && caller_sleeping.load(std::memory_order_seq_cst) > 0)
                running.notify_all();
        }
    }

    std::function<void(unsigned)> job;
    std::atomic<std::uint32_t> generation{0};  // of the job; a change starts the threads
    std::atomic<std::uint32_t> running{0};     // threads still on the job
    std::atomic<std::uint32_t> sleeping_threads{0};
    std::atomic<std::uint32_t> caller_sleeping{0};  // 1 while the caller sleeps in `wait`
    std::atomic<bool> stopping{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::vector<Start> starts;       // by thread
    std::vector<pthread_t> threads;  // last: they start once the rest is ready
};

}  // namespace zembrill
