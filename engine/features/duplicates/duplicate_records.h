// What the duplicate finder reports: groups of files with identical content,
// and the progress of a scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvanta {

struct DuplicateFile {
    std::u16string name;
    std::u16string path;
    uint64_t size = 0;
    int64_t createdUnix = 0;
    int64_t modifiedUnix = 0;
};

struct DuplicateGroup {
    std::string groupId;  // "%016llx-%016llx-%08lx"
    uint64_t size = 0;        // bytes of each file
    uint64_t totalBytes = 0;
    uint32_t fileCount = 0;   // may exceed files.size() when the list was shortened
    std::vector<DuplicateFile> files;
};

struct DuplicateScanStatus {
    bool running = false;
    bool cancelRequested = false;
    uint64_t scannedFiles = 0;
    uint64_t totalFiles = 0;
    uint64_t groupsFound = 0;
};

}  // namespace sorvanta
