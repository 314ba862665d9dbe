/*
 * Replaces the index in memory with a saved one and publishes the result through the engine state.
 * loadCachedIndex resets the run state under the run mutex, then relies on restoreCacheFile, which
 * reads and checks the file before it takes the store lock. When that fails, loadCachedIndex
 * empties the store itself.
 */
#include "engine/features/cache/cache_restore.h"

#include <mutex>

#include "engine/features/cache/cache_file.h"
#include "engine/core/drive_letter.h"
#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/last_error.h"

namespace sorvanta {

namespace {

// Whether `drives` lists drive `letter` at `rootPath`. An index that names no
// root (one not made by indexing a drive) is taken as it is.
bool sameDriveRoot(std::u16string_view letter, const std::u16string& rootPath, const DriveLister& drives) {
    if (rootPath.empty()) return true;
    for (const DriveInfo& drive : drives()) {
        // The first drive with the letter decides: an index taken at /mnt/a is refused once the
        // letter stands for /mnt/b.
        if (drive.letter == letter) return drive.path == rootPath;
    }
    return false;
}

}  // namespace

std::optional<size_t> restoreCacheFile(std::u16string_view letter, bool includeDirectories, bool allDrives,
                                       const DriveLister& drives) {
    std::optional<IndexSnapshot> snapshot = readCacheFile(letter, includeDirectories, allDrives);
    if (!snapshot) return std::nullopt;
    // The index of all drives holds whichever drives were there.
    if (!allDrives && !sameDriveRoot(letter, snapshot->scan.rootPath, drives)) return std::nullopt;
    // Counted now because the scan is moved into the store below.
    const size_t count = snapshot->scan.entries.size();
    {
        IndexStore& store = indexStore();
        std::unique_lock lock(store.lock);
        installDriveScan(store, std::move(snapshot->scan));
    }
    EngineState& state = engineState();
    state.indexedFileCount.store(static_cast<int64_t>(count), std::memory_order_release);
    // Stored after the install and the count, with release order, so a thread that sees true
    // through an acquire load sees both.
    state.indexReady.store(true, std::memory_order_release);
    clearLastError();
    return count;
}

bool loadCachedIndex(const char* drive, bool includeDirectories, bool allDrives, const DriveLister& drives) {
    std::lock_guard run(runStateMutex());
    EngineState& state = engineState();
    state.indexGeneration.fetch_add(1);  // supersedes any indexing run
    state.liveGeneration.fetch_add(1);
    state.indexing.store(false, std::memory_order_release);
    state.includeDirectories.store(includeDirectories);
    state.allDrives.store(allDrives);
    clearLastError();
    if (restoreCacheFile(normaliseDriveLetter(drive), includeDirectories, allDrives, drives)) return true;
    {
        IndexStore& store = indexStore();
        std::unique_lock lock(store.lock);
        // A failed restore leaves the previous index in the store, where it would no longer match
        // the configuration recorded above.
        installEntries(store, EntryTable());
    }
    state.indexedFileCount.store(0, std::memory_order_release);
    state.indexReady.store(false, std::memory_order_release);
    return false;
}

}  // namespace sorvanta
