/*
 * Builds the shared engine state on first call, once even when threads race.
 */
#include "engine/frame/engine_state.h"

namespace sorvanta {

EngineState& engineState() {
    static EngineState state;
    return state;
}

}  // namespace sorvanta
