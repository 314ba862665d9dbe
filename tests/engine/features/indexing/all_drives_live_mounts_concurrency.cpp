// Churn on both drives of a followed all-drives index while searches run:
// 100,000 changes (creations, writes, renames and moves, replacements,
// deletions, folder renames back and forth, whose events the watch merges)
// spread over an ext4 and a tmpfs by one writer each, three threads
// searching all the while; afterwards the index equals fresh enumerations of
// both drives. Run under ThreadSanitizer in CI. Needs root; skipped with the
// reason otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/last_error.h"
#include "engine/features/indexing/two_mounted_drives.h"

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using test::ScratchMount;

constexpr int kChanges = 100000;
constexpr int kFolders = 8;
constexpr int kNames = 600;  // per folder: few enough for the ext4 image's inodes

void writeFile(const std::string& path, const char* text) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, text, std::char_traits<char>::length(text));
    ::close(fd);
}

// `changes` random changes below `root`, each one file-system call.
void churn(const std::string& root, int changes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> folder(kFolders);
    std::vector<std::vector<bool>> exists(kFolders, std::vector<bool>(kNames, false));
    for (int f = 0; f < kFolders; ++f) {
        folder[f] = "f" + std::to_string(f);
        fs::create_directories(root + "/" + folder[f]);
    }
    const auto path = [&](int f, int n) { return root + "/" + folder[f] + "/n" + std::to_string(n) + ".txt"; };
    for (int i = 0; i < changes; ++i) {
        const int f = static_cast<int>(random() % kFolders);
        const int n = static_cast<int>(random() % kNames);
        const unsigned op = random() % 16;
        std::error_code ignored;
        if (op == 0) {  // a folder renamed with everything in it, back and forth between two names
            const std::string renamed = (folder[f][0] == 'f' ? "g" : "f") + std::to_string(f);
            fs::rename(root + "/" + folder[f], root + "/" + renamed, ignored);
            folder[f] = renamed;
        } else if (!exists[f][n]) {
            writeFile(path(f, n), "x");  // created
            exists[f][n] = true;
        } else if (op < 6) {  // moved or renamed, over whatever held the new name
            const int g = static_cast<int>(random() % kFolders);
            const int m = static_cast<int>(random() % kNames);
            if (g == f && m == n) continue;
            fs::rename(path(f, n), path(g, m), ignored);
            exists[f][n] = false;
            exists[g][m] = true;
        } else if (op < 11) {
            fs::remove(path(f, n), ignored);  // deleted
            exists[f][n] = false;
        } else {
            writeFile(path(f, n), "written again");  // written
        }
    }
}

TEST(AllDrivesLiveRaces, ChurnOnBothDrivesWhileSearchesRun) {
    test::testUserFolders();  // the run's cache file goes there
    test::TwoMountedDrives drives(ScratchMount::Kind::Ext4, ScratchMount::Kind::Tmpfs);
    if (const std::string why = drives.skipReason(); !why.empty()) GTEST_SKIP() << why;
    test::waitForWorkers();
    clearLastError();
    ASSERT_TRUE(drives.indexBoth());

    std::atomic<bool> done{false};
    std::vector<std::thread> searchers;
    for (const char* query : {"n1", "txt", "g3"}) {
        searchers.emplace_back([&done, query] {
            while (!done.load()) {
                char* json = vesk_search_files_json(query, nullptr, 0, 0, 0, 0, 100, false, 0);
                EXPECT_NE(json, nullptr);
                vesk_free_string(json);
            }
        });
    }
    std::thread first([&] { churn(drives.first().path(), kChanges / 2, 1); });
    std::thread second([&] { churn(drives.second().path(), kChanges / 2, 2); });
    first.join();
    second.join();
    EXPECT_TRUE(drives.catchesUp({1, 2}, 600));
    done = true;
    for (std::thread& t : searchers) t.join();
    EXPECT_EQ(lastErrorText(), "");  // no follower stopped (no overflow, no failure)
    vesk_unload_index();
}

}  // namespace
}  // namespace sorvanta
