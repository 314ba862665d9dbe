// Following every drive of an all-drives index, on two real file systems
// mounted by the test: changes inside each drive and between them, and the
// same inode number changed on both at once, leave the merged index equal
// to fresh enumerations of both; one follower that stops leaves the other
// running; whatever supersedes the run stops them all. Needs root; skipped
// with the reason otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/core/last_error.h"
#include "engine/features/indexing/drive_list.h"
#include "engine/features/indexing/two_mounted_drives.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using test::ScratchMount;

void write(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// What `mv` does between file systems: a copy on one, a deletion on the other.
void moveBetweenDrives(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    fs::remove_all(from);
}

uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class AllDrivesFollowed : public test::IndexingTest {
protected:
    AllDrivesFollowed(ScratchMount::Kind first, ScratchMount::Kind second) : drives_(first, second) {}
    void SetUp() override {
        test::IndexingTest::SetUp();
        if (const std::string why = drives_.skipReason(); !why.empty()) GTEST_SKIP() << why;
        engineState().includeDirectories = true;
        clearLastError();  // what earlier tests in this process left there
    }

    test::TwoMountedDrives drives_;
};

// An ext4 beside a second ext4 or a tmpfs (another kind of file handle).
class AllDrivesFollowedOnTwoKinds : public AllDrivesFollowed,
                                    public ::testing::WithParamInterface<ScratchMount::Kind> {
protected:
    AllDrivesFollowedOnTwoKinds() : AllDrivesFollowed(ScratchMount::Kind::Ext4, GetParam()) {}
};

// Two fresh ext4 images: their first items get equal inode numbers.
class AllDrivesFollowedOnTwoExt4 : public AllDrivesFollowed {
protected:
    AllDrivesFollowedOnTwoExt4() : AllDrivesFollowed(ScratchMount::Kind::Ext4, ScratchMount::Kind::Ext4) {}
};

TEST_P(AllDrivesFollowedOnTwoKinds, ChangesInsideEachDriveAndBetweenThemAreFollowed) {
    for (int d : {1, 2}) {
        ScratchMount& m = drives_.drive(d);
        fs::create_directories(m / "a/b");
        fs::create_directories(m / "c");
        write(m / "a/one.txt");
        write(m / "a/b/two.txt");
        write(m / "c/three.txt");
        write(m / "keep.txt");
    }
    ASSERT_TRUE(drives_.indexBoth());
    ASSERT_TRUE(drives_.catchesUp());

    for (int d : {1, 2}) {
        ScratchMount& m = drives_.drive(d);
        write(m / "x.txt");                                      // created
        fs::rename(m / "x.txt", m / "y.txt");                    // renamed
        fs::rename(m / "a/one.txt", m / "c/one.txt");            // moved to another folder
        fs::rename(m / "a", m / "A");                            // folder renamed with its contents
        fs::rename(m / "A/b", m / "c/b");                        // folder moved
        fs::create_directories(m / "d/e");                       // a tree made
        for (int i = 0; i < 20; ++i) write(m / ("d/e/n" + std::to_string(i)));
        fs::remove(m / "c/three.txt");                           // deleted
    }
    moveBetweenDrives(drives_.first() / "keep.txt", drives_.second() / "from-first.txt");
    moveBetweenDrives(drives_.second() / "c", drives_.first() / "from-second");  // a folder tree
    EXPECT_TRUE(drives_.catchesUp());

    fs::remove_all(drives_.first() / "d");
    fs::rename(drives_.second() / "d", drives_.second() / "A/d");
    EXPECT_TRUE(drives_.catchesUp());
    EXPECT_EQ(test::installedPaths().count(drives_.first() / "from-second/b/two.txt"), 1u);
    EXPECT_EQ(lastErrorText(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, AllDrivesFollowedOnTwoKinds,
                         ::testing::Values(ScratchMount::Kind::Ext4, ScratchMount::Kind::Tmpfs),
                         [](const auto& info) { return info.param == ScratchMount::Kind::Tmpfs ? "ext4_tmpfs" : "ext4_ext4"; });

TEST_F(AllDrivesFollowedOnTwoExt4, TheSameInodeNumberChangedOnBothDrivesAtOnce) {
    for (int d : {1, 2}) {
        ScratchMount& m = drives_.drive(d);
        fs::create_directories(m / "same");
        write(m / "same/inner.txt");
        write(m / "top.txt");
    }
    for (const char* name : {"same", "same/inner.txt", "top.txt"}) {
        ASSERT_EQ(inodeOf(drives_.first() / name), inodeOf(drives_.second() / name))
            << name << ": fresh images should number their first items alike";
    }
    ASSERT_TRUE(drives_.indexBoth());
    ASSERT_TRUE(drives_.catchesUp());

    // One burst: the folder of that number renamed on one drive and deleted
    // on the other, the file of that number written on one and renamed on
    // the other.
    fs::rename(drives_.first() / "same", drives_.first() / "renamed");
    fs::remove_all(drives_.second() / "same");
    write(drives_.first() / "top.txt", "longer text");
    fs::rename(drives_.second() / "top.txt", drives_.second() / "top2.txt");
    EXPECT_TRUE(drives_.catchesUp());
    const auto paths = test::installedPaths();
    EXPECT_EQ(paths.count(drives_.first() / "renamed/inner.txt"), 1u);
    EXPECT_EQ(paths.count(drives_.second() / "same/inner.txt"), 0u);
    EXPECT_EQ(paths.count(drives_.first() / "top.txt"), 1u);
    EXPECT_EQ(paths.count(drives_.second() / "top2.txt"), 1u);
}

TEST_F(AllDrivesFollowedOnTwoExt4, OneFollowerThatStopsLeavesTheOtherRunning) {
    ASSERT_TRUE(drives_.indexBoth());
    for (int d : {1, 2}) write(drives_.drive(d) / "before.txt");
    ASSERT_TRUE(drives_.catchesUp());  // both followers have their volumes open
    drives_.first().unmount();
    ASSERT_TRUE(test::followersSettleAt(1));
    // The text a single drive's follower leaves when its file system goes.
    EXPECT_EQ(lastErrorText(), formatSystemError("Live updates paused because USN monitoring failed.", ENODEV));

    write(drives_.second() / "after.txt");
    fs::create_directories(drives_.second() / "later/deeper");
    EXPECT_TRUE(drives_.catchesUp({2}));
}

// A drive that cannot be read from its volume (here a plain folder, not a
// mount point) is walked and not followed; the drive beside it is.
TEST_F(AllDrivesFollowedOnTwoExt4, AWalkedDriveStaysAsWalkedBesideAFollowedOne) {
    test::TempDir plain;
    write(plain.path() + "/walked.txt");
    ASSERT_TRUE(startIndexing("P", true, true,
                              test::listerOf({test::driveAt(u'P', drives_.first().path()),
                                              test::driveAt(u'Q', plain.path())})));
    test::waitForWorkers();
    ASSERT_TRUE(vesk_is_index_ready()) << vesk_last_error();
    ASSERT_TRUE(test::followersSettleAt(1));
    {
        std::shared_lock lock(indexStore().lock);
        ASSERT_EQ(indexStore().driveFolders.size(), 2u);
        EXPECT_TRUE(indexStore().driveFolders[1].directories.empty());
        EXPECT_EQ(indexStore().driveFolders[1].rootFrn, 0u);
    }
    write(plain.path() + "/not-followed.txt");
    write(drives_.first() / "followed.txt");
    EXPECT_TRUE(drives_.catchesUp({1}));
    const auto paths = test::installedPaths();
    EXPECT_EQ(paths.count(plain.path() + "/walked.txt"), 1u);
    EXPECT_EQ(paths.count(plain.path() + "/not-followed.txt"), 0u);
}

TEST_F(AllDrivesFollowedOnTwoExt4, AStartALoadOrAnUnloadStopsEveryFollower) {
    struct Case {
        const char* what;
        std::function<void()> supersede;
        size_t followersAfter;  // the superseding call's own
    };
    const Case cases[] = {
        {"unload", [] { vesk_unload_index(); }, 0},
        {"cache load", [] { EXPECT_TRUE(vesk_load_cached_index("P", true, true)); }, 0},
        {"start of one drive", [&] { EXPECT_TRUE(startIndexing("Q", true, false, drives_.lister())); }, 1},
        {"start of all drives", [&] { EXPECT_TRUE(startIndexing("P", true, true, drives_.lister())); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(drives_.indexBoth());
        const uint64_t generation = engineState().liveGeneration.load();
        c.supersede();
        test::waitForWorkers();
        EXPECT_TRUE(test::followersSettleAt(c.followersAfter)) << activeLiveFollowers();
        EXPECT_NE(engineState().liveGeneration.load(), generation);
    }
}

// The public interface, on this machine's own drive list: the test's drives
// are among its fixed drives, so an all-drives index follows them.
TEST_F(AllDrivesFollowedOnTwoExt4, ThroughTheExportsOnTheMachinesDrives) {
    size_t listed = 0;
    for (const DriveInfo& d : listDrives()) {
        for (int n : {1, 2}) listed += d.driveType == u"fixed" && d.path == platform::utf8ToUtf16(drives_.drive(n).path());
    }
    if (listed != 2) GTEST_SKIP() << "the drive list has no letter left for the test's drives (other mounts took them)";
    write(drives_.first() / "old-one.txt");
    ASSERT_TRUE(vesk_start_indexing(nullptr, true, true));
    test::waitForWorkers();
    ASSERT_TRUE(vesk_is_index_ready()) << vesk_last_error();

    const std::string unique = "live" + std::to_string(::getpid()) + "probe";
    write(drives_.first() / (unique + "-p.txt"));
    fs::create_directories(drives_.second() / "sub");
    write(drives_.second() / ("sub/" + unique + "-q.txt"));
    fs::remove(drives_.first() / "old-one.txt");
    const auto found = [](const std::string& query) {
        char* json = vesk_search_files_json(query.c_str(), nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 50, false, 0);
        std::string text = json ? json : "";
        vesk_free_string(json);
        return text;
    };
    std::string hits, old;
    for (int tries = 0; tries < 400; ++tries) {
        hits = found(unique);
        old = found("old-one.txt");
        if (hits.find(unique + "-p.txt") != std::string::npos && hits.find(unique + "-q.txt") != std::string::npos &&
            old.find(drives_.first().path()) == std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(hits.find("\"" + drives_.first() / (unique + "-p.txt") + "\""), std::string::npos) << hits;
    EXPECT_NE(hits.find("\"" + drives_.second() / ("sub/" + unique + "-q.txt") + "\""), std::string::npos) << hits;
    EXPECT_EQ(old.find(drives_.first().path()), std::string::npos) << old;
    vesk_unload_index();
}

}  // namespace
}  // namespace sorvanta
