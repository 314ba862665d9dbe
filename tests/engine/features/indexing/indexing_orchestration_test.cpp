/*
 * Runs the indexing entry points against temporary folders posing as drives and checks what a run
 * leaves behind: the installed index, the ready and indexing flags, the count, the revision, the
 * last error and the cache file. A start returns while a worker goes on, so the tests wait for the
 * workers, or poll a flag, before they look. The engine's state is shared by the whole process;
 * the fixture clears the cache folder before each test and waits for workers on both sides of it.
 * The last tests freeze the cache's file system to stop a run between its install and its save.
 */
#include "engine/features/indexing/indexing_orchestration.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/features/cache/cache_file.h"
#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "indexing_test_support.h"
#include "sorvanta/engine.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

using test::driveAt;
using test::installedPaths;
using test::listerOf;
using test::TempDir;
using test::waitForWorkers;

// Compared as a whole, so wording, code and system text are all fixed by these tests. An
// all-drives failure repeats it once per drive behind the drive's letter.
const char kMissingRoot[] =
    "Fallback indexing failed because drive root is not accessible. (0x00000002 No such file or directory)";

class IndexingOrchestration : public test::IndexingTest {};

TEST_F(IndexingOrchestration, SingleDriveIsIndexedInstalledAndSaved) {
    TempDir d;
    d.write("a.txt");
    d.write("sub/b.mp3");
    // Planted so that the empty error expected below proves the run cleared it.
    setLastError("old failure");
    const int64_t revision = vesk_index_revision();
    // The lower-case letter must still find drive D, and the cache file is read back under the
    // capital one.
    ASSERT_TRUE(startIndexing("d", true, false, listerOf({driveAt(u'D', d.path())})));
    waitForWorkers();

    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_TRUE(vesk_is_index_ready());
    // Two files and the folder "sub", which counts because directories are included.
    EXPECT_EQ(vesk_indexed_file_count(), 3);
    EXPECT_STREQ(vesk_last_error(), "");
    EXPECT_EQ(vesk_index_revision(), revision + 1);
    EXPECT_EQ(installedPaths(), (std::set<std::string>{d / "a.txt", d / "sub", d / "sub/b.mp3"}));
    {
        std::shared_lock lock(indexStore().lock);
        EXPECT_EQ(indexStore().rootPath, toWide(d.path()));
    }

    const auto saved = readCacheFile(u"D", true, false);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->scan.entries.size(), 3u);
    EXPECT_FALSE(saved->scan.journalActive);
}

TEST_F(IndexingOrchestration, AnyDriveArgumentNamesOneDrive) {
    TempDir c, e, z;
    c.write("on-c");
    e.write("on-e");
    z.write("on-z");
    const auto drives = listerOf({driveAt(u'C', c.path()), driveAt(u'E', e.path()), driveAt(u'Z', z.path())});
    // Named rather than built inside the table, because the table keeps only its `c_str()`
    // pointer.
    const std::string longText(5000, 'z');
    struct Case {
        const char* argument;
        std::string expected;
    };
    // A leading ASCII letter picks the drive in either case, and what follows it is ignored:
    // "E:\\" gives E, 5000 times 'z' gives Z. Null, empty text, digits, punctuation, malformed
    // UTF-8 and an accented letter all fall back to C.
    const Case cases[] = {
        {nullptr, c / "on-c"}, {"", c / "on-c"},       {"7", c / "on-c"},       {"?", c / "on-c"},
        {"e", e / "on-e"},     {"E:\\", e / "on-e"},   {"\xff\xfe", c / "on-c"}, {longText.c_str(), z / "on-z"},
        {"\xC3\xA9", c / "on-c"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.argument ? item.argument : "(null)");
        ASSERT_TRUE(startIndexing(item.argument, false, false, drives));
        // Needed in each turn: without it the paths could still be those of the previous case.
        waitForWorkers();
        EXPECT_EQ(installedPaths(), std::set<std::string>{item.expected});
    }
}

TEST_F(IndexingOrchestration, FailedRunWithoutCacheLeavesNoIndex) {
    TempDir d;
    ASSERT_TRUE(startIndexing("D", true, false, listerOf({driveAt(u'D', d / "missing")})));
    waitForWorkers();
    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 0);
    EXPECT_STREQ(vesk_last_error(), kMissingRoot);
    EXPECT_FALSE(std::filesystem::exists(test::cacheFileOf(u'D', true, false)));
}

