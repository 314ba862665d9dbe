// Putting a saved index back: at the start of every indexing run, and on its
// own when a client asks for the saved index alone (which starts nothing).
//
// Threading: restoreCacheFile's callers hold runStateMutex() (engine_state.h);
// loadCachedIndex takes it itself. The file is read without the store lock
// and installed under it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/features/indexing/drive_info.h"

namespace sorvanta {

// Reads the cache file of the configuration and, when there is a usable one,
// installs it, sets indexedFileCount to its entry count, indexReady, and
// clears the last error. A single drive's file is usable only while `drives`
// lists the drive at the root its index was taken at: letters follow the
// order of mount points, so a mount that came or went since may have given
// the letter to another drive. The number of entries restored, or nothing
// (the store and state untouched).
std::optional<size_t> restoreCacheFile(std::u16string_view letter, bool includeDirectories, bool allDrives,
                                       const DriveLister& drives);

// Supersedes any indexing run and installs the saved index of `drive` (any
// spelling normaliseDriveLetter accepts) and the configuration. False, with
// an empty index and indexReady cleared, when there is no usable file.
bool loadCachedIndex(const char* drive, bool includeDirectories, bool allDrives, const DriveLister& drives);

}  // namespace sorvanta
