// The state a duplicate scan shares with the threads that watch it: whether
// a scan runs, whether it was asked to stop, and its progress counters.
//
// Threading: every member is atomic; any thread may read the status or ask
// for a stop while the scanning thread and its workers update it. Running
// and stop request live in one atomic word, so that a stop is either seen
// by the scan it was meant for or refused: it can never be left behind for
// a scan that has already ended.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/features/duplicates/duplicate_records.h"

namespace sorvanta {

class DuplicateScanState {
public:
    // Marks a scan as running. False, with nothing changed, when one runs.
    bool tryStart();
    // Asks the running scan to stop. False, with nothing changed, when no
    // scan runs.
    bool requestCancel();
    // Ends the running scan, clearing the stop request with it. True when a
    // stop had been asked for.
    bool finish();

    bool running() const;
    bool cancelRequested() const;

    // Zeroes the counters (at the start of a scan).
    void resetCounters();
    // Each value read once, on its own; they need not agree with each other.
    DuplicateScanStatus status() const;

    // Work items finished, work items announced, groups created.
    std::atomic<uint64_t> scannedFiles{0};
    std::atomic<uint64_t> totalFiles{0};
    std::atomic<uint64_t> groupsFound{0};
    // Files that could have been copies of others (their size is shared) but
    // whose content could not be read, so the scan left them out. Not part
    // of the status; told to the caller when the scan ends.
    std::atomic<uint64_t> unreadableFiles{0};

private:
    static constexpr uint8_t kRunning = 1;
    static constexpr uint8_t kCancel = 2;
    std::atomic<uint8_t> flags_{0};
};

// The state behind the three duplicate exports.
DuplicateScanState& duplicateScanState();

}  // namespace sorvanta
