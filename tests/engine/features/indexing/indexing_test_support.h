// Shared pieces of the indexing tests: temporary folders posing as drives,
// waiting for the engine's workers, and reading the installed index.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/features/cache/cache_location.h"
#include "engine/core/index_store.h"
#include "engine/core/text_conversion.h"
#include "engine/features/indexing/indexing_orchestration.h"
#include "support/user_folders.h"

namespace sorvanta::test {

// One folder posing as a drive.
inline DriveInfo driveAt(char16_t letter, const std::string& folder, const char16_t* type = u"fixed") {
    DriveInfo d;
    d.letter.assign(1, letter);
    d.path = toWide(folder);
    d.filesystem = u"ext4";
    d.driveType = type;
    return d;
}

inline DriveLister listerOf(std::vector<DriveInfo> drives) {
    return [drives] { return drives; };
}

// Waits until every indexing worker, superseded ones included, has ended.
inline void waitForWorkers() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (activeIndexWorkers() != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "indexing workers did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The installed index's paths, UTF-8.
inline std::set<std::string> installedPaths() {
    IndexStore& store = indexStore();
    std::shared_lock lock(store.lock);
    std::set<std::string> out;
    for (size_t i = 0; i < store.entries.size(); ++i) out.insert(toUtf8(store.entries.path(i).toU16()));
    return out;
}

inline std::string cacheFileOf(char16_t letter, bool includeDirectories, bool allDrives) {
    return testUserFolders().cacheFolder() + "/" +
           cacheFileName(std::u16string(1, letter), includeDirectories, allDrives);
}

// Starts each test with no worker running, no cache files and an empty index.
class IndexingTest : public ::testing::Test {
protected:
    void SetUp() override {
        testUserFolders();
        waitForWorkers();
        std::error_code ignored;
        std::filesystem::remove_all(testUserFolders().cacheFolder(), ignored);
    }
    void TearDown() override { waitForWorkers(); }
};

}  // namespace sorvanta::test
