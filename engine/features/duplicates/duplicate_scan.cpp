#include "engine/features/duplicates/duplicate_scan.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/features/duplicates/file_content.h"
#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "engine/core/path_names.h"
#include "platform/file_metadata.h"
#include "platform/worker_threads.h"

namespace sorvanta {

DuplicateScanLimits effectiveLimits(uint64_t minSize, uint32_t maxGroups, uint32_t maxFilesPerGroup) {
    DuplicateScanLimits limits;
    limits.minSize = minSize == 0 ? 1048576 : minSize;
    limits.maxGroups = std::clamp<uint32_t>(maxGroups, 1, 1000);
    limits.maxFilesPerGroup = std::clamp<uint32_t>(maxFilesPerGroup, 2, 400);
    limits.hardwareThreads = std::thread::hardware_concurrency();
    return limits;
}

size_t workerCount(size_t items, unsigned hardwareThreads) {
    size_t base = 3;
    if (hardwareThreads != 0) {
        const unsigned reserve = hardwareThreads > 4 ? 2 : 1;
        base = hardwareThreads > reserve ? hardwareThreads - reserve : 1;
    }
    return std::max<size_t>(1, std::min(items, base));
}

void FileSnapshot::reserve(size_t files, size_t units) {
    ends_.reserve(files);
    text_.reserve(units);
}

void FileSnapshot::add(const PathParts& path) {
    path.folder.appendTo(text_);
    path.name.appendTo(text_);
    ends_.push_back(text_.size());
}

FileSnapshot snapshotIndex(const IndexStore& store) {
    FileSnapshot snapshot;
    std::shared_lock lock(store.lock);
    const EntryTable& entries = store.entries;
    size_t files = 0;
    size_t units = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries.isDirectory(i)) continue;
        ++files;
        units += entries.path(i).size();
    }
    snapshot.reserve(files, units);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries.isDirectory(i)) {
            ++snapshot.folderCount;
        } else {
            snapshot.add(entries.path(i));
        }
    }
    return snapshot;
}

namespace {

// Runs work(item, buffers) for every item below `count` on workerCount(count)
// workers (the calling thread one of them), each taking the next item from
// one shared counter until the items run out or a stop is requested.
// Something thrown by the work stops the other workers and is rethrown here.
void forEachInParallel(size_t count, unsigned hardwareThreads, const DuplicateScanState& state,
                       const std::function<void(size_t, ContentBuffers&)>& work) {
    if (count == 0) return;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    platform::runOnThreads(workerCount(count, hardwareThreads), [&](size_t) {
        ContentBuffers buffers;  // this worker's own, freed when it ends
        try {
            while (!state.cancelRequested() && !failed.load(std::memory_order_relaxed)) {
                const size_t item = next.fetch_add(1, std::memory_order_relaxed);
                if (item >= count) break;
                work(item, buffers);
            }
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
            throw;
        }
    });
}

struct HashResult {
    bool ok = false;
    uint64_t hash = 0;
};

// Files with identical content, found among the members of one class (equal
// size and equal partial hash): each member joins the first cluster whose
// first member has the same bytes, or starts a new one; clusters come in the
// order of their first members.
//
// Nearly every such class holds copies of one content, so clusters are found
// by comparing bytes directly, a round per cluster: the first member left is
// compared with all the others at once, reading it once, and the content
// hash each group's id needs is taken on the way. Every byte of a group is
// thus hashed once and read once per copy, instead of being hashed for every
// copy and read again to confirm. Should a class split into more than a few
// contents (files alike at both ends, different in the middle), one round
// per content would read the class over and over, so the members left are
// then hashed (in parallel) and compared only with clusters of equal hash.
class ClusterBuilder {
public:
    struct Cluster {
        std::vector<uint32_t> members;  // snapshot positions, in class order
        uint64_t hash = 0;              // content hash, when hashKnown
        bool hashKnown = false;
        bool firstUnreadable = false;  // its first member can no longer be read: nothing joins it
    };

    ClusterBuilder(const FileSnapshot& snapshot, unsigned hardwareThreads, DuplicateScanState& state,
                   ContentBuffers& buffers)
        : snapshot_(snapshot), hardwareThreads_(hardwareThreads), state_(state), buffers_(buffers) {}

    // Clusters of `members`; incomplete when a stop was requested. Every
    // cluster of two or more members knows its hash.
    std::vector<Cluster> build(const std::vector<uint32_t>& members) {
        clusters_.clear();
        std::vector<uint32_t> remaining = members;
        while (!remaining.empty() && !state_.cancelRequested()) {
            if (clusters_.size() >= kClustersByComparison) {
                placeByHash(remaining);
                break;
            }
            if (!compareRound(remaining)) break;
        }
        return std::move(clusters_);
    }

private:
    static constexpr size_t kClustersByComparison = 3;
    // Files compared with one first member at a time (each kept open).
    static constexpr size_t kFilesPerComparison = 16;

