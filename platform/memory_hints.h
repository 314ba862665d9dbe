// Hints about how large blocks of memory will be used, in place of the
// platform's large-page allocation options.
//
// An index of a million entries lives in a few large blocks (the entry
// records, the path text). Touched 4 KiB at a time, each page costs a fault,
// and on virtual machines a fault is slow: measured here, 84 MiB took 570 ms
// in 4 KiB pages and 14 ms in 2 MiB pages (bench/index_bench.cpp shows the
// effect on indexing).
//
// Threading: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorvanta::platform {

// Asks for [address, address + bytes) to be backed by large pages where the
// system can (transparent huge pages), best done before the memory is first
// touched. Only the whole large pages inside the range are affected; a range
// too small to hold one is left alone. Never fails: it is only a hint.
void preferLargePages(void* address, size_t bytes);

// Allocates `bytes` bytes (not initialised) into `block` and returns where
// they start: at a large-page boundary inside it, with large pages asked for.
uint8_t* allocateForLargePages(std::unique_ptr<uint8_t[]>& block, size_t bytes);

// A standard allocator whose blocks ask for large pages before anything is
// written to them (a vector copies its elements into a new block at once, so
// hinting afterwards would be too late).
template <typename T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}

    T* allocate(size_t n) {
        T* p = std::allocator<T>().allocate(n);
        preferLargePages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const {
        return true;
    }
};

}  // namespace sorvanta::platform
