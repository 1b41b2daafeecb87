// A fixed team of threads that do one job together, piece by piece, while
// the thread that started it goes on with other work.
//
// The team takes jobs block after block, and a job's steps follow closely,
// so a thread that waits (for the next job, for a step to open, the caller
// for the end of a job) spins for a moment before it sleeps: what follows
// closely costs no system call, and only a thread that has slept needs a
// wake.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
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
#include <stdexcept>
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

// How long a thread may spin past SPIN_BEFORE_SLEEP while what it waits
// for is under way: the last pieces of a step, which end within a piece's
// time (tens of microseconds). A thread that slept meanwhile took about
// 170 us to come back once woken, on a virtual machine whose idle
// processors sleep too: most of the team joined each block late, one after
// another.
constexpr std::chrono::microseconds SPIN_WHILE_UNDER_WAY{500};

// Spins on `done` for up to SPIN_BEFORE_SLEEP, or while `under_way` says
// it will soon come true (up to SPIN_WHILE_UNDER_WAY); true when it came
// true meanwhile.
template <typename Done, typename Under_way>
bool spin_until(Done done, Under_way under_way) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + SPIN_BEFORE_SLEEP, at_most = start + SPIN_WHILE_UNDER_WAY;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (done()) return true;
            pause_briefly();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now > until) {
            if (now > at_most || !under_way()) return done();
            // Past the first moment, a spin gives way to threads waiting for
            // the processor: on a machine with more runnable threads than
            // processors, the team's thread that holds the last piece may be
            // one of them. On an idle processor this returns at once.
            std::this_thread::yield();
        }
    }
}

// Waits until `value` is no longer `old`: spins, then sleeps, counted in
// `sleepers` so that whoever changes the value wakes sleepers only when
// there are any. The change must be made sequentially consistent, and
// followed by a look at `sleepers`. `under_way` says when the change is
// near, so that the thread spins on rather than sleep.
template <typename Under_way>
void wait_for_change(const std::atomic<std::uint32_t>& value, std::uint32_t old,
                     std::atomic<std::uint32_t>& sleepers, Under_way under_way) {
    if (spin_until([&] { return value.load(std::memory_order_acquire) != old; }, under_way)) return;
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (value.load(std::memory_order_seq_cst) == old) value.wait(old, std::memory_order_seq_cst);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
}

inline void wait_for_change(const std::atomic<std::uint32_t>& value, std::uint32_t old,
                            std::atomic<std::uint32_t>& sleepers) {
    wait_for_change(value, old, sleepers, [] { return false; });
}

// Work that a team does in steps, each of a number of pieces: whichever
// threads of the team come take the pieces of a step from a counter, and
// no piece of a step begins before every piece of the step before is done.
// So a thread that the system holds back, or wakes late, delays only the
// piece it holds: the others never wait for a thread that has no piece.
//
// A job may also let the first step of the job given after it begin early,
// on the threads that find no piece of its own first step left to take:
// the slowest piece of a step then holds back only the threads that wait
// for the step after it, and not the whole team.
class Team_job {
public:
    virtual ~Team_job() = default;
    // Runs alone, on the thread that starts the job, before any piece: once
    // the job before it is done, or, where that job lets the next begin
    // early, once every piece of its first step has been taken (and before
    // its `after_step` for that step).
    virtual void starting() {}
    // How many steps the job has (1 to Thread_team::MOST_STEPS), and the
    // pieces of each (at least one), asked once `starting` has run.
    virtual std::size_t steps() const = 0;
    virtual std::size_t pieces(std::size_t step) const = 0;
    // `thread` is the index, below the team's size, of the thread that runs the piece.
    virtual void do_piece(std::size_t step, std::size_t piece, unsigned thread) = 0;
    // Runs once every piece of `step` is done, alone, on the thread that
    // did the last; false ends the job there.
    virtual bool after_step(std::size_t step) {
        (void)step;
        return true;
    }
    // True when the job given after this one may begin early, while the
    // last pieces of this one's first step run: its `starting` and the
    // pieces of its first step then run beside them, and must read nothing
    // that those change. Asked on a thread of the team that finds no piece
    // of this job's first step left to take, before it begins the next.
    virtual bool lets_next_begin_early() const { return false; }
    // For a job that lets the next begin early, asked alone once every piece
    // of its first step is done, before `after_step(0)`: true when that ends
    // the job and changes nothing the next job's first step reads, so that
    // the next job's pieces go on meanwhile. Otherwise the team waits for
    // those under way to end, and takes no more of them until this job is done.
    virtual bool ends_beside_next() const { return false; }
};

