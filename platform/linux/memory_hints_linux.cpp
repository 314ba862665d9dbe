#include "platform/memory_hints.h"

#include <sys/mman.h>

#include <cstdint>

namespace sorvanta::platform {

namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

}  // namespace

void preferLargePages(void* address, size_t bytes) {
    const auto start = reinterpret_cast<uintptr_t>(address);
    const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (start + bytes) & ~(kLargePage - 1);
    if (address == nullptr || last <= first) return;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace sorvanta::platform
