#include "engine/indexing/directory_walk.h"

#include <vector>

#include "engine/frame/engine_state.h"
#include "engine/frame/last_error.h"
#include "engine/frame/path_names.h"
#include "engine/search/file_category.h"
#include "platform/directory_listing.h"
#include "platform/native_path.h"
#include "platform/text_encoding.h"

namespace sorvanta {

namespace {

// Sizes reserved up front: an ordinary system drive fits without the entry
// array or the stack growing.
constexpr size_t kReservedEntries = 240000;
constexpr size_t kReservedFolders = 8192;
constexpr size_t kProgressInterval = 4096;

constexpr long kNoSuchFile = 2;     // ENOENT
constexpr long kIllegalSequence = 84;  // EILSEQ: the root's name cannot be spelled in bytes

const char kRootNotAccessible[] = "Fallback indexing failed because drive root is not accessible.";

// A folder still to list: its path below the root as the system spells it
// (the bytes of every name, which need not be UTF-8), and as the index shows it.
struct PendingFolder {
    std::string relative;
    std::u16string path;
};

}  // namespace

bool isCurrentRun(uint64_t generation) {
    return generation == 0 || engineState().indexGeneration.load(std::memory_order_acquire) == generation;
}

bool walkFolder(std::u16string_view root, DriveScan& scan, bool includeDirectories, uint64_t generation,
                bool& cancelled, std::string& error, int64_t progressBase) {
    scan.entries.clear();
    scan.directories.clear();
    scan.rootFrn = 0;
    scan.rootPath.clear();
    scan.journalId = 0;
    scan.nextUsn = 0;
    scan.journalActive = false;

    std::string nativeRoot;
    platform::WalkRoot walkRoot;
    long code = kNoSuchFile;
    if (root.empty() || !platform::nativePath(root, nativeRoot)) {
        error = formatSystemError(kRootNotAccessible, root.empty() ? kNoSuchFile : kIllegalSequence);
        return false;
    }
    if (!walkRoot.open(nativeRoot, code)) {
        error = formatSystemError(kRootNotAccessible, code);
        return false;
    }

    std::atomic<int64_t>& progress = engineState().indexedFileCount;
    EntryTable entries;
    entries.reserve(kReservedEntries);
    std::vector<PendingFolder> stack;
    stack.reserve(kReservedFolders);
    stack.push_back({std::string(), std::u16string(root)});
    uint64_t nextFrn = 1;

    platform::FolderListing listing;
    platform::FolderItem item;
    std::u16string full;
    while (!stack.empty()) {
        if (!isCurrentRun(generation)) {
            cancelled = true;
            return false;
        }
        PendingFolder dir = std::move(stack.back());
        stack.pop_back();
        // A folder that cannot be listed (denied, vanished, a link or a
        // mount point on the way) is left out without a message.
        if (!listing.open(walkRoot, dir.relative, code)) continue;
        full.assign(dir.path);
        if (full.empty() || full.back() != u'/') full.push_back(u'/');
        const size_t nameStart = full.size();
        while (listing.next(item)) {
            // One relaxed load per item: a superseded walk stops at once.
            if (!isCurrentRun(generation)) {
                listing.close();
                cancelled = true;
                return false;
            }
            if (item.name == "." || item.name == "..") continue;
            full.resize(nameStart);
            platform::appendUtf8AsUtf16(item.name, full);
            const bool isFolder = item.kind == platform::ItemKind::Folder;
            if (isFolder) {
                PendingFolder child;
                child.relative.reserve(dir.relative.size() + 1 + item.name.size());
                child.relative = dir.relative;
                if (!child.relative.empty()) child.relative.push_back('/');
                child.relative.append(item.name);
                child.path = full;
                stack.push_back(std::move(child));
                if (!includeDirectories) continue;
            }
            const std::u16string extension = extensionOf(std::u16string_view(full).substr(nameStart));
            entries.append(nextFrn++, 0, full, extension, isFolder, categoryOf(isFolder, extension));
            if (entries.size() % kProgressInterval == 0) {
                progress.store(progressBase + static_cast<int64_t>(entries.size()), std::memory_order_release);
            }
        }
    }

    scan.entries = std::move(entries);
    scan.rootPath.assign(root);
    return true;
}

bool walkDrive(std::u16string_view letter, const std::vector<DriveInfo>& drives, DriveScan& scan,
               bool includeDirectories, uint64_t generation, bool& cancelled, std::string& error,
               int64_t progressBase) {
    for (const DriveInfo& drive : drives) {
        if (drive.letter == letter) {
            return walkFolder(drive.path, scan, includeDirectories, generation, cancelled, error, progressBase);
        }
    }
    error = formatSystemError(kRootNotAccessible, kNoSuchFile);
    return false;
}

}  // namespace sorvanta