// Runs the jobs given to it one after another, in the order given: a job
// given while another runs waits its turn, and starts the moment that one
// is done, on the thread that finished it, so that the team goes from job
// to job without waiting for the caller.
class Thread_team {
public:
    static constexpr std::size_t MOST_STEPS = 4;
    // The most jobs given and not yet waited for.
    static constexpr std::size_t MOST_QUEUED = 4;

    // Starts up to `wanted` threads. When the system refuses one (a limit
    // on processes or on memory), the team is the threads that did start;
    // with none, every job runs on the caller's thread, inside `start`.
    // Each thread runs `on_start` with its index first, if it is given:
    // what it does there, such as touching memory of its own, overlaps the
    // start of the others.
    explicit Thread_team(unsigned wanted, std::function<void(unsigned thread)> on_start = {})
        : thread_start(std::move(on_start)) {
        share_one_allocator_arena();
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return;
        starts.reserve(wanted);
        for (unsigned index = 0; index < wanted; ++index) starts.push_back({this, index});
        threads.reserve(wanted);
        stacks.reserve(wanted);
        stack_region = make_stacks(wanted);
        if (stack_region) region_stacks = wanted;
        for (Start& start : starts) {
            // Refused for a limit on processes or on memory: fewer threads
            // give the same result, a little later.
            void* const stack = stack_region
                                    ? static_cast<char*>(stack_region) + start.index * STACK_SLOT_BYTES
                                    : make_stacks(1);
            if (stack == nullptr) break;
            pthread_t thread;
            if (pthread_attr_setstack(&attributes, static_cast<char*>(stack) + GUARD_BYTES, STACK_BYTES) !=
                    0 ||
                pthread_create(&thread, &attributes, &Thread_team::thread_main, &start) != 0) {
                if (!stack_region) ::munmap(stack, STACK_SLOT_BYTES);
                break;
            }
            if (!stack_region) stacks.push_back(stack);
            threads.push_back(thread);
        }
        pthread_attr_destroy(&attributes);
    }

    Thread_team(const Thread_team&) = delete;
    Thread_team& operator=(const Thread_team&) = delete;

    // Lets every job given finish first: they may still use what the caller holds.
    ~Thread_team() {
        wait_for_every_job();
        // Threads let go on their own may still be on their stacks.
        if (threads_left) return;
        let_threads_go();
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        for (void* stack : stacks) ::munmap(stack, STACK_SLOT_BYTES);
        if (stack_region) ::munmap(stack_region, region_stacks * STACK_SLOT_BYTES);
    }

    // Lets every job given finish, then lets the threads end on their own,
    // without waiting for them: for a team that is never destroyed, in a
    // process that ends soon after, as waiting for fifteen threads to end
    // took the end of a scan more than half a millisecond. No job is given
    // after.
    void let_threads_end_alone() {
        wait_for_every_job();
        {
            std::lock_guard lock(queue_mutex);
            no_more_jobs = true;
        }
        let_threads_go();
        for (pthread_t thread : threads) pthread_detach(thread);
        threads_left = true;
    }

    // How many threads work on a job, the caller's among them once it
    // waits for one: the indices below this are those a piece is run with.
    unsigned size() const { return static_cast<unsigned>(threads.size()) + 1; }

