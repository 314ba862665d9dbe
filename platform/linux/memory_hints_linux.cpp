/*
 * Maps anonymous memory aligned to large pages, and populates it or gives it back in part or
 * whole. Mapping, trimming and unmapping round sizes up alike, so callers pass plain byte counts.
 * After a trim, the unmap takes the kept count, or it would reach past the mapping.
 */
#include "platform/memory_hints.h"

#include <sys/mman.h>

namespace sorvanta::platform {

void* mapLargePages(size_t bytes) {
    const size_t size = roundUpToLargePages(bytes);
    // Either the rounding or the extra page can wrap around, which would map too little.
    if (size < bytes || size + kLargePageBytes < size) throw std::bad_alloc();
    // Map a large page more than needed and unmap the unaligned ends.
    void* mapped = mmap(nullptr, size + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    // With 2 MiB pages, a start at 3 MiB rounds up to 4 MiB: 1 MiB is cut in front and 1 MiB
    // behind.
    const uintptr_t aligned = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = start + size + kLargePageBytes;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void unmapLargePages(void* address, size_t bytes) {
    if (address != nullptr) munmap(address, roundUpToLargePages(bytes));
}

// The range stays mapped; its next read finds zeros.
void releaseLargePage(void* address) { madvise(address, kLargePageBytes, MADV_DONTNEED); }

void provideLargePages(void* address, size_t bytes) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it
#endif
    if (address == nullptr || bytes == 0) return;
    // From the start of its first small page (a page provided already stays as it is).
    const auto start = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{4095};
    // Address 0x5010 with 0x20 bytes gives start 0x5000 and length 0x30.
    const size_t length = reinterpret_cast<uintptr_t>(address) + bytes - start;
    madvise(reinterpret_cast<void*>(start), length, MADV_POPULATE_WRITE);
}

void trimLargePages(void* address, size_t bytes, size_t keptBytes) {
    const size_t mapped = roundUpToLargePages(bytes);
    const size_t kept = roundUpToLargePages(keptBytes);
    if (address != nullptr && kept < mapped) munmap(static_cast<uint8_t*>(address) + kept, mapped - kept);
}

}  // namespace sorvanta::platform
