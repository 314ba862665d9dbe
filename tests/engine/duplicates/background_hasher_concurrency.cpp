// The helper-thread hasher against the byte-at-a-time definition: streams of
// several blocks (more than it has buffers), buffers handed out and left
// unhashed, and streams dropped halfway, with and without the helper thread.
// Run under ThreadSanitizer in CI.
#include "engine/duplicates/background_hasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "duplicate_test_files.h"
#include "engine/duplicates/file_content.h"
#include "engine/duplicates/fnv_hash.h"

namespace sorvanta {
namespace {

TEST(BackgroundHasher, StreamsHashLikeTheDefinition) {
    const std::string data = test::content(7 * kContentBlock + 1000, 21);
    const uint64_t whole = fnv1aBytewise(kFnvOffsetBasis, data.data(), data.size());
    for (const bool useThread : {false, true}) {
        BackgroundHasher hasher(useThread);
        for (int round = 0; round < 3; ++round) {
            // A stream dropped halfway leaves nothing behind.
            std::memcpy(hasher.buffer(), data.data(), kContentBlock);
            hasher.hash(kContentBlock);
            std::memset(hasher.buffer(), 0xAB, kContentBlock);  // handed out, never hashed
            hasher.discard();

            for (size_t offset = 0; offset < data.size(); offset += kContentBlock) {
                const size_t length = std::min(kContentBlock, data.size() - offset);
                std::memset(hasher.buffer(), 0xCD, kContentBlock);  // overwritten before it is hashed
                std::memcpy(hasher.buffer(), data.data() + offset, length);
                hasher.hash(length);
            }
            EXPECT_EQ(hasher.result(), whole) << "thread " << useThread << " round " << round;
            EXPECT_EQ(hasher.result(), kFnvOffsetBasis);  // a new, empty stream
        }
    }
}

}  // namespace
}  // namespace sorvanta
