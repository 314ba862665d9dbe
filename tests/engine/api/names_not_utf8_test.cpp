// A file whose name is not UTF-8 beside its look-alike (the same name with a
// real U+FFFD), through the C interface: every call that reaches the file
// system must reach the first by its own bytes and never the second.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>

#include "engine/features/cache/cache_restore.h"
#include "engine/features/indexing/indexing_orchestration.h"
#include "engine/features/indexing/indexing_test_support.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

using test::driveAt;
using test::listerOf;
using test::waitForWorkers;

std::string takeText(char* text) {
    const std::string out = text ? text : "null";
    vesk_free_string(text);
    return out;
}

// The "path" values of a document, as written (escapes kept).
std::set<std::string> pathsIn(const std::string& json) {
    std::set<std::string> paths;
    for (size_t pos = 0; (pos = json.find("\"path\":\"", pos)) != std::string::npos;) {
        pos += 8;
        const size_t end = json.find('"', pos);
        paths.insert(json.substr(pos, end - pos));
        pos = end;
    }
    return paths;
}

class NamesNotUtf8 : public test::IndexingTest {
protected:
    void SetUp() override {
        test::IndexingTest::SetUp();
        invalid_ = dir_.write("a\x80" "b.txt", kContent);
        lookalike_ = dir_.write("a\xEF\xBF\xBD" "b.txt", "x");
        copy_ = dir_.write("copy.txt", kContent);
        ASSERT_TRUE(startIndexing("T", true, false, listerOf({driveAt(u'T', dir_.path())})));
        waitForWorkers();
        ASSERT_TRUE(vesk_is_index_ready()) << vesk_last_error();
    }
    void TearDown() override {
        vesk_unload_index();
        test::IndexingTest::TearDown();
    }

    // The answer to `query` among files of at least `minSize` bytes.
    std::string search(const std::string& query, uint64_t minSize = 0, bool metadata = false) {
        return takeText(vesk_search_files_json(query.c_str(), nullptr, minSize, UINT64_MAX, INT64_MIN, INT64_MAX, 0,
                                               metadata, 0));
    }

    static constexpr const char* kContent = "a needle in here\n";  // 17 bytes
    test::TempDir dir_;
    std::string invalid_, lookalike_, copy_;
    // How the documents write the two names.
    std::string invalidShown() const { return dir_.path() + "/a\\udc80b.txt"; }
};

TEST_F(NamesNotUtf8, EveryFileSystemCallReachesTheFileByItsOwnBytes) {
    // Both listed; each name as it is known, the invalid byte escaped.
    const std::string all = search("b.txt");
    EXPECT_EQ(pathsIn(all), (std::set<std::string>{invalidShown(), lookalike_})) << all;
    EXPECT_NE(all.find("{\"name\":\"a\\udc80b.txt\","), std::string::npos) << all;

    // A size filter reads the real file's size and dates.
    const std::string sized = search("b.txt", 2, true);
    EXPECT_EQ(pathsIn(sized), std::set<std::string>{invalidShown()}) << sized;
    EXPECT_NE(sized.find("\"size\":17,"), std::string::npos) << sized;
    EXPECT_EQ(sized.find("\"modifiedUnix\":0,"), std::string::npos) << sized;

    // A query holding the byte itself finds that name alone.
    EXPECT_EQ(pathsIn(search("a\x80" "b")), std::set<std::string>{invalidShown()});

    // Content search and the duplicate scan read its content.
    EXPECT_EQ(pathsIn(search("content:needle")), (std::set<std::string>{invalidShown(), copy_}));
    const std::string groups = takeText(vesk_find_duplicates_json(1, 10, 10));
    EXPECT_EQ(pathsIn(groups), (std::set<std::string>{invalidShown(), copy_})) << groups;

    // The index restored from its cache file keeps the bytes.
    ASSERT_TRUE(vesk_unload_index());
    ASSERT_TRUE(loadCachedIndex("T", true, false, listerOf({driveAt(u'T', dir_.path())}))) << vesk_last_error();
    EXPECT_EQ(pathsIn(search("b.txt", 2)), std::set<std::string>{invalidShown()});

    // Deleting by the original bytes removes that file and its entry only.
    ASSERT_TRUE(vesk_delete_path(invalid_.c_str(), false)) << vesk_last_error();
    EXPECT_FALSE(std::filesystem::exists(invalid_));
    EXPECT_TRUE(std::filesystem::exists(lookalike_));
    EXPECT_EQ(pathsIn(search("b.txt")), std::set<std::string>{lookalike_});
}

TEST_F(NamesNotUtf8, TheLookAlikeIsAnOrdinaryName) {
    const std::string sized = search("b.txt", 1, true);
    EXPECT_EQ(pathsIn(sized), (std::set<std::string>{invalidShown(), lookalike_})) << sized;
    EXPECT_NE(sized.find("\"size\":1,"), std::string::npos) << sized;
    ASSERT_TRUE(vesk_delete_path(lookalike_.c_str(), true)) << vesk_last_error();  // into the trash
    EXPECT_FALSE(std::filesystem::exists(lookalike_));
    EXPECT_TRUE(std::filesystem::exists(invalid_));
    EXPECT_EQ(pathsIn(search("b.txt")), std::set<std::string>{invalidShown()});
}

}  // namespace
}  // namespace sorvanta
