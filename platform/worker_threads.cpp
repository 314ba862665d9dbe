/*
 * Helpers and the calling thread share one stored job, and whatever leaves it is caught where it
 * ran. The first exception is kept under a mutex until the join hands it over. runOnThreads() ties
 * this together, running itself the shares that got no helper.
 */
#include "platform/worker_threads.h"

#include <system_error>
#include <utility>

namespace sorvanta::platform {

WorkerThreads::~WorkerThreads() { (void)join(); }

size_t WorkerThreads::start(size_t count, WorkerJob job, size_t first) {
    job_ = std::move(job);
    size_t started = 0;
    try {
        threads_.reserve(threads_.size() + count);
        for (; started < count; ++started) {
            // The number is copied per thread, as `started` changes while helpers run.
            threads_.emplace_back([this, worker = first + started] { runHere(worker); });
        }
    } catch (const std::system_error&) {
        // No thread (or no room to note one): the caller does that share.
    } catch (const std::bad_alloc&) {
    }
    return started;
}

std::exception_ptr WorkerThreads::join() noexcept {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    // No lock needed: every helper has ended.
    std::exception_ptr failure = std::move(failure_);
    failure_ = nullptr;
    return failure;
}

void WorkerThreads::runHere(size_t worker) noexcept {
    try {
        job_(worker);
    } catch (...) {
        std::lock_guard lock(failureMutex_);
        if (!failure_) failure_ = std::current_exception();
    }
}

void runOnThreads(size_t count, const WorkerJob& job) {
    if (count == 0) return;
    WorkerThreads helpers;
    const size_t started = helpers.start(count - 1, job, 1);
    // Here: the caller's own job, then those whose helper did not start.
    helpers.runHere(0);
    // With count 4 and one helper started, worker 1 ran there, so 2 and 3 run here.
    for (size_t worker = started + 1; worker < count; ++worker) helpers.runHere(worker);
    if (const std::exception_ptr failure = helpers.join()) std::rethrow_exception(failure);
}

}  // namespace sorvanta::platform
