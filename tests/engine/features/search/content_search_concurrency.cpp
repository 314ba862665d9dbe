#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/text_conversion.h"
#include "engine/features/search/content_search.h"
#include "engine/core/search_generation.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

// Searches on several threads at once keep to their own read buffers: each
// thread's answers stay right while the others decode other files.
TEST(ContentSearchConcurrency, ThreadsKeepTheirOwnBuffers) {
    test::TempDir dir;
    constexpr int kThreads = 4;
    std::vector<std::u16string> paths;
    for (int t = 0; t < kThreads; ++t) {
        // Each file is longer than one read, its word just past the border.
        const std::string word = "word" + std::to_string(t);
        paths.push_back(toWide(dir.write("f" + std::to_string(t), std::string(262144, 'a' + t) + word)));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint64_t ticket = searchGeneration().load();
            for (int round = 0; round < 20; ++round) {
                for (int other = 0; other < kThreads; ++other) {
                    const std::u16string needle = u"word" + std::u16string(1, char16_t(u'0' + other));
                    const auto encoding = round % 2 == 0 ? ContentEncoding::Auto : ContentEncoding::Ansi;
                    if (contentMatches(paths[t], needle, encoding, ticket) != (other == t)) ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace sorvanta
