// Indexing runs racing each other and the calls that supersede them. A
// worker's drive list is where it starts; the tests hold a worker there until
// the superseding call has returned, so every interleaving that matters is
// reached on purpose, not by timing. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine/features/cache/cache_file.h"
#include "engine/core/engine_state.h"
#include "indexing_test_support.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

using test::driveAt;
using test::installedPaths;
using test::TempDir;
using test::waitForWorkers;

// A drive list that waits until released before answering.
struct HeldLister {
    // The promise sits behind a shared_ptr, so `open()` can be const and copies of the struct
    // share one gate.
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    // Must stay below `release`: members are initialised in declaration order, and this one reads
    // the promise. `get_future()` works once per promise, hence the shared future that each lister
    // copies.
    std::shared_future<void> released = release->get_future().share();
    DriveLister lister(std::vector<DriveInfo> drives) const {
        // The lambda keeps its own copies of the future and the drives, but not of the promise. If
        // a failed assertion ends the test before `open()`, destroying the promise makes the
        // future ready, `wait()` returns, and the fixture's wait for workers does not hang on the
        // held one.
        auto gate = released;
        return [gate, drives] {
            gate.wait();
            return drives;
        };
    }
    // Call once per HeldLister: a second `set_value()` throws std::future_error.
    void open() const { release->set_value(); }
};

class IndexingRaces : public test::IndexingTest {};

TEST_F(IndexingRaces, OfTwoQuickStartsOnlyTheSecondInstalls) {
    TempDir a, b;
    for (int i = 0; i < 200; ++i) a.write("dir" + std::to_string(i % 10) + "/a" + std::to_string(i));
    b.write("b1");
    const int64_t revision = vesk_index_revision();
    HeldLister held;
    ASSERT_TRUE(startIndexing("A", true, false, held.lister({driveAt(u'A', a.path())})));
    ASSERT_TRUE(startIndexing("B", true, false, test::listerOf({driveAt(u'B', b.path())})));
    held.open();
    waitForWorkers();
    EXPECT_EQ(installedPaths(), std::set<std::string>{b / "b1"});
    // Two starts but one step of the revision: the superseded run must not count as an install,
    // not even one that B's index then replaces.
    EXPECT_EQ(vesk_index_revision(), revision + 1);
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_EQ(vesk_indexed_file_count(), 1);
    // A's run would have saved under this name, so a file here means a superseded run still wrote
    // its cache.
    EXPECT_FALSE(std::filesystem::exists(test::cacheFileOf(u'A', true, false)));
}

TEST_F(IndexingRaces, SupersededFailureNeverReachesTheLastError) {
    TempDir b;
    b.write("b1");
    HeldLister held;
    // The folder does not exist, so A's run has a failure to report, but it learns its drives only
    // after B's start has returned.
    ASSERT_TRUE(startIndexing("A", true, true, held.lister({driveAt(u'A', b / "missing")})));
    ASSERT_TRUE(startIndexing("B", true, false, test::listerOf({driveAt(u'B', b.path())})));
    held.open();
    waitForWorkers();
    EXPECT_STREQ(vesk_last_error(), "");
    EXPECT_TRUE(vesk_is_index_ready());
}

TEST_F(IndexingRaces, UnloadDuringARunKeepsTheIndexEmpty) {
    TempDir a;
    a.write("a1");
    HeldLister held;
    ASSERT_TRUE(startIndexing("A", true, false, held.lister({driveAt(u'A', a.path())})));
    EXPECT_TRUE(vesk_is_indexing());
    // The worker is still held here, so the unload returns before the run has scanned anything.
    // Once released, the run must neither install a1 nor save it.
    ASSERT_TRUE(vesk_unload_index());
    held.open();
    waitForWorkers();
    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 0);
    EXPECT_TRUE(installedPaths().empty());
    EXPECT_FALSE(std::filesystem::exists(test::cacheFileOf(u'A', true, false)));
}

TEST_F(IndexingRaces, CacheLoadDuringARunWins) {
    {
        // A store local to this block feeds the cache file, so the engine's own index stays empty
        // and "/cached" can reach it only through the load below.
        IndexStore saved;
        DriveScan scan;
        scan.entries.append(1, 0, u"/cached", u"", false, 3);
        std::unique_lock lock(saved.lock);
        installDriveScan(saved, std::move(scan));
        // Letter and flags must match the later `vesk_load_cached_index("B", true, false)`, since
        // they select the file.
        ASSERT_TRUE(writeCacheFile(saved, {u"B", true, false, 0, 0}));
    }
    TempDir a;
    a.write("a1");
    HeldLister held;
    ASSERT_TRUE(startIndexing("A", true, false, held.lister({driveAt(u'A', a.path())})));
    ASSERT_TRUE(vesk_load_cached_index("B", true, false));
    held.open();
    waitForWorkers();
    EXPECT_EQ(installedPaths(), std::set<std::string>{"/cached"});
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_FALSE(vesk_is_indexing());
}

TEST_F(IndexingRaces, ClientsPollAndReadWhileRunsComeAndGo) {
    TempDir a, b;
    for (int i = 0; i < 300; ++i) a.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i));
    b.write("only");
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            (void)vesk_is_indexing();
            (void)vesk_is_index_ready();
            (void)vesk_indexed_file_count();
            (void)vesk_last_error();
            IndexStore& store = indexStore();
            // Shared, as a search would hold it. Without the lock, an install on a worker could
            // replace the table in the middle of the loop.
            std::shared_lock lock(store.lock);
            size_t units = 0;
            for (size_t i = 0; i < store.entries.size(); ++i) units += store.entries.path(i).size();
            (void)units;
        }
    });
    // The remainders mix the flags and the calls: rounds 1, 5 and 9 unload, rounds 2 and 6 load a
    // cache. Results are ignored because a load may come before any run has saved a file for A.
    for (int round = 0; round < 10; ++round) {
        startIndexing("A", round % 2 == 0, round % 3 == 0, test::listerOf({driveAt(u'A', a.path())}));
        if (round % 4 == 1) vesk_unload_index();
        if (round % 4 == 2) vesk_load_cached_index("A", true, false);
    }
    // Started last, so it supersedes whatever the rounds left running, and the final state depends
    // on B alone.
    startIndexing("B", true, false, test::listerOf({driveAt(u'B', b.path())}));
    waitForWorkers();
    // Set only after the workers have ended, so the reader overlaps all of them, and before the
    // join, which would otherwise never return. A timeout in `waitForWorkers()` returns from that
    // helper only, so this line is still reached.
    done = true;
    reader.join();
    EXPECT_EQ(installedPaths(), std::set<std::string>{b / "only"});
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_EQ(vesk_indexed_file_count(), 1);
}

}  // namespace
}  // namespace sorvanta
