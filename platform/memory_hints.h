// Large blocks of memory in large pages.
//
// An index of a million entries lives in a few large blocks (the entry
// records, the path text). Touched 4 KiB at a time, each page costs a fault,
// and on virtual machines a fault is slow (bench/index_bench.cpp shows the
// effect on indexing). So such blocks are mapped apart from the heap, aligned
// to and rounded up to whole large pages: a heap block's unaligned ends
// would still fault 4 KiB at a time, and the heap may hand back and re-fault
// its memory at any time.
//
// Threading: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace sorvanta::platform {

// The size of a large page.
constexpr size_t kLargePageBytes = size_t{2} << 20;
// The size from which an allocator's block is mapped apart in large pages:
// half a page. A smaller block would waste most of its page; a larger one
// from the heap comes in small pages, hundreds of faults a megabyte.
constexpr size_t kMappedApartBytes = kLargePageBytes / 2;

// The bytes a block of `bytes` really gets: whole large pages (one at least).
constexpr size_t roundUpToLargePages(size_t bytes) {
    return bytes <= kLargePageBytes ? kLargePageBytes : (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
}

// The bytes a block of `bytes` from LargePageAllocator really holds.
constexpr size_t heldBytes(size_t bytes) { return bytes >= kMappedApartBytes ? roundUpToLargePages(bytes) : bytes; }

// Maps roundUpToLargePages(bytes) bytes of zeroed memory at a
// large-page boundary, with large pages asked for. Throws std::bad_alloc when
// the system refuses.
void* mapLargePages(size_t bytes);
// Unmaps what mapLargePages(bytes) returned.
void unmapLargePages(void* address, size_t bytes);
// Hands the large page at `address`, a page of a block from mapLargePages,
// back to the system while the block stays mapped; it reads as zero
// afterwards. A page freed this way is the first the system
// gives out again, while it is still quick to touch, so a block written as
// another is read and released reuses its memory.
void releaseLargePage(void* address);

// Provides the memory of [address, address + bytes), a range of a block from
// mapLargePages, now and in one call (its large pages zeroed and mapped), for
// memory about to be written in full: a few calls instead of a page fault
// per large page, each a trap that is slow on a virtual machine. Does nothing
// where the system cannot do it (the pages then come when first touched).
//
// Large pages, not small ones: on these machines the first touch of each
// small page costs the hypervisor a trap of its own even when the memory is
// already provided (150 MiB: 270 ms in small pages, 20 ms in large ones).
void provideLargePages(void* address, size_t bytes);

// Unmaps the whole large pages of a block from mapLargePages(bytes) that lie
// beyond its first `keptBytes`; what stays is mapped as before.
void trimLargePages(void* address, size_t bytes, size_t keptBytes);

// One block mapped by mapLargePages, owned.
class LargeBlock {
public:
    LargeBlock() = default;
    explicit LargeBlock(size_t bytes) : data_(static_cast<uint8_t*>(mapLargePages(bytes))), bytes_(bytes) {}
    ~LargeBlock() { reset(); }
    LargeBlock(LargeBlock&& other) noexcept : data_(other.data_), bytes_(other.bytes_) { other.data_ = nullptr; }
    LargeBlock& operator=(LargeBlock&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = other.data_;
            bytes_ = other.bytes_;
            other.data_ = nullptr;
        }
        return *this;
    }
    uint8_t* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Keeps only the large pages that hold its first `bytes`; returns the
    // bytes it keeps (whole large pages).
    size_t shrink(size_t bytes) {
        if (data_ == nullptr || bytes >= bytes_) return roundUpToLargePages(bytes_);
        trimLargePages(data_, bytes_, bytes);
        bytes_ = roundUpToLargePages(bytes);
        return bytes_;
    }

private:
    void reset() {
        if (data_ != nullptr) unmapLargePages(data_, bytes_);
        data_ = nullptr;
    }
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// A standard allocator whose blocks of kMappedApartBytes or more are mapped by
// mapLargePages (a vector copies its elements into a new block at once, so
// asking for large pages afterwards would be too late); smaller ones come
// from the heap.
template <typename T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}

    // Whether a block of n elements is mapped apart.
    static constexpr bool mapsApart(size_t n) { return n * sizeof(T) >= kMappedApartBytes; }

    T* allocate(size_t n) {
        if (!mapsApart(n)) return std::allocator<T>().allocate(n);
        return static_cast<T*>(mapLargePages(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (!mapsApart(n)) return std::allocator<T>().deallocate(p, n);
        unmapLargePages(p, n * sizeof(T));
    }
    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const {
        return true;
    }
};

// An allocator like Base<T> whose vectors leave the elements they grow by
// uninitialised (default-initialised), for arrays written in full right
// after their room is made: zeroing them first would touch every page twice,
// and all from one thread.
template <typename T, template <typename> class Base = std::allocator>
struct UninitialisedAllocator : Base<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U, Base>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U, Base>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace sorvanta::platform
