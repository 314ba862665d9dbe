#include "engine/features/indexing/directory_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "engine/features/indexing/extension_memo.h"
#include "platform/directory_listing.h"
#include "platform/file_system_usage.h"
#include "platform/native_path.h"
#include "platform/text_encoding.h"
#include "platform/worker_threads.h"

namespace sorvanta {

namespace {

// The entry array starts with room for this many entries.
constexpr size_t kReservedEntries = 240000;
constexpr size_t kProgressInterval = 4096;
// More workers than this gain nothing: the file system's own locks and the
// final assembly dominate.
constexpr unsigned kMaxWorkers = 4;

constexpr long kNoSuchFile = 2;        // ENOENT
constexpr long kIllegalSequence = 84;  // EILSEQ: the root's name cannot be spelled in bytes

constexpr uint32_t kNoTask = UINT32_MAX;

const char kRootNotAccessible[] = "Fallback indexing failed because drive root is not accessible.";

// A folder still to list: its path below the root as the system spells it
// (the bytes of every name, which need not be UTF-8), and, when the full path
// is not plain ASCII, as the index shows it (UTF-16). A folder another worker
// took over stays on the stack as a placeholder naming that worker's task, so
// that its subtree keeps its place in the order.
struct PendingFolder {
    std::string relative;
    std::u16string widePath;  // empty: the path is ASCII, root + '/' + relative
    uint32_t stolenTask = kNoTask;
};

bool isAscii(std::string_view bytes) {
    unsigned char any = 0;
    for (char c : bytes) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// One part of a task's output, in walk order: a range of one worker's
// entries, or the whole output of another task.
struct Piece {
    uint32_t worker = 0;
    size_t begin = 0;
    size_t end = 0;
    uint32_t task = kNoTask;
};

// A subtree walked by one worker.
struct Task {
    PendingFolder root;
    std::vector<Piece> pieces;
};

// The walk, shared out among a few workers without changing its result.
//
// Every worker walks a subtree depth-first with a stack of its own, exactly
// as one worker would walk the whole drive. A worker without work takes the
// bottom-most folder of another worker's stack (the one its owner would reach
// last, usually the biggest subtree left) and walks that subtree as a task of
// its own; the owner finds a placeholder there and records "that task's
// output goes here". Since everything a depth-first walk produces from
// popping a folder until it is done with it is exactly that folder's
// subtree, splicing the tasks' outputs at their placeholders gives the very
// order of a single-threaded walk, reference numbers included.
//
// The listing itself (system calls, most of the time) runs in parallel, and
// so does the final assembly, which copies records in walk order but never
// a path: the records' fresh memory is slow to touch the first time (on a
// virtual machine, where the host may have taken it back; bench/index_bench.cpp
// gives the figures), so the assembly also reuses the workers' record pages
// as it empties them.
class ParallelWalk {
public:
    ParallelWalk(const platform::WalkRoot& root, std::string nativeRoot, bool includeDirectories, uint64_t generation,
                 int64_t progressBase, std::vector<std::string> leftOut)
        : root_(root),
          nativeRoot_(std::move(nativeRoot)),
          includeDirectories_(includeDirectories),
          generation_(generation),
          progressBase_(progressBase),
          leftOut_(std::move(leftOut)) {}

    // False when the run was superseded.
    bool run(std::u16string_view rootPath, unsigned workerCount) {
        workerCount = std::clamp(workerCount, 1u, kMaxWorkers);
        for (unsigned i = 0; i < workerCount; ++i) workers_.push_back(std::make_unique<Worker>());
        // A whole drive's walk is sized from the file system's own count of
        // its items, so the table is allocated once, not grown and copied.
        // Every worker gets room for all of it: a share of unknown size, and
        // large tables take address space only until they are written to.
        const uint64_t expected = platform::itemsInUseAt(nativeRoot_);
        for (auto& w : workers_) {
            w->entries.reserve(std::max<size_t>(kReservedEntries, static_cast<size_t>(expected + expected / 16)));
        }
        // Paths that are all ASCII (nearly all) are built and stored as their
        // bytes, with no conversion to UTF-16 and back.
        tasks_.push_back(Task{PendingFolder{std::string(), isAscii(nativeRoot_) ? std::u16string() : std::u16string(rootPath)}, {}});
        busy_.store(1);
        // The calling thread walks the root, the helpers take folders from
        // its stack. A worker whose thread did not start finds the walk
        // over when its turn comes on the calling thread. A worker that
        // fails stops the others (its folders would keep them waiting).
        platform::runOnThreads(workerCount, [this](size_t self) {
            try {
                if (self == 0) {
                    walkTask(0, 0);
                    busy_.fetch_sub(1);
                }
                seekWork(self);
            } catch (...) {
                stopped_.store(true);
                throw;
            }
        });
        return !stopped_.load();
    }

    // The entries of every task in walk order, numbered 1, 2, 3 ...
    EntryTable assemble() {
        // Nothing was shared out: the first worker's table is the result.
        if (tasks_.size() == 1) return std::move(workers_[0]->entries);
        size_t total = 0;
        for (const auto& w : workers_) total += w->entries.size();
        // The pieces in walk order.
        std::vector<EntryTable::Range> ranges;
        std::vector<std::pair<uint32_t, size_t>> open{{0, 0}};  // (task, next piece)
        while (!open.empty()) {
            const uint32_t task = open.back().first;
            const size_t index = open.back().second;
            if (index == tasks_[task].pieces.size()) {
                open.pop_back();
                continue;
            }
            ++open.back().second;
            const Piece piece = tasks_[task].pieces[index];
            if (piece.task != kNoTask) {
                open.emplace_back(piece.task, 0);
            } else {
                ranges.push_back({&workers_[piece.worker]->entries, piece.begin, piece.end});
            }
        }
        EntryTable out;
        out.reserve(std::max(total, kReservedEntries));
        out.appendRangesOf(ranges, 1, static_cast<unsigned>(workers_.size()));
        return out;
    }

private:
    struct Worker {
        std::mutex mutex;  // guards stack
        std::deque<PendingFolder> stack;
        EntryTable entries;
        ExtensionMemo extensions{entries};
        platform::FolderListing listing;
        std::vector<PendingFolder> found;
        std::string narrow;   // the folder's path and the current name, when ASCII
        std::u16string full;  // the same in UTF-16, when not
        size_t sinceProgress = 0;
    };

    bool current() const { return !stopped_.load(std::memory_order_relaxed) && isCurrentRun(generation_); }

    // Walks the subtree of task `taskId` on worker `self`.
    void walkTask(size_t self, uint32_t taskId) {
        Worker& w = *workers_[self];
        PendingFolder first;
        {
            std::lock_guard lock(tasksMutex_);
            first = std::move(tasks_[taskId].root);
        }
        {
            std::lock_guard lock(w.mutex);
            w.stack.push_back(std::move(first));
        }
        std::vector<Piece> pieces;
        size_t rangeStart = w.entries.size();
        auto closeRange = [&] {
            if (w.entries.size() > rangeStart) pieces.push_back({static_cast<uint32_t>(self), rangeStart, w.entries.size(), kNoTask});
            rangeStart = w.entries.size();
        };
        PendingFolder dir;
        for (;;) {
            {
                std::lock_guard lock(w.mutex);
                if (w.stack.empty()) break;
                dir = std::move(w.stack.back());
                w.stack.pop_back();
            }
            if (dir.stolenTask != kNoTask) {
                closeRange();
                pieces.push_back({0, 0, 0, dir.stolenTask});
                continue;
            }
            if (!current() || !listFolder(w, dir)) {
                stopped_.store(true);
                std::lock_guard lock(w.mutex);
                w.stack.clear();
                break;
            }
        }
        closeRange();
        std::lock_guard lock(tasksMutex_);
        tasks_[taskId].pieces = std::move(pieces);
    }

    // Lists one folder into the worker's entries and stack. False when the
    // run was superseded part way.
    bool listFolder(Worker& w, const PendingFolder& dir) {
        long code = 0;
        // A folder that cannot be listed (denied, vanished, a link or a mount
        // point on the way) is left out without a message.
        if (!w.listing.open(root_, dir.relative, code)) return true;
        const bool folderAscii = dir.widePath.empty();
        size_t nameStart = 0;
        if (folderAscii) {
            w.narrow.assign(nativeRoot_);
            if (!dir.relative.empty()) {
                if (w.narrow.back() != '/') w.narrow.push_back('/');
                w.narrow.append(dir.relative);
            }
            if (w.narrow.back() != '/') w.narrow.push_back('/');
            nameStart = w.narrow.size();
        } else {
            w.full.assign(dir.widePath);
            if (w.full.empty() || w.full.back() != u'/') w.full.push_back(u'/');
            nameStart = w.full.size();
        }
        platform::FolderItem item;
        while (w.listing.next(item)) {
            // Two relaxed loads per item: a superseded walk stops at once.
            if (!current()) {
                w.listing.close();
                return false;
            }
            if (item.name == "." || item.name == "..") continue;
            const bool isFolder = item.kind == platform::ItemKind::Folder;
            const bool ascii = folderAscii && isAscii(item.name);
            if (ascii) {
                w.narrow.resize(nameStart);
                w.narrow.append(item.name);
            } else {
                if (folderAscii) {
                    w.full.clear();
                    platform::appendUtf8AsUtf16(std::string_view(w.narrow).substr(0, nameStart), w.full);
                } else {
                    w.full.resize(nameStart);
                }
                platform::appendUtf8AsUtf16(item.name, w.full);
            }
            if (isFolder) {
                PendingFolder child;
                child.relative.reserve(dir.relative.size() + 1 + item.name.size());
                child.relative = dir.relative;
                if (!child.relative.empty()) child.relative.push_back('/');
                child.relative.append(item.name);
                if (!ascii) child.widePath = w.full;
                if (leftOut_.empty() || std::find(leftOut_.begin(), leftOut_.end(), child.relative) == leftOut_.end()) {
                    w.found.push_back(std::move(child));
                }
                if (!includeDirectories_) continue;
            }
            if (ascii) {
                const ExtensionMemo::Kind kind = w.extensions.ofNarrow(item.name, isFolder);
                w.entries.appendNarrow(w.entries.size() + 1, 0, w.narrow, kind.extensionId, isFolder, kind.category);
            } else {
                // An ASCII folder path has as many UTF-16 units as bytes: the
                // name starts at the same place in either form.
                const ExtensionMemo::Kind kind = w.extensions.of(std::u16string_view(w.full).substr(nameStart), isFolder);
                w.entries.appendWithExtensionId(w.entries.size() + 1, 0, w.full, kind.extensionId, isFolder,
                                                kind.category);
            }
            if (++w.sinceProgress == kProgressInterval) {
                w.sinceProgress = 0;
                const int64_t total = produced_.fetch_add(kProgressInterval) + kProgressInterval;
                reportProgress(generation_, progressBase_ + total);
            }
        }
        if (!w.found.empty()) {
            // In listing order: the last subfolder found is listed next.
            std::lock_guard lock(w.mutex);
            for (auto& child : w.found) w.stack.push_back(std::move(child));
        }
        w.found.clear();
        return true;
    }

    // Takes the bottom-most real folder of another worker's stack as a new
    // task, leaving a placeholder in its place.
    bool steal(size_t thief, uint32_t& taskId) {
        for (size_t v = 0; v < workers_.size(); ++v) {
            if (v == thief) continue;
            Worker& victim = *workers_[v];
            std::lock_guard lock(victim.mutex);
            for (PendingFolder& candidate : victim.stack) {
                if (candidate.stolenTask != kNoTask) continue;
                std::lock_guard tasksLock(tasksMutex_);
                taskId = static_cast<uint32_t>(tasks_.size());
                tasks_.push_back(Task{std::move(candidate), {}});
                candidate.stolenTask = taskId;
                return true;
            }
        }
        return false;
    }

    // Takes over subtrees from the others until nobody has work left.
    void seekWork(size_t self) {
        for (;;) {
            if (stopped_.load()) return;
            busy_.fetch_add(1);
            uint32_t taskId = kNoTask;
            if (steal(self, taskId)) {
                walkTask(self, taskId);
                busy_.fetch_sub(1);
                continue;
            }
            // Folders wait only on the stacks of busy workers: none busy, none left.
            if (busy_.fetch_sub(1) == 1) return;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    const platform::WalkRoot& root_;
    const std::string nativeRoot_;
    const bool includeDirectories_;
    const uint64_t generation_;
    const int64_t progressBase_;
    const std::vector<std::string> leftOut_;  // relative to the root, not entered
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex tasksMutex_;  // guards tasks_ (a deque: a task stays where it is)
    std::deque<Task> tasks_;
    std::atomic<unsigned> busy_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<int64_t> produced_{0};
};

unsigned defaultWorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : std::min(cores, kMaxWorkers);
}

}  // namespace

bool walkFolder(std::u16string_view root, DriveScan& scan, bool includeDirectories, uint64_t generation,
                bool& cancelled, std::string& error, int64_t progressBase, unsigned workers,
                const std::vector<std::u16string>& leftOut) {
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

    std::vector<std::string> leftOutBelow;
    for (const std::u16string& folder : leftOut) {
        std::string native;
        if (!platform::nativePath(folder, native) || native.size() <= nativeRoot.size() ||
            native.compare(0, nativeRoot.size(), nativeRoot) != 0) {
            continue;
        }
        const size_t start = nativeRoot.back() == '/' ? nativeRoot.size() : nativeRoot.size() + 1;
        if (start > nativeRoot.size() && native[nativeRoot.size()] != '/') continue;
        leftOutBelow.push_back(native.substr(start));
    }
    ParallelWalk walk(walkRoot, nativeRoot, includeDirectories, generation, progressBase, std::move(leftOutBelow));
    if (!walk.run(root, workers == 0 ? defaultWorkerCount() : workers) || !isCurrentRun(generation)) {
        cancelled = true;
        return false;
    }
    scan.entries = walk.assemble();
    scan.rootPath.assign(root);
    return true;
}

bool walkDrive(std::u16string_view letter, const std::vector<DriveInfo>& drives, DriveScan& scan,
               bool includeDirectories, uint64_t generation, bool& cancelled, std::string& error,
               int64_t progressBase) {
    for (const DriveInfo& drive : drives) {
        if (drive.letter == letter) {
            return walkFolder(drive.path, scan, includeDirectories, generation, cancelled, error, progressBase, 0,
                              drive.leftOut);
        }
    }
    error = formatSystemError(kRootNotAccessible, kNoSuchFile);
    return false;
}

}  // namespace sorvanta
