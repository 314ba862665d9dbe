// The engine-wide state shared by every export: generation counters that
// supersede running work, the state flags the clients poll, and the settings
// of the last indexing request.
//
// Threading: every member is atomic and read without locks. Flags and counters
// are published with release/acquire ordering so that a client that sees
// `indexReady` also sees the installed index's count.
#pragma once

#include <atomic>
#include <cstdint>

namespace sorvanta {

struct EngineState {
    // Bumped by start, cache load and unload; an indexing run stops as soon as
    // the value differs from the one it started with.
    std::atomic<uint64_t> indexGeneration{0};
    // Bumped by the same three exports and by every start of live updates.
    std::atomic<uint64_t> liveGeneration{0};
    std::atomic<bool> indexing{false};
    std::atomic<bool> indexReady{false};
    // Folders are indexed as entries (last value given to start or load).
    std::atomic<bool> includeDirectories{false};
    // The index covers all fixed drives (last value given to start or load).
    std::atomic<bool> allDrives{false};
    // Entry count of the installed index, or progress while indexing.
    std::atomic<int64_t> indexedFileCount{0};
};

// The one engine state of the process.
EngineState& engineState();

}  // namespace sorvanta