    void done(size_t files) { state_.scannedFiles.fetch_add(files, std::memory_order_relaxed); }
    void unreadable() { state_.unreadableFiles.fetch_add(1, std::memory_order_relaxed); }

    // One round: a new cluster from remaining[0] and every member equal to
    // it; `remaining` keeps the members that differ. False when stopped.
    bool compareRound(std::vector<uint32_t>& remaining) {
        Cluster cluster;
        cluster.members.push_back(remaining[0]);
        const std::u16string_view first = snapshot_.path(remaining[0]);
        std::vector<uint32_t> different;
        std::vector<std::u16string_view> paths;
        std::vector<Match> matches;
        for (size_t from = 1; from < remaining.size(); from += kFilesPerComparison) {
            const size_t to = std::min(remaining.size(), from + kFilesPerComparison);
            if (cluster.firstUnreadable) {
                different.insert(different.end(), remaining.begin() + from, remaining.begin() + to);
                continue;
            }
            paths.clear();
            for (size_t i = from; i < to; ++i) paths.push_back(snapshot_.path(remaining[i]));
            uint64_t hash = 0;
            const ComparisonEnd end =
                compareWithFirst(first, paths, state_, buffers_, matches, cluster.hashKnown ? nullptr : &hash);
            if (end == ComparisonEnd::Cancelled) return false;
            if (end == ComparisonEnd::FirstUnreadable) {
                cluster.firstUnreadable = true;
                different.insert(different.end(), remaining.begin() + from, remaining.begin() + to);
                continue;
            }
            for (size_t i = from; i < to; ++i) {
                switch (matches[i - from]) {
                    case Match::Equal:
                        cluster.members.push_back(remaining[i]);
                        if (!cluster.hashKnown) {
                            cluster.hash = hash;
                            cluster.hashKnown = true;
                        }
                        done(1);
                        break;
                    case Match::Unreadable:
                        done(1);  // dropped
                        unreadable();
                        break;
                    case Match::Different:
                        different.push_back(remaining[i]);
                        break;
                }
            }
        }
        done(1);  // the first member
        // A first member unreadable from the start makes no cluster; one
        // that became unreadable later keeps the copies it matched.
        if (!cluster.firstUnreadable || cluster.members.size() > 1) {
            clusters_.push_back(std::move(cluster));
        } else {
            unreadable();
        }
        remaining = std::move(different);
        return true;
    }

    // Places the remaining members by content hash, then bytes.
    void placeByHash(const std::vector<uint32_t>& remaining) {
        std::vector<HashResult> hashes(remaining.size());
        std::vector<HashResult> firstHashes(clusters_.size());
        const size_t count = remaining.size();
        forEachInParallel(count + clusters_.size(), hardwareThreads_, state_, [&](size_t item, ContentBuffers& buffers) {
            if (item < count) {
                hashes[item].ok = fullHash(snapshot_.path(remaining[item]), state_, buffers, hashes[item].hash);
            } else if (!clusters_[item - count].hashKnown) {
                HashResult& slot = firstHashes[item - count];
                slot.ok = fullHash(snapshot_.path(clusters_[item - count].members[0]), state_, buffers, slot.hash);
            }
        });
        if (state_.cancelRequested()) return;
        for (size_t c = 0; c < firstHashes.size(); ++c) {
            Cluster& cluster = clusters_[c];
            if (cluster.hashKnown || cluster.firstUnreadable) continue;
            cluster.hashKnown = firstHashes[c].ok;
            cluster.hash = firstHashes[c].hash;
            cluster.firstUnreadable = !firstHashes[c].ok;
            if (cluster.firstUnreadable) unreadable();  // its only member
        }
        std::vector<Match> matches;
        for (size_t i = 0; i < count; ++i) {
            if (state_.cancelRequested()) return;
            done(1);
            if (!hashes[i].ok) {  // dropped
                unreadable();
                continue;
            }
            const std::vector<std::u16string_view> path{snapshot_.path(remaining[i])};
            bool placed = false;
            for (Cluster& cluster : clusters_) {
                if (cluster.firstUnreadable || cluster.hash != hashes[i].hash) continue;
                const ComparisonEnd end =
                    compareWithFirst(snapshot_.path(cluster.members[0]), path, state_, buffers_, matches);
                if (end == ComparisonEnd::Cancelled) return;
                if (end == ComparisonEnd::FirstUnreadable) {
                    cluster.firstUnreadable = true;
                } else if (matches[0] == Match::Equal) {
                    cluster.members.push_back(remaining[i]);
                    placed = true;
                    break;
                } else if (matches[0] == Match::Unreadable) {
                    placed = true;  // dropped
                    unreadable();
                    break;
                }
            }
            if (!placed) {
                Cluster fresh;
                fresh.members.push_back(remaining[i]);
                fresh.hash = hashes[i].hash;
                fresh.hashKnown = true;
                clusters_.push_back(std::move(fresh));
            }
        }
    }

