// The duplicate finder: which indexed files have exactly the same content.
//
// A scan works on a copy of the index's file paths, keeps the files at or
// above a minimum size and narrows them down from the cheapest test to the
// dearest: equal size, equal hash of size, head and tail, then equal bytes,
// compared block by block. Paths naming one file (hard links, or the same
// file reached twice) count once: deleting one of them frees nothing. Each
// group found is named by its size, the FNV-1a hash of its content and its
// number in the scan, and the groups come largest reclaimable space first.
//
// Threading: a scan runs on its caller's thread, which takes short-lived
// worker threads for the steps that touch many files and joins them before
// going on. Other threads watch it or stop it through DuplicateScanState.
// The index lock is held shared only while the paths are copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/features/duplicates/duplicate_records.h"
#include "engine/features/duplicates/duplicate_scan_state.h"
#include "engine/core/index_store.h"

namespace sorvanta {

struct DuplicateScanLimits {
    uint64_t minSize = 1048576;     // a file is a candidate when its size >= minSize
    uint32_t maxGroups = 1000;      // the scan stops once this many groups exist
    uint32_t maxFilesPerGroup = 400;  // files listed per group (all are counted)
    // Hardware threads of the machine, from which the worker counts follow
    // (0: not reported). Tests may claim more than the machine has.
    unsigned hardwareThreads = 0;
};

// The limits a caller's arguments stand for: minSize 0 means 1 MiB;
// maxGroups is brought into 1..1000, maxFilesPerGroup into 2..400; the
// hardware threads are this machine's.
DuplicateScanLimits effectiveLimits(uint64_t minSize, uint32_t maxGroups, uint32_t maxFilesPerGroup);

// Worker threads for `items` work items on a machine reporting
// `hardwareThreads` (0: not reported): a few are left for the rest of the
// system, at least one is used, never more than there are items.
size_t workerCount(size_t items, unsigned hardwareThreads);

// The index's files as one scan sees them: paths copied out of the store,
// in index order.
class FileSnapshot {
public:
    size_t size() const { return ends_.size(); }
    std::u16string_view path(size_t i) const {
        const size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::u16string_view(text_).substr(begin, ends_[i] - begin);
    }
    // Folders of the index (not copied; they only count as work done).
    size_t folderCount = 0;

    void reserve(size_t files, size_t units);
    void add(const PathParts& path);

private:
    std::u16string text_;
    std::vector<size_t> ends_;
};

// Copies the file paths of `store`, holding its lock shared meanwhile.
FileSnapshot snapshotIndex(const IndexStore& store);

// What the file system says about one snapshot file.
struct FileStat {
    bool ok = false;  // read, a regular file, and at least the minimum size
    uint64_t size = 0;
    int64_t createdUnix = 0;
    int64_t modifiedUnix = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Reads size, times and identity of every snapshot file on the workers.
// Announces every index entry as work and counts each as done.
std::vector<FileStat> statPass(const FileSnapshot& snapshot, const DuplicateScanLimits& limits,
                               DuplicateScanState& state);

// The duplicate groups among the files the stat pass kept, in the order
// they were found; stops at limits.maxGroups groups or at a stop request.
std::vector<DuplicateGroup> groupDuplicates(const FileSnapshot& snapshot, const std::vector<FileStat>& stats,
                                            const DuplicateScanLimits& limits, DuplicateScanState& state);

// Largest reclaimable space (size * (fileCount - 1)) first, then more files
// first; groups equal in both keep the order they were found in.
void orderGroups(std::vector<DuplicateGroup>& groups);

// A whole scan of the process's index: snapshot, stat pass, grouping,
// order. What it returns after a stop request is incomplete.
std::vector<DuplicateGroup> findDuplicates(const DuplicateScanLimits& limits, DuplicateScanState& state);

// The scan a client asks for, with its arguments as effectiveLimits reads
// them: refused (nothing, the last error says why) while the index is not
// ready or another scan runs, and nothing after a stop request ("Duplicate
// scan cancelled."). Groups that miss files which could not be read come
// with the last error saying how many were skipped.
std::optional<std::vector<DuplicateGroup>> scanIndexForDuplicates(uint64_t minSize, uint32_t maxGroups,
                                                                  uint32_t maxFilesPerGroup);

}  // namespace sorvanta
