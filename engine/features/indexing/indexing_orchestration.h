// Asking for an index: a start restores the matching cache file
// so that searching works at once, then starts a detached worker that indexes
// the drive (or every fixed drive, merged), installs the result, writes a new
// cache file and reports through the engine state.
//
// Runs are superseded by generation: every start, cache load and unload bumps
// indexGeneration, and a worker whose generation is no longer current stops
// at its next check and leaves every shared thing alone. The checks that
// decide whether a worker may install or change the flags are made while it
// holds the run-state mutex (engine_state.h) and the store lock, so a start, load or unload
// that supersedes it can never interleave with them.
//
// Threading: startIndexing and unloadIndex may be called from any thread;
// each start starts one detached worker.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/index_store.h"
#include "engine/features/indexing/drive_info.h"

namespace sorvanta {

// What one worker does, owned by it.
struct IndexTask {
    std::u16string drive;  // one upper-case letter
    bool includeDirectories = false;
    bool allDrives = false;
    uint64_t generation = 0;
    bool restoredFromCache = false;
};

// Starts indexing `drive` (any spelling normaliseDriveLetter accepts) with
// the drive list `drives`. False only when the worker thread cannot be
// started (the last error says so; a restored cache stays).
bool startIndexing(const char* drive, bool includeDirectories, bool allDrives, DriveLister drives);

// Supersedes every run, empties the index and clears the state flags and
// the last error.
void unloadIndex();

// Workers started and not yet ended, superseded ones included; for tests and
// diagnostics that must know no worker is left running.
size_t activeIndexWorkers();

// The worker's whole run (called on the worker thread).
void runIndexTask(const IndexTask& task, const DriveLister& drives);

// Indexes one drive into `scan`: from its volume when the volume opens, else
// by the directory walk. Arguments as walkDrive.
bool indexOneDrive(std::u16string_view letter, const std::vector<DriveInfo>& drives, DriveScan& scan,
                   bool includeDirectories, uint64_t generation, bool& cancelled, std::string& error,
                   int64_t progressBase);

}  // namespace sorvanta
