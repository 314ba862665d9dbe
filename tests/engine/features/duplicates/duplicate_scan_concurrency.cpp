// Duplicate scans watched, refused and stopped from other threads. Run under
// ThreadSanitizer in CI.
//
// To catch a scan while it runs, without timing anything, the test holds the
// index lock exclusively: a scan marks itself running, then waits for that
// lock to copy the index, until the test lets it go.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duplicate_test_files.h"
#include "engine/features/duplicates/duplicate_scan.h"
#include "engine/core/last_error.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

struct ScanResult {
    std::string json;
    bool returnedNull = false;
    std::string error;
};

// Runs the export on a thread of its own; the result arrives with the error
// text that thread saw.
std::future<ScanResult> startScan(uint64_t minSize) {
    return std::async(std::launch::async, [minSize] {
        ScanResult result;
        char* text = vesk_find_duplicates_json(minSize, 100, 100);
        result.returnedNull = text == nullptr;
        if (text != nullptr) result.json = text;
        vesk_free_string(text);
        result.error = vesk_last_error();
        return result;
    });
}

void waitUntilRunning() {
    while (!duplicateScanState().running()) std::this_thread::yield();
}

class DuplicateScanConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string bytes = test::content(300000, 1);
        std::vector<std::string> paths;
        for (int i = 0; i < 6; ++i) paths.push_back(dir_.write("copy" + std::to_string(i), bytes));
        for (int i = 0; i < 20; ++i) paths.push_back(dir_.write("unique" + std::to_string(i), test::content(300000, 10 + i)));
        test::installIndex(paths);
    }

    test::TempDir dir_;
};

TEST_F(DuplicateScanConcurrency, SecondScanIsRefusedAndTheFirstGoesOn) {
    std::future<ScanResult> first;
    {
        std::unique_lock hold(indexStore().lock);
        first = startScan(1000);
        waitUntilRunning();
        EXPECT_EQ(vesk_find_duplicates_json(1000, 100, 100), nullptr);
        EXPECT_EQ(std::string(vesk_last_error()), "Duplicate scan is already running.");
        EXPECT_TRUE(duplicateScanState().running());
        EXPECT_FALSE(duplicateScanState().cancelRequested());
    }
    const ScanResult result = first.get();
    ASSERT_FALSE(result.returnedNull) << result.error;
    EXPECT_NE(result.json.find("\"fileCount\":6"), std::string::npos) << result.json;
}

TEST_F(DuplicateScanConcurrency, CancelStopsTheRunningScan) {
    std::future<ScanResult> scan;
    {
        std::unique_lock hold(indexStore().lock);
        scan = startScan(1000);
        waitUntilRunning();
        EXPECT_TRUE(vesk_cancel_duplicate_scan());
        char* status = vesk_duplicate_scan_status_json();
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(std::string(status).rfind("{\"running\":true,\"cancelRequested\":true,", 0), 0u) << status;
        vesk_free_string(status);
    }
    const ScanResult result = scan.get();
    EXPECT_TRUE(result.returnedNull);
    EXPECT_EQ(result.error, "Duplicate scan cancelled.");
    char* status = vesk_duplicate_scan_status_json();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(std::string(status).rfind("{\"running\":false,\"cancelRequested\":false,", 0), 0u) << status;
    vesk_free_string(status);
    EXPECT_FALSE(vesk_cancel_duplicate_scan());

    // The next scan starts clean.
    const ScanResult next = startScan(1000).get();
    EXPECT_FALSE(next.returnedNull) << next.error;
}

// Scans, status polls and cancels from several threads at once: every call
// answers with one of its documented results, and the state ends idle.
TEST_F(DuplicateScanConcurrency, ScansPollsAndCancelsRace) {
    std::atomic<bool> done{false};
    std::vector<std::thread> watchers;
    for (int w = 0; w < 2; ++w) {
        watchers.emplace_back([&] {
            while (!done.load()) {
                char* status = vesk_duplicate_scan_status_json();
                ASSERT_NE(status, nullptr);
                ASSERT_EQ(std::string(status).rfind("{\"running\":", 0), 0u);
                vesk_free_string(status);
            }
        });
    }
    std::thread canceller([&] {
        while (!done.load()) {
            vesk_cancel_duplicate_scan();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> scanners;
    for (int s = 0; s < 3; ++s) {
        scanners.emplace_back([] {
            for (int round = 0; round < 5; ++round) {
                char* text = vesk_find_duplicates_json(1000, 100, 100);
                if (text == nullptr) {
                    const std::string error = vesk_last_error();
                    EXPECT_TRUE(error == "Duplicate scan cancelled." || error == "Duplicate scan is already running.")
                        << error;
                } else {
                    EXPECT_NE(std::string(text).find("\"fileCount\":6"), std::string::npos);
                }
                vesk_free_string(text);
            }
        });
    }
    for (auto& t : scanners) t.join();
    done = true;
    canceller.join();
    for (auto& t : watchers) t.join();
    EXPECT_FALSE(duplicateScanState().running());
    EXPECT_FALSE(duplicateScanState().cancelRequested());
}

// The worker pools with more threads than this machine may have: the same
// groups as one worker finds, while another thread polls the progress; and
// a stop requested while the workers run ends the scan cleanly.
TEST(DuplicateScanWorkers, ManyWorkersFindWhatOneFinds) {
    test::TempDir dir;
    std::vector<std::string> paths;
    const std::string base = test::content(200000, 3);
    for (int i = 0; i < 24; ++i) {
        std::string bytes = base;
        bytes[100000] = static_cast<char>(i % 7);  // seven contents alike at both ends
        paths.push_back(dir.write("alike" + std::to_string(i), bytes));
    }
    for (int i = 0; i < 12; ++i) paths.push_back(dir.write("pair" + std::to_string(i), test::content(5000 + i / 2, 40 + i / 2)));
    test::installIndex(paths);

    auto run = [](unsigned threads, DuplicateScanState& state) {
        DuplicateScanLimits limits = effectiveLimits(1000, 1000, 400);
        limits.hardwareThreads = threads;
        return findDuplicates(limits, state);
    };
    DuplicateScanState alone;
    const auto expected = run(1, alone);
    ASSERT_EQ(expected.size(), 13u);

    DuplicateScanState state;
    std::atomic<bool> done{false};
    std::thread poller([&] {
        while (!done.load()) {
            const DuplicateScanStatus status = state.status();
            EXPECT_LE(status.groupsFound, 13u);
        }
    });
    const auto groups = run(8, state);
    done = true;
    poller.join();
    ASSERT_EQ(groups.size(), expected.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].groupId, expected[g].groupId);
        EXPECT_EQ(groups[g].fileCount, expected[g].fileCount);
    }

    DuplicateScanState stopped;
    ASSERT_TRUE(stopped.tryStart());
    std::thread scanner([&] { run(8, stopped); });
    EXPECT_TRUE(stopped.requestCancel());
    scanner.join();
    EXPECT_TRUE(stopped.finish());
    EXPECT_FALSE(stopped.running());
}

}  // namespace
}  // namespace sorvanta
