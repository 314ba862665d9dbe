/*
 * Keeps an installed index up to date by reading change journals, one detached thread per followed
 * drive. startLiveUpdates gives a group of tasks one new live generation; each thread opens its
 * volume, then repeats step, which reads a buffer, moves the read position on and applies the
 * parsed changes to the store under its exclusive lock. A thread ends once the live generation
 * moves past its own, or when opening or reading fails.
 */
#include "engine/features/indexing/journal_follower.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/last_error.h"

namespace sorvanta {

namespace {

// One buffer for the whole life of a thread: about 12,000 records per read.
constexpr size_t kReadBufferBytes = 0x100000;

const char kCouldNotStart[] = "Live updates could not start (unable to open volume).";
const char kJournalChanged[] = "Live updates paused because the USN journal changed. Click Reindex.";
const char kMonitoringFailed[] = "Live updates paused because USN monitoring failed.";
const char kThreadNotStarted[] = "Live updates could not start (unable to create thread).";

std::atomic<size_t> followersRunning{0};

}  // namespace

size_t activeLiveFollowers() { return followersRunning.load(std::memory_order_acquire); }

JournalFollower::JournalFollower(LiveUpdateTask task) : task_(std::move(task)), buffer_(kReadBufferBytes) {
    input_.startUsn = task_.startUsn;
    input_.reasonMask = 0xFFFFFFFF;
    input_.returnOnlyOnClose = 0;
    input_.timeout = 0;
    input_.bytesToWaitForMultiple = 0;
    input_.usnJournalId = task_.journalId;
}

bool JournalFollower::isCurrent() const {
    return engineState().liveGeneration.load(std::memory_order_acquire) == task_.generation;
}

bool JournalFollower::open() {
    long code = 0;
    if (volume_.open(task_.drive, code)) return true;
    // A superseded follower stays silent, so its failure does not replace the last error of the
    // run that took over.
    if (isCurrent()) setLastError(formatSystemError(kCouldNotStart, code));
    return false;
}

JournalFollower::Step JournalFollower::step() {
    size_t bytes = 0;
    long code = 0;
    const auto status = volume_.readJournal(input_, buffer_.data(), buffer_.size(), bytes, code);
    if (status == platform::VolumeStatus::Ok) {
        if (bytes < platform::usn::kLeadingBytes) return Step::Idle;
        // The buffer begins with the position to read from next. Taking it before the records are
        // parsed means a reply without records, or with none that yield a change, still moves
        // forward instead of being read again.
        input_.startUsn = static_cast<int64_t>(leadingNumber(buffer_.data()));
        if (bytes == platform::usn::kLeadingBytes) return Step::Idle;
        const std::vector<JournalChange> changes = parseJournalChanges(buffer_.data(), bytes);
        if (!changes.empty()) {
            IndexStore& store = indexStore();
            // Taken only after parsing, so that searches are held up just for the applying.
            std::unique_lock lock(store.lock);
            // Checked under the lock: a start, load or unload that supersedes
            // this thread bumps the generation before it installs, so a batch
            // of the old thread never lands on the new index.
            if (!isCurrent()) return Step::Superseded;
            applyJournalBatch(store, changes, task_.indexDrive);
        }
        // Returned even when no change was parsed: followJournal then reads again without
        // sleeping, so a backlog is worked off without pauses.
        return Step::Applied;
    }
    if (!isCurrent()) return Step::Superseded;
    switch (status) {
        case platform::VolumeStatus::EndOfData: return Step::Idle;
        case platform::VolumeStatus::JournalChanged:
        case platform::VolumeStatus::NoJournal: setLastError(kJournalChanged); return Step::Stopped;
        default: setLastError(formatSystemError(kMonitoringFailed, code)); return Step::Stopped;
    }
}

void followJournal(const LiveUpdateTask& task) {
    JournalFollower follower(task);
    if (!follower.open()) return;
    while (follower.isCurrent()) {
        const auto step = follower.step();
        if (step == JournalFollower::Step::Idle) {
            std::this_thread::sleep_for(kIdlePoll);
        } else if (step != JournalFollower::Step::Applied) {
            break;
        }
    }
}

bool startLiveUpdates(std::u16string_view drive, uint64_t journalId, int64_t nextUsn) {
    // Passes drive number 0, which no merged drive has, as those count from 1.
    return startLiveUpdates({FollowedJournal{std::u16string(drive), journalId, nextUsn, 0}});
}

bool startLiveUpdates(const std::vector<FollowedJournal>& journals) {
    std::vector<LiveUpdateTask> tasks;
    for (const FollowedJournal& journal : journals) {
        if (journal.journalId == 0 || journal.nextUsn <= 0) continue;
        LiveUpdateTask task;
        task.drive = journal.drive;
        task.journalId = journal.journalId;
        task.startUsn = journal.nextUsn;
        task.indexDrive = journal.indexDrive;
        tasks.push_back(std::move(task));
    }
    // Returns before the generation is raised, so followers already running go on.
    if (tasks.empty()) return true;
    // Raised once for the whole group: raising it per drive would make each new follower supersede
    // the one before. From 7, every task here gets 8.
    const uint64_t generation = engineState().liveGeneration.fetch_add(1) + 1;
    bool started = true;
    for (LiveUpdateTask& task : tasks) {
        task.generation = generation;
        // Counted before the thread exists, so activeLiveFollowers does not miss one that is
        // starting; the catch below takes it back.
        followersRunning.fetch_add(1);
        try {
            std::thread([task = std::move(task)] {
                try {
                    followJournal(task);
                } catch (...) {
                    // Out of memory: live updates end and say so; the index stays as it is.
                    if (engineState().liveGeneration.load() == task.generation) {
                        setLastError(
                            formatSystemError(kMonitoringFailed, static_cast<int>(std::errc::not_enough_memory)));
                    }
                }
                followersRunning.fetch_sub(1, std::memory_order_release);
            }).detach();
        } catch (const std::system_error& e) {
            followersRunning.fetch_sub(1);
            setLastError(formatSystemError(kThreadNotStarted, e.code().value()));
            // The other drives are still tried, so false means at least one has no follower, not
            // that none has.
            started = false;
        }
    }
    return started;
}

}  // namespace sorvanta
