#include "engine/core/index_store.h"

#include <algorithm>

#include "engine/core/engine_state.h"
#include "engine/core/path_names.h"
#include "engine/core/file_category.h"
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
    return [&entries = store.entries](uint32_t position) { return entries.frn(position); };
}

}  // namespace

void rebuildFrnIndex(IndexStore& store) { store.frnToIndex.rebuild(store.entries.size(), keyOf(store)); }

bool findEntry(const IndexStore& store, uint64_t frn, uint32_t& position) {
    return store.frnToIndex.find(frn, position, keyOf(store));
}

void pruneFileNodes(IndexStore& store) {
    std::erase_if(store.directories, [](const auto& item) { return !item.second.isDirectory; });
}

void installDriveScan(IndexStore& store, DriveScan&& scan) {
    store.entries = std::move(scan.entries);
    store.directories = std::move(scan.directories);
    store.rootFrn = scan.rootFrn;
    store.rootPath = std::move(scan.rootPath);
    pruneFileNodes(store);
    rebuildFrnIndex(store);
    store.revision.fetch_add(1);
}

void installEntries(IndexStore& store, EntryTable&& list) {
    store.entries = std::move(list);
    store.directories.clear();
    store.rootPath.clear();
    store.rootFrn = 0;
    rebuildFrnIndex(store);
    store.revision.fetch_add(1);
}

void removeEntryAt(IndexStore& store, size_t position) {
    // The map reads its keys from the entries, so it is changed while the
    // entries still hold them: first the removed position goes, then the
    // last entry's slot is pointed at the hole it is about to fill.
    const auto p = static_cast<uint32_t>(position);
    const auto last = static_cast<uint32_t>(store.entries.size() - 1);
    store.frnToIndex.erase(store.entries.frn(p), p, keyOf(store));
    if (p != last) store.frnToIndex.move(store.entries.frn(last), last, p, keyOf(store));
    store.entries.removeBySwap(position);
}

void removeEntry(IndexStore& store, uint64_t frn) {
    uint32_t position = 0;
    if (findEntry(store, frn, position)) removeEntryAt(store, position);
}

bool findEntryAt(const IndexStore& store, uint64_t frn, std::u16string_view path, uint32_t& position) {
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

void appendEntry(IndexStore& store, const FileEntry& entry) {
    store.entries.append(entry);
    store.frnToIndex.insert(entry.frn, static_cast<uint32_t>(store.entries.size() - 1), keyOf(store));
}

// Whether `path` names the item `frn` on the file system now.
bool namesItem(std::u16string_view path, uint64_t frn) {
    platform::FileAttributes attributes;
    return platform::readFileAttributes(path, attributes) && attributes.inode == frn;
}

// An entry of `frn` whose path no longer names it: a name the file had.
bool findStaleName(const IndexStore& store, uint64_t frn, uint32_t& position) {
    return store.frnToIndex.findIf(frn, position, keyOf(store),
                                   [&](uint32_t p) { return !namesItem(store.entries.path(p).toU16(), frn); });
}

void removeStaleNames(IndexStore& store, uint64_t frn) {
    uint32_t position = 0;
    while (findStaleName(store, frn, position)) removeEntryAt(store, position);
}

}  // namespace

void upsertEntry(IndexStore& store, uint64_t frn, uint64_t parentFrn, std::u16string_view path, bool isDirectory) {
    const FileEntry entry = refreshedEntry(frn, parentFrn, path, isDirectory);
    uint32_t position = 0;
    if (findEntry(store, frn, position)) {
        store.entries.assign(position, entry);
    } else {
        appendEntry(store, entry);
    }
}

void upsertFileName(IndexStore& store, uint64_t frn, uint64_t parentFrn, std::u16string_view path) {
    const FileEntry entry = refreshedEntry(frn, parentFrn, path, false);
    uint32_t position = 0;
    if (findEntryAt(store, frn, path, position)) {
        store.entries.assign(position, entry);  // a name already known: its size and times
    } else if (!findEntry(store, frn, position)) {
        appendEntry(store, entry);  // the file's first name
    } else if (findStaleName(store, frn, position)) {
        store.entries.assign(position, entry);  // one of its names was renamed to this one
    } else if (namesItem(path, frn)) {
        appendEntry(store, entry);  // a further name (a new hard link)
    }
    // Otherwise every known name still holds the file and this one does
    // not any more: it went away again, and its own record says so.
}

void removeDirectorySubtree(IndexStore& store, uint64_t frn) {
    if (frn == 0) return;
    std::unordered_set<uint64_t> subtree{frn};
    bool added = true;
    while (added) {
        added = false;
        for (const auto& [key, node] : store.directories) {
            if (!subtree.count(key) && subtree.count(node.parentFrn)) {
                subtree.insert(key);
                added = true;
            }
        }
    }
    for (uint64_t key : subtree) store.directories.erase(key);
}

bool isAtOrBelow(const TextView& path, std::u16string_view folder) {
    if (folder.empty() || path.size() < folder.size() || !path.startsWith(folder)) return false;
    // A folder that ends with the separator (the root "/") holds every path
    // that starts with it.
    return path.size() == folder.size() || folder.back() == u'/' || path[folder.size()] == u'/';
}

