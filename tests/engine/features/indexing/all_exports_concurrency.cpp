// The whole interface used from many threads at once: indexing runs, cache
// loads, unloads, searches, deletions, duplicate scans and the state queries
// together, and every export called with null, empty, malformed and extreme
// arguments. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "indexing_test_support.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

using test::driveAt;
using test::listerOf;
using test::TempDir;
using test::waitForWorkers;

// Every "path" value of a JSON document.
std::vector<std::string> pathsIn(const char* json) {
    std::vector<std::string> out;
    const std::string text = json;
    const std::string key = "\"path\":\"";
    // The body moves `at` past the key, so the next search starts inside the value and each match
    // is taken once.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        at += key.size();
        // The value is cut at the next quote without unescaping, so an escaped quote would shorten
        // it. That is enough for fromOneDrive, which compares only how a path begins.
        out.push_back(text.substr(at, text.find('"', at) - at));
    }
    return out;
}

// The answers that broke the interface's promises, by what was called.
class Complaints {
public:
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        // The cap keeps a failure report readable when a thread complains in every round. Later
        // complaints are dropped, but an empty list still means that none was made.
        if (list_.size() < 20) list_.push_back(what);
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads might
    // still add.
    std::vector<std::string> list() {
        std::lock_guard lock(mutex_);
        return list_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> list_;
};

// Looks only at the length and the outer characters, not at the JSON between them: "[]" passes,
// while null counts as length 0 and fails.
bool isJson(const char* text, char open, char close) {
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    return length >= 2 && text[0] == open && text[length - 1] == close;
}

class AllExports : public test::IndexingTest {
protected:
    // GoogleTest calls this even when an ASSERT has left the test early, so the index does not
    // stay installed for the next test.
    void TearDown() override {
        vesk_unload_index();
        test::IndexingTest::TearDown();
    }
};

// One thread keeps replacing the index for a fixed number of rounds and then sets `stop`; the
// others query, delete and scan until they see it. An answer with paths from both folders means
// that one call saw two indexes.
TEST_F(AllExports, SearchesNeverMixTwoIndexesWhileEverythingElseRuns) {
    // Two drives with the same word in every name, and identical files on
    // each for the duplicate scans.
    TempDir a, b, scratch;
    for (int i = 0; i < 300; ++i) {
        a.write("alpha shared " + std::to_string(i));
        b.write("beta shared " + std::to_string(i));
    }
    // Four files with equal contents, two on each drive: a scan that saw both indexes could group
    // them across drives and be counted as mixed. Their names lack the word searched for.
    for (const TempDir* d : {&a, &b}) {
        d->write("copy one", std::string(4096, 'x'));
        d->write("copy two", std::string(4096, 'x'));
    }
    const auto drives = listerOf({driveAt(u'A', a.path()), driveAt(u'B', b.path())});
    ASSERT_TRUE(startIndexing("A", false, false, drives));
    // Starting B would supersede a run of A still under way, and A's cache might then be missing
    // for the loads below.
    waitForWorkers();
    ASSERT_TRUE(startIndexing("B", false, false,
                              drives));  // both caches exist from here on
    waitForWorkers();

    // Whether the paths of an answer all lie on the same one of the drives.
    const auto fromOneDrive = [&](const char* json) {
        // An answer without paths leaves both flags false and passes, as it must while no index is
        // loaded.
        bool sawA = false, sawB = false;
        for (const std::string& path : pathsIn(json)) {
            sawA |= path.rfind(a.path(), 0) == 0;
            sawB |= path.rfind(b.path(), 0) == 0;
        }
        return !(sawA && sawB);
    };

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, searches{0};
    Complaints complaints;
    std::vector<std::thread> threads;
    // Indexing and cache loads of either drive, and unloads.
    threads.emplace_back([&] {
        // Each of the five calls comes 12 times. As 5 and 3 share no factor, each meets every
        // pause: the start of A in rounds 0, 5 and 10 is followed by 0, 2 and 1 ms.
        for (int round = 0; round < 60; ++round) {
            // Results are ignored here, since this thread only provides the churn; the other
            // threads judge the answers.
            switch (round % 5) {
                case 0:
                    startIndexing("A", false, false, drives);
                    break;
                case 1:
                    startIndexing("B", false, false, drives);
                    break;
                case 2:
                    vesk_load_cached_index("A", false, false);
                    break;
                case 3:
                    vesk_load_cached_index("b", false, false);
                    break;
                case 4:
                    vesk_unload_index();
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        }
        stop = true;
    });
    for (int s = 0; s < 3; ++s) {
        threads.emplace_back([&] {
            while (!stop) {
                char* json =
                    vesk_search_files_json("shared", nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 2000, false, 0);
                if (!isJson(json, '[', ']'))
                    complaints.add(std::string("search answer: ") + std::string(json ? json : "null").substr(0, 300));
                if (!fromOneDrive(json)) ++mixed;
                vesk_free_string(json);
                ++searches;
            }
        });
    }
    threads.emplace_back([&] {
        int n = 0;
        while (!stop) {
            // The scratch folder belongs to neither drive, so deletions leave the indexed files
            // alone. `n` has already grown when the flag is computed: "doomed 0" is deleted with
            // false, "doomed 1" with true.
            const std::string path = scratch.write("doomed " + std::to_string(n++));
            if (!vesk_delete_path(path.c_str(), n % 2 == 0)) complaints.add("deletion of an existing file");
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            char* json = vesk_find_duplicates_json(1, 10, 10);
            // Null is an accepted answer for a scan, unlike for a search, so it is ruled out
            // before the paths are read.
            if (json != nullptr && !isJson(json, '[', ']'))
                complaints.add(std::string("duplicates answer: ") + std::string(json ? json : "null").substr(0, 300));
            if (json != nullptr && !fromOneDrive(json)) ++mixed;
            vesk_free_string(json);
            vesk_cancel_duplicate_scan();
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            char* status = vesk_duplicate_scan_status_json();
            if (!isJson(status, '{', '}')) complaints.add("duplicate status");
            vesk_free_string(status);
            if (vesk_indexed_file_count() < 0 || vesk_index_revision() < 0) complaints.add("counters");
            (void)vesk_is_indexing();
            (void)vesk_is_index_ready();
            if (vesk_last_error() == nullptr) complaints.add("last error");
        }
    });
    // Joining comes first because the threads use these locals by reference. The wait then lets
    // background runs end before the temporary folders are removed.
    for (auto& t : threads) t.join();
    waitForWorkers();

    // Without this the test could pass with no search made at all.
    EXPECT_GT(searches.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(complaints.list(), std::vector<std::string>{});
}

TEST_F(AllExports, OddArgumentsFromManyThreadsGetOnlyDefinedAnswers) {
    TempDir tree;
    tree.write("needle.txt", "needle content");
    tree.write("same 1.bin", std::string(2048, 'q'));
    tree.write("same 2.bin", std::string(2048, 'q'));
    ASSERT_TRUE(startIndexing("T", true, false, listerOf({driveAt(u'T', tree.path())})));
    waitForWorkers();

    const std::string longText(100000, 'a');
    const std::string longPath = "/" + std::string(5000, 'p');
    // The array holds bare pointers, so `longText` has to outlive the threads, as does `longPath`.
    const std::vector<const char*> texts = {
        nullptr,
        "",
        "\xff\xfe\xc0\x80",
        "\xed\xa0\x80 lone surrogate",
        longText.c_str(),
        "regex:(",
        "regex:(a+)+$",
        "ext:",
        "path:",
        "content:",
        "content:needle",
        "*?*?*",
        "\"",
        "size:>",
        "C:\\..\\..",
    };
    // Used in pairs with the next value, wrapping round: (0, 1), (1, max) and (max, 0), the last
    // one reversed. The times are paired two apart, which reverses two of their four pairs.
    const uint64_t sizes[] = {0, 1, UINT64_MAX};
    const int64_t times[] = {INT64_MIN, -1, 0, INT64_MAX};
    const uint32_t counts[] = {0, 1, 5001, UINT32_MAX};

    Complaints complaints;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < 3 * texts.size(); ++i) {
                // The 15 texts give 45 steps, shifted by one per thread. As 15 is a multiple of 3,
                // a text always meets the same pair of sizes, while its count varies: text 0 gets
                // counts 0, 3 and 2 at k = 0, 15 and 30. Adding a text changes these pairings.
                const size_t k = i + static_cast<size_t>(t);
                const char* text = texts[k % texts.size()];
                char* json = vesk_search_files_json(text, texts[(k + 3) % texts.size()], sizes[k % 3],
                                                    sizes[(k + 1) % 3], times[k % 4], times[(k + 2) % 4], counts[k % 4],
                                                    k % 2 == 0, counts[(k + 1) % 4]);
                if (!isJson(json, '[', ']'))
                    complaints.add(std::string("search answer: ") + std::string(json ? json : "null").substr(0, 300));
                vesk_free_string(json);
                if (!vesk_cancel_search()) complaints.add("cancel search");
                SearchTiming timing{};
                if (vesk_get_last_search_timing(nullptr) || !vesk_get_last_search_timing(&timing))
                    complaints.add("search timing");

                // Nothing named by these texts exists, so nothing is deleted.
                const char* doomed = k % 5 == 4 ? longPath.c_str() : text;
                if (vesk_delete_path(doomed, k % 2 == 0))
                    complaints.add(std::string("deletion of nothing: ") + (doomed ? doomed : "null") + " " +
                                   vesk_last_error());

                char* duplicates = vesk_find_duplicates_json(sizes[k % 3], counts[k % 4], counts[(k + 1) % 4]);
                if (duplicates != nullptr && !isJson(duplicates, '[', ']'))
                    complaints.add(std::string("duplicates answer: ") +
                                   std::string(duplicates ? duplicates : "null").substr(0, 300));
                vesk_free_string(duplicates);
                // Six threads scan here, so this can arrive during another thread's scan.
                vesk_cancel_duplicate_scan();
                char* status = vesk_duplicate_scan_status_json();
                if (!isJson(status, '{', '}')) complaints.add("duplicate status");
                vesk_free_string(status);

                char* drives = vesk_list_drives_json();
                if (!isJson(drives, '[', ']')) complaints.add("drive list");
                vesk_free_string(drives);
                if (scan_mft("Z:") != nullptr) complaints.add("scan of a missing drive");  // no such drive

                // A drive argument that is any text names drive C: loading
                // finds no cache of it here, and a run of it is superseded at
                // once by the unload.
                if (vesk_load_cached_index(text, k % 2 == 0, k % 3 == 0))
                    complaints.add(std::string("cache load without a cache: ") + (text ? text : "null") + " " +
                                   vesk_last_error());
                // Thread 0 gets here in its first step, and the unload drops the tree's index too.
                // Later searches and scans must therefore also answer properly without one.
                if (k % 7 == 0) {
                    if (!vesk_start_indexing(text, k % 2 == 0, false))
                        complaints.add(std::string("indexing start: ") + (text ? text : "null") + " " +
                                       vesk_last_error());
                    if (!vesk_unload_index()) complaints.add("unload");
                }
                if (vesk_last_error() == nullptr || vesk_indexed_file_count() < 0)
                    complaints.add("last error or count");
                vesk_free_string(nullptr);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Only after the join can no thread start another run. The unload then supersedes what is left
    // and the wait lets it end, so the two state checks below do not race.
    vesk_unload_index();
    waitForWorkers();
    EXPECT_EQ(complaints.list(), std::vector<std::string>{});
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_FALSE(vesk_is_indexing());
}

}  // namespace
}  // namespace sorvanta
