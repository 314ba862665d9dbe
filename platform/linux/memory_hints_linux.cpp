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

uint8_t* allocateForLargePages(std::unique_ptr<uint8_t[]>& block, size_t bytes) {
    block = std::make_unique_for_overwrite<uint8_t[]>(bytes + kLargePage);
    const auto start = reinterpret_cast<uintptr_t>(block.get());
    uint8_t* data = block.get() + (((start + kLargePage - 1) & ~(kLargePage - 1)) - start);
    preferLargePages(data, bytes);
    return data;
}

}  // namespace sorvanta::platform