    const FileSnapshot& snapshot_;
    unsigned hardwareThreads_;
    DuplicateScanState& state_;
    ContentBuffers& buffers_;
    std::vector<Cluster> clusters_;
};

struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const {
        return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

DuplicateFile describeFile(const FileSnapshot& snapshot, const std::vector<FileStat>& stats, uint32_t entry) {
    DuplicateFile file;
    const std::u16string_view path = snapshot.path(entry);
    file.name = std::u16string(nameOf(path));
    file.path = std::u16string(path);
    file.size = stats[entry].size;
    file.createdUnix = stats[entry].createdUnix;
    file.modifiedUnix = stats[entry].modifiedUnix;
    return file;
}

}  // namespace

std::vector<FileStat> statPass(const FileSnapshot& snapshot, const DuplicateScanLimits& limits,
                               DuplicateScanState& state) {
    state.totalFiles.fetch_add(snapshot.size() + snapshot.folderCount, std::memory_order_relaxed);
    state.scannedFiles.fetch_add(snapshot.folderCount, std::memory_order_relaxed);  // folders: nothing to read
    std::vector<FileStat> stats(snapshot.size());
    forEachInParallel(snapshot.size(), limits.hardwareThreads, state, [&](size_t i, ContentBuffers&) {
        platform::FileAttributes attributes;
        if (platform::readFileAttributes(snapshot.path(i), attributes) && attributes.isRegularFile &&
            attributes.size >= limits.minSize) {
            FileStat& stat = stats[i];
            stat.ok = true;
            stat.size = attributes.size;
            // Times before 1970 are recorded as 0, like every time of the index.
            stat.createdUnix = std::max<int64_t>(0, attributes.createdUnix);
            stat.modifiedUnix = std::max<int64_t>(0, attributes.modifiedUnix);
            stat.device = attributes.device;
            stat.inode = attributes.inode;
        }
        state.scannedFiles.fetch_add(1, std::memory_order_relaxed);
    });
    return stats;
}

std::vector<DuplicateGroup> groupDuplicates(const FileSnapshot& snapshot, const std::vector<FileStat>& stats,
                                            const DuplicateScanLimits& limits, DuplicateScanState& state) {
    // Size classes, in the order of their first file. A file reached by
    // more than one path (hard links, or one file indexed twice through two
    // mounts) is taken under the first path met only: the others are the
    // same bytes on disk, not copies, and deleting them frees nothing.
    std::unordered_map<uint64_t, uint32_t> classOfSize;
    classOfSize.reserve(stats.size() / 4 + 1);
    std::vector<std::vector<uint32_t>> sizeClasses;
    std::unordered_set<FileIdentity, FileIdentityHash> knownFiles;
    for (uint32_t i = 0; i < stats.size(); ++i) {
        const FileStat& stat = stats[i];
        if (!stat.ok) continue;
        if (!knownFiles.insert({stat.device, stat.inode}).second) continue;
        const auto [slot, added] = classOfSize.try_emplace(stat.size, static_cast<uint32_t>(sizeClasses.size()));
        if (added) sizeClasses.emplace_back();
        sizeClasses[slot->second].push_back(i);
    }
    std::vector<DuplicateGroup> groups;
    groups.reserve(128);
    ContentBuffers buffers;  // the calling thread's, for the comparisons
    ClusterBuilder clusterBuilder(snapshot, limits.hardwareThreads, state, buffers);
    for (const std::vector<uint32_t>& sizeClass : sizeClasses) {
        if (state.cancelRequested()) break;
        if (sizeClass.size() < 2) continue;
        const uint64_t size = stats[sizeClass[0]].size;

        state.totalFiles.fetch_add(sizeClass.size(), std::memory_order_relaxed);
        std::vector<HashResult> partial(sizeClass.size());
        forEachInParallel(sizeClass.size(), limits.hardwareThreads, state, [&](size_t k, ContentBuffers& workerBuffers) {
            partial[k].ok = partialHash(snapshot.path(sizeClass[k]), size, workerBuffers, partial[k].hash);
            if (!partial[k].ok) state.unreadableFiles.fetch_add(1, std::memory_order_relaxed);  // dropped
            state.scannedFiles.fetch_add(1, std::memory_order_relaxed);
        });
        if (state.cancelRequested()) break;

        std::unordered_map<uint64_t, uint32_t> classOfHash;
        std::vector<std::vector<uint32_t>> hashClasses;
        for (size_t k = 0; k < sizeClass.size(); ++k) {
            if (!partial[k].ok) continue;
            const auto [slot, added] = classOfHash.try_emplace(partial[k].hash, static_cast<uint32_t>(hashClasses.size()));
            if (added) hashClasses.emplace_back();
            hashClasses[slot->second].push_back(sizeClass[k]);
        }

        for (const std::vector<uint32_t>& hashClass : hashClasses) {
            if (hashClass.size() < 2) continue;
            state.totalFiles.fetch_add(hashClass.size(), std::memory_order_relaxed);
            const auto clusters = clusterBuilder.build(hashClass);
            if (state.cancelRequested()) return groups;
            for (const auto& cluster : clusters) {
                if (cluster.members.size() < 2) continue;
                DuplicateGroup group;
                char id[64];
                std::snprintf(id, sizeof id, "%016llx-%016llx-%08lx", static_cast<unsigned long long>(size),
                              static_cast<unsigned long long>(cluster.hash), static_cast<unsigned long>(groups.size()));
                group.groupId = id;
                group.size = size;
                group.fileCount = static_cast<uint32_t>(cluster.members.size());
                group.totalBytes = size * group.fileCount;
                const size_t listed = std::min<size_t>(limits.maxFilesPerGroup, cluster.members.size());
                group.files.reserve(listed);
                for (size_t m = 0; m < listed; ++m) group.files.push_back(describeFile(snapshot, stats, cluster.members[m]));
                groups.push_back(std::move(group));
                state.groupsFound.store(groups.size(), std::memory_order_relaxed);
                if (groups.size() >= limits.maxGroups) return groups;
            }
        }
    }
    return groups;
}

void orderGroups(std::vector<DuplicateGroup>& groups) {
    auto reclaimable = [](const DuplicateGroup& g) { return g.size * (g.fileCount - 1ull); };
    std::stable_sort(groups.begin(), groups.end(), [&](const DuplicateGroup& a, const DuplicateGroup& b) {
        const uint64_t ra = reclaimable(a);
        const uint64_t rb = reclaimable(b);
        if (ra != rb) return ra > rb;
        return a.fileCount > b.fileCount;
    });
}

std::vector<DuplicateGroup> findDuplicates(const DuplicateScanLimits& limits, DuplicateScanState& state) {
    const FileSnapshot snapshot = snapshotIndex(indexStore());
    const std::vector<FileStat> stats = statPass(snapshot, limits, state);
    if (state.cancelRequested()) return {};
    std::vector<DuplicateGroup> groups = groupDuplicates(snapshot, stats, limits, state);
    if (state.cancelRequested()) return {};
    state.scannedFiles.store(state.totalFiles.load(std::memory_order_relaxed), std::memory_order_relaxed);
    orderGroups(groups);
    return groups;
}

namespace {

// Ends the scan however the caller leaves; tells whether a stop was asked.
class RunningScan {
public:
    explicit RunningScan(DuplicateScanState& state) : state_(state) {}
    ~RunningScan() {
        if (!finished_) state_.finish();
    }
    bool finish() {
        finished_ = true;
        return state_.finish();
    }

private:
    DuplicateScanState& state_;
    bool finished_ = false;
};

}  // namespace

std::optional<std::vector<DuplicateGroup>> scanIndexForDuplicates(uint64_t minSize, uint32_t maxGroups,
                                                                  uint32_t maxFilesPerGroup) {
    if (!engineState().indexReady.load(std::memory_order_acquire)) {
        setLastError("Index is not ready yet. Wait for indexing to finish.");
        return std::nullopt;
    }
    DuplicateScanState& state = duplicateScanState();
    if (!state.tryStart()) {
        setLastError("Duplicate scan is already running.");
        return std::nullopt;
    }
    RunningScan scan(state);
    state.resetCounters();
    std::vector<DuplicateGroup> groups = findDuplicates(effectiveLimits(minSize, maxGroups, maxFilesPerGroup), state);
    if (scan.finish()) {
        setLastError("Duplicate scan cancelled.");
        return std::nullopt;
    }
    // The groups are right but may miss files that could not be read;
    // the caller learns it here, as the documents have no place for it.
    if (const uint64_t unreadable = state.unreadableFiles.load(std::memory_order_relaxed); unreadable != 0) {
        char note[96];
        std::snprintf(note, sizeof note, "Duplicate scan skipped %llu %s that could not be read.",
                      static_cast<unsigned long long>(unreadable), unreadable == 1 ? "file" : "files");
        setLastError(note);
    }
    return groups;
}

}  // namespace sorvanta
