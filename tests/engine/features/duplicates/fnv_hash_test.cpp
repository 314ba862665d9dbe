#include "engine/features/duplicates/fnv_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "duplicate_test_files.h"

namespace sorvanta {
namespace {

TEST(FnvHash, KnownValues) {
    EXPECT_EQ(fnv1a(kFnvOffsetBasis, "", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a(kFnvOffsetBasis, "a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a(kFnvOffsetBasis, "foobar", 6), 0x85944171f73967e8ull);
}

// The chunked path must agree with the byte-at-a-time definition for every
// length around its chunk boundaries, any starting hash (its low byte steers
// the whole chunk), and runs of equal bytes as well as varied ones.
TEST(FnvHash, FastPathEqualsTheDefinition) {
    const std::string varied = test::content(3 * 65536 + 123, 7);
    const std::string zeros(3 * 4096 + 5, '\0');
    const std::string ones(3 * 4096 + 5, '\xff');
    const uint64_t starts[] = {kFnvOffsetBasis, 0, ~0ull, 0x80, 0x123456789abcdef0ull};
    const size_t lengths[] = {0, 1, 63, 64, 2047, 2048, 2049, 4095, 4096, 4097, 8192, 12288 + 5, 65536, 3 * 65536 + 123};
    for (const std::string* data : {&varied, &zeros, &ones}) {
        for (uint64_t start : starts) {
            for (size_t length : lengths) {
                if (length > data->size()) continue;
                for (size_t offset : {size_t{0}, size_t{1}}) {
                    if (offset + length > data->size()) continue;
                    ASSERT_EQ(fnv1a(start, data->data() + offset, length),
                              fnv1aBytewise(start, data->data() + offset, length))
                        << "length " << length << " offset " << offset << " start " << start;
                }
            }
        }
    }
    // Hashing in pieces gives the hash of the whole.
    uint64_t pieces = kFnvOffsetBasis;
    for (size_t at = 0; at < varied.size(); at += 10000) {
        pieces = fnv1a(pieces, varied.data() + at, std::min<size_t>(10000, varied.size() - at));
    }
    EXPECT_EQ(pieces, fnv1aBytewise(kFnvOffsetBasis, varied.data(), varied.size()));
}

}  // namespace
}  // namespace sorvanta
