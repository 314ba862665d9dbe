#include "engine/frame/frn_index.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace sorvanta {
namespace {

// Random inserts, overwrites and erases against a reference map; clustered
// keys make long probe runs, where backward-shift removal goes wrong first.
TEST(FrnIndex, AgreesWithAReferenceMap) {
    FrnIndex index;
    std::unordered_map<uint64_t, uint32_t> reference;
    std::mt19937_64 rng(11);
    for (int step = 0; step < 200000; ++step) {
        const uint64_t key = (step % 3 == 0) ? rng() : rng() % 5000;  // 0 included
        const int op = static_cast<int>(rng() % 3);
        if (op < 2) {
            const auto value = static_cast<uint32_t>(rng());
            index.set(key, value);
            reference[key] = value;
        } else {
            index.erase(key);
            reference.erase(key);
        }
        if (step % 1000 == 0) {
            ASSERT_EQ(index.size(), reference.size());
            for (const auto& [k, v] : reference) {
                uint32_t found = 0;
                ASSERT_TRUE(index.find(k, found)) << k;
                ASSERT_EQ(found, v);
            }
        }
    }
    uint32_t found = 0;
    for (uint64_t k = 0; k < 5000; ++k) EXPECT_EQ(index.find(k, found), reference.count(k) == 1) << k;
}

}  // namespace
}  // namespace sorvanta
