// Indexing a drive by listing its folders one by one from the root: the way
// every drive whose volume cannot be read directly is indexed.
//
// The walk is depth-first through a stack of folders still to list (the
// subfolders met in one listing are listed in reverse order, the last one
// found first) and records items in the order it meets them. It never follows
// a symbolic link, never enters another mounted file system, and leaves out
// folders it cannot list without a message. Entries get synthetic reference
// numbers 1, 2, 3 ... and no size or times.
//
// Threading: runs on the caller's thread and a few helper threads it starts
// and joins, without any lock of the engine; it reads the engine's
// indexGeneration at every item and writes indexedFileCount.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <vector>

#include "engine/core/index_store.h"
#include "engine/features/indexing/drive_info.h"

namespace sorvanta {

// Fills `scan` with every file (and folder, with includeDirectories) below
// the folder `root` (an absolute path; the drive's mount point when a drive
// is walked); rootPath becomes `root`. Folders are descended into whether or
// not they become entries.
//
// Returns true on success. False with `error` set when the root cannot be
// opened ("Fallback indexing failed because drive root is not accessible."
// with the system code). False with `cancelled` set as soon as the engine's
// indexGeneration differs from `generation` (0 never cancels); the scan is
// then left part-filled for the caller to discard.
//
// Progress: every 4096 entries indexedFileCount becomes progressBase plus the
// number of entries so far.
//
// The listing is shared out among `workers` threads (0: one per processor
// core, at most four); the result is the same for any count.
//
// Folders in `leftOut` (absolute paths below `root`, shown by another drive)
// are listed as items of their parent but not entered.
bool walkFolder(std::u16string_view root, DriveScan& scan, bool includeDirectories, uint64_t generation,
                bool& cancelled, std::string& error, int64_t progressBase = 0, unsigned workers = 0,
                const std::vector<std::u16string>& leftOut = {});

// walkFolder from the root (mount point) of the drive `letter` in `drives`,
// leaving out the drive's leftOut folders.
// A letter that names no drive fails like a root that is not accessible.
bool walkDrive(std::u16string_view letter, const std::vector<DriveInfo>& drives, DriveScan& scan,
               bool includeDirectories, uint64_t generation, bool& cancelled, std::string& error,
               int64_t progressBase = 0);

}  // namespace sorvanta
