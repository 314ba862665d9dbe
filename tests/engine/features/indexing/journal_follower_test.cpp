// Live updates on real file systems mounted by the test: a followed index
// stays equal to a fresh enumeration through creations, renames, moves,
// case changes, replacements and deletions of files and folder trees; a
// superseded follower drops what it read; and the three ways following ends
// leave their messages.
#include "engine/features/indexing/journal_follower.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <tuple>

#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "engine/features/indexing/directory_walk.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "platform/text_encoding.h"
#include "engine/features/indexing/indexing_test_support.h"
#include "sorvanta/engine.h"
#include "support/scratch_mount.h"
#include "support/without_rights.h"

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using test::ScratchMount;

using Row = std::tuple<uint64_t, uint64_t, std::u16string, bool>;  // frn, parent, path, folder

std::vector<Row> sortedRows(const EntryTable& entries) {
    std::vector<Row> rows;
    for (size_t i = 0; i < entries.size(); ++i) {
        rows.emplace_back(entries.frn(i), entries.parentFrn(i), entries.path(i).toU16(), entries.isDirectory(i));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Stops every follower a test started, whatever the test's outcome.
struct StopFollowers {
    ~StopFollowers() { engineState().liveGeneration.fetch_add(1); }
};

class LiveUpdates : public ::testing::TestWithParam<ScratchMount::Kind> {
protected:
    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << mount_.why();
        if (!platform::probeVolumeAt(root())) GTEST_SKIP() << "no right to watch file systems";
        engineState().includeDirectories = true;
        clearLastError();  // what earlier tests in this process left there
    }
    std::u16string root() const { return platform::utf8ToUtf16(mount_.path()); }

    DriveScan freshScan() {
        DriveScan scan;
        bool cancelled = false;
        std::string error;
        EXPECT_TRUE(scanVolumeMft(root(), scan, true, 0, cancelled, error)) << error;
        return scan;
    }
    // Installs a fresh scan and returns it (entries moved out).
    DriveScan install() {
        DriveScan scan = freshScan();
        DriveScan copy;
        copy.journalId = scan.journalId;
        copy.nextUsn = scan.nextUsn;
        copy.journalActive = scan.journalActive;
        IndexStore& store = indexStore();
        std::unique_lock lock(store.lock);
        installDriveScan(store, std::move(scan));
        return copy;
    }
    // Waits until the store equals a fresh enumeration; the mismatch otherwise.
    ::testing::AssertionResult catchesUp() {
        std::vector<Row> want, have;
        DirectoryTable wantFolders, haveFolders;
        for (int tries = 0; tries < 200; ++tries) {
            DriveScan fresh = freshScan();
            want = sortedRows(fresh.entries);
            wantFolders = std::move(fresh.directories);
            {
                IndexStore& store = indexStore();
                std::shared_lock lock(store.lock);
                have = sortedRows(store.entries);
                haveFolders = store.directories;
            }
            if (want == have && wantFolders == haveFolders) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto failure = ::testing::AssertionFailure();
        for (const Row& r : want) {
            if (!std::binary_search(have.begin(), have.end(), r)) {
                failure << "missing " << platform::utf16ToUtf8(std::get<2>(r)) << "\n";
            }
        }
        for (const Row& r : have) {
            if (!std::binary_search(want.begin(), want.end(), r)) {
                failure << "extra " << platform::utf16ToUtf8(std::get<2>(r)) << "\n";
            }
        }
        if (wantFolders != haveFolders) failure << "folder tables differ\n";
        return failure;
    }

    ScratchMount mount_{GetParam()};
    StopFollowers stop_;
};

void write(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

TEST_P(LiveUpdates, FollowedIndexEqualsAFreshEnumeration) {
    fs::create_directories(mount_ / "a/b");
    fs::create_directories(mount_ / "c");
    write(mount_ / "a/one.txt");
    write(mount_ / "a/b/two.txt");
    write(mount_ / "c/three.txt", "old");
    write(mount_ / "keep.txt");
    const DriveScan scan = install();
    ASSERT_TRUE(scan.journalActive);
    ASSERT_TRUE(startLiveUpdates(root(), scan.journalId, scan.nextUsn));

    write(mount_ / "x.txt");                                            // create
    fs::rename(mount_ / "x.txt", mount_ / "y.txt");                     // rename
    fs::rename(mount_ / "a/one.txt", mount_ / "c/one.txt");             // move across folders
    fs::rename(mount_ / "a", mount_ / "A");                             // folder name changes case
    fs::rename(mount_ / "A/b", mount_ / "c/b");                         // folder moved with its file
    write(mount_ / "c/new.tmp", "new");                                 // saved over: write, rename over
    fs::rename(mount_ / "c/new.tmp", mount_ / "c/three.txt");
    fs::rename(mount_ / "keep.txt", mount_ / "keep.bak");               // away and back again
    fs::rename(mount_ / "keep.bak", mount_ / "keep.txt");
    fs::create_directories(mount_ / "d/e/f");                           // a tree, filled, then deleted
    for (int i = 0; i < 50; ++i) write(mount_ / ("d/e/f/n" + std::to_string(i)));
    write(mount_ / "d/top");
    write(mount_ / "short-lived");                                      // created and deleted at once
    fs::remove(mount_ / "short-lived");
    EXPECT_TRUE(catchesUp());

    fs::remove_all(mount_ / "d");                                       // a folder tree deleted
    fs::remove(mount_ / "c/one.txt");                                   // a file deleted
    fs::create_directories(mount_ / "g");
    write(mount_ / "g/late.txt");
    fs::rename(mount_ / "g", mount_ / "A/g");
    fs::create_directories(mount_ / "src/in");  // a folder renamed over an empty one
    write(mount_ / "src/in/f.txt");
    fs::create_directories(mount_ / "target");
    fs::rename(mount_ / "src", mount_ / "target");
    EXPECT_TRUE(catchesUp());
    EXPECT_EQ(lastErrorText(), "");
}

// Every name of a file is an entry of its own: in the enumeration, the
// walk, scan_mft and through live updates that add, rename and remove one
// name of several.
TEST_P(LiveUpdates, EveryNameOfAFileIsAnEntry) {
    fs::create_directories(mount_ / "lib");
    fs::create_directories(mount_ / "other");
    write(mount_ / "lib/a.so");
    fs::create_hard_link(mount_ / "lib/a.so", mount_ / "lib/b.so");
    fs::create_hard_link(mount_ / "lib/a.so", mount_ / "other/c.so");
    const auto pathsOf = [](const EntryTable& entries) {
        std::set<std::string> out;
        for (size_t i = 0; i < entries.size(); ++i) out.insert(platform::utf16ToUtf8(entries.path(i).toU16()));
        return out;
    };
    const std::set<std::string> names = {mount_ / "lib/a.so", mount_ / "lib/b.so", mount_ / "other/c.so"};
    const auto withFolders = [&](std::set<std::string> files) {
        files.insert({mount_ / "lib", mount_ / "other"});
        return files;
    };
    EXPECT_EQ(pathsOf(freshScan().entries), withFolders(names));
    DriveScan walked;
    bool cancelled = false;
    std::string error;
    ASSERT_TRUE(walkFolder(root(), walked, true, 0, cancelled, error)) << error;
    EXPECT_EQ(pathsOf(walked.entries), withFolders(names));
    char* json = scan_mft(mount_.path().c_str());
    ASSERT_NE(json, nullptr) << vesk_last_error();
    for (const std::string& name : names) EXPECT_NE(std::string(json).find("\"" + name + "\""), std::string::npos);
    vesk_free_string(json);

    const DriveScan scan = install();
    ASSERT_TRUE(startLiveUpdates(root(), scan.journalId, scan.nextUsn));
    fs::create_hard_link(mount_ / "lib/a.so", mount_ / "lib/d.so");      // a name added
    EXPECT_TRUE(catchesUp());
    fs::remove(mount_ / "lib/b.so");                                     // one name removed
    fs::rename(mount_ / "other/c.so", mount_ / "lib/e.so");              // one name renamed
    write(mount_ / "lib/f.so");                                          // a file, then a second name,
    fs::create_hard_link(mount_ / "lib/f.so", mount_ / "other/g.so");    // then the first name renamed
    fs::rename(mount_ / "lib/f.so", mount_ / "lib/h.so");
    fs::create_hard_link(mount_ / "lib/a.so", mount_ / "other/i.so");    // a name that comes and goes
    fs::remove(mount_ / "other/i.so");
    fs::create_hard_link(mount_ / "lib/a.so", mount_ / "other/j.so");  // one name replaced by a rename,
    write(mount_ / "other/k.so", "new");                               // the file living on under others
    EXPECT_TRUE(catchesUp());
    fs::rename(mount_ / "other/k.so", mount_ / "other/j.so");
    EXPECT_TRUE(catchesUp());
    std::shared_lock lock(indexStore().lock);
    EXPECT_EQ(pathsOf(indexStore().entries),
              withFolders({mount_ / "lib/a.so", mount_ / "lib/d.so", mount_ / "lib/e.so", mount_ / "lib/h.so",
                           mount_ / "other/g.so", mount_ / "other/j.so"}));
    lock.unlock();
    fs::remove(mount_ / "lib/a.so");                                     // the last names go
    fs::remove(mount_ / "lib/d.so");
    fs::remove(mount_ / "lib/e.so");
    EXPECT_TRUE(catchesUp());
}

// A folder deleted into the trash leaves the index at once; what is below
// it follows it into the trash through the live updates.
TEST_P(LiveUpdates, AFolderMovedToTheTrashTakesWhatIsBelowItAlong) {
    fs::create_directories(mount_ / "trashed/sub");
    write(mount_ / "trashed/top.txt");
    write(mount_ / "trashed/sub/deep.txt");
    const DriveScan scan = install();
    ASSERT_TRUE(startLiveUpdates(root(), scan.journalId, scan.nextUsn));
    if (!vesk_delete_path((mount_ / "trashed").c_str(), true)) {
        GTEST_SKIP() << "no trash on this file system: " << vesk_last_error();
    }
    EXPECT_TRUE(catchesUp());
}

TEST_P(LiveUpdates, ASupersededFollowerDropsTheBatchItRead) {
    const DriveScan scan = install();
    LiveUpdateTask task;
    task.drive = root();
    task.journalId = scan.journalId;
    task.startUsn = scan.nextUsn;
    task.generation = engineState().liveGeneration.fetch_add(1) + 1;
    JournalFollower follower(task);
    ASSERT_TRUE(follower.open());
    EXPECT_EQ(follower.step(), JournalFollower::Step::Idle);

    write(mount_ / "seen.txt");
    const int64_t before = follower.position();
    while (follower.position() == before) {
        const auto step = follower.step();
        ASSERT_NE(step, JournalFollower::Step::Stopped);
        if (step == JournalFollower::Step::Idle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(catchesUp());

    // Re-indexing bumps the generation; the old follower's next batch is
    // read and dropped, and the store does not change.
    const int64_t revision = indexStore().revision.load();
    write(mount_ / "unseen.txt");
    engineState().liveGeneration.fetch_add(1);
    const int64_t reached = follower.position();
    JournalFollower::Step step = JournalFollower::Step::Idle;
    while (follower.position() == reached) {
        step = follower.step();
        if (step == JournalFollower::Step::Idle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(step, JournalFollower::Step::Superseded);
    EXPECT_EQ(indexStore().revision.load(), revision);
    std::shared_lock lock(indexStore().lock);
    for (size_t i = 0; i < indexStore().entries.size(); ++i) {
        EXPECT_NE(indexStore().entries.path(i).toU16(), root() + u"/unseen.txt");
    }
}

TEST_P(LiveUpdates, AJournalThatChangedEndsFollowingWithItsMessage) {
    const DriveScan scan = install();
    for (const auto& [journalId, position] : {std::pair{scan.journalId + 1, scan.nextUsn},  // another journal
                                              std::pair{scan.journalId, scan.nextUsn + (int64_t{1} << 40)}}) {
        clearLastError();
        LiveUpdateTask task;
        task.drive = root();
        task.journalId = journalId;
        task.startUsn = position;
        task.generation = engineState().liveGeneration.fetch_add(1) + 1;
        followJournal(task);  // returns once following has ended
        EXPECT_EQ(lastErrorText(), "Live updates paused because the USN journal changed. Click Reindex.");
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LiveUpdates,
                         ::testing::Values(ScratchMount::Kind::Tmpfs, ScratchMount::Kind::Ext4),
                         [](const auto& info) { return info.param == ScratchMount::Kind::Tmpfs ? "tmpfs" : "ext4"; });

TEST(LiveUpdatesStart, NothingStartsWithoutAJournalPosition) {
    const uint64_t generation = engineState().liveGeneration.load();
    EXPECT_TRUE(startLiveUpdates(u"C", 0, 100));
    EXPECT_TRUE(startLiveUpdates(u"C", 7, 0));
    EXPECT_TRUE(startLiveUpdates(u"C", 7, -5));
    EXPECT_EQ(engineState().liveGeneration.load(), generation);
}

TEST(LiveUpdatesStart, AVolumeThatCannotBeOpenedLeavesItsMessageUnlessSuperseded) {
    StopFollowers stop;
    LiveUpdateTask task;
    task.drive = u"/no/such/mount point";
    task.journalId = 1;
    task.startUsn = 8;
    task.generation = engineState().liveGeneration.fetch_add(1) + 1;
    clearLastError();
    followJournal(task);
    EXPECT_EQ(lastErrorText(), formatSystemError("Live updates could not start (unable to open volume).", ENOENT));

    clearLastError();
    task.generation = engineState().liveGeneration.load() + 1;  // not current
    followJournal(task);
    EXPECT_EQ(lastErrorText(), "");
}

// The indexing run itself: with rights a mounted drive is read from its
// volume and followed; without them it is walked and not followed.
class IndexingAVolume : public test::IndexingTest {
protected:
    void SetUp() override {
        test::IndexingTest::SetUp();
        if (!mount_.mounted()) GTEST_SKIP() << mount_.why();
        if (!platform::probeVolumeAt(platform::utf8ToUtf16(mount_.path()))) GTEST_SKIP() << "no right to watch";
        fs::create_directories(mount_ / "folder");
        write(mount_ / "folder/old.txt");
    }
    // Indexes the mount as drive Q; returns how often liveGeneration moved.
    uint64_t indexAsDriveQ() {
        const uint64_t live = engineState().liveGeneration.load();
        EXPECT_TRUE(startIndexing("Q", true, false, test::listerOf({test::driveAt(u'Q', mount_.path())})));
        test::waitForWorkers();
        EXPECT_TRUE(vesk_is_index_ready()) << vesk_last_error();
        return engineState().liveGeneration.load() - live;
    }
    uint64_t frnOf(const std::string& path) {
        IndexStore& store = indexStore();
        std::shared_lock lock(store.lock);
        for (size_t i = 0; i < store.entries.size(); ++i) {
            if (store.entries.path(i).toU16() == platform::utf8ToUtf16(path)) return store.entries.frn(i);
        }
        return 0;
    }

    ScratchMount mount_;
    StopFollowers stop_;
};

TEST_F(IndexingAVolume, WithRightsTheDriveIsEnumeratedAndFollowed) {
    EXPECT_EQ(indexAsDriveQ(), 2u);  // the start, then the start of live updates
    struct stat st {};
    ASSERT_EQ(::stat((mount_ / "folder/old.txt").c_str(), &st), 0);
    EXPECT_EQ(frnOf(mount_ / "folder/old.txt"), st.st_ino);

    write(mount_ / "folder/new.txt");
    for (int tries = 0; tries < 400 && test::installedPaths().count(mount_ / "folder/new.txt") == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(test::installedPaths().count(mount_ / "folder/new.txt"), 1u);
}

TEST_F(IndexingAVolume, WithoutRightsTheDriveIsWalkedAndNotFollowed) {
    const std::string answer = test::withoutRights([&] {
        const uint64_t liveStarts = indexAsDriveQ();
        // A walked drive numbers its entries 1, 2, ... in discovery order.
        return std::to_string(liveStarts) + " " + std::to_string(frnOf(mount_ / "folder/old.txt")) + " " +
               vesk_last_error();
    });
    EXPECT_EQ(answer, "1 2 ");
}

}  // namespace
}  // namespace sorvanta
