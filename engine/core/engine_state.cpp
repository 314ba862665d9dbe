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

}  // namespace sorvanta
