// The process-wide search generation: each search takes a ticket by adding
// one; cancelling adds one too. A running search whose ticket no longer
// equals the counter has been superseded or cancelled and stops.
#pragma once

#include <atomic>
#include <cstdint>

namespace sorvanta {

std::atomic<uint64_t>& searchGeneration();

inline bool searchSuperseded(uint64_t ticket) {
    return searchGeneration().load(std::memory_order_relaxed) != ticket;
}

}  // namespace sorvanta