TEST_F(IndexingOrchestration, RestoredCacheStaysUsableWhenTheRunFails) {
    {
        IndexStore saved;
        DriveScan scan;
        scan.entries.append(1, 0, u"/old/one", u"", false, 3);
        scan.entries.append(2, 0, u"/old/two", u"", false, 3);
        std::unique_lock lock(saved.lock);
        installDriveScan(saved, std::move(scan));
        // Saved under the same letter and flags as the start below, which is how that run finds
        // it.
        ASSERT_TRUE(writeCacheFile(saved, {u"D", true, false, 0, 0}));
    }
    TempDir d;
    ASSERT_TRUE(startIndexing("D", true, false, listerOf({driveAt(u'D', d / "missing")})));
    waitForWorkers();
    EXPECT_FALSE(vesk_is_indexing());
    // Ready and failed at once: the error tells of the run, while the index is the one restored
    // from the cache.
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 2);
    EXPECT_STREQ(vesk_last_error(), kMissingRoot);
    EXPECT_EQ(installedPaths(), (std::set<std::string>{"/old/one", "/old/two"}));
}

TEST_F(IndexingOrchestration, AllDrivesMergesTheFixedOnesAndDropsPartialFailures) {
    TempDir c, d, e;
    c.write("c1");
    c.write("c2");
    d.write("d1");
    e.write("e1");
    // Letters and folders are shifted on purpose: E shows `d`'s folder, while D points at a
    // missing one. F exists and holds e1, but its type is not "fixed", so e1 must not appear.
    const auto drives = listerOf({driveAt(u'C', c.path()), driveAt(u'D', d / "missing"),
                                  driveAt(u'E', d.path()), driveAt(u'F', e.path(), u"ramdisk")});
    ASSERT_TRUE(startIndexing("C", true, true, drives));
    waitForWorkers();
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_STREQ(vesk_last_error(), "");  // D's failure is silent when others worked
    EXPECT_EQ(vesk_indexed_file_count(), 3);
    EXPECT_EQ(installedPaths(), (std::set<std::string>{c / "c1", c / "c2", d / "d1"}));
    {
        // Drive order is kept: C's entries, then E's.
        std::shared_lock lock(indexStore().lock);
        ASSERT_EQ(indexStore().entries.size(), 3u);
        // C supplies entries 0 and 1 in whatever order its folder is read, so only entry 2, the
        // first from E, has a known path.
        EXPECT_EQ(toUtf8(indexStore().entries.path(2).toU16()), d / "d1");
        // A merged index has no single root, unlike the one-drive run, which records its folder
        // here.
        EXPECT_TRUE(indexStore().rootPath.empty());
    }
    const auto saved = readCacheFile(u"C", true, true);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->scan.entries.size(), 3u);
    EXPECT_FALSE(readCacheFile(u"D", true, true));  // recorded for C
}

TEST_F(IndexingOrchestration, AllDrivesFailingJoinsTheirMessages) {
    TempDir t;
    // E's folder is readable, but a network drive is not tried, so it neither rescues the run nor
    // adds a message.
    ASSERT_TRUE(startIndexing(
        "C", false, true, listerOf({driveAt(u'C', t / "no-c"), driveAt(u'D', t / "no-d"), driveAt(u'E', t.path(), u"network")})));
    waitForWorkers();
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 0);
    EXPECT_EQ(std::string(vesk_last_error()), std::string("C: ") + kMissingRoot + " | D: " + kMissingRoot);
}

TEST_F(IndexingOrchestration, AllDrivesWithoutFixedDrivesIndexesTheNamedOne) {
    TempDir e;
    e.write("e1");
    // No drive is of type "fixed", so the all-drives request falls back to the letter, whatever
    // that drive's type.
    ASSERT_TRUE(startIndexing("e", true, true, listerOf({driveAt(u'E', e.path(), u"removable")})));
    waitForWorkers();
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_EQ(installedPaths(), std::set<std::string>{e / "e1"});
}

TEST_F(IndexingOrchestration, UnloadAfterwardsEmptiesEverything) {
    TempDir d;
    d.write("x");
    ASSERT_TRUE(startIndexing("D", true, false, listerOf({driveAt(u'D', d.path())})));
    waitForWorkers();
    ASSERT_TRUE(vesk_is_index_ready());
    EXPECT_TRUE(vesk_unload_index());
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 0);
    EXPECT_TRUE(installedPaths().empty());
}

