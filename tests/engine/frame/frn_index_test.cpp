#include "engine/frame/frn_index.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/frame/index_store.h"

namespace sorvanta {
namespace {

// Random inserts, overwrites and removals through the store against a
// reference: clustered keys make long probe runs, where backward-shift removal
// and the keys read back from moved entries go wrong first.
TEST(FrnIndex, StaysInStepWithTheEntriesThroughInsertsAndRemovals) {
    IndexStore store;
    std::set<uint64_t> live;
    std::mt19937_64 rng(11);
    for (int step = 0; step < 30000; ++step) {
        const uint64_t key = (step % 5 == 0) ? rng() : rng() % 3000;  // 0 included
        if (rng() % 3 != 0) {
            upsertEntry(store, key, 0, u"/nonexistent/f", false);
            live.insert(key);
        } else {
            removeEntry(store, key);
            live.erase(key);
        }
        if (step % 500 == 0 || step == 29999) {
            ASSERT_EQ(store.entries.size(), live.size());
            ASSERT_EQ(store.frnToIndex.size(), live.size());
            for (size_t i = 0; i < store.entries.size(); ++i) {
                uint32_t pos = 0;
                ASSERT_TRUE(findEntry(store, store.entries.frn(i), pos));
                ASSERT_EQ(pos, i);
            }
        }
    }
    uint32_t pos = 0;
    for (uint64_t k = 0; k < 3000; ++k) EXPECT_EQ(findEntry(store, k, pos), live.count(k) == 1) << k;
}

}  // namespace
}  // namespace sorvanta