    // True when the team has no thread of its own.
    bool on_caller() const { return threads.empty(); }

    // Gives the team `job`, which must stay in place until `wait` has
    // returned for it; returns at once, or once the job is done when the
    // team has no threads.
    void start(Team_job& job) {
        if (given - waited == MOST_QUEUED) throw std::logic_error("too many team jobs not waited for");
        if (no_more_jobs) throw std::logic_error("a team job given after the last");
        if (threads.empty()) {
            ++given;
            return run_here(job);
        }
        std::lock_guard lock(queue_mutex);
        queue[given % MOST_QUEUED] = &job;
        ++given;
        // With no job running, none was begun early either.
        if (launched == finished) launch_next();
    }

    // No job is given after those given so far: each thread ends as soon as
    // none is left to run, rather than sleep until the team goes, which
    // would have to wake it first. The caller still waits for the jobs.
    void last_job_given() {
        if (threads.empty()) return;
        std::lock_guard lock(queue_mutex);
        no_more_jobs = true;
        if (launched == finished) let_threads_go();
    }

    // Waits until the oldest job not yet waited for is done; throws what a
    // piece of a job threw first.
    void wait() {
        if (waited == given) return;
        ++waited;
        if (!threads.empty()) {
            // Counted in 32 bits, which may wrap: the job is done once the
            // count has passed it.
            const auto job = static_cast<std::uint32_t>(waited);
            const auto done_yet = [&] {
                return static_cast<std::int32_t>(completed.load(std::memory_order_acquire) - job) >= 0;
            };
            // Until then the jobs before it are done, so the one running is
            // it: the caller takes pieces of it too, rather than wait idle.
            // Not beside a single thread, whose jobs are one piece each,
            // while the caller has other work between them.
            if (threads.size() > 1 && !done_yet())
                work_on(posted.load(std::memory_order_acquire), static_cast<unsigned>(threads.size()));
            for (std::uint32_t now; !done_yet();) {
                now = completed.load(std::memory_order_acquire);
                if (static_cast<std::int32_t>(now - job) >= 0) break;
                wait_for_change(completed, now, caller_sleeping,
                                [&] { return step_under_way(opened.load(std::memory_order_relaxed)); });
            }
        }
        std::exception_ptr error;
        {
            std::lock_guard lock(failure_mutex);
            error = std::exchange(failure, nullptr);
            failed.store(false, std::memory_order_relaxed);
        }
        if (error) std::rethrow_exception(error);
    }

private:
    // What each thread needs beyond what the scan keeps on its own stack
    // (its batches of keys, under 100 KiB): a small stack, so that a limit
    // on memory leaves room for more threads than the system's 8 MiB would.
    static constexpr std::size_t STACK_BYTES = std::size_t{1} << 20;
    static constexpr std::size_t GUARD_BYTES = std::size_t{64} << 10;
    static constexpr std::size_t STACK_SLOT_BYTES = GUARD_BYTES + STACK_BYTES;

