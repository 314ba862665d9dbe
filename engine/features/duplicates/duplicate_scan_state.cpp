/*
 * The life of a scan is one flag byte going from 0 to 1 (running), perhaps to 3 (stop requested
 * too), and back to 0, each step a single atomic read-modify-write. The progress counters stand
 * apart: starting and finishing leave them alone. So resetCounters is a separate call, to be made
 * only after tryStart succeeds, or it would wipe a running scan's progress.
 */
#include "engine/features/duplicates/duplicate_scan_state.h"

namespace sorvanta {

bool DuplicateScanState::tryStart() {
    uint8_t expected = 0;
    return flags_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel);
}

bool DuplicateScanState::requestCancel() {
    uint8_t current = flags_.load(std::memory_order_acquire);
    while (current & kRunning) {
        // A failed exchange reloads `current`, so the loop tests kRunning again and gives up if
        // the scan finished meanwhile. Repeated requests swap 3 for 3 and still return true.
        if (flags_.compare_exchange_weak(current, current | kCancel, std::memory_order_acq_rel)) return true;
    }
    return false;
}

// Reads and clears in one step, so no request slips in between: 3 gives true, 1 gives false.
bool DuplicateScanState::finish() { return (flags_.exchange(0, std::memory_order_acq_rel) & kCancel) != 0; }

bool DuplicateScanState::running() const { return (flags_.load(std::memory_order_acquire) & kRunning) != 0; }

bool DuplicateScanState::cancelRequested() const {
    return (flags_.load(std::memory_order_relaxed) & kCancel) != 0;
}

void DuplicateScanState::resetCounters() {
    scannedFiles.store(0, std::memory_order_relaxed);
    totalFiles.store(0, std::memory_order_relaxed);
    groupsFound.store(0, std::memory_order_relaxed);
    unreadableFiles.store(0, std::memory_order_relaxed);
}

DuplicateScanStatus DuplicateScanState::status() const {
    DuplicateScanStatus out;
    // Loaded once, so both flags below describe the same moment.
    const uint8_t flags = flags_.load(std::memory_order_acquire);
    out.running = (flags & kRunning) != 0;
    out.cancelRequested = (flags & kCancel) != 0;
    out.scannedFiles = scannedFiles.load(std::memory_order_relaxed);
    out.totalFiles = totalFiles.load(std::memory_order_relaxed);
    out.groupsFound = groupsFound.load(std::memory_order_relaxed);
    return out;
}

DuplicateScanState& duplicateScanState() {
    // Never destroyed, like every state a detached engine thread may touch
    // while the process exits.
    static DuplicateScanState& state = *new DuplicateScanState;
    return state;
}

}  // namespace sorvanta
