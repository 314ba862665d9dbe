// Helper threads for one piece of work: every place in the engine that
// spreads work over several threads starts them here, so that a thread that
// cannot start, an exception inside a helper and the final join are handled
// one way everywhere.
//
// A thread that cannot be started is not a failure: its share runs on the
// calling thread, which only makes the work finish later. An exception that
// leaves a job is caught on its thread and handed back to the caller once
// every helper has ended, never left to end the process.
//
// Threading: a WorkerThreads object belongs to the thread that created it;
// the jobs run on their own threads and must share data safely themselves.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvanta::platform {

// A job run on several threads at once: called with the worker's number.
using WorkerJob = std::function<void(size_t worker)>;

// Helpers started for one piece of work and joined before it is over.
class WorkerThreads {
public:
    WorkerThreads() = default;
    // Joins every helper still running; an exception not collected by
    // join() is dropped.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts helpers running job(first), job(first + 1), ... up to `count`
    // of them, and stops at the first that cannot start. Returns how many
    // started. `job` is kept until join().
    size_t start(size_t count, WorkerJob job, size_t first = 0);

    // Waits for every helper started; returns the first exception (in time)
    // that left one of their jobs, or null. Never throws.
    std::exception_ptr join() noexcept;

    // Runs job(worker) of the last start() on the calling thread, an
    // exception leaving it kept for join() like a helper's.
    void runHere(size_t worker) noexcept;

private:
    WorkerJob job_;
    std::vector<std::thread> threads_;
    std::mutex failureMutex_;
    std::exception_ptr failure_;
};

// Runs job(0) .. job(count - 1) at once: job(0) on the calling thread, the
// others on helpers. A job whose helper cannot be started runs on the calling
// thread after job(0), in worker order. Returns once every job has ended;
// then rethrows the first exception (in time) that left any of them.
void runOnThreads(size_t count, const WorkerJob& job);

}  // namespace sorvanta::platform
