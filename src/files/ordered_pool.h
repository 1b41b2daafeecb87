// Work handed to a few threads whose results come back in the order the
// work went in, so that parallel work still produces one sequential output.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zembrill {

// The threads this process may run on at once.
unsigned available_threads();

// How many of `wanted` more threads fit in the address space this process may
// still take (`ulimit -v`): each takes its stack and the malloc arena of its
// first allocation, and at least half the room stays for the work itself.
// `wanted` when the address space is not limited.
unsigned threads_with_room(unsigned wanted);

template <typename Job, typename Result>
class Ordered_pool {
public:
    // `work` runs on the threads; `deliver` runs once per job, in the order
    // of submission, on one thread of its own (or on the caller's, when there
    // is only one thread). When the system lets fewer threads start, the work
    // runs on those that did, or on the caller's when none did; the results
    // and their order are the same.
    Ordered_pool(unsigned threads, std::function<Result(Job&)> work_fn,
                 std::function<void(Result&)> deliver_fn)
        : thread_count(threads), work(std::move(work_fn)), deliver(std::move(deliver_fn)) {}

    Ordered_pool(const Ordered_pool&) = delete;
    Ordered_pool& operator=(const Ordered_pool&) = delete;

    ~Ordered_pool() { stop(); }

    // Queues a job, waiting while too many are in flight. With one thread,
    // the job runs here; threads start with the second job, so that small
    // work never waits for them.
    void submit(Job job) {
        if (workers.empty()) {
            // One thread asked for, or none could start. A pool that started
            // one worker (thread_count 1 then too) takes every job on it, so
            // that no job is delivered here beside its deliverer, out of turn.
            if (thread_count <= 1) return run_here(job);
            if (!held) {
                held.emplace(std::move(job));
                return;
            }
            if (!start()) {
                run_held_here();
                return run_here(job);
            }
            enqueue(std::move(*held));
            held.reset();
        }
        enqueue(std::move(job));
    }

    // Waits until every result is delivered. Throws what a job or a delivery threw.
    void finish() {
        if (workers.empty()) return run_held_here();
        {
            std::unique_lock lock(mutex);
            space.wait(lock, [this] { return slots.empty() || error; });
        }
        stop();
        if (error) std::rethrow_exception(error);
    }

    // Stops the threads without waiting for the jobs not yet started, which
    // are dropped; those under way end first. For an owner that is given up
    // and must not be called back once the state they use is gone.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            pending.clear();  // after a failure, what nobody has started is not wanted
        }
        ready.notify_all();
        done.notify_all();
        for (std::thread& worker : workers) worker.join();
        workers.clear();
        if (deliverer.joinable()) deliverer.join();
    }

private:
    struct Slot {
        std::optional<Job> job;
        std::optional<Result> result;
        std::exception_ptr error;  // what `work` threw
        bool finished = false;
    };

    void run_here(Job& job) {
        Result result = work(job);
        deliver(result);
    }

    void run_held_here() {
        if (!held) return;
        Job job = std::move(*held);
        held.reset();
        run_here(job);
    }

    void enqueue(Job job) {
        std::unique_lock lock(mutex);
        space.wait(lock, [this] { return slots.size() < thread_count + 2 || error; });
        if (error) std::rethrow_exception(error);
        slots.emplace_back();
        slots.back().job = std::move(job);
        pending.push_back(&slots.back());
        ready.notify_one();
    }

    // Starts as many of the threads as the system allows; false, with none
    // running, when not even one worker and the deliverer could start. The
    // jobs in flight are bounded by the threads that run, not those asked for.
    bool start() {
        // The deliverer and at least one worker, or nothing.
        const unsigned room = threads_with_room(thread_count + 1);
        if (room < 2) {
            thread_count = 1;
            return false;
        }
        const unsigned wanted = room - 1;
        if (!start_thread(deliverer, [this] { deliver_in_order(); })) {
            thread_count = 1;
            return false;
        }
        workers.reserve(wanted);
        for (unsigned i = 0; i < wanted; ++i) {
            std::thread worker;
            if (!start_thread(worker, [this] { run(); })) break;
            workers.push_back(std::move(worker));
        }
        if (workers.empty()) {
            stop();
            stopping = false;
            thread_count = 1;
            return false;
        }
        thread_count = static_cast<unsigned>(workers.size());
        return true;
    }

    // False when the system refuses a thread: too many processes or threads
    // for the user (EAGAIN), or no memory for its stack.
    template <typename Body>
    static bool start_thread(std::thread& thread, Body body) {
        try {
            thread = std::thread(body);
            return true;
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // The bodies of the threads end every failure as the caller's error:
    // nothing may escape a thread, which would end the program.
    void run() {
        try {
            take_jobs();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void deliver_in_order() {
        try {
            deliver_jobs();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void fail(std::exception_ptr failure) {
        std::lock_guard lock(mutex);
        if (!error) error = std::move(failure);
        space.notify_all();
    }

    void take_jobs() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty()) return;
            Slot* slot = pending.front();
            pending.pop_front();
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr failure;
            try {
                result.emplace(work(*slot->job));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            slot->result = std::move(result);
            slot->error = failure;
            slot->finished = true;
            slot->job.reset();
            done.notify_all();
        }
    }

    void deliver_jobs() {
        std::unique_lock lock(mutex);
        for (;;) {
            done.wait(lock, [this] { return stopping || (!slots.empty() && slots.front().finished); });
            if (slots.empty() || !slots.front().finished) return;  // stopping
            Slot& first = slots.front();
            if (first.error) {
                error = first.error;
                space.notify_all();
                return;
            }
            Result result = std::move(*first.result);
            lock.unlock();
            try {
                deliver(result);
            } catch (...) {
                lock.lock();
                error = std::current_exception();
                space.notify_all();
                return;
            }
            lock.lock();
            slots.pop_front();
            space.notify_all();
        }
    }

    unsigned thread_count;
    std::function<Result(Job&)> work;
    std::function<void(Result&)> deliver;
    std::vector<std::thread> workers;
    std::thread deliverer;
    std::mutex mutex;
    std::condition_variable ready, done, space;
    std::deque<Slot> slots;     // every job not yet delivered, in order
    std::deque<Slot*> pending;  // jobs no thread has taken yet
    std::optional<Job> held;    // the first job, until a second shows threads are worth starting
    std::exception_ptr error;   // the first failure, for the caller
    bool stopping = false;
};

}  // namespace zembrill
