// The index store: the engine's one in-memory picture of the indexed drives.
//
// A flat table of entries carrying full paths, a map from file reference
// number to table position, and, for each drive read from its volume, a
// folder table keyed by reference number from which paths are rebuilt when
// the change journal reports creations, renames, moves and deletions.
//
// Entries are keyed by drive and reference number (DriveFrn): a single
// drive's index is drive 0 and keeps its folder table in `directories`; an
// index of several drives numbers them 1, 2, ... in the order they were
// merged and keeps the folder table of each drive read from its volume in
// `driveFolders`, so that every drive's journal changes its own entries only.
//
// Threading: `lock` guards entries, frnToIndex, grams, directories, rootFrn,
// rootPath and driveFolders. Every mutating operation below requires it held
// exclusively; a reader (search, cache writer, duplicate finder) holds it
// shared for the whole of its reading. `revision` is atomic and read without
// the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/entry_table.h"
#include "engine/core/frn_index.h"
#include "engine/core/gram_index.h"
#include "platform/rw_lock.h"

namespace sorvanta {

// One folder (or, during a volume enumeration, any item) of the folder table.
struct DirectoryNode {
    uint64_t parentFrn = 0;
    std::u16string name;  // one path component; empty for the root
    bool isDirectory = false;
    bool operator==(const DirectoryNode&) const = default;
};

using DirectoryTable = std::unordered_map<uint64_t, DirectoryNode>;

// What indexing one drive produces and what the cache restores.
struct DriveScan {
    EntryTable entries;
    DirectoryTable directories;
    uint64_t rootFrn = 0;
    std::u16string rootPath;
    uint64_t journalId = 0;
    int64_t nextUsn = 0;
    bool journalActive = false;
};

// The folder table and root of one drive of a merged index. Empty, with no
// root, for a drive that was walked: its entries are never changed by a
// journal.
struct DriveFolders {
    DirectoryTable directories;
    uint64_t rootFrn = 0;
    std::u16string rootPath;
};

// One parsed change-journal record.
struct JournalChange {
    uint64_t frn = 0;
    uint64_t parentFrn = 0;
    std::u16string name;
    bool isDirectory = false;
    uint32_t reason = 0;
};

// Journal reason flags the store acts on.
constexpr uint32_t kReasonFileDelete = 0x00000200;
constexpr uint32_t kReasonRenameOldName = 0x00001000;
constexpr uint32_t kReasonRenameNewName = 0x00002000;

struct IndexStore {
    EntryTable entries;
    FrnIndex frnToIndex;
    DirectoryTable directories;
    uint64_t rootFrn = 0;
    std::u16string rootPath;
    // The folder tables of the drives of a merged index: drive d at d - 1.
    // Empty for a single drive's index. Never saved: a cache file of several
    // drives holds no folder table, as it always has.
    std::vector<DriveFolders> driveFolders;
    // Which blocks of entries may hold a text; every function below that
    // changes the entries tells it, and a new table's filter is built on a
    // thread of its own (gram_upkeep.h).
    GramIndex grams;
    mutable platform::RwLock lock;
    std::atomic<int64_t> revision{0};
    // Filter builds running on their own threads; the store waits for them
    // when it goes.
    std::atomic<int> gramBuilds{0};

