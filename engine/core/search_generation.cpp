/*
 * Holds the one search counter, created at zero on first use.
 */
#include "engine/core/search_generation.h"

namespace sorvanta {

std::atomic<uint64_t>& searchGeneration() {
    static std::atomic<uint64_t> generation{0};
    return generation;
}

}  // namespace sorvanta
