#include "engine/core/consumed_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory_hints.h"

namespace sorvanta {
namespace {

using platform::kLargePageBytes;

// 40-byte elements over three large pages, so that elements cross page ends.
constexpr size_t kElementBytes = 40;
constexpr size_t kPages = 3;
constexpr size_t kElements = kPages * kLargePageBytes / kElementBytes;

using Calls = std::vector<std::pair<size_t, size_t>>;

// Copies reported in the orders a join makes them (in one go, a page at a
// time as pastPageOf cuts them, out of order, from two threads): a page is
// released exactly when the last element on it, even in part, is copied.
TEST(ConsumedPages, ReleasesEachPageOnceEveryElementOnItIsCopied) {
    platform::LargeBlock block(kPages * kLargePageBytes);
    ConsumedPages pagesForCut(block.data(), kElementBytes, kElements, true);
    Calls byPage;
    for (size_t i = 0; i < kElements; i = std::min(kElements, pagesForCut.pastPageOf(i))) {
        byPage.emplace_back(i, std::min(kElements, pagesForCut.pastPageOf(i)));
    }
    Calls outOfOrder;
    for (size_t i = kElements; i > 0; i -= std::min<size_t>(i, 10007)) outOfOrder.emplace_back(i - std::min<size_t>(i, 10007), i);
    struct Case {
        const char* name;
        Calls calls;
    };
    const Case cases[] = {{"whole", {{0, kElements}}}, {"by page", byPage}, {"out of order", outOfOrder}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(block.data(), 0xAB, kPages * kLargePageBytes);
        ConsumedPages pages(block.data(), kElementBytes, kElements, true);
        pages.expect(0, kElements / 2);
        pages.expect(kElements / 2, kElements);
        std::vector<bool> done(kElements, false);
        for (const auto& [begin, end] : c.calls) {
            pages.copied(begin, end);
            for (size_t i = begin; i < end; ++i) done[i] = true;
            for (size_t p = 0; p < kPages; ++p) {
                bool allDone = true;
                for (size_t i = p * kLargePageBytes / kElementBytes; i < kElements && i * kElementBytes < (p + 1) * kLargePageBytes; ++i) {
                    allDone = allDone && done[i];
                }
                const uint8_t* page = block.data() + p * kLargePageBytes;
                EXPECT_EQ(page[0] == 0 && page[kLargePageBytes - 1] == 0, allDone) << "page " << p << " after " << end;
            }
        }
    }

    // From two threads at once, each its half in small steps.
    std::memset(block.data(), 0xAB, kPages * kLargePageBytes);
    ConsumedPages shared(block.data(), kElementBytes, kElements, true);
    shared.expect(0, kElements);
    auto half = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i += 997) shared.copied(i, std::min(to, i + 997));
    };
    std::thread other(half, kElements / 2, kElements);
    half(0, kElements / 2);
    other.join();
    for (size_t p = 0; p < kPages; ++p) EXPECT_EQ(block.data()[p * kLargePageBytes + 7], 0) << p;
}

// An array on the heap shares its pages with other blocks: never released.
TEST(ConsumedPages, LeavesAnArrayNotMappedApartAlone) {
    std::vector<uint8_t> heap(kLargePageBytes * 2, 0xAB);
    const size_t count = heap.size() / kElementBytes;
    ConsumedPages pages(heap.data(), kElementBytes, count, false);
    pages.expect(0, count);
    pages.copied(0, count);
    EXPECT_EQ(heap.front(), 0xAB);
    EXPECT_EQ(heap[kLargePageBytes], 0xAB);
}

}  // namespace
}  // namespace sorvanta
