// Live updates racing searches, file-system changes and restarts: followers
// apply batches while searches read the store, a new start supersedes the old
// follower mid-stream, and the index still ends equal to a fresh enumeration.
// Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <thread>
#include <tuple>

#include "engine/core/engine_state.h"
#include "engine/features/indexing/journal_follower.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "platform/text_encoding.h"
#include "platform/volume.h"
#include "sorvanta/engine.h"
#include "support/scratch_mount.h"

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Row = std::tuple<uint64_t, std::u16string, bool>;

// Sorted because the order of entries depends on how the index came about: a table patched by live
// updates and a fresh scan may hold the same rows in different places.
std::vector<Row> sortedRows(const EntryTable& entries) {
    std::vector<Row> rows;
    for (size_t i = 0; i < entries.size(); ++i) {
        rows.emplace_back(entries.frn(i), entries.path(i).toU16(), entries.isDirectory(i));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(LiveUpdateRaces, FollowersSearchesAndRestartsTogether) {
    test::ScratchMount mount;
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    const std::u16string root = platform::utf8ToUtf16(mount.path());
    if (!platform::probeVolumeAt(root)) GTEST_SKIP() << "no right to watch file systems";
    // Has to agree with the `true` passed to `scanVolumeMft` below, or the followed index and the
    // fresh scan would differ in their folder rows.
    engineState().includeDirectories = true;

    const auto scanNow = [&] {
        DriveScan scan;
        bool cancelled = false;
        std::string error;
        EXPECT_TRUE(scanVolumeMft(root, scan, true, 0, cancelled, error)) << error;
        return scan;
    };
    // Installs a fresh scan and follows it, superseding any follower.
    const auto restart = [&] {
        // Before the scan, so that a batch the old follower still holds is dropped instead of
        // being applied to the new index.
        engineState().liveGeneration.fetch_add(1);  // as a start does, before it indexes
        DriveScan scan = scanNow();
        // Both values are taken out before the scan is moved into the store.
        const uint64_t id = scan.journalId;
        const int64_t next = scan.nextUsn;
        {
            std::unique_lock lock(indexStore().lock);
            installDriveScan(indexStore(), std::move(scan));
        }
        // Following resumes at the position the scan recorded, so what the writer changes between
        // scan and install is replayed, not lost.
        ASSERT_TRUE(startLiveUpdates(root, id, next));
    };
    restart();

    std::atomic<bool> done{false};
    std::thread searcher([&] {
        while (!done.load()) {
            char* json = vesk_search_files_json("file", nullptr, 0, 0, 0, 0, 100, false, 0);
            vesk_free_string(json);
        }
    });
    std::thread writer([&] {
        for (int round = 0; round < 6; ++round) {
            const std::string folder = mount / ("round" + std::to_string(round));
            fs::create_directories(folder + "/inner");
            for (int i = 0; i < 40; ++i) std::ofstream(folder + "/inner/file" + std::to_string(i));
            // One rename changes the paths of all 40 files below the folder, though none of them
            // was touched itself.
            fs::rename(folder + "/inner", folder + "/moved");
            // Rounds 1, 3 and 5 delete the folders of rounds 0, 2 and 4, so three trees remain at
            // the end.
            if (round % 2 == 1) fs::remove_all(mount / ("round" + std::to_string(round - 1)));
        }
    });
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        restart();
    }
    // From here the disk stands still, so a fresh scan is a fixed target for the last follower to
    // reach.
    writer.join();

    bool equal = false;
    for (int tries = 0; tries < 200 && !equal; ++tries) {
        const std::vector<Row> want = sortedRows(scanNow().entries);
        {
            // Taken after the scan, so the follower can go on applying batches while the volume is
            // read.
            std::shared_lock lock(indexStore().lock);
            equal = want == sortedRows(indexStore().entries);
        }
        if (!equal) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done = true;
    searcher.join();
    // Supersedes the last follower before the mount it watches is destroyed.
    engineState().liveGeneration.fetch_add(1);
    EXPECT_TRUE(equal);
    EXPECT_STREQ(vesk_last_error(), "");
}

}  // namespace
}  // namespace sorvanta
