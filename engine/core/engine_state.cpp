#include "engine/core/engine_state.h"

namespace sorvanta {

EngineState& engineState() {
    static EngineState state;
    return state;
}

bool isCurrentRun(uint64_t generation) {
    return generation == 0 || engineState().indexGeneration.load(std::memory_order_acquire) == generation;
}

std::mutex& runStateMutex() {
    static std::mutex mutex;
    return mutex;
}

void reportProgress(uint64_t generation, int64_t count) {
    // Under the run mutex, so that an unload (which resets the count under
    // it) comes wholly before or after.
    std::lock_guard lock(runStateMutex());
    if (generation != 0 && isCurrentRun(generation)) {
        engineState().indexedFileCount.store(count, std::memory_order_release);
    }
}

}  // namespace sorvanta
