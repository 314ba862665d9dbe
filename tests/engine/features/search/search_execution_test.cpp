#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <climits>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/last_error.h"
#include "engine/core/path_names.h"
#include "engine/features/indexing/directory_walk.h"
#include "engine/features/indexing/indexing_test_support.h"
#include "engine/core/file_category.h"
#include "engine/core/search_generation.h"
#include "platform/drives.h"
#include "platform/text_encoding.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

using platform::utf16ToUtf8;
using platform::utf8ToUtf16;

struct Item {
    std::string path;
    bool isDirectory = false;
    EntryMetadata metadata{};
};

void installItems(const std::vector<Item>& items) {
    EntryTable table;
    uint64_t frn = 1;
    for (const auto& item : items) {
        const std::u16string path = utf8ToUtf16(item.path);
        const std::u16string ext = extensionOf(nameOf(path));
        table.append(frn++, 0, path, ext, item.isDirectory, categoryOf(item.isDirectory, ext), item.metadata);
    }
    std::unique_lock lock(indexStore().lock);
    installEntries(indexStore(), std::move(table));
}

// Paths of a search's hits, in order, read back from the JSON document.
std::vector<std::string> search(const std::string& query, uint32_t limit = 0, const char* extensions = nullptr,
                                uint64_t minSize = 0, bool fetchMetadata = false, uint32_t mask = 0,
                                std::string* json = nullptr) {
    char* text = vesk_search_files_json(query.c_str(), extensions, minSize, UINT64_MAX, INT64_MIN, INT64_MAX, limit,
                                        fetchMetadata, mask);
    EXPECT_NE(text, nullptr);
    std::vector<std::string> paths;
    if (text == nullptr) return paths;
    const std::string doc(text);
    vesk_free_string(text);
    if (json) *json = doc;
    size_t pos = 0;
    while ((pos = doc.find("\"path\":\"", pos)) != std::string::npos) {
        pos += 8;
        const size_t end = doc.find('"', pos);
        paths.push_back(doc.substr(pos, end - pos));
        pos = end;
    }
    return paths;
}

// Runs `work` in a child process that may use `cpuSeconds` of processor
// time and, where no sanitizer reserves address space of its own, `extraBytes`
// of address space beyond what it holds when it starts. True when the child
// ends on its own with work() true; a runaway is stopped by the limits and
// fails the test, whatever the machine's speed.
bool runsWithinLimits(rlim_t cpuSeconds, size_t extraBytes, const std::function<bool()>& work) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit cpu{cpuSeconds, cpuSeconds};
        setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t bytes = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
        const rlimit space{bytes, bytes};
        setrlimit(RLIMIT_AS, &space);
#else
        (void)extraBytes;
#endif
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The search's answer, or "null".
std::string answerTo(const std::string& query, uint32_t limit = 0) {
    char* text = vesk_search_files_json(query.c_str(), nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, limit, false, 0);
    const std::string out = text ? text : "null";
    vesk_free_string(text);
    return out;
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override { engineState().allDrives = false; }
    void TearDown() override { installItems({}); }
};

TEST_F(SearchTest, EmptyQueryReturnsEntriesInIndexOrderUpToTheLimit) {
    std::vector<Item> items;
    for (int i = 0; i < 6000; ++i) items.push_back({"/data/f" + std::to_string(i)});
    installItems(items);
    // The limits are the ones the public header names.
    const auto first = search("");
    ASSERT_EQ(first.size(), VESK_SEARCH_DEFAULT_LIMIT);
    EXPECT_EQ(first[0], "/data/f0");
    EXPECT_EQ(first[199], "/data/f199");
    EXPECT_EQ(search("", 1).size(), 1u);
    EXPECT_EQ(search("", VESK_SEARCH_MAX_LIMIT + 1).size(), VESK_SEARCH_MAX_LIMIT);
    EXPECT_EQ(search("", UINT32_MAX).size(), VESK_SEARCH_MAX_LIMIT);
    SearchTiming timing{};
    ASSERT_TRUE(vesk_get_last_search_timing(&timing));
    EXPECT_EQ(timing.scannedCount, VESK_SEARCH_MAX_LIMIT);
    EXPECT_EQ(timing.matchedCount, VESK_SEARCH_MAX_LIMIT);
    EXPECT_EQ(timing.returnedCount, VESK_SEARCH_MAX_LIMIT);
}