// The cache folder on a file system of its own that the test can freeze:
// every write to it (the cache file's) then waits until it is thawed, which
// holds a run between installing its index and finishing its cache file.
class FrozenCacheFolder {
public:
    FrozenCacheFolder() : mount_(test::ScratchMount::Kind::Ext4), oldCacheHome_(std::getenv("XDG_CACHE_HOME")) {
        // Leaves `fd_` at -1 and the environment alone; `freeze()` then returns false and the test
        // skips.
        if (!mount_.mounted()) return;
        // Made before any freeze, since creating a folder is itself a write and would block.
        std::filesystem::create_directories(mount_ / "cache/Sorvanta/Cache");
        setenv("XDG_CACHE_HOME", (mount_ / "cache").c_str(), 1);
        fd_ = ::open(mount_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~FrozenCacheFolder() {
        // Must come before the wait: a worker stuck on the frozen file system cannot end until it
        // is thawed.
        thaw();
        waitForWorkers();  // nothing left writing before the file system goes
        // An open descriptor keeps the file system busy, so it goes before `mount_`, which is
        // destroyed after this body.
        if (fd_ >= 0) ::close(fd_);
        setenv("XDG_CACHE_HOME", oldCacheHome_.c_str(), 1);
    }
    bool freeze() {
        // Freezing needs privileges, so refusal is an expected outcome that callers turn into a
        // skip.
        frozen_ = fd_ >= 0 && ::ioctl(fd_, FIFREEZE, 0) == 0;
        return frozen_;
    }
    void thaw() {
        // The flag lets the destructor call this again after a test has already thawed.
        if (frozen_) ::ioctl(fd_, FITHAW, 0);
        frozen_ = false;
    }
    std::string why() const { return mount_.mounted() ? "cannot freeze an ext4 file system" : mount_.why(); }
    std::string cacheFile(char16_t letter) const {
        // The flags are fixed, so this names only files of one-drive runs that include
        // directories.
        return mount_ / ("cache/Sorvanta/Cache/" + cacheFileName(std::u16string(1, letter), true, false));
    }

private:
    test::ScratchMount mount_;
    std::string oldCacheHome_;
    int fd_ = -1;
    bool frozen_ = false;
};

// Waits until `done`; false when it never comes (a stuck run).
template <typename Done>
bool waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        // Returning false instead of waiting on lets the caller leave the test, whose
        // FrozenCacheFolder then thaws and frees the stuck run.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(IndexingOrchestration, IndexIsReadyBeforeItsCacheFileIsWritten) {
    FrozenCacheFolder cache;
    if (!cache.freeze()) GTEST_SKIP() << cache.why();
    TempDir d;
    d.write("a.txt");
    d.write("sub/b.mp3");
    setLastError("old failure");
    const int64_t revision = vesk_index_revision();
    ASSERT_TRUE(startIndexing("D", true, false, listerOf({driveAt(u'D', d.path())})));
    ASSERT_TRUE(waitUntil([] { return vesk_is_index_ready(); }));

    // Installed and searchable, the count and revision of the new index, while
    // the run is still writing its cache file.
    EXPECT_TRUE(vesk_is_indexing());
    EXPECT_EQ(vesk_indexed_file_count(), 3);
    EXPECT_EQ(vesk_index_revision(), revision + 1);
    EXPECT_STREQ(vesk_last_error(), "");
    // Takes the store's lock shared, so it would block here if the run held the store exclusively
    // while writing its file.
    EXPECT_EQ(installedPaths(), (std::set<std::string>{d / "a.txt", d / "sub", d / "sub/b.mp3"}));
    char* hits = vesk_search_files_json("b.mp3", nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 10, false, 0);
    ASSERT_NE(hits, nullptr);
    EXPECT_NE(std::string(hits).find("b.mp3"), std::string::npos);
    vesk_free_string(hits);
    // A lookup only reads, which a frozen file system still answers.
    EXPECT_FALSE(std::filesystem::exists(cache.cacheFile(u'D')));

    cache.thaw();
    ASSERT_TRUE(waitUntil([] { return !vesk_is_indexing(); }));
    EXPECT_TRUE(vesk_is_index_ready());
    EXPECT_STREQ(vesk_last_error(), "");
    // Still one step: finishing the cache file is not a change of the index.
    EXPECT_EQ(vesk_index_revision(), revision + 1);
    EXPECT_TRUE(std::filesystem::exists(cache.cacheFile(u'D')));
}

TEST_F(IndexingOrchestration, RunSupersededWhileWritingItsCacheLeavesNoFileAndNoFlags) {
    FrozenCacheFolder cache;
    if (!cache.freeze()) GTEST_SKIP() << cache.why();
    TempDir d;
    d.write("a.txt");
    ASSERT_TRUE(startIndexing("D", true, false, listerOf({driveAt(u'D', d.path())})));
    ASSERT_TRUE(waitUntil([] { return vesk_is_index_ready(); }));
    ASSERT_TRUE(vesk_is_indexing());

    // The unload supersedes the run at once, then waits for the store while
    // the run's file is being written; the file system thaws only after that.
    const uint64_t superseding = engineState().indexGeneration.load() + 1;
    // On a thread of its own because the call blocks until the run lets go of the store, and that
    // needs the thaw this thread does next.
    std::thread unload([] { vesk_unload_index(); });
    // Kept in a variable and asserted only after the join: leaving the test with the thread still
    // joinable would end the process through std::terminate.
    const bool superseded = waitUntil([&] { return engineState().indexGeneration.load() >= superseding; });
    cache.thaw();
    unload.join();
    ASSERT_TRUE(superseded);
    waitForWorkers();

    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 0);
    EXPECT_TRUE(installedPaths().empty());
    EXPECT_FALSE(std::filesystem::exists(cache.cacheFile(u'D')));
}

}  // namespace
}  // namespace sorvanta
