#include "engine/core/frn_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/core/index_store.h"

namespace sorvanta {
namespace {

// Random inserts, overwrites and removals through the store against a
// reference: clustered keys make long probe runs, where backward-shift removal
// and the keys read back from moved entries go wrong first. From an empty
// store, and from a walked one (numbered 1, 2, 3 ..., held without slots
// until a change breaks the numbering: the last removed, the next appended).
TEST(FrnIndex, StaysInStepWithTheEntriesThroughInsertsAndRemovals) {
    for (uint64_t walked : {uint64_t{0}, uint64_t{2000}}) {
        SCOPED_TRACE(walked);
        IndexStore store;
        std::set<uint64_t> live;
        EntryTable numbered;
        for (uint64_t k = 1; k <= walked; ++k) {
            numbered.append(k, 0, u"/walked/f", u"", false, 3);
            live.insert(k);
        }
        installEntries(store, std::move(numbered));
        if (walked > 0) {
            EXPECT_EQ(store.frnToIndex.memoryBytes(), 0u);
            removeEntry(store, walked);
            live.erase(walked);
            upsertEntry(store, walked, 0, u"/walked/f", false);
            live.insert(walked);
            EXPECT_EQ(store.frnToIndex.memoryBytes(), 0u);
        }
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
}

// Files with several names hold one key at several positions: removing any
// one of them (the last entry then moving into its place) and adding more
// keeps every position findable under its key and no other.
TEST(FrnIndex, KeysHeldAtSeveralPositionsStayInStep) {
    IndexStore store;
    std::mt19937_64 rng(3);
    EntryTable list;
    for (int i = 0; i < 4000; ++i) list.append(rng() % 300 + 1, 0, u"/f", u"", false, 3);
    installEntries(store, std::move(list));
    const auto keyOf = [&](uint32_t p) { return store.entries.frn(p); };
    for (int step = 0; step < 6000; ++step) {
        if (rng() % 2 == 0 && !store.entries.empty()) {
            removeEntryAt(store, rng() % store.entries.size());
        } else {
            const uint64_t key = rng() % 300 + 1;
            store.entries.append(key, 0, u"/f", u"", false, 3);
            store.frnToIndex.insert(key, static_cast<uint32_t>(store.entries.size() - 1), keyOf);
        }
        if (step % 250 != 0) continue;
        ASSERT_EQ(store.frnToIndex.size(), store.entries.size());
        std::map<uint64_t, std::set<uint32_t>> held;
        for (size_t i = 0; i < store.entries.size(); ++i) held[store.entries.frn(i)].insert(static_cast<uint32_t>(i));
        for (const auto& [key, positions] : held) {
            std::set<uint32_t> visited;
            store.frnToIndex.forEach(key, keyOf, [&](uint32_t p) { return visited.insert(p).second; });
            ASSERT_EQ(visited, positions) << key;
        }
    }
}

// A rebuild maps every key to its positions (a repeated key to each of
// them; find gives the later) in whatever order the keys come.
TEST(FrnIndex, RebuildFindsEveryKeyInAnyOrder) {
    struct Case {
        const char* what;
        std::vector<uint64_t> keys;
    };
    std::vector<uint64_t> ascending, shuffled;
    for (uint64_t k = 0; k < 5000; ++k) ascending.push_back(k * 3 + 1);
    shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(5));
    std::vector<uint64_t> repeated = ascending;
    repeated.insert(repeated.begin() + 100, {7, 7, 4000});  // 7 and 4000 also appear elsewhere
    std::vector<uint64_t> numbered;
    for (uint64_t k = 1; k <= 5000; ++k) numbered.push_back(k);
    std::vector<uint64_t> numberedButLast = numbered;
    numberedButLast.back() = 1;
    const Case cases[] = {{"ascending", ascending},
                          {"shuffled", shuffled},
                          {"repeated keys", repeated},
                          {"ascending but for one repeat", {1, 2, 2, 3}},
                          {"empty", {}},
                          {"numbered 1, 2, 3 ...", numbered},
                          {"numbered but the last", numberedButLast}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrnIndex index;
        const auto keyOf = [&](uint32_t p) { return c.keys[p]; };
        index.rebuild(c.keys.size(), keyOf);
        std::map<uint64_t, std::set<uint32_t>> positions;
        for (size_t p = 0; p < c.keys.size(); ++p) positions[c.keys[p]].insert(static_cast<uint32_t>(p));
        EXPECT_EQ(index.size(), c.keys.size());
        for (const auto& [key, held] : positions) {
            uint32_t found = 0;
            ASSERT_TRUE(index.find(key, found, keyOf)) << key;
            EXPECT_EQ(found, *held.rbegin()) << key;
            std::set<uint32_t> visited;
            index.forEach(key, keyOf, [&](uint32_t p) { return visited.insert(p).second; });
            EXPECT_EQ(visited, held) << key;
        }
        uint32_t found = 0;
        EXPECT_FALSE(index.find(0, found, keyOf));
        EXPECT_FALSE(index.find(c.keys.size() + 100000, found, keyOf));
    }
}

// The same numbers on different drives are different keys: two walked
// drives merged (both numbered 1, 2, 3 ...), two file systems with equal
// inode numbers, and one walked drive alone under a drive number, which
// stays without slots as a walked single drive does.
TEST(FrnIndex, TheSameNumberOnTwoDrivesIsTwoKeys) {
    struct Case {
        const char* what;
        std::vector<DriveFrn> keys;
        bool slotless;
    };
    std::vector<DriveFrn> twoWalked, sameInodes, oneWalked;
    for (uint64_t k = 1; k <= 3000; ++k) twoWalked.emplace_back(k, 1);
    for (uint64_t k = 1; k <= 2000; ++k) twoWalked.emplace_back(k, 2);
    for (uint64_t k = 11; k < 2011; ++k) sameInodes.insert(sameInodes.end(), {DriveFrn(k, 1), DriveFrn(k, 2)});
    for (uint64_t k = 1; k <= 3000; ++k) oneWalked.emplace_back(k, 3);
    const Case cases[] = {{"two walked drives", twoWalked, false},
                          {"equal inode numbers", sameInodes, false},
                          {"one walked drive numbered 3", oneWalked, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DriveFrn> keys = c.keys;
        const auto keyOf = [&](uint32_t p) { return keys[p]; };
        FrnIndex index;
        index.rebuild(keys.size(), keyOf);
        EXPECT_EQ(index.memoryBytes() == 0, c.slotless);
        for (size_t p = 0; p < keys.size(); ++p) {
            uint32_t found = 0;
            ASSERT_TRUE(index.find(keys[p], found, keyOf));
            EXPECT_EQ(found, p);
        }
        uint32_t found = 0;
        EXPECT_FALSE(index.find(DriveFrn(keys[0].frn, 0), found, keyOf));  // the number on another drive
        // Every key of drive 1 removed (the last moved into each hole, as
        // the store does): drive 2's equal numbers all stay.
        for (size_t p = keys.size(); p-- > 0;) {
            if (keys[p].drive != 1) continue;
            const auto last = static_cast<uint32_t>(keys.size() - 1);
            index.erase(keys[p], static_cast<uint32_t>(p), keyOf);
            if (p != last) index.move(keys[last], last, static_cast<uint32_t>(p), keyOf);
            keys[p] = keys[last];
            keys.pop_back();
        }
        EXPECT_EQ(index.size(), keys.size());
        for (size_t p = 0; p < keys.size(); ++p) {
            ASSERT_TRUE(index.find(keys[p], found, keyOf));
            EXPECT_EQ(found, p);
            EXPECT_FALSE(index.find(DriveFrn(keys[p].frn, 1), found, keyOf));
        }
    }
}

}  // namespace
}  // namespace sorvanta
