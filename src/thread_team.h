// A fixed team of threads that run one job together, each with its own
// index, while the thread that started them goes on with other work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zembrill {

class Thread_team {
public:
    explicit Thread_team(unsigned size) : team_size(size) {
        for (unsigned index = 0; index < size; ++index) threads.emplace_back([this, index] { run(index); });
    }

    Thread_team(const Thread_team&) = delete;
    Thread_team& operator=(const Thread_team&) = delete;

    ~Thread_team() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    unsigned size() const { return team_size; }

    // Runs job(index) on every thread of the team; returns at once.
    void start(std::function<void(unsigned)> new_job) {
        std::lock_guard lock(mutex);
        job = std::move(new_job);
        running = team_size;
        ++generation;
        wake.notify_all();
    }

    // Waits until every thread has finished the job; throws what one threw.
    void wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return running == 0; });
        if (failure) {
            const std::exception_ptr error = failure;
            failure = nullptr;
            std::rethrow_exception(error);
        }
    }

private:
    void run(unsigned index) {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            lock.unlock();
            std::exception_ptr error;
            try {
                job(index);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !failure) failure = error;
            if (--running == 0) finished.notify_all();
        }
    }

    unsigned team_size;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::function<void(unsigned)> job;
    unsigned running = 0;
    std::uint64_t generation = 0;
    std::exception_ptr failure;
    bool stopping = false;
};

}  // namespace zembrill
