#include "engine/features/indexing/indexing_orchestration.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "engine/features/cache/cache_file.h"
#include "engine/features/cache/cache_restore.h"
#include "engine/core/drive_letter.h"
#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "engine/core/text_conversion.h"
#include "engine/features/indexing/directory_walk.h"
#include "engine/features/indexing/drive_list.h"
#include "engine/features/indexing/journal_follower.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "platform/volume.h"

namespace sorvanta {

namespace {

// The merged list of several drives starts with room for this many entries.
constexpr size_t kMergedReserve = 300000;

const char kUnknownError[] = "Unknown indexing error.";

std::atomic<size_t> workersRunning{0};

// Installs a finished run's result unless the run was superseded, and
// reports the index ready at once: searches need not wait for the cache file,
// which takes a while to write for a large index. The run goes on (indexing
// stays true) until the file is written. The check, the install and the
// flags happen under both locks, so a start, load or unload that supersedes
// the run either comes before (and the result is dropped) or after (and
// replaces it and sets the flags itself).
template <typename Install>
bool installIfCurrent(uint64_t generation, Install install) {
    std::lock_guard run(runStateMutex());
    IndexStore& store = indexStore();
    std::unique_lock lock(store.lock);
    if (!isCurrentRun(generation)) return false;
    install(store);
    EngineState& state = engineState();
    state.indexedFileCount.store(static_cast<int64_t>(store.entries.size()), std::memory_order_release);
    state.indexReady.store(true, std::memory_order_release);
    clearLastError();
    return true;
}

// Saves the installed index unless the run was superseded in the meantime
// (the store could then hold another configuration's index). The file is
// written while readers may go on, and put in place after the lock is let
// go, unless the run was superseded while it was being written: a
// superseded run leaves every file as it was.
void saveCache(uint64_t generation, const CacheRecord& record) {
    platform::AtomicFileWriter writer;
    {
        IndexStore& store = indexStore();
        std::shared_lock lock(store.lock);
        if (!isCurrentRun(generation) || !writeCacheContents(store, record, writer)) return;
    }
    if (!isCurrentRun(generation)) return;  // the writer drops the unfinished file
    writer.commit();  // a cache that cannot be written leaves the index in place, silently
}

// The run's last change to the engine state, made only while it is current.
// The store lock is held shared so that an unload (which empties the store
// under the exclusive lock before clearing the flags) comes wholly before or
// wholly after.
template <typename Finish>
void finishIfCurrent(uint64_t generation, Finish finish) {
    std::lock_guard run(runStateMutex());
    IndexStore& store = indexStore();
    std::shared_lock lock(store.lock);
    if (!isCurrentRun(generation)) return;
    finish(engineState(), store);
}

// The end of a run whose index is installed (and ready since then): the
// cache file is written.
void finishSucceeded(uint64_t generation) {
    finishIfCurrent(generation, [](EngineState& state, IndexStore&) {
        state.indexing.store(false, std::memory_order_release);
    });
}

void finishFailed(const IndexTask& task, const std::string& error) {
    finishIfCurrent(task.generation, [&](EngineState& state, IndexStore&) {
        // A restored index stays usable when the run that followed it fails.
        if (!task.restoredFromCache) {
            state.indexReady.store(false, std::memory_order_release);
            state.indexedFileCount.store(0, std::memory_order_release);
        }
        setLastError(error.empty() ? std::string(kUnknownError) : error);
        state.indexing.store(false, std::memory_order_release);
    });
}

void runSingleDrive(const IndexTask& task, const DriveLister& drives) {
    DriveScan scan;
    std::string error;
    bool cancelled = false;
    const bool ok = indexOneDrive(task.drive, drives(), scan, task.includeDirectories, task.generation, cancelled,
                                  error, 0);
    if (cancelled || !isCurrentRun(task.generation)) return;
    if (!ok) {
        finishFailed(task, error);
        return;
    }
    const CacheRecord record{task.drive, task.includeDirectories, false, scan.journalId, scan.nextUsn};
    const std::u16string root = scan.rootPath;
    const bool journalActive = scan.journalActive;
    if (!installIfCurrent(task.generation, [&](IndexStore& store) { installDriveScan(store, std::move(scan)); })) {
        return;
    }
    saveCache(task.generation, record);
    finishSucceeded(task.generation);
    // A drive read from its volume is followed from where the enumeration
    // began (a walked drive has no journal). Started only while the run is
    // current, so a follower never lands on another run's index, and only
    // once the file is written: a batch waiting for the store's lock while
    // the file is written under it would hold up every new search (waiting
    // writers go first), and the journal keeps the changes meanwhile.
    if (journalActive) {
        finishIfCurrent(task.generation, [&](EngineState&, IndexStore&) {
            startLiveUpdates(root, record.journalId, record.nextUsn);
        });
    }
}

void runAllDrives(const IndexTask& task, const DriveLister& drives) {
    const std::vector<DriveInfo> list = drives();
    std::vector<std::u16string> letters;
    for (const DriveInfo& drive : list) {
        if (drive.driveType == u"fixed") letters.push_back(drive.letter);
    }
    if (letters.empty()) letters.push_back(task.drive);

    EntryTable merged;
    merged.reserve(kMergedReserve);
    std::string combinedError;
    bool anyOk = false;
    // Each merged drive gets a number (1, 2, ... in merge order) that keys
    // its entries; a drive read from its volume keeps its folder table and
    // its journal position, and is followed once the merged index is in.
    std::vector<DriveFolders> folders;
    std::vector<FollowedJournal> journals;
    // A journal ends a minute after the last handle on its file system
    // closed; a handle held here keeps each followed drive's journal (begun
    // before that drive's enumeration) through the indexing of the others,
    // however long, until its follower opens its own.
    std::vector<std::unique_ptr<platform::Volume>> heldJournals;
    for (const std::u16string& letter : letters) {
        if (!isCurrentRun(task.generation)) return;
        DriveScan scan;
        std::string error;
        bool cancelled = false;
        const bool ok = indexOneDrive(letter, list, scan, task.includeDirectories, task.generation, cancelled, error,
                                      static_cast<int64_t>(merged.size()));
        if (cancelled || !isCurrentRun(task.generation)) return;
        if (ok) {
            anyOk = true;
            const auto number = static_cast<uint16_t>(folders.size() + 1);
            for (size_t i = 0; i < scan.entries.size(); ++i) scan.entries.setDrive(i, number);
            DriveFolders drive;
            if (scan.journalActive) {
                auto held = std::make_unique<platform::Volume>();
                long ignored = 0;
                if (held->open(scan.rootPath, ignored)) heldJournals.push_back(std::move(held));
                journals.push_back(FollowedJournal{scan.rootPath, scan.journalId, scan.nextUsn, number});
                drive.directories = std::move(scan.directories);
                drive.rootFrn = scan.rootFrn;
                drive.rootPath = std::move(scan.rootPath);
            }
            folders.push_back(std::move(drive));
            merged.appendAll(std::move(scan.entries));  // moves the path text, copies nothing
            engineState().indexedFileCount.store(static_cast<int64_t>(merged.size()), std::memory_order_release);
        } else if (!error.empty()) {
            if (!combinedError.empty()) combinedError += " | ";
            combinedError += toUtf8(letter) + ": " + error;
        }
    }
    if (!isCurrentRun(task.generation)) return;
    if (!anyOk) {
        finishFailed(task, combinedError);
        return;
    }
    // Drives that failed while others worked are dropped silently.
    if (!installIfCurrent(task.generation, [&](IndexStore& store) {
            installMergedDrives(store, std::move(merged), std::move(folders));
        })) {
        return;
    }
    // Saved as every merged index is: no folder table, no journal position.
    saveCache(task.generation, CacheRecord{task.drive, task.includeDirectories, true, 0, 0});
    finishSucceeded(task.generation);
    // Each drive read from its volume is followed from where its own
    // enumeration began; the changes made since then are waiting in its
    // journal. Walked drives are not followed.
    if (!journals.empty()) {
        finishIfCurrent(task.generation, [&](EngineState&, IndexStore&) { startLiveUpdates(journals); });
    }
}

}  // namespace

size_t activeIndexWorkers() { return workersRunning.load(std::memory_order_acquire); }

bool indexOneDrive(std::u16string_view letter, const std::vector<DriveInfo>& drives, DriveScan& scan,
                   bool includeDirectories, uint64_t generation, bool& cancelled, std::string& error,
                   int64_t progressBase) {
    // A drive whose volume opens (a mount point, with the right to watch its
    // file system) is read through the record enumeration; any other drive,
    // or any drive without rights, is walked. So is a drive that leaves a
    // folder out: the enumeration lists the whole file system.
    for (const DriveInfo& drive : drives) {
        if (drive.letter == letter && drive.leftOut.empty() && platform::probeVolumeAt(drive.path)) {
            return scanVolumeMft(drive.path, scan, includeDirectories, generation, cancelled, error);
        }
    }
    return walkDrive(letter, drives, scan, includeDirectories, generation, cancelled, error, progressBase);
}

void runIndexTask(const IndexTask& task, const DriveLister& drives) {
    try {
        if (task.allDrives) {
            runAllDrives(task, drives);
        } else {
            runSingleDrive(task, drives);
        }
    } catch (const std::bad_alloc&) {
        finishFailed(task, "Out of memory.");
    } catch (const std::exception& e) {
        finishFailed(task, std::string("Internal error: ") + e.what());
    } catch (...) {
        finishFailed(task, "Internal error.");
    }
}

bool startIndexing(const char* drive, bool includeDirectories, bool allDrives, DriveLister drives) {
    std::lock_guard run(runStateMutex());
    EngineState& state = engineState();
    IndexTask task;
    task.generation = state.indexGeneration.fetch_add(1) + 1;
    state.indexing.store(true, std::memory_order_release);
    state.indexReady.store(false, std::memory_order_release);
    state.indexedFileCount.store(0, std::memory_order_release);
    clearLastError();
    state.liveGeneration.fetch_add(1);

    task.drive = normaliseDriveLetter(drive);
    task.includeDirectories = includeDirectories;
    task.allDrives = allDrives;
    state.includeDirectories.store(includeDirectories);
    state.allDrives.store(allDrives);

    // A restored index is searchable while the worker runs. A journal
    // position saved with it could not be resumed: the journal lived only as
    // long as the process that wrote the file. So the drive is indexed again.
    task.restoredFromCache = restoreCacheFile(task.drive, includeDirectories, allDrives, drives).has_value();

    workersRunning.fetch_add(1);
    try {
        std::thread([task, drives = std::move(drives)] {
            runIndexTask(task, drives);
            workersRunning.fetch_sub(1, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        workersRunning.fetch_sub(1);
        state.indexing.store(false, std::memory_order_release);
        setLastError("Failed to start the indexing thread.");
        return false;
    }
    return true;
}

void unloadIndex() {
    std::lock_guard run(runStateMutex());
    EngineState& state = engineState();
    state.indexGeneration.fetch_add(1);
    state.liveGeneration.fetch_add(1);
    {
        IndexStore& store = indexStore();
        std::unique_lock lock(store.lock);
        installEntries(store, EntryTable());
    }
    state.indexing.store(false, std::memory_order_release);
    state.indexReady.store(false, std::memory_order_release);
    state.indexedFileCount.store(0, std::memory_order_release);
    clearLastError();
}

}  // namespace sorvanta
