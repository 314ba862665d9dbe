// What indexing leaves behind when the machine misbehaves: the process killed
// while it writes a cache file, a disk that fills up during the write, and a
// drive that goes away while it is walked or followed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "engine/features/cache/cache_file.h"
#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "indexing_test_support.h"
#include "platform/volume.h"
#include "sorvanta/engine.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using test::driveAt;
using test::installedPaths;
using test::listerOf;
using test::ScratchMount;
using test::TempDir;
using test::waitForWorkers;

// A store of `count` files below `root`, as a walk would install it.
void fillStore(IndexStore& store, const std::u16string& root, size_t count) {
    DriveScan scan;
    scan.rootFrn = 1;
    scan.rootPath = root;
    scan.directories[1] = {1, u"", true};
    for (size_t i = 0; i < count; ++i) {
        const std::u16string name = u"file number " + toWide(std::to_string(i)) + u".txt";
        scan.entries.append(100 + i, 1, root + u"/" + name, u"txt", false, 1, {i, 1600000000, 1700000000, 0});
    }
    std::unique_lock lock(store.lock);
    installDriveScan(store, std::move(scan));
}

// Every file in `folder`.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(folder, ignored)) out.push_back(item.path().filename().string());
    return out;
}

// Points the engine's cache folder somewhere else for one test.
class CacheHomeAt {
public:
    explicit CacheHomeAt(const std::string& folder) { setenv("XDG_CACHE_HOME", folder.c_str(), 1); }
    ~CacheHomeAt() { setenv("XDG_CACHE_HOME", test::testUserFolders().cacheHome.c_str(), 1); }
};

class IndexingFaults : public test::IndexingTest {};

TEST_F(IndexingFaults, AKilledWriterLeavesTheOldCacheOrNoneNeverATornOne) {
    IndexStore small, large;
    fillStore(small, u"/small", 20000);
    fillStore(large, u"/large", 30000);
    const CacheRecord record{u"K", false, false, 0, 0};
    const std::string folder = test::testUserFolders().cacheFolder();

    for (int round = 0; round < 20; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // Writes the two indexes in turn until killed.
            for (;;) {
                std::shared_lock a(small.lock);
                writeCacheFile(small, record);
                a.unlock();
                std::shared_lock b(large.lock);
                writeCacheFile(large, record);
            }
        }
        // Kill points spread over the first writes and the later ones.
        std::this_thread::sleep_for(std::chrono::microseconds(700 * round + 300));
        ASSERT_EQ(::kill(writer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::optional<IndexSnapshot> restored = readCacheFile(u"K", false, false);
        if (!restored) {
            // Only before the first write has completed may there be none.
            EXPECT_TRUE(filesIn(folder).empty() || round < 3) << "round " << round;
            continue;
        }
        const EntryTable& entries = restored->scan.entries;
        ASSERT_TRUE(entries.size() == 20000 || entries.size() == 30000) << entries.size();
        const std::u16string root = entries.size() == 20000 ? u"/small" : u"/large";
        EXPECT_EQ(entries.path(0).toU16(), root + u"/file number 0.txt");
        EXPECT_EQ(entries.path(entries.size() - 1).toU16(),
                  root + u"/file number " + toWide(std::to_string(entries.size() - 1)) + u".txt");
    }
    // A file being written has no name until it is complete and renamed in
    // place, so the kills leave (almost always) no half-written file around.
    const auto files = filesIn(folder);
    EXPECT_LE(files.size(), 2u) << files.size() << " files left in the cache folder";
}

TEST_F(IndexingFaults, AFullDiskLosesTheCacheButNotTheIndex) {
    ScratchMount disk(ScratchMount::Kind::Tmpfs, "size=64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    TempDir tree;
    for (int i = 0; i < 3000; ++i) tree.write("a file with a longish name " + std::to_string(i) + ".txt");
    CacheHomeAt cacheHome(disk.path());

    setLastError("earlier failure");
    ASSERT_TRUE(startIndexing("F", false, false, listerOf({driveAt(u'F', tree.path())})));
    waitForWorkers();

    EXPECT_STREQ(vesk_last_error(), "");
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 3000);
    EXPECT_EQ(installedPaths().size(), 3000u);
    EXPECT_TRUE(filesIn(disk.path() + "/Sorvanta/Cache").empty());
    char* hits = vesk_search_files_json("longish 2999", nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 0, false, 0);
    ASSERT_NE(hits, nullptr);
    EXPECT_NE(std::string(hits).find("longish name 2999.txt"), std::string::npos) << hits;
    vesk_free_string(hits);
}

// Unmounts `disk` as soon as the running indexing worker has published
// progress (the walk or enumeration is under way).
void unmountMidway(ScratchMount& disk) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vesk_indexed_file_count() == 0 && vesk_is_indexing() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    disk.unmount();
}

TEST_F(IndexingFaults, ADriveUnmountedDuringTheWalkEndsWithAUsableIndex) {
    ScratchMount disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    // Enough folders that the walk is still going when the drive goes, below
    // a plain folder of the drive, so that it is walked even with rights.
    const std::string root = disk / "top";
    for (int f = 0; f < 400; ++f) {
        const std::string folder = root + "/folder " + std::to_string(f);
        fs::create_directories(folder);
        for (int i = 0; i < 50; ++i) std::ofstream(folder + "/item " + std::to_string(i));
    }
    ASSERT_TRUE(startIndexing("W", true, false, listerOf({driveAt(u'W', root)})));
    unmountMidway(disk);
    waitForWorkers();

    // The walk either read the drive whole (the detached file system stays
    // readable through what the walk holds open) or failed with its message;
    // either way the engine is in a consistent state.
    const std::string error = vesk_last_error();
    if (vesk_is_index_ready()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(static_cast<size_t>(vesk_indexed_file_count()), installedPaths().size());
    } else {
        EXPECT_EQ(error.rfind("Fallback indexing failed because drive root is not accessible.", 0), 0u) << error;
        EXPECT_EQ(vesk_indexed_file_count(), 0);
    }
    EXPECT_FALSE(vesk_is_indexing());
}

TEST_F(IndexingFaults, ADriveUnmountedWhileFollowedStopsLiveUpdatesWithTheirMessage) {
    if (!platform::probeVolume(u'C')) GTEST_SKIP() << "no right to watch file systems";
    ScratchMount disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    std::ofstream(disk / "kept.txt");
    ASSERT_TRUE(startIndexing("M", false, false, listerOf({driveAt(u'M', disk.path())})));
    waitForWorkers();
    ASSERT_TRUE(vesk_is_index_ready());
    // Following for sure: a new file shows up.
    std::ofstream(disk / "new.txt");
    for (int tries = 0; tries < 400 && installedPaths().count(disk / "new.txt") == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(installedPaths().count(disk / "new.txt"), 1u) << vesk_last_error();

    disk.unmount();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string error;
    while ((error = vesk_last_error()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(error.rfind("Live updates paused because USN monitoring failed.", 0), 0u) << error;
    // The index stays as it was, searchable.
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_EQ(installedPaths(), (std::set<std::string>{disk / "kept.txt", disk / "new.txt"}));
    vesk_unload_index();
}

}  // namespace
}  // namespace sorvanta
