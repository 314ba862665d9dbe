// Running a job on several threads: every worker number runs once, a job's
// exception reaches the caller only after every thread has ended, and
// threads that cannot start leave their share to the calling thread.
#include "platform/worker_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/in_child.h"

namespace sorvanta::platform {
namespace {

TEST(WorkerThreads, EachWorkerRunsOnceAndTheFirstOnTheCallingThread) {
    for (size_t count : {1u, 2u, 5u}) {
        std::vector<std::atomic<int>> runs(count);
        std::vector<std::thread::id> threads(count);
        runOnThreads(count, [&](size_t worker) {
            runs[worker].fetch_add(1);
            threads[worker] = std::this_thread::get_id();
        });
        for (size_t w = 0; w < count; ++w) EXPECT_EQ(runs[w].load(), 1) << count << " workers, worker " << w;
        EXPECT_EQ(threads[0], std::this_thread::get_id());
        EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), count);
    }
    runOnThreads(0, [](size_t) { FAIL() << "no worker may run"; });
}

TEST(WorkerThreads, AnExceptionReachesTheCallerOnceEveryWorkerHasEnded) {
    // Thrown by a helper, and by the calling thread while a helper still
    // works (a helper left running would end the process when the caller's
    // frame goes).
    for (size_t thrower : {1u, 0u}) {
        std::atomic<bool> thrown{false};
        std::atomic<int> finished{0};
        try {
            runOnThreads(3, [&](size_t worker) {
                if (worker == thrower) {
                    thrown.store(true);
                    throw std::runtime_error("worker " + std::to_string(worker));
                }
                while (!thrown.load()) std::this_thread::yield();
                finished.fetch_add(1);
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "worker " + std::to_string(thrower));
            EXPECT_EQ(finished.load(), 2);
        }
    }
}

TEST(WorkerThreads, WhenNoThreadCanStartTheCallingThreadRunsEveryWorker) {
    // In a child as an ordinary user allowed no further process or thread.
    const std::string out = test::inChild([] {
        const rlimit none{0, 0};
        if (::setresuid(65534, 65534, 65534) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
            return std::string("cannot drop rights");
        }
        try {
            std::thread([] {}).join();
            return std::string("a thread still starts");
        } catch (const std::system_error&) {
        }
        std::string order;
        runOnThreads(4, [&](size_t worker) { order += std::to_string(worker); });
        return order;
    }, 60);
    if (out == "cannot drop rights" || out == "a thread still starts") GTEST_SKIP() << out;
    EXPECT_EQ(out, "0123");
}

}  // namespace
}  // namespace sorvanta::platform