    IndexStore() = default;
    ~IndexStore();
    IndexStore(const IndexStore&) = delete;
    IndexStore& operator=(const IndexStore&) = delete;
};

// The process-wide store.
IndexStore& indexStore();

// Paths built during one run (one enumeration or one journal batch).
using PathMemo = std::unordered_map<uint64_t, std::u16string>;
using VisitingSet = std::unordered_set<uint64_t>;

// The folders a path is built from.
struct FolderTree {
    const DirectoryTable& directories;
    uint64_t rootFrn;
    const std::u16string& rootPath;
};

// Full path of `frn` from the folder table: memoised paths are reused and
// every newly built one is memoised. Nothing when the chain of parents does
// not reach the root (a missing folder or a cycle). `visiting` must be empty.
std::optional<std::u16string> buildPath(const FolderTree& tree, uint64_t frn, PathMemo& pathMemo,
                                        VisitingSet& visiting);

// Installs a single drive's scan (entries, folders, root), keeps folders only
// in the folder table, rebuilds frnToIndex; revision += 1.
void installDriveScan(IndexStore& store, DriveScan&& scan);
// Installs a plain list (several drives merged, or empty to clear): no folder
// table, no root; revision += 1.
void installEntries(IndexStore& store, EntryTable&& list);
// Installs several drives merged into `list`, whose entries carry their
// drive numbers, with the folder tables of those drives (drive d at d - 1),
// kept to folders only: each drive read from its volume can then follow its
// journal (applyJournalBatch with its number). No root of drive 0, so the
// index saves as any merged one; revision += 1.
void installMergedDrives(IndexStore& store, EntryTable&& list, std::vector<DriveFolders>&& folders);

void removeEntryAt(IndexStore& store, size_t position);
void removeEntry(IndexStore& store, DriveFrn frn);
// Inserts or overwrites the entry of `frn`, with size and times read from the
// file system (zero when it cannot be read). revision is not changed.
void upsertEntry(IndexStore& store, DriveFrn frn, uint64_t parentFrn, std::u16string_view path, bool isDirectory);
// The same for one name of a file, which may have several (hard links), each
// an entry of its own: the entry of that name is refreshed; else a name of
// the file that no longer holds it becomes this one (a rename); else, when
// the name holds the file now, it is added (a new link).
void upsertFileName(IndexStore& store, DriveFrn frn, uint64_t parentFrn, std::u16string_view path);

// Applies a batch of journal changes of drive `drive` in order (only while
// that drive's root is installed: drive 0 a single drive's, any other a
// drive of a merged index read from its volume), sets the engine's file
// count, revision += 1. Only that drive's entries change. Every name of a
// file is an entry of its own: a change to one name (created, renamed,
// deleted) leaves the entries of its other names alone.
void applyJournalBatch(IndexStore& store, const std::vector<JournalChange>& changes, uint16_t drive = 0);

// The folder table of drive `drive`: `directories` for drive 0, else that
// drive's of a merged index; nothing when there is no such drive.
DirectoryTable* folderTableOf(IndexStore& store, uint16_t drive);

// Drops the folder `frn` and every folder below it from the folder table.
void removeDirectorySubtree(DirectoryTable& directories, uint64_t frn);
void removeDirectorySubtree(IndexStore& store, uint64_t frn);
// The same for every folder of `frns`, in one pass per level.
void removeDirectorySubtrees(DirectoryTable& directories, std::unordered_set<uint64_t> frns);
// Drops, in one stable pass, every entry of drive `drive` at `folderPath` or
// below it, or at or below any of `folderPaths`.
void removeEntriesUnder(IndexStore& store, std::u16string_view folderPath, uint16_t drive = 0);
void removeEntriesUnder(IndexStore& store, std::vector<std::u16string> folderPaths, uint16_t drive);
// Gives every entry of the drive of `frn` at or below `oldPath` the prefix
// `newPath` instead; the entry of `frn` itself also gets `newParentFrn`.
void rewritePathPrefix(IndexStore& store, std::u16string_view oldPath, std::u16string_view newPath, DriveFrn frn,
                       uint64_t newParentFrn);
void rebuildFrnIndex(IndexStore& store);
// Position of the entry of `frn`, the latest when it has several.
bool findEntry(const IndexStore& store, DriveFrn frn, uint32_t& position);
// Position of the entry of `frn` at `path`.
bool findEntryAt(const IndexStore& store, DriveFrn frn, std::u16string_view path, uint32_t& position);
void pruneFileNodes(IndexStore& store);

// Whether `path` is `folder` itself or lies below it. Path identity on this
// platform is exact (file systems are case-sensitive).
bool isAtOrBelow(const TextView& path, std::u16string_view folder);

// Fills extension, category, size and times of `entry` from its path and folder flag.
void refreshMetadata(FileEntry& entry);

}  // namespace sorvanta
