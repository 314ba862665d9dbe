// The engine-wide run state shared by every layer above the store:
// generation counters that supersede running work, the state flags the
// clients poll, the settings of the last indexing request, and the mutex
// that orders changes of the run.
//
// Threading: every member is atomic and read without locks. Flags and counters
// are published with release/acquire ordering so that a client that sees
// `indexReady` also sees the installed index's count.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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

// True while an indexing run started with `generation` is the current one
// (0: a run outside the engine state, always current).
bool isCurrentRun(uint64_t generation);

// Shows `count` as the progress of the indexing run started with
// `generation`, unless another run or an unload superseded it (a run
// outside the engine state, 0, shows none).
void reportProgress(uint64_t generation, int64_t count);

// Held by every change of the run state that must not interleave with an
// indexing worker's decision to install or finish: starts, cache loads, and
// the worker's own install and final flags, progress reports and unloads.
// Taken before the store lock.
std::mutex& runStateMutex();

}  // namespace sorvanta
