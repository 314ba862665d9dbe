// Putting a saved index back: at the start of every indexing run, and on its
// own through vesk_load_cached_index (which starts nothing).
//
// Threading: callers hold runStateMutex() (indexing_orchestration.h); the
// file is read without the store lock and installed under it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace sorvanta {

// Reads the cache file of the configuration and, when there is a usable one,
// installs it, sets indexedFileCount to its entry count, indexReady, and
// clears the last error. The number of entries restored, or nothing (the
// store and state untouched).
std::optional<size_t> restoreCacheFile(std::u16string_view letter, bool includeDirectories, bool allDrives);

}  // namespace sorvanta