    // The stacks are the team's own, below a guard that no thread may
    // touch: the C library hands the pages of a stack it made back to the
    // system as its thread ends, which costs every processor of the
    // process a flush of its address cache, thread after thread, at the end
    // of every scan. These go at once, after the threads: all of them in
    // one mapping when the system gives it, given back in one call (each
    // call costs that flush again), or else one mapping each.
    static void* make_stacks(std::size_t count) {
        if (count == 0) return nullptr;
        void* const stacks = ::mmap(nullptr, count * STACK_SLOT_BYTES, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stacks == MAP_FAILED) return nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            if (::mprotect(static_cast<char*>(stacks) + i * STACK_SLOT_BYTES, GUARD_BYTES, PROT_NONE) != 0) {
                ::munmap(stacks, count * STACK_SLOT_BYTES);
                return nullptr;
            }
        }
        return stacks;
    }
    // A job's number, in `opened` beside its step: it tells a thread that
    // comes late to a job already done to leave it alone. Numbers run from
    // 1 to an even last, so that the jobs one after another alternate
    // between the two runs kept (see Run).
    static constexpr std::uint32_t LAST_NUMBER = (1u << 28) - 2;
    static constexpr std::uint32_t DONE = 15;  // in place of a step: the job is done

    static std::uint32_t stage(std::uint32_t job_number, std::uint32_t step) {
        return job_number << 4 | step;
    }
    static std::uint32_t number_after(std::uint32_t job_number) { return job_number % LAST_NUMBER + 1; }

    // What the team keeps of a job it has started: the running one, and the
    // one after it begun early. By the parity of the job's number.
    struct Run {
        std::atomic<Team_job*> job{nullptr};
        std::atomic<std::size_t> step_count{0};
        std::atomic<std::size_t> step_pieces[MOST_STEPS];
        std::atomic<std::uint64_t> taken[MOST_STEPS];  // the job's number, then the next piece
        std::atomic<std::size_t> done[MOST_STEPS];     // pieces done
        // The first step closes once it is both the running job's and done:
        // whichever of the two comes second closes it.
        std::atomic<std::uint32_t> first_step_marks{0};
        // Threads in a piece of the job's first step begun early, or about to take one.
        std::atomic<std::uint32_t> early_pieces{0};
    };
    Run& run_of(std::uint32_t job_number) { return runs[job_number & 1]; }
    const Run& run_of(std::uint32_t job_number) const { return runs[job_number & 1]; }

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
        what.team->serve(what.index);
        return nullptr;
    }

    void keep_failure(std::exception_ptr error) {
        std::lock_guard lock(failure_mutex);
        failed.store(true, std::memory_order_relaxed);
        if (!failure) failure = std::move(error);
    }

    // Once a piece has failed, the jobs run out their steps and do nothing
    // more, until the caller has heard of it.
    template <typename Work>
    bool guarded(Work work) {
        if (failed.load(std::memory_order_relaxed)) return false;
        try {
            return work();
        } catch (...) {
            keep_failure(std::current_exception());
            return false;
        }
    }

    bool check_steps(const Team_job& job) {
        const std::size_t steps = job.steps();
        if (steps == 0 || steps > MOST_STEPS) throw std::logic_error("a team job of no steps or too many");
        for (std::size_t step = 0; step < steps; ++step)
            if (job.pieces(step) == 0) throw std::logic_error("a team job's step without pieces");
        return true;
    }

    void run_here(Team_job& job) {
        if (!guarded([&] {
                job.starting();
                return check_steps(job);
            }))
            return;
        for (std::size_t step = 0; step < job.steps(); ++step) {
            const std::size_t pieces = job.pieces(step);
            for (std::size_t piece = 0; piece < pieces; ++piece)
                guarded([&] {
                    job.do_piece(step, piece, 0);
                    return true;
                });
            if (!guarded([&] { return job.after_step(step); })) return;
        }
    }

    // With the queue's lock held: runs the `starting` of the next job
    // given, and numbers it; false when it failed.
    bool start_next(Team_job*& started, std::uint32_t& number) {
        Team_job& job = *queue[launched % MOST_QUEUED];
        ++launched;
        generation = number_after(generation);  // never 0, where the threads start
        started = &job;
        number = generation;
        return guarded([&] {
            job.starting();
            return check_steps(job);
        });
    }

    // Makes ready the counters of job `number`; `marks` is 1 for a job
    // started as the running one, 0 for one begun early.
    void prepare_run(Team_job& job, std::uint32_t number, std::uint32_t marks) {
        Run& run = run_of(number);
        const std::size_t steps = job.steps();
        run.job.store(&job, std::memory_order_relaxed);
        run.step_count.store(steps, std::memory_order_relaxed);
        for (std::size_t step = 0; step < steps; ++step) {
            run.step_pieces[step].store(job.pieces(step), std::memory_order_relaxed);
            run.taken[step].store(std::uint64_t{number} << 32, std::memory_order_relaxed);
            run.done[step].store(0, std::memory_order_relaxed);
        }
        run.first_step_marks.store(marks, std::memory_order_relaxed);
    }

    // With the queue's lock held: job `number`, whose counters are ready,
    // becomes the running one, its first step open.
    void make_running(std::uint32_t number) {
        running = number;
        early_allowed.store(number, std::memory_order_relaxed);
        opened.store(stage(number, 0), std::memory_order_release);
        // Sequentially consistent with the sleepers' count: either a thread
        // about to sleep sees the new job, or this sees it asleep.
        posted.store(number, std::memory_order_seq_cst);
        // One sleeper woken here, and each woken wakes the next: the
        // thread that starts the job pays for one wake, not for all.
        if (sleeping_threads.load(std::memory_order_seq_cst) > 0) posted.notify_one();
    }

    // With the queue's lock held, and no job running: starts the next job
    // given, if there is one: the one begun early, if it was. A job that
    // fails to start is done at once. Returns the job whose first step was
    // all done while it was begun early, which the caller must close once
    // it lets go of the lock; null otherwise.
    Team_job* launch_next() {
        if (begun_early) {
            begun_early = false;
            if (!early_failed) {
                Team_job& job = *run_of(early_number).job.load(std::memory_order_relaxed);
                make_running(early_number);
                // Its first step closes here when every piece of it is done already.
                if (run_of(early_number).first_step_marks.fetch_add(1, std::memory_order_acq_rel) == 1)
                    return &job;
                return nullptr;
            }
            early_failed = false;
            finish_job();
        }
        while (launched < given) {
            Team_job* job = nullptr;
            std::uint32_t number = 0;
            if (!start_next(job, number)) {
                finish_job();
                continue;
            }
            prepare_run(*job, number, 1);
            make_running(number);
            return nullptr;
        }
        return nullptr;
    }

    // For a thread that found no piece left of the first step of job
    // `number`, the running one: begins the job after it early, when that
    // one lets it and it is given; true when it is begun.
    bool begin_next_early(std::uint32_t number) {
        const std::uint32_t next = number_after(number);
        if (early_open.load(std::memory_order_acquire) == next) return true;
        if (early_allowed.load(std::memory_order_relaxed) != number) return false;
        std::lock_guard lock(queue_mutex);
        if (early_allowed.load(std::memory_order_relaxed) != number || begun_early) return false;
        if (launched == given || running != number) return false;
        bool lets = false;
        guarded([&] {
            return lets = run_of(number).job.load(std::memory_order_relaxed)->lets_next_begin_early();
        });
        if (!lets) return false;
        Team_job* job = nullptr;
        std::uint32_t started = 0;
        begun_early = true;
        early_failed = !start_next(job, started);
        early_number = started;
        if (early_failed) return false;
        prepare_run(*job, started, 0);
        early_open.store(started, std::memory_order_release);
        return true;
    }

    // Takes pieces of the first step of the job after job `number`, begun
    // early, while there are any and the team lets them be taken.
    void work_early(std::uint32_t number, unsigned thread) {
        if (!begin_next_early(number)) return;
        const std::uint32_t next = number_after(number);
        Run& run = run_of(next);
        for (;;) {
            // Counted before the look at the gate, which is closed before
            // the count is read: either the closer waits for this piece, or
            // this sees the gate closed.
            run.early_pieces.fetch_add(1, std::memory_order_seq_cst);
            std::size_t piece;
            if (early_open.load(std::memory_order_seq_cst) != next || !take(run, next, 0, piece)) {
                run.early_pieces.fetch_sub(1, std::memory_order_release);
                return;
            }
            Team_job& job = *run.job.load(std::memory_order_relaxed);
            guarded([&] {
                job.do_piece(0, piece, thread);
                return true;
            });
            const bool last = run.done[0].fetch_add(1, std::memory_order_acq_rel) + 1 ==
                              run.step_pieces[0].load(std::memory_order_relaxed);
            run.early_pieces.fetch_sub(1, std::memory_order_release);
            if (last && run.first_step_marks.fetch_add(1, std::memory_order_acq_rel) == 1)
                close_step(job, next, 0);
        }
    }

    // Before the running job `number` goes past its first step: no job after
    // it is begun early from now on, and unless it ends beside the one
    // begun, the pieces of that one under way end first and no more are taken.
    void close_early_gate(Team_job& job, std::uint32_t number) {
        {
            std::lock_guard lock(queue_mutex);
            early_allowed.store(0, std::memory_order_relaxed);
            // None begun early, or its pieces no longer taken early.
            if (early_open.load(std::memory_order_relaxed) != number_after(number)) return;
            bool beside = false;
            guarded([&] { return beside = job.ends_beside_next(); });
            if (beside) return;
            early_open.store(0, std::memory_order_seq_cst);
        }
        const Run& next = run_of(number_after(number));
        while (next.early_pieces.load(std::memory_order_seq_cst) > 0) pause_briefly();
    }

    void wait_for_every_job() {
        while (waited < given) {
            try {
                wait();
            } catch (...) {
            }
        }
    }

    // Tells the threads to end, once they have no job left; they hear of it
    // as of a new job.
    void let_threads_go() {
        stopping.store(true, std::memory_order_relaxed);
        posted.fetch_add(1, std::memory_order_seq_cst);
        posted.notify_all();
    }

    // With the queue's lock held: counts the running job done, and tells the caller.
    void finish_job() {
        ++finished;
        completed.fetch_add(1, std::memory_order_seq_cst);
        if (caller_sleeping.load(std::memory_order_seq_cst) > 0) completed.notify_all();
    }

    void serve(unsigned thread) {
        if (thread_start) thread_start(thread);
        std::uint32_t seen = 0;
        for (;;) {
            wait_for_change(posted, seen, sleeping_threads);
            seen = posted.load(std::memory_order_acquire);
            if (stopping.load(std::memory_order_relaxed)) return;
            if (sleeping_threads.load(std::memory_order_seq_cst) > 0) posted.notify_one();
            work_on(seen, thread);
        }
    }

    // Takes pieces of job `number`, step after step, until none is left to
    // take; leaves at once when that job is no longer the current one.
    void work_on(std::uint32_t number, unsigned thread) {
        Run& run = run_of(number);
        for (std::size_t step = 0;; ++step) {
            // Wait for the step to open: every piece of the one before done.
            for (;;) {
                const std::uint32_t now = opened.load(std::memory_order_acquire);
                if (now >> 4 != number || (now & 15) == DONE) return;
                if ((now & 15) >= step) {
                    step = now & 15;
                    break;
                }
                wait_for_change(opened, now, stage_sleepers, [&] { return step_under_way(now); });
            }
            std::size_t piece;
            while (take(run, number, step, piece)) {
                Team_job& job = *run.job.load(std::memory_order_relaxed);
                guarded([&] {
                    job.do_piece(step, piece, thread);
                    return true;
                });
                if (run.done[step].fetch_add(1, std::memory_order_acq_rel) + 1 !=
                    run.step_pieces[step].load(std::memory_order_relaxed))
                    continue;
                if (step > 0 || run.first_step_marks.fetch_add(1, std::memory_order_acq_rel) == 1)
                    close_step(job, number, step);
            }
            // Rather than wait for the last pieces of the first step, begin the next job's.
            if (step == 0) work_early(number, thread);
        }
    }

    // True while pieces of the open step of the running job (as `now`, a
    // value of `opened`, has them) are still being done: the step, and
    // often the job, ends within a piece's time.
    bool step_under_way(std::uint32_t now) const {
        const std::uint32_t step = now & 15;
        if (step >= MOST_STEPS) return false;
        const Run& run = run_of(now >> 4);
        return run.done[step].load(std::memory_order_relaxed) <
               run.step_pieces[step].load(std::memory_order_relaxed);
    }

    // Takes the next piece of `step` of job `number`, if there is one.
    static bool take(Run& run, std::uint32_t number, std::size_t step, std::size_t& piece) {
        std::uint64_t ticket = run.taken[step].load(std::memory_order_acquire);
        do {
            if (ticket >> 32 != number) return false;
            piece = static_cast<std::size_t>(ticket & 0xFFFFFFFFu);
            if (piece >= run.step_pieces[step].load(std::memory_order_relaxed)) return false;
        } while (!run.taken[step].compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel));
        return true;
    }

    // After the last piece of a step: opens the next, or ends the job and
    // starts the one given after it (and closes that one's first step, and
    // so on, where its pieces were all done while it was begun early).
    void close_step(Team_job& job, std::uint32_t number, std::size_t step) {
        Team_job* closing = &job;
        for (;;) {
            if (step == 0) close_early_gate(*closing, number);
            const bool go_on = guarded([&] { return closing->after_step(step); }) &&
                               step + 1 < run_of(number).step_count.load(std::memory_order_relaxed);
            Team_job* next_done = nullptr;
            if (go_on) {
                opened.store(stage(number, static_cast<std::uint32_t>(step + 1)), std::memory_order_seq_cst);
            } else {
                std::lock_guard lock(queue_mutex);
                opened.store(stage(number, DONE), std::memory_order_seq_cst);
                // The next first, so that a caller that hears of this one finds
                // the next running.
                next_done = launch_next();
                finish_job();
                if (no_more_jobs && launched == finished) let_threads_go();
            }
            if (stage_sleepers.load(std::memory_order_seq_cst) > 0) opened.notify_all();
            if (!next_done) return;
            closing = next_done;
            number = number_after(number);
            step = 0;
        }
    }

    // The caller's counts of jobs given and waited for.
    std::uint64_t given = 0;
    std::uint64_t waited = 0;
    // Under the queue's lock: the jobs given and not yet started, the count
    // started, and the number of the last.
    std::mutex queue_mutex;
    Team_job* queue[MOST_QUEUED] = {};
    std::uint64_t launched = 0;  // started, the one begun early among them
    std::uint64_t finished = 0;
    std::uint32_t generation = 0;             // the number of the job started last
    std::uint32_t running = 0;                // the number of the running job
    bool begun_early = false;                 // the job after it is begun early,
    bool early_failed = false;                // and its `starting` failed,
    std::uint32_t early_number = 0;           // with this number
    bool no_more_jobs = false;                // see last_job_given
    std::atomic<std::uint32_t> completed{0};  // jobs done, for the caller to wait on
    std::atomic<std::uint32_t> posted{0};     // the job started last; a change starts the threads
    std::atomic<std::uint32_t> opened{0};     // the running job's number and open step, or DONE
    // The running job's number while the job after it may be begun early; 0 otherwise.
    std::atomic<std::uint32_t> early_allowed{0};
    // The number of the job begun early while its pieces may be taken; 0 otherwise.
    std::atomic<std::uint32_t> early_open{0};
    Run runs[2];
    std::atomic<bool> failed{false};
    std::atomic<std::uint32_t> sleeping_threads{0};  // waiting for a job
    std::atomic<std::uint32_t> stage_sleepers{0};    // waiting for a step to open
    std::atomic<std::uint32_t> caller_sleeping{0};   // 1 while the caller waits for a job
    std::atomic<bool> stopping{false};
    bool threads_left = false;  // to end on their own, never joined
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::function<void(unsigned)> thread_start;  // what each thread does first
    std::vector<Start> starts;                   // by thread
    void* stack_region = nullptr;                // the stacks of every thread, each below its guard, or null
    std::size_t region_stacks = 0;               // how many stacks it holds
    std::vector<void*> stacks;                   // without it: by thread, below its guard
    std::vector<pthread_t> threads;              // last: they start once the rest is ready
};

}  // namespace zembrill
