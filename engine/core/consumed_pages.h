// Gives an array's large pages back to the system while it is being copied
// elsewhere, each as soon as every element on it has been copied.
//
// Fresh memory is slow to touch the first time on a virtual machine whose
// host took it back, and a page just given back is the first the system
// hands out again: so a copy that releases its source as it goes writes its
// destination into memory still quick to touch, and needs little more memory
// than one of the two.
//
// Threading: expect() before the copy on one thread; copied() from any
// number of threads at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/memory_hints.h"

namespace sorvanta {

class ConsumedPages {
public:
    // An array of `count` elements of `elementBytes` at `base`. `mapped`
    // says whether it is a block mapped apart (platform::mapLargePages): an
    // array on the heap shares its pages with other blocks and is left alone.
    ConsumedPages(void* base, size_t elementBytes, size_t count, bool mapped)
        : base_(static_cast<uint8_t*>(base)),
          elementBytes_(elementBytes),
          mapped_(mapped && base != nullptr && count != 0),
          left_(mapped_ ? lastPageOf(count - 1) + 1 : 0) {}

    // Elements [begin, end), within the array, are to be copied.
    void expect(size_t begin, size_t end) {
        if (!mapped_ || begin >= end) return;
        for (size_t p = firstPageOf(begin), last = lastPageOf(end - 1); p <= last; ++p) left_[p] += elementsOn(p, begin, end);
    }

    // Elements [begin, end) were copied: the pages left with none to copy
    // are released, and read as zero from then on.
    void copied(size_t begin, size_t end) {
        if (!mapped_ || begin >= end) return;
        for (size_t p = firstPageOf(begin), last = lastPageOf(end - 1); p <= last; ++p) {
            const size_t n = elementsOn(p, begin, end);
            if (n != 0 && left_[p].fetch_sub(n) == n) platform::releaseLargePage(base_ + p * platform::kLargePageBytes);
        }
    }

    // The element after the last one on element i's first page: copying
    // from i up to there finishes that page.
    size_t pastPageOf(size_t i) const {
        return ((firstPageOf(i) + 1) * platform::kLargePageBytes - 1) / elementBytes_ + 1;
    }

private:
    size_t firstPageOf(size_t i) const { return i * elementBytes_ / platform::kLargePageBytes; }
    size_t lastPageOf(size_t i) const { return ((i + 1) * elementBytes_ - 1) / platform::kLargePageBytes; }
    // How many of elements [begin, end) lie on page p, in whole or in part.
    size_t elementsOn(size_t p, size_t begin, size_t end) const {
        const size_t first = std::max(begin, p * platform::kLargePageBytes / elementBytes_);
        const size_t last = std::min(end, ((p + 1) * platform::kLargePageBytes - 1) / elementBytes_ + 1);
        return last > first ? last - first : 0;
    }

    uint8_t* base_;
    size_t elementBytes_;
    bool mapped_;
    std::vector<std::atomic<size_t>> left_;  // per page: elements still to copy
};

}  // namespace sorvanta