TEST_F(SearchTest, RankedOrderScoreThenFilesThenShorterNamesThenNamesAndPaths) {
    installItems({
        {"/z/my report.txt"},   // 1414: the word after a separator, length penalty 1
        {"/b/Report"},          // 2290, equal to /a/report ignoring case: the path decides
        {"/a/report"},          // 2290: whole-name match
        {"/dir/report", true},  // 2275: a folder scores 15 less
        {"/c/a_report_bc"},     // 1414, longer name than a_report_b
        {"/c/a_report_b"},      // 1414
        {"/c/report.txt"},      // 1704
        {"/c/other"},
    });
    const auto hits = search("report");
    const std::vector<std::string> expected = {"/a/report",      "/b/Report",      "/dir/report",
                                               "/c/report.txt",  "/c/a_report_b",  "/c/a_report_bc",
                                               "/z/my report.txt"};
    EXPECT_EQ(hits, expected);
    // A limit keeps the best ones.
    EXPECT_EQ(search("report", 2), (std::vector<std::string>{"/a/report", "/b/Report"}));
}

TEST_F(SearchTest, FiltersCategoriesExtensionsAndSizes) {
    test::TempDir dir;
    const std::string big = dir.write("big.jpg", std::string(5000, 'x'));
    const std::string small = dir.write("small.jpg", "x");
    const std::string gone = dir.path() + "/gone.jpg";
    installItems({{big}, {small}, {gone}, {dir.path(), true}, {dir.path() + "/notes.txt"}});

    EXPECT_EQ(search("ext:jpg", 0, nullptr, 0, false).size(), 3u);
    EXPECT_EQ(search("", 0, "jpg;.TXT").size(), 4u);
    EXPECT_EQ(search("ext:folder").size(), 1u);
    EXPECT_EQ(search("", 0, nullptr, 0, false, VESK_CATEGORY_IMAGE_BIT).size(), 3u);
    EXPECT_EQ(search("", 0, nullptr, 0, false, VESK_CATEGORY_FOLDER_BIT), (std::vector<std::string>{dir.path()}));
    EXPECT_EQ(search("", 0, nullptr, 0, false, VESK_CATEGORY_FOLDER_BIT | VESK_CATEGORY_DOCUMENT_BIT).size(), 2u);

    // A size filter fetches real sizes; folders of size 0 and vanished files drop out.
    std::string json;
    EXPECT_EQ(search("", 0, nullptr, 100, false, 0, &json), (std::vector<std::string>{big}));
    EXPECT_NE(json.find("\"size\":5000"), std::string::npos);
    // Fetching metadata leaves out a file deleted since indexing; without, it is listed with zeros.
    EXPECT_EQ(search("ext:jpg", 0, nullptr, 0, true).size(), 2u);
    EXPECT_EQ(search("gone", 0, nullptr, 0, false, 0, &json), (std::vector<std::string>{gone}));
    EXPECT_NE(json.find("\"size\":0,\"createdUnix\":0,\"modifiedUnix\":0,\"changedUnix\":0"), std::string::npos);
}

TEST_F(SearchTest, ContentSearchInIndexOrderWithoutFolders) {
    test::TempDir dir;
    const std::string a = dir.write("a.txt", "xxABCxx");
    dir.write("b.txt", "nothing");
    const std::string c = dir.write("sub/c.log", "abc");
    installItems({{a}, {dir.path() + "/b.txt"}, {dir.path() + "/sub", true}, {c}});
    EXPECT_EQ(search("content:abc"), (std::vector<std::string>{a, c}));
    EXPECT_EQ(search("content:abc", 1), (std::vector<std::string>{a}));
    EXPECT_EQ(search("content:abc c"), (std::vector<std::string>{c}));
}

