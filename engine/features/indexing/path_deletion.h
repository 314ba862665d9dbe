// Deleting one file or folder, into the trash or for good, and dropping its
// entry from the index at once so that it leaves the search results.
//
// Threading: runs on the caller's thread; the deletion itself holds no lock,
// only the removal of the entry holds the store lock exclusively.
#pragma once

#include <string>

namespace sorvanta {

// The deletion alone: true when the item is gone; otherwise false with the
// last error set ("Failed to move item to the Recycle Bin." / "Failed to
// delete item." with the system code, or "... cancelled.").
bool deleteItem(const std::string& nativePath, bool toRecycleBin);

// Deletes the item at `path` (absolute, the item's bytes) and drops its entry
// from the index. False with the last error set when the path is empty,
// missing, or the deletion fails; on success the last error is clear.
bool deletePath(const char* path, bool toRecycleBin);

}  // namespace sorvanta
