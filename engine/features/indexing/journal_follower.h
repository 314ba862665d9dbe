// Live updates: after a single drive has been indexed from its volume, a
// background thread follows the volume's change journal from the position the
// enumeration recorded and applies every batch of changes to the index
// (applyJournalBatch), so search results stay current without re-indexing.
// An index of several drives has a thread per drive read from its volume,
// each changing only its own drive's entries; they share one liveGeneration
// value, so whatever supersedes one supersedes them all, and one that stops
// (its journal changed, say) leaves the others running.
//
// The thread reads the journal back to back while changes keep coming and
// sleeps 120 ms when there is nothing new. It runs until it is superseded (a
// new liveGeneration value: every start, cache load and unload, and every
// start of live updates, bumps it) or the journal can no longer be read; then
// it leaves a message asking the user to re-index. A batch read after the
// thread was superseded is dropped without touching the store.
//
// Threading: startLiveUpdates may be called from any thread; the follower
// takes the store lock exclusively only for each applyJournalBatch and writes
// the last error under its mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/features/indexing/journal_records.h"
#include "platform/volume.h"

namespace sorvanta {

// What one live-update thread follows, owned by it.
struct LiveUpdateTask {
    std::u16string drive;  // a drive letter, or the drive's mount point
    uint64_t journalId = 0;
    int64_t startUsn = 0;
    uint64_t generation = 0;  // the liveGeneration value of this thread
    uint16_t indexDrive = 0;  // the drive's number in a merged index; 0 for a single drive
};

// One journal to follow, of a drive read from its volume.
struct FollowedJournal {
    std::u16string drive;  // a drive letter, or the drive's mount point
    uint64_t journalId = 0;
    int64_t nextUsn = 0;
    uint16_t indexDrive = 0;  // as LiveUpdateTask
};

// The sleep between two reads that found nothing new.
constexpr std::chrono::milliseconds kIdlePoll{120};

// Starts following the journal `journalId` of `drive` from `nextUsn` on a
// detached thread, superseding any earlier one. Does nothing when journalId
// is 0 or nextUsn is not above 0. False only when the thread cannot be
// started (the last error then says so).
bool startLiveUpdates(std::u16string_view drive, uint64_t journalId, int64_t nextUsn);
// The same for the drives of a merged index: a thread per journal, all under
// one new liveGeneration value. A journal whose id is 0 or whose position is
// not above 0 is left out; when none is left nothing starts and the
// generation stays. False when a thread cannot be started (the last error
// then says so; the others run).
bool startLiveUpdates(const std::vector<FollowedJournal>& journals);

// The thread body: open, then step until stopped, idling kIdlePoll after a
// read that found nothing.
void followJournal(const LiveUpdateTask& task);

// Live-update threads started and not yet ended, superseded ones included;
// for tests and diagnostics that must know every follower has stopped.
size_t activeLiveFollowers();

// One live-update thread's state: its volume handle, its read buffer and
// the position reached.
class JournalFollower {
public:
    enum class Step {
        Applied,     // a batch was applied (or held nothing to keep): read again at once
        Idle,        // nothing new: sleep, then read again
        Superseded,  // the thread is no longer current: stop; a batch read was dropped
        Stopped,     // the journal cannot be read any more: the message is set; stop
    };

    explicit JournalFollower(LiveUpdateTask task);

    // Opens the volume. False when it cannot be opened; the message is set
    // unless the thread is no longer current.
    bool open();
    // Reads the journal once and handles what came back.
    Step step();
    bool isCurrent() const;
    int64_t position() const { return input_.startUsn; }

private:
    LiveUpdateTask task_;
    platform::Volume volume_;
    platform::usn::JournalReadInput input_;
    RecordBuffer buffer_;
};

}  // namespace sorvanta
