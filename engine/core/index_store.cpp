#include "engine/core/index_store.h"

#include <algorithm>

#include "engine/core/engine_state.h"
#include "engine/core/path_names.h"
#include "engine/core/file_category.h"
#include "engine/core/gram_upkeep.h"
#include "platform/file_metadata.h"

namespace sorvanta {

IndexStore& indexStore() {
    // Never destroyed: live updates and indexing runs are detached threads
    // that may still be changing it while the process exits.
    static IndexStore& store = *new IndexStore;
    return store;
}

namespace {

// No real folder tree is this deep (a path of the longest allowed length has
// fewer components); a crafted folder table that is deeper fails instead of
// costing time and memory quadratic in its depth.
constexpr size_t kMaxFolderDepth = 16384;

}  // namespace

std::optional<std::u16string> buildPath(const FolderTree& tree, uint64_t frn, PathMemo& pathMemo,
                                        VisitingSet& visiting) {
    // Walk up the parents until a memoised path or the root, then build the
    // paths back down, memoising each. Iterative, so a chain of any depth
    // (a crafted cache file, say) cannot exhaust the stack.
    std::vector<uint64_t> chain;
    std::vector<const DirectoryNode*> nodes;
    auto forget = [&] {
        for (uint64_t f : chain) visiting.erase(f);
    };
    std::u16string path;
    uint64_t current = frn;
    for (;;) {
        if (auto memo = pathMemo.find(current); memo != pathMemo.end()) {
            path = memo->second;
            break;
        }
        if (current == tree.rootFrn) {
            path = tree.rootPath;
            break;
        }
        auto node = tree.directories.find(current);
        if (node == tree.directories.end() || chain.size() >= kMaxFolderDepth ||
            !visiting.insert(current).second) {
            forget();
            return std::nullopt;
        }
        chain.push_back(current);
        nodes.push_back(&node->second);
        current = node->second.parentFrn;
    }
    for (size_t k = chain.size(); k-- > 0;) {
        if (!path.empty() && path.back() != u'/') path.push_back(u'/');
        path += nodes[k]->name;
        pathMemo[chain[k]] = path;
    }
    forget();
    return path;
}

namespace {

auto keyOf(const IndexStore& store) {
    return [&entries = store.entries](uint32_t position) {
        return DriveFrn(entries.frn(position), entries.drive(position));
    };
}

void pruneFileNodes(DirectoryTable& directories) {
    std::erase_if(directories, [](const auto& item) { return !item.second.isDirectory; });
}

// Starts building the trigram filter again once the entries it does not
// cover are a large part of the table: until then they are walked.
void keepGramsCurrent(IndexStore& store) {
    if (store.grams.stale(store.entries.size())) startGramBuild(store);
}

// A new table: its filter is built behind it, and it is walked whole until
// then.
void replaceGrams(IndexStore& store) {
    store.grams.clear();
    keepGramsCurrent(store);
}

}  // namespace

IndexStore::~IndexStore() {
    {
        // A build still running sees its filter cleared and ends at its
        // next piece.
        std::unique_lock hold(lock);
        grams.clear();
    }
    waitForGramBuilds(*this);
}

void rebuildFrnIndex(IndexStore& store) { store.frnToIndex.rebuild(store.entries.size(), keyOf(store)); }

bool findEntry(const IndexStore& store, DriveFrn frn, uint32_t& position) {
    return store.frnToIndex.find(frn, position, keyOf(store));
}

void pruneFileNodes(IndexStore& store) { pruneFileNodes(store.directories); }

void installDriveScan(IndexStore& store, DriveScan&& scan) {
    store.entries = std::move(scan.entries);
    store.directories = std::move(scan.directories);
    store.rootFrn = scan.rootFrn;
    store.rootPath = std::move(scan.rootPath);
    store.driveFolders.clear();
    pruneFileNodes(store);
    rebuildFrnIndex(store);
    replaceGrams(store);
    store.revision.fetch_add(1);
}

void installEntries(IndexStore& store, EntryTable&& list) { installMergedDrives(store, std::move(list), {}); }

void installMergedDrives(IndexStore& store, EntryTable&& list, std::vector<DriveFolders>&& folders) {
    store.entries = std::move(list);
    store.directories.clear();
    store.rootPath.clear();
    store.rootFrn = 0;
    store.driveFolders = std::move(folders);
    for (DriveFolders& drive : store.driveFolders) pruneFileNodes(drive.directories);
    rebuildFrnIndex(store);
    replaceGrams(store);
    store.revision.fetch_add(1);
}

DirectoryTable* folderTableOf(IndexStore& store, uint16_t drive) {
    if (drive == 0) return &store.directories;
    return drive <= store.driveFolders.size() ? &store.driveFolders[drive - 1].directories : nullptr;
}

void removeEntryAt(IndexStore& store, size_t position) {
    // The map reads its keys from the entries, so it is changed while the
    // entries still hold them: first the removed position goes, then the
    // last entry's slot is pointed at the hole it is about to fill.
    const auto p = static_cast<uint32_t>(position);
    const auto last = static_cast<uint32_t>(store.entries.size() - 1);
    const auto key = keyOf(store);
    store.frnToIndex.erase(key(p), p, key);
    if (p != last) store.frnToIndex.move(key(last), last, p, key);
    store.entries.removeBySwap(position);
    store.grams.changed(p);
    store.grams.movedFrom(last);
    keepGramsCurrent(store);
}

void removeEntry(IndexStore& store, DriveFrn frn) {
    uint32_t position = 0;
    if (findEntry(store, frn, position)) removeEntryAt(store, position);
}

bool findEntryAt(const IndexStore& store, DriveFrn frn, std::u16string_view path, uint32_t& position) {
    return store.frnToIndex.findIf(frn, position, keyOf(store),
                                   [&](uint32_t p) { return store.entries.path(p).equals(path); });
}

void refreshMetadata(FileEntry& entry) {
    if (entry.isDirectory) {
        entry.extension.clear();
        entry.size = 0;
        entry.createdUnix = entry.modifiedUnix = entry.changedUnix = 0;
        entry.category = kCategoryFolder;
        return;
    }
    entry.extension = extensionOf(nameOf(entry.path));
    entry.category = categoryOf(false, entry.extension);
    platform::FileAttributes attributes;
    if (!platform::readFileAttributes(entry.path, attributes)) {
        entry.size = 0;
        entry.createdUnix = entry.modifiedUnix = entry.changedUnix = 0;
        return;
    }
    // Times before 1970 are recorded as 0, like every other time of the index.
    entry.size = attributes.size;
    entry.createdUnix = std::max<int64_t>(0, attributes.createdUnix);
    entry.modifiedUnix = std::max<int64_t>(0, attributes.modifiedUnix);
    entry.changedUnix = entry.modifiedUnix;
}

namespace {

FileEntry refreshedEntry(uint64_t frn, uint64_t parentFrn, std::u16string_view path, bool isDirectory) {
    FileEntry entry;
    entry.frn = frn;
    entry.parentFrn = parentFrn;
    entry.path.assign(path);
    entry.isDirectory = isDirectory;
    refreshMetadata(entry);
    return entry;
}

void appendEntry(IndexStore& store, const FileEntry& entry, uint16_t drive) {
    store.entries.append(entry);
    const auto position = static_cast<uint32_t>(store.entries.size() - 1);
    store.entries.setDrive(position, drive);
    store.frnToIndex.insert(DriveFrn(entry.frn, drive), position, keyOf(store));
}

// The item `path` names on the file system now, if any.
std::optional<uint64_t> itemAt(std::u16string_view path) {
    platform::FileAttributes attributes;
    if (!platform::readFileAttributes(path, attributes)) return std::nullopt;
    return attributes.inode;
}

// Whether `path` names the item `frn` on the file system now.
bool namesItem(std::u16string_view path, uint64_t frn) { return itemAt(path) == frn; }

// An entry of `frn` whose path no longer names it: a name the file had.
bool findStaleName(const IndexStore& store, DriveFrn frn, uint32_t& position) {
    return store.frnToIndex.findIf(frn, position, keyOf(store),
                                   [&](uint32_t p) { return !namesItem(store.entries.path(p).toU16(), frn.frn); });
}

void removeStaleNames(IndexStore& store, DriveFrn frn) {
    uint32_t position = 0;
    while (findStaleName(store, frn, position)) removeEntryAt(store, position);
}

}  // namespace

void upsertEntry(IndexStore& store, DriveFrn frn, uint64_t parentFrn, std::u16string_view path, bool isDirectory) {
    const FileEntry entry = refreshedEntry(frn.frn, parentFrn, path, isDirectory);
    uint32_t position = 0;
    if (findEntry(store, frn, position)) {
        store.entries.assign(position, entry);
        store.grams.changed(position);
    } else {
        appendEntry(store, entry, frn.drive);
    }
    keepGramsCurrent(store);
}

void upsertFileName(IndexStore& store, DriveFrn frn, uint64_t parentFrn, std::u16string_view path) {
    const FileEntry entry = refreshedEntry(frn.frn, parentFrn, path, false);
    uint32_t position = 0;
    if (findEntryAt(store, frn, path, position)) {
        store.entries.assign(position, entry);  // a name already known: its size and times
        store.grams.changed(position);
    } else if (!findEntry(store, frn, position)) {
        appendEntry(store, entry, frn.drive);  // the file's first name
    } else if (findStaleName(store, frn, position)) {
        store.entries.assign(position, entry);  // one of its names was renamed to this one
        store.grams.changed(position);
    } else if (namesItem(path, frn.frn)) {
        appendEntry(store, entry, frn.drive);  // a further name (a new hard link)
    }
    // Otherwise every known name still holds the file and this one does
    // not any more: it went away again, and its own record says so.
    keepGramsCurrent(store);
}

void removeDirectorySubtree(IndexStore& store, uint64_t frn) { removeDirectorySubtree(store.directories, frn); }

void removeDirectorySubtree(DirectoryTable& directories, uint64_t frn) {
    if (frn != 0) removeDirectorySubtrees(directories, {frn});
}

void removeDirectorySubtrees(DirectoryTable& directories, std::unordered_set<uint64_t> subtree) {
    subtree.erase(0);
    if (subtree.empty()) return;
    // One pass per level of the deepest subtree, whatever their number.
    bool added = true;
    while (added) {
        added = false;
        for (const auto& [key, node] : directories) {
            if (!subtree.count(key) && subtree.count(node.parentFrn)) {
                subtree.insert(key);
                added = true;
            }
        }
    }
    for (uint64_t key : subtree) directories.erase(key);
}

bool isAtOrBelow(const TextView& path, std::u16string_view folder) {
    if (folder.empty() || path.size() < folder.size() || !path.startsWith(folder)) return false;
    // A folder that ends with the separator (the root "/") holds every path
    // that starts with it.
    return path.size() == folder.size() || folder.back() == u'/' || path[folder.size()] == u'/';
}

namespace {

// Paths in the order of the tree they name: as units, but with the
// separator before every other unit, so that everything below a folder
// comes right after it, before any sibling whose name merely starts with
// the folder's ("/a", "/a/x", "/a!", "/ab").
template <typename Text>
int compareInTreeOrder(const Text& a, std::u16string_view b) {
    const auto key = [](char16_t c) { return c == u'/' ? 0u : uint32_t{c} + 1; };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const uint32_t x = key(a[i]), y = key(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

void removeEntriesUnder(IndexStore& store, std::u16string_view folderPath, uint16_t drive) {
    removeEntriesUnder(store, std::vector<std::u16string>{std::u16string(folderPath)}, drive);
}

void removeEntriesUnder(IndexStore& store, std::vector<std::u16string> folderPaths, uint16_t drive) {
    std::erase_if(folderPaths, [](const std::u16string& p) { return p.empty(); });
    if (folderPaths.empty()) return;
    // In tree order and without the folders below another, the one folder
    // that can hold a path is the last one not after it.
    std::sort(folderPaths.begin(), folderPaths.end(),
              [](const std::u16string& a, const std::u16string& b) { return compareInTreeOrder(a, b) < 0; });
    std::vector<std::u16string> tops;
    for (std::u16string& p : folderPaths) {
        const TextView view(p.data(), static_cast<uint32_t>(p.size()), true);
        if (tops.empty() || !isAtOrBelow(view, tops.back())) tops.push_back(std::move(p));
    }
    const auto removedHere = [&](const TextView& path) {
        const auto after = std::upper_bound(tops.begin(), tops.end(), path, [](const TextView& p, const std::u16string& f) {
            return compareInTreeOrder(p, f) < 0;
        });
        return after != tops.begin() && isAtOrBelow(path, *(after - 1));
    };
    size_t firstRemoved = store.entries.size();
    PathComposer composer;
    const size_t removed = store.entries.removeUnless([&](size_t i) {
        const bool keep = store.entries.drive(i) != drive || !removedHere(composer.compose(store.entries, i));
        if (!keep) firstRemoved = std::min(firstRemoved, i);
        return keep;
    });
    if (removed == 0) return;
    rebuildFrnIndex(store);
    store.grams.movedFrom(firstRemoved);
    keepGramsCurrent(store);
}

void rewritePathPrefix(IndexStore& store, std::u16string_view oldPath, std::u16string_view newPath, DriveFrn frn,
                       uint64_t newParentFrn) {
    if (oldPath.empty() || newPath.empty() || oldPath == newPath) return;
    std::u16string rewritten;
    PathComposer composer;
    for (size_t i = 0; i < store.entries.size(); ++i) {
        if (store.entries.drive(i) != frn.drive) continue;
        const TextView path = composer.compose(store.entries, i);
        if (!isAtOrBelow(path, oldPath)) continue;
        rewritten.assign(newPath);
        const std::u16string full = path.toU16();
        rewritten.append(full, oldPath.size());
        store.entries.setPath(i, rewritten);
        store.grams.changed(i);
        if (store.entries.frn(i) == frn.frn) store.entries.setParentFrn(i, newParentFrn);
    }
    keepGramsCurrent(store);
}

namespace {

// Drops memoised paths at or below `folder` once that folder is renamed,
// moved or deleted, so later records of the same batch (and the folder's own
// new path) are built from the changed folder table instead of stale text.
void forgetPathsBelow(PathMemo& pathMemo, std::u16string_view folder, uint64_t rootFrn) {
    std::erase_if(pathMemo, [&](const auto& item) {
        if (item.first == rootFrn) return false;
        const std::u16string& p = item.second;
        return p.size() >= folder.size() && p.compare(0, folder.size(), folder) == 0 &&
               (p.size() == folder.size() || p[folder.size()] == u'/');
    });
}

}  // namespace

namespace {

// The folder table and root of the drive a journal batch changes.
struct DriveTree {
    DirectoryTable& directories;
    uint64_t rootFrn;
    const std::u16string& rootPath;
    uint16_t drive;

    FolderTree folders() const { return FolderTree{directories, rootFrn, rootPath}; }
    DriveFrn key(uint64_t frn) const { return DriveFrn(frn, drive); }
};

std::optional<DriveTree> driveTreeOf(IndexStore& store, uint16_t drive) {
    if (drive == 0) return DriveTree{store.directories, store.rootFrn, store.rootPath, 0};
    if (drive > store.driveFolders.size()) return std::nullopt;
    DriveFolders& folders = store.driveFolders[drive - 1];
    return DriveTree{folders.directories, folders.rootFrn, folders.rootPath, drive};
}

// A file's name deleted: that name's entry goes, and so do names of it that
// no longer hold it. A deletion without a known folder (the file's last
// name gone) takes every entry of the file.
void removeFileName(IndexStore& store, const DriveTree& tree, const JournalChange& rec, PathMemo& pathMemo,
                    VisitingSet& visiting) {
    visiting.clear();
    const auto parentPath = buildPath(tree.folders(), rec.parentFrn, pathMemo, visiting);
    const DriveFrn key = tree.key(rec.frn);
    uint32_t position = 0;
    if (!parentPath || parentPath->empty()) {
        while (findEntry(store, key, position)) removeEntryAt(store, position);
    } else if (findEntryAt(store, key, joinPath(*parentPath, rec.name), position)) {
        removeEntryAt(store, position);
    } else {
        removeStaleNames(store, key);
    }
}

}  // namespace

void applyJournalBatch(IndexStore& store, const std::vector<JournalChange>& changes, uint16_t drive) {
    const auto found = driveTreeOf(store, drive);
    if (!found || found->rootFrn == 0 || found->rootPath.empty() || changes.empty()) return;
    const DriveTree& tree = *found;
    DirectoryTable& directories = tree.directories;
    const bool includeDirectories = engineState().includeDirectories.load();
    PathMemo pathMemo;
    pathMemo.reserve(2 * changes.size() + 8);
    pathMemo.emplace(tree.rootFrn, tree.rootPath);
    VisitingSet visiting;
    const FolderTree folders = tree.folders();

    // Folders deleted with everything below them, removed together at the
    // end of a run of deletions: a recursive delete reports every folder of
    // the tree, and each would otherwise cost a pass over every entry and
    // the folder table under the exclusive lock.
    std::unordered_set<uint64_t> goneFolders;
    std::vector<std::u16string> gonePaths;
    const auto removeGoneFolders = [&] {
        if (goneFolders.empty()) return;
        removeDirectorySubtrees(directories, std::move(goneFolders));
        removeEntriesUnder(store, std::move(gonePaths), drive);
        goneFolders.clear();
        gonePaths.clear();
    };

    for (const JournalChange& rec : changes) {
        const bool renameOldOnly = (rec.reason & kReasonRenameOldName) && !(rec.reason & kReasonRenameNewName) &&
                                   !(rec.reason & kReasonFileDelete);
        if (rec.frn == 0 || rec.name.empty() || renameOldOnly) continue;
        const bool deleted = (rec.reason & kReasonFileDelete) != 0;
        // A report on the item alone, with no folder: it is gone, or its
        // names are to be checked. It brings no path back.
        const bool aboutItself = rec.parentFrn == 0 && rec.name == u".";
        if (!deleted && !aboutItself) removeGoneFolders();  // a change may bring a path below one back
        const DriveFrn key = tree.key(rec.frn);
        const auto known = directories.find(rec.frn);
        const bool wasFolder = known != directories.end() && known->second.isDirectory;

        std::u16string oldPath;
        if (wasFolder) {
            visiting.clear();
            oldPath = buildPath(folders, rec.frn, pathMemo, visiting).value_or(std::u16string());
            if (!oldPath.empty()) forgetPathsBelow(pathMemo, oldPath, tree.rootFrn);
        }

        if (deleted) {
            // A folder gone whose path another item holds now (a rename
            // replaced it, empty) takes only its own entry: what is below
            // that path is the other item's.
            const bool replaced = aboutItself && wasFolder && !oldPath.empty() && itemAt(oldPath).has_value();
            // Its node is erased now; the folders below it, which a later
            // record of the run can no longer reach, go with the run.
            if (wasFolder && !replaced) goneFolders.insert(rec.frn);
            if (wasFolder && !oldPath.empty() && !replaced) {
                directories.erase(rec.frn);
                gonePaths.push_back(std::move(oldPath));
            } else {
                directories.erase(rec.frn);
                removeFileName(store, tree, rec, pathMemo, visiting);
            }
        } else if (rec.isDirectory) {
            directories[rec.frn] = DirectoryNode{rec.parentFrn, rec.name, true};
            visiting.clear();
            const auto newPath = buildPath(folders, rec.frn, pathMemo, visiting);
            if (newPath && !newPath->empty()) {
                // Path identity is exact here: a rename that changes only the
                // case of a folder moves everything below it too.
                if (!oldPath.empty() && oldPath != *newPath) {
                    rewritePathPrefix(store, oldPath, *newPath, key, rec.parentFrn);
                }
                if (includeDirectories) {
                    upsertEntry(store, key, rec.parentFrn, *newPath, true);
                } else {
                    removeEntry(store, key);
                }
            } else if (wasFolder && !oldPath.empty()) {
                removeEntriesUnder(store, oldPath, drive);
            } else {
                removeEntry(store, key);
            }
        } else {
            if (wasFolder && !oldPath.empty()) {
                // A folder's number now names a file.
                removeDirectorySubtree(directories, rec.frn);
                removeEntriesUnder(store, oldPath, drive);
            }
            visiting.clear();
            const auto parentPath = buildPath(folders, rec.parentFrn, pathMemo, visiting);
            if (parentPath && !parentPath->empty()) {
                upsertFileName(store, key, rec.parentFrn, joinPath(*parentPath, rec.name));
                directories.erase(rec.frn);
            } else {
                // Moved where the folder table does not reach: the names it
                // left are gone, the others stay.
                removeStaleNames(store, key);
            }
        }
    }
    removeGoneFolders();
    engineState().indexedFileCount.store(static_cast<int64_t>(store.entries.size()), std::memory_order_release);
    store.revision.fetch_add(1);
}

}  // namespace sorvanta
