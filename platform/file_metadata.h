// Size and times of one file or folder, read from the file system.
//
// Threading: safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvanta::platform {

struct FileAttributes {
    uint64_t size = 0;
    // Whole seconds since 1970-01-01 UTC; may be negative for older times.
    // createdUnix is 0 where the file system records no birth time.
    int64_t createdUnix = 0;
    int64_t modifiedUnix = 0;
    bool isDirectory = false;
    // A plain file (not a folder, symbolic link, device, pipe or socket).
    bool isRegularFile = false;
    // The file's identity: two paths with equal device and inode name one
    // file (hard links), whatever their names (the file index and volume
    // serial number of GetFileInformationByHandle on Windows).
    uint64_t device = 0;
    uint64_t inode = 0;
    // Number of names the file has; above 1 it has hard links.
    uint32_t linkCount = 0;
};

// Reads the attributes of `path` (an absolute UTF-16 path; a final symbolic
// link is not followed). False when the item does not exist, cannot be read,
// or the path cannot be named to the system (see nativePath).
bool readFileAttributes(std::u16string_view path, FileAttributes& out);

}  // namespace sorvanta::platform
