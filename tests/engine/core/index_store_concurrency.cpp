// Readers walking the index while journal batches change it, and clients
// polling the engine state while it is unloaded, all at once. Run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/last_error.h"
#include "sorvanta/engine.h"

namespace sorvanta {
namespace {

constexpr uint32_t kCreate = 0x100;

// The writer takes the lock exclusively for a whole batch and each reader shares it for a whole
// walk, so a walk falls before or after a batch but not inside one.
TEST(IndexStoreConcurrency, ReadersSeeAConsistentIndexWhileBatchesApply) {
    engineState().includeDirectories = true;
    IndexStore store;
    const std::u16string root = u"/nonexistent-root";
    {
        // The block ends the exclusive lock before the readers start.
        DriveScan scan;
        scan.rootFrn = 1;
        scan.rootPath = root;
        scan.directories[1] = {1, u"", true};
        std::unique_lock lock(store.lock);
        installDriveScan(store, std::move(scan));
    }

    std::atomic<bool> done{false};
    std::atomic<uint64_t> walks{0};
    auto reader = [&] {
        while (!done.load()) {
            std::shared_lock lock(store.lock);
            for (size_t i = 0; i < store.entries.size(); ++i) {
                const PathParts path = store.entries.path(i);
                ASSERT_TRUE(path.startsWith(root));
                uint32_t pos = 0;
                // Each number must lead back to the very position it was read from, which a
                // half-updated lookup would break.
                ASSERT_TRUE(findEntry(store, store.entries.frn(i), pos));
                ASSERT_EQ(pos, i);
            }
            walks.fetch_add(1);
        }
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) readers.emplace_back(reader);

    // Folders 100 + k hold files; every round creates, renames and deletes.
    for (uint64_t round = 0; round < 300; ++round) {
        std::vector<JournalChange> batch;
        // Numbers come round every ten rounds with another letter: folder 100 is "dira" in round 0
        // and "dirk" in round 10.
        const uint64_t folder = 100 + round % 10;
        batch.push_back({folder, 1, u"dir" + std::u16string(1, char16_t(u'a' + round % 26)), true, kCreate});
        for (uint64_t f = 0; f < 20; ++f) {
            // Rounds are 100 numbers apart and use 20, so no file number repeats.
            batch.push_back({10000 + round * 100 + f, folder, u"file.txt", false, kCreate});
        }
        // Round 6 deletes folder 109, which no batch has made yet; round 13 deletes 106, made in
        // round 6.
        if (round % 7 == 6) batch.push_back({100 + (round + 3) % 10, 1, u"gone", true, kReasonFileDelete});
        std::unique_lock lock(store.lock);
        applyJournalBatch(store, batch);
    }
    // The readers loop until this is set, so joining first would hang.
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_GT(walks.load(), 0u);
    // One for the install and one for each of the 300 batches.
    EXPECT_EQ(store.revision.load(), 301);
}

TEST(IndexStoreConcurrency, StateQueriesAndLastErrorWhileUnloading) {
    std::atomic<bool> done{false};
    std::vector<std::thread> pollers;
    for (int t = 0; t < 3; ++t) {
        pollers.emplace_back([&] {
            while (!done.load()) {
                (void)vesk_is_indexing();
                (void)vesk_is_index_ready();
                (void)vesk_indexed_file_count();
                (void)vesk_index_revision();
                const char* text = vesk_last_error();
                ASSERT_NE(text, nullptr);
            }
        });
    }
    const int64_t before = vesk_index_revision();
    for (int i = 0; i < 200; ++i) {
        setLastError("failure " + std::to_string(i));
        EXPECT_TRUE(vesk_unload_index());
    }
    done = true;
    for (auto& t : pollers) t.join();
    // Every unload counts once, including the repeated ones.
    EXPECT_EQ(vesk_index_revision(), before + 200);
}

}  // namespace
}  // namespace sorvanta