void removeEntriesUnder(IndexStore& store, std::u16string_view folderPath) {
    if (folderPath.empty()) return;
    const size_t removed =
        store.entries.removeUnless([&](size_t i) { return !isAtOrBelow(store.entries.path(i), folderPath); });
    if (removed > 0) rebuildFrnIndex(store);
}

void rewritePathPrefix(IndexStore& store, std::u16string_view oldPath, std::u16string_view newPath, uint64_t frn,
                       uint64_t newParentFrn) {
    if (oldPath.empty() || newPath.empty() || oldPath == newPath) return;
    std::u16string rewritten;
    for (size_t i = 0; i < store.entries.size(); ++i) {
        const TextView path = store.entries.path(i);
        if (!isAtOrBelow(path, oldPath)) continue;
        rewritten.assign(newPath);
        const std::u16string full = path.toU16();
        rewritten.append(full, oldPath.size());
        store.entries.setPath(i, rewritten);
        if (store.entries.frn(i) == frn) store.entries.setParentFrn(i, newParentFrn);
    }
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

// A file's name deleted: that name's entry goes, and so do names of it that
// no longer hold it. A deletion without a known folder (the file's last
// name gone) takes every entry of the file.
void removeFileName(IndexStore& store, const FolderTree& tree, const JournalChange& rec, PathMemo& pathMemo,
                    VisitingSet& visiting) {
    visiting.clear();
    const auto parentPath = buildPath(tree, rec.parentFrn, pathMemo, visiting);
    uint32_t position = 0;
    if (!parentPath || parentPath->empty()) {
        while (findEntry(store, rec.frn, position)) removeEntryAt(store, position);
    } else if (findEntryAt(store, rec.frn, joinPath(*parentPath, rec.name), position)) {
        removeEntryAt(store, position);
    } else {
        removeStaleNames(store, rec.frn);
    }
}

}  // namespace

void applyJournalBatch(IndexStore& store, const std::vector<JournalChange>& changes) {
    if (store.rootFrn == 0 || store.rootPath.empty() || changes.empty()) return;
    const bool includeDirectories = engineState().includeDirectories.load();
    PathMemo pathMemo;
    pathMemo.reserve(2 * changes.size() + 8);
    pathMemo.emplace(store.rootFrn, store.rootPath);
    VisitingSet visiting;
    const FolderTree tree{store.directories, store.rootFrn, store.rootPath};

    for (const JournalChange& rec : changes) {
        const bool renameOldOnly = (rec.reason & kReasonRenameOldName) && !(rec.reason & kReasonRenameNewName) &&
                                   !(rec.reason & kReasonFileDelete);
        if (rec.frn == 0 || rec.name.empty() || renameOldOnly) continue;
        const bool deleted = (rec.reason & kReasonFileDelete) != 0;
        const auto known = store.directories.find(rec.frn);
        const bool wasFolder = known != store.directories.end() && known->second.isDirectory;

        std::u16string oldPath;
        if (wasFolder) {
            visiting.clear();
            oldPath = buildPath(tree, rec.frn, pathMemo, visiting).value_or(std::u16string());
            if (!oldPath.empty()) forgetPathsBelow(pathMemo, oldPath, store.rootFrn);
        }

        if (deleted) {
            if (wasFolder && !oldPath.empty()) {
                removeDirectorySubtree(store, rec.frn);
                removeEntriesUnder(store, oldPath);
            } else {
                store.directories.erase(rec.frn);
                removeFileName(store, tree, rec, pathMemo, visiting);
            }
        } else if (rec.isDirectory) {
            store.directories[rec.frn] = DirectoryNode{rec.parentFrn, rec.name, true};
            visiting.clear();
            const auto newPath = buildPath(tree, rec.frn, pathMemo, visiting);
            if (newPath && !newPath->empty()) {
                // Path identity is exact here: a rename that changes only the
                // case of a folder moves everything below it too.
                if (!oldPath.empty() && oldPath != *newPath) {
                    rewritePathPrefix(store, oldPath, *newPath, rec.frn, rec.parentFrn);
                }
                if (includeDirectories) {
                    upsertEntry(store, rec.frn, rec.parentFrn, *newPath, true);
                } else {
                    removeEntry(store, rec.frn);
                }
            } else if (wasFolder && !oldPath.empty()) {
                removeEntriesUnder(store, oldPath);
            } else {
                removeEntry(store, rec.frn);
            }
        } else {
            if (wasFolder && !oldPath.empty()) {
                // A folder's number now names a file.
                removeDirectorySubtree(store, rec.frn);
                removeEntriesUnder(store, oldPath);
            }
            visiting.clear();
            const auto parentPath = buildPath(tree, rec.parentFrn, pathMemo, visiting);
            if (parentPath && !parentPath->empty()) {
                upsertFileName(store, rec.frn, rec.parentFrn, joinPath(*parentPath, rec.name));
                store.directories.erase(rec.frn);
            } else {
                // Moved where the folder table does not reach: the names it
                // left are gone, the others stay.
                removeStaleNames(store, rec.frn);
            }
        }
    }
    engineState().indexedFileCount.store(static_cast<int64_t>(store.entries.size()), std::memory_order_release);
    store.revision.fetch_add(1);
}

}  // namespace sorvanta