TEST_F(SearchTest, DriveBalancedFilterSearchAlternatesBetweenDrives) {
    const auto drives = platform::listDriveRoots();
    if (drives.size() < 2) GTEST_SKIP() << "only one drive on this machine";
    const std::string other = utf16ToUtf8(drives[1].root);
    installItems({{"/x/c1.jpg"}, {"/x/c2.jpg"}, {"/x/c3.jpg"}, {"/x/c4.jpg"}, {other + "/d1.jpg"},
                  {other + "/d2.jpg"}});
    engineState().allDrives = true;
    EXPECT_EQ(search("ext:jpg", 20),
              (std::vector<std::string>{"/x/c1.jpg", other + "/d1.jpg", "/x/c2.jpg", other + "/d2.jpg", "/x/c3.jpg",
                                        "/x/c4.jpg"}));
    // A limit of 1 never balances: scan order.
    EXPECT_EQ(search("ext:jpg", 1), (std::vector<std::string>{"/x/c1.jpg"}));
    // Text criteria rank instead.
    EXPECT_EQ(search("d2 ext:jpg", 20), (std::vector<std::string>{other + "/d2.jpg"}));
}

TEST_F(SearchTest, BadRegexAndHostileInputGetAClearAnswer) {
    installItems({{"/a/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}, {"/b/x"}});
    clearLastError();
    std::string json;
    EXPECT_TRUE(search("regex:(", 0, nullptr, 0, false, 0, &json).empty());
    EXPECT_EQ(json, "[]");
    EXPECT_STREQ(vesk_last_error(), "Invalid regex query.");
    clearLastError();
    EXPECT_EQ(search("regex:"), (std::vector<std::string>{}));  // plain text "regex:" as a path pattern
    EXPECT_STREQ(vesk_last_error(), "");
    // Catastrophic backtracking gives up with a reason instead of running on.
    EXPECT_TRUE(search("regex:^(a|aa)+$", 0, nullptr, 0, false, 0, &json).empty());
    EXPECT_EQ(json, "[]");
    EXPECT_STREQ(vesk_last_error(), "Regex query is too complex.");
    for (const char* query : {"\xff\xfe\xfd", "name:\"", "ext:;;;", "\"\"\"", "*?*?**", "fuzzy:\xc3"}) {
        char* text = vesk_search_files_json(query, "\xff", 0, 0, 0, 0, 0, true, 0xFFFFFFFF);
        ASSERT_NE(text, nullptr);
        vesk_free_string(text);
    }
}

TEST_F(SearchTest, HugeQueriesCostBoundedTimeAndMemory) {
    // 50,000 entries, some with stars in their names. A million '*' (each
    // entry once cost a step per star) matches every one of them; a 64 MB
    // line (once copied about fourteen times over) matches nothing, as one
    // word longer than any path or as 32 million times the word "a" (whose
    // score wraps below zero).
    std::vector<Item> items;
    for (int i = 0; i < 50000; ++i) {
        items.push_back({"/data/folder" + std::to_string(i % 97) + (i % 5 ? "/file" : "/**a*b") + std::to_string(i)});
    }
    installItems(items);
    const std::string stars(1000000, '*');
    std::string oneWord(64u << 20, 'a');
    std::string manyWords(64u << 20, ' ');
    for (size_t i = 0; i < manyWords.size(); i += 2) manyWords[i] = 'a';
    const auto matchesEverything = [&] {
        SearchTiming timing{};
        return answerTo(stars, 5000) != "null" && vesk_get_last_search_timing(&timing) &&
               timing.matchedCount == items.size();
    };
    EXPECT_TRUE(runsWithinLimits(10, 64u << 20, matchesEverything));
    for (const std::string* query : {&oneWord, &manyWords}) {
        // The engine holds the 64 MB twice as UTF-16 (as typed and
        // lower-cased): 256 MB, far from the 0.9 GB it once took.
        EXPECT_TRUE(runsWithinLimits(10, 5 * query->size(), [&] {
            return answerTo(*query) == "[]";
        }));
    }
}

TEST_F(SearchTest, ANameWithABackslashIsFoundByItsWholeName) {
    // Indexed by a real walk: the backslash is part of the name.
    test::TempDir dir;
    const std::string file = dir.write("sub/a\\b.txt", "x");
    DriveScan scan;
    bool cancelled = false;
    std::string error;
    ASSERT_TRUE(walkFolder(toWide(dir.path()), scan, true, 0, cancelled, error));
    {
        std::unique_lock lock(indexStore().lock);
        installDriveScan(indexStore(), std::move(scan));
    }
    std::string escaped = file;  // as the document writes it
    escaped.insert(escaped.rfind('\\'), "\\");
    for (const std::string query : {"name:a\\b.txt", "a\\b.txt", "b.txt", "fuzzy:a\\b.txx"}) {
        std::string json;
        EXPECT_EQ(search(query, 0, nullptr, 0, false, 0, &json), (std::vector<std::string>{escaped})) << query;
        EXPECT_NE(json.find("\"name\":\"a\\\\b.txt\",\"path\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"extension\":\"txt\""), std::string::npos) << json;
    }
}

TEST_F(SearchTest, ASearchThatRunsToItsEndClearsASearchFailureOnly) {
    installItems({{"/a/report.txt"}});
    EXPECT_EQ(answerTo("regex:("), "[]");
    EXPECT_STREQ(vesk_last_error(), "Invalid regex query.");
    EXPECT_EQ(search("report").size(), 1u);
    EXPECT_STREQ(vesk_last_error(), "");
    // A search that finds nothing ran to its end all the same.
    EXPECT_EQ(answerTo("regex:("), "[]");
    EXPECT_EQ(search("nothing-matches-this").size(), 0u);
    EXPECT_STREQ(vesk_last_error(), "");

    // An indexing run's failure is no search's to clear.
    test::TempDir d;
    ASSERT_TRUE(startIndexing("D", true, false, test::listerOf({test::driveAt(u'D', d / "missing")})));
    test::waitForWorkers();
    const std::string indexingFailure = vesk_last_error();
    ASSERT_NE(indexingFailure.find("drive root is not accessible"), std::string::npos);
    installItems({{"/a/report.txt"}});
    EXPECT_EQ(search("report").size(), 1u);
    EXPECT_EQ(vesk_last_error(), indexingFailure);
    // A search failure replaces it, and is cleared in its turn.
    EXPECT_EQ(answerTo("regex:["), "[]");
    EXPECT_STREQ(vesk_last_error(), "Invalid regex query.");
    EXPECT_EQ(search("report").size(), 1u);
    EXPECT_STREQ(vesk_last_error(), "");
}

TEST_F(SearchTest, ANewerSearchOrACancelStopsARunningSearch) {
    std::vector<Item> items;
    for (int i = 0; i < 400000; ++i) items.push_back({"/data/folder" + std::to_string(i % 977) + "/file" + std::to_string(i)});
    installItems(items);
    for (const bool useCancel : {false, true}) {
        const uint64_t before = searchGeneration().load();
        std::string result;
        SearchTiming timing{};
        std::thread first([&] {
            char* text = vesk_search_files_json("fuzzy:fxlderq", nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 0,
                                                false, 0);
            result = text ? text : "null";
            vesk_free_string(text);
            vesk_get_last_search_timing(&timing);
        });
        while (searchGeneration().load() == before) std::this_thread::yield();
        if (useCancel) {
            EXPECT_TRUE(vesk_cancel_search());
        } else {
            EXPECT_FALSE(search("file1").empty());
        }
        first.join();
        EXPECT_EQ(result, "[]");
        EXPECT_LT(timing.scannedCount, items.size());
    }
}

TEST_F(SearchTest, TimingIsPerThread) {
    EXPECT_FALSE(vesk_get_last_search_timing(nullptr));
    SearchTiming timing{1, 1, 1, 1, 1};
    std::thread([&] { vesk_get_last_search_timing(&timing); }).join();
    EXPECT_EQ(timing.searchMs, 0);
    EXPECT_EQ(timing.scannedCount, 0u);
    EXPECT_EQ(timing.returnedCount, 0u);
}

}  // namespace
}  // namespace sorvanta
