// Work handed to a few threads whose results come back in the order the
// work went in, so that parallel work still produces one sequential output.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zembrill {

// The threads this process may run on at once.
unsigned available_threads();

template <typename Job, typename Result>
class Ordered_pool {
public:
    // `work` runs on the threads; `deliver` runs on the thread that calls
    // `submit` and `finish`, once per job, in the order of submission.
    Ordered_pool(unsigned threads, std::function<Result(Job&)> work_fn, std::function<void(Result&)> deliver_fn)
        : thread_count(threads), work(std::move(work_fn)), deliver(std::move(deliver_fn)) {}

    Ordered_pool(const Ordered_pool&) = delete;
    Ordered_pool& operator=(const Ordered_pool&) = delete;

    ~Ordered_pool() { stop(); }

    // Queues a job, first delivering finished results and waiting while too
    // many jobs are in flight. With one thread, the job runs here; threads
    // start with the second job, so that small work never waits for them.
    void submit(Job job) {
        if (thread_count <= 1) return run_here(job);
        if (workers.empty()) {
            if (!held) {
                held.emplace(std::move(job));
                return;
            }
            start();
            enqueue(std::move(*held));
            held.reset();
        }
        enqueue(std::move(job));
    }

    // Waits for every job and delivers what is left.
    void finish() {
        if (workers.empty()) {
            if (held) {
                Job job = std::move(*held);
                held.reset();
                run_here(job);
            }
            return;
        }
        std::unique_lock lock(mutex);
        deliver_done(lock, 0);
        lock.unlock();
        stop();
    }

private:
    struct Slot {
        std::optional<Job> job;
        std::optional<Result> result;
        std::exception_ptr error;  // what `work` threw, thrown again on delivery
        bool finished = false;
    };

    void run_here(Job& job) {
        Result result = work(job);
        deliver(result);
    }

    void enqueue(Job job) {
        std::unique_lock lock(mutex);
        slots.emplace_back();
        slots.back().job = std::move(job);
        pending.push_back(&slots.back());
        ready.notify_one();
        deliver_done(lock, 2 * thread_count);
    }

    void start() {
        for (unsigned i = 0; i < thread_count; ++i) workers.emplace_back([this] { run(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            pending.clear();  // after a failure, what nobody has started is not wanted
        }
        ready.notify_all();
        for (std::thread& worker : workers) worker.join();
        workers.clear();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty()) return;
            Slot* slot = pending.front();
            pending.pop_front();
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(work(*slot->job));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            slot->result = std::move(result);
            slot->error = error;
            slot->finished = true;
            slot->job.reset();
            done.notify_all();
        }
    }

    // Delivers results in order until at most `in_flight` jobs remain.
    void deliver_done(std::unique_lock<std::mutex>& lock, std::size_t in_flight) {
        while (!slots.empty()) {
            Slot& first = slots.front();
            if (!first.finished) {
                if (slots.size() <= in_flight) return;
                done.wait(lock, [&first] { return first.finished; });
            }
            if (first.error) {
                const std::exception_ptr error = first.error;
                slots.pop_front();
                std::rethrow_exception(error);
            }
            Result result = std::move(*first.result);
            slots.pop_front();
            lock.unlock();
            deliver(result);
            lock.lock();
        }
    }

    unsigned thread_count;
    std::function<Result(Job&)> work;
    std::function<void(Result&)> deliver;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable ready, done;
    std::deque<Slot> slots;      // every job not yet delivered, in order
    std::deque<Slot*> pending;   // jobs no thread has taken yet
    std::optional<Job> held;     // the first job, until a second shows threads are worth starting
    bool stopping = false;
};

}  // namespace zembrill
