#include "engine/features/indexing/directory_walk.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "engine/core/engine_state.h"
#include "engine/core/text_conversion.h"
#include "platform/directory_listing.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "support/without_file_rights.h"

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Walked {
    bool ok = false;
    bool cancelled = false;
    std::string error;
    DriveScan scan;
    std::map<std::string, FileEntry> byPath;  // UTF-8 path -> entry
    std::vector<std::string> order;
};

Walked walk(const std::string& root, bool includeDirectories, uint64_t generation = 0) {
    Walked w;
    w.ok = walkFolder(toWide(root), w.scan, includeDirectories, generation, w.cancelled, w.error);
    for (size_t i = 0; i < w.scan.entries.size(); ++i) {
        FileEntry e = w.scan.entries.entry(i);
        const std::string path = toUtf8(e.path);
        w.order.push_back(path);
        w.byPath.emplace(path, std::move(e));
    }
    return w;
}

std::set<std::string> pathsOf(const Walked& w) {
    std::set<std::string> out;
    for (const auto& [path, entry] : w.byPath) out.insert(path);
    return out;
}

// A tree with the cases that matter: nested folders, hidden names, a folder
// with an extension, links to a folder (whose contents lie elsewhere), to a
// file and to nothing.
struct SampleTree {
    TempDir dir;
    TempDir elsewhere;
    SampleTree() {
        dir.write("top.txt", "x");
        dir.write("docs/report.PDF", "x");
        dir.write("docs/deep/deeper/leaf.tar.gz", "x");
        dir.write(".git/config");
        dir.write("...x");
        dir.mkdir("archive.d");
        dir.mkdir("empty");
        elsewhere.write("outside.txt", "x");
        fs::create_directory_symlink(elsewhere.path(), dir / "link-to-folder");
        fs::create_symlink(dir / "top.txt", dir / "link-to-file");
        fs::create_symlink(dir / "nothing", dir / "dangling");
    }
    std::string at(const std::string& relative) const { return dir / relative; }
};

TEST(DirectoryWalk, RecordsEveryItemOnceAndNeverFollowsLinks) {
    SampleTree tree;
    const Walked w = walk(tree.dir.path(), true);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_FALSE(w.cancelled);

    const std::set<std::string> expected = {
        tree.at("top.txt"),          tree.at("docs"),           tree.at("docs/report.PDF"),
        tree.at("docs/deep"),        tree.at("docs/deep/deeper"), tree.at("docs/deep/deeper/leaf.tar.gz"),
        tree.at(".git"),             tree.at(".git/config"),    tree.at("...x"),
        tree.at("archive.d"),        tree.at("empty"),          tree.at("link-to-folder"),
        tree.at("link-to-file"),     tree.at("dangling"),
    };
    EXPECT_EQ(pathsOf(w), expected);
    EXPECT_EQ(w.order.size(), expected.size());  // nothing twice

    struct Case {
        const char* relative;
        bool isDirectory;
        const char16_t* extension;
        uint8_t category;
    };
    const Case cases[] = {
        {"docs", true, u"", 5},
        {"archive.d", true, u"d", 5},  // folders keep their extension
        {"docs/report.PDF", false, u"pdf", 3},
        {"docs/deep/deeper/leaf.tar.gz", false, u"gz", 2},
        {".git", true, u"", 5},
        {"...x", false, u"x", 3},
        {"link-to-folder", false, u"", 3},  // a link is an item of its own, never a folder to enter
        {"dangling", false, u"", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const FileEntry& e = w.byPath.at(tree.at(c.relative));
        EXPECT_EQ(e.isDirectory, c.isDirectory);
        EXPECT_EQ(e.extension, c.extension);
        EXPECT_EQ(e.category, c.category);
        EXPECT_EQ(e.parentFrn, 0u);
        EXPECT_EQ(e.size, 0u);
        EXPECT_EQ(e.modifiedUnix, 0);
    }

    std::set<uint64_t> frns;
    for (const auto& [path, e] : w.byPath) frns.insert(e.frn);
    EXPECT_EQ(frns.size(), expected.size());
    EXPECT_EQ(*frns.begin(), 1u);
    EXPECT_EQ(*frns.rbegin(), expected.size());

    EXPECT_EQ(w.scan.rootPath, toWide(tree.dir.path()));
    EXPECT_EQ(w.scan.rootFrn, 0u);
    EXPECT_TRUE(w.scan.directories.empty());
    EXPECT_FALSE(w.scan.journalActive);
}

TEST(DirectoryWalk, FoldersLeftOutAsEntriesAreStillDescended) {
    SampleTree tree;
    const Walked w = walk(tree.dir.path(), false);
    ASSERT_TRUE(w.ok) << w.error;
    const std::set<std::string> expected = {
        tree.at("top.txt"),      tree.at("docs/report.PDF"), tree.at("docs/deep/deeper/leaf.tar.gz"),
        tree.at(".git/config"),  tree.at("...x"),            tree.at("link-to-folder"),
        tree.at("link-to-file"), tree.at("dangling"),
    };
    EXPECT_EQ(pathsOf(w), expected);
}

TEST(DirectoryWalk, DepthFirstWithTheLastSubfolderFoundListedFirst) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d"}) {
        dir.write(std::string(name) + "/inner/file", "x");
    }
    const Walked w = walk(dir.path(), true);
    ASSERT_TRUE(w.ok);
    auto position = [&](const std::string& relative) {
        return std::find(w.order.begin(), w.order.end(), dir / relative) - w.order.begin();
    };
    // The root's listing comes first, then each subtree whole, in the
    // reverse of the order the root listed its folders.
    std::vector<std::string> topOrder;
    for (const auto& path : w.order) {
        if (fs::path(path).parent_path() == dir.path()) topOrder.push_back(fs::path(path).filename());
    }
    ASSERT_EQ(topOrder.size(), 4u);
    EXPECT_LT(position(topOrder[3]), position(topOrder[3] + "/inner"));
    for (size_t k = 3; k > 0; --k) {
        // the whole subtree of a later-listed folder precedes an earlier one's
        EXPECT_LT(position(topOrder[k] + "/inner/file"), position(topOrder[k - 1] + "/inner"));
    }
    for (size_t k = 0; k < 4; ++k) EXPECT_LT(position(topOrder[k]), position(topOrder[0] + "/inner"));
}

TEST(DirectoryWalk, SharingTheWalkAmongWorkersChangesNothing) {
    TempDir dir;
    for (int a = 0; a < 12; ++a) {
        for (int b = 0; b < 6; ++b) {
            for (int f = 0; f < 4; ++f) {
                dir.write("a" + std::to_string(a) + "/b" + std::to_string(b) + "/c/f" + std::to_string(f) + ".txt");
            }
        }
    }
    for (bool includeDirectories : {true, false}) {
        std::vector<std::pair<uint64_t, std::u16string>> reference;
        for (unsigned workers : {1u, 2u, 4u}) {
            SCOPED_TRACE(workers);
            DriveScan scan;
            bool cancelled = false;
            std::string error;
            ASSERT_TRUE(walkFolder(toWide(dir.path()), scan, includeDirectories, 0, cancelled, error, 0, workers));
            std::vector<std::pair<uint64_t, std::u16string>> seen;
            for (size_t i = 0; i < scan.entries.size(); ++i) {
                seen.emplace_back(scan.entries.frn(i), scan.entries.path(i).toU16());
            }
            if (workers == 1) {
                reference = seen;
                ASSERT_EQ(reference.size(), includeDirectories ? 12u * 6 * 4 + 12 + 12 * 6 * 2 : 12u * 6 * 4);
                for (size_t i = 0; i < reference.size(); ++i) ASSERT_EQ(reference[i].first, i + 1);
            } else {
                EXPECT_EQ(seen, reference);
            }
        }
    }
}

// Wider and deeper than the folders a listing keeps open for their
// subfolders: every folder is still listed once, whichever way it is opened.
TEST(DirectoryWalk, TreesWiderThanTheFoldersKeptOpenAreWalkedWhole) {
    TempDir dir;
    std::set<std::string> expected;
    for (int a = 0; a < 30; ++a) {
        for (int b = 0; b < 30; ++b) {
            const std::string folder = "a" + std::to_string(a) + "/b" + std::to_string(b);
            dir.write(folder + (b % 7 == 0 ? "/c/d/e/f.txt" : "/f.txt"));
        }
    }
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) expected.insert(item.path().string());
    std::vector<std::string> reference;
    for (unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        DriveScan scan;
        bool cancelled = false;
        std::string error;
        ASSERT_TRUE(walkFolder(toWide(dir.path()), scan, true, 0, cancelled, error, 0, workers));
        std::vector<std::string> order;
        for (size_t i = 0; i < scan.entries.size(); ++i) order.push_back(toUtf8(scan.entries.path(i).toU16()));
        EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), expected);
        EXPECT_EQ(order.size(), expected.size());
        if (workers == 1) reference = order;
        EXPECT_EQ(order, reference);
    }
}

TEST(DirectoryWalk, UnreadableFolderIsSkippedSilently) {
    TempDir dir;
    dir.write("open/seen.txt", "x");
    dir.write("closed/hidden.txt", "x");
    dir.write("closed/sub/hidden2.txt", "x");
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
    Walked w;
    test::runWithoutFileRights([&] { w = walk(dir.path(), true); });
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(pathsOf(w), (std::set<std::string>{dir / "open", dir / "open/seen.txt", dir / "closed"}));
}

TEST(DirectoryWalk, RootThatCannotBeListedGivesAnEmptySuccess) {
    TempDir dir;
    dir.write("root/file.txt", "x");
    ASSERT_EQ(chmod((dir / "root").c_str(), 0), 0);
    Walked w;
    test::runWithoutFileRights([&] { w = walk(dir / "root", true); });
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.byPath.empty());
}

TEST(DirectoryWalk, RootThatIsMissingOrNoFolderFails) {
    TempDir dir;
    dir.write("file", "x");
    struct Case {
        std::string root;
        const char* error;
    };
    const Case cases[] = {
        {dir / "missing",
         "Fallback indexing failed because drive root is not accessible. (0x00000002 No such file or directory)"},
        {dir / "file", "Fallback indexing failed because drive root is not accessible. (0x00000014 Not a directory)"},
        {"", "Fallback indexing failed because drive root is not accessible. (0x00000002 No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const Walked w = walk(c.root, true);
        EXPECT_FALSE(w.ok);
        EXPECT_FALSE(w.cancelled);
        EXPECT_EQ(w.error, c.error);
    }
}

TEST(DirectoryWalk, LetterWithoutDriveFailsLikeAMissingRoot) {
    TempDir dir;
    dir.write("a.txt");
    const std::vector<DriveInfo> drives = {{u"D", toWide(dir.path()), u"ext4", u"fixed", false, false, {}}};
    DriveScan scan;
    bool cancelled = false;
    std::string error;
    EXPECT_TRUE(walkDrive(u"D", drives, scan, true, 0, cancelled, error));
    EXPECT_EQ(scan.entries.size(), 1u);
    EXPECT_FALSE(walkDrive(u"Q", drives, scan, true, 0, cancelled, error));
    EXPECT_EQ(error,
              "Fallback indexing failed because drive root is not accessible. (0x00000002 No such file or directory)");
}

// A drive holding the folder another drive shows (the root's subvolume in
// a btrfs top level) lists that folder but not what is in it; a folder of a
// similar name is walked.
TEST(DirectoryWalk, FoldersOfAnotherDriveAreListedButNotEntered) {
    TempDir dir;
    dir.write("@root/etc/passwd");
    dir.write("@rootx/kept.txt");
    dir.write("@home/me/a.txt");
    DriveInfo pool{u"D", toWide(dir.path()), u"btrfs", u"fixed", false, false, {toWide(dir / "@root")}};
    for (unsigned workers : {1u, 3u}) {
        DriveScan scan;
        bool cancelled = false;
        std::string error;
        ASSERT_TRUE(walkFolder(pool.path, scan, true, 0, cancelled, error, 0, workers, pool.leftOut));
        std::set<std::string> paths;
        for (size_t i = 0; i < scan.entries.size(); ++i) paths.insert(toUtf8(scan.entries.path(i).toU16()));
        EXPECT_EQ(paths, (std::set<std::string>{dir / "@root", dir / "@rootx", dir / "@rootx/kept.txt", dir / "@home",
                                                dir / "@home/me", dir / "@home/me/a.txt"}));
    }
    DriveScan scan;
    bool cancelled = false;
    std::string error;
    ASSERT_TRUE(walkDrive(u"D", {pool}, scan, false, 0, cancelled, error));
    EXPECT_EQ(scan.entries.size(), 2u);  // kept.txt and a.txt
}

TEST(DirectoryWalk, SupersededRunStopsWithoutFinishing) {
    SampleTree tree;
    const uint64_t current = engineState().indexGeneration.load();
    const Walked stale = walk(tree.dir.path(), true, current + 1000);
    EXPECT_FALSE(stale.ok);
    EXPECT_TRUE(stale.cancelled);
    EXPECT_TRUE(stale.error.empty());
    if (current != 0) {
        const Walked live = walk(tree.dir.path(), true, current);
        EXPECT_TRUE(live.ok);
    }
}

TEST(DirectoryWalk, NamesThatAreNotUtf8AreKeptAndDescended) {
    TempDir dir;
    const std::string odd = dir / "bad\xff\xfename";
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    {
        const int fd = open((odd + "/inside.txt").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    const Walked w = walk(dir.path(), true);
    ASSERT_TRUE(w.ok);
    // Converted back, each name gives its own bytes again.
    EXPECT_EQ(pathsOf(w), (std::set<std::string>{odd, odd + "/inside.txt"}));
}

TEST(DirectoryWalk, PathsLongerThanTheSystemLimitAreWalked) {
    TempDir dir;
    // 25 levels of 200-character names: about 5,000 bytes, more than one
    // path may hold in a single system call, built level by level.
    const std::string name(200, 'n');
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string expectedDeepest = dir.path();
    for (int level = 0; level < 25; ++level) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        expectedDeepest += "/" + name;
    }
    const int file = openat(fd, "bottom.txt", O_CREAT | O_WRONLY, 0644);
    close(file);
    close(fd);
    expectedDeepest += "/bottom.txt";

    const Walked w = walk(dir.path(), false);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.byPath.size(), 1u);
    EXPECT_EQ(w.byPath.begin()->first, expectedDeepest);
    EXPECT_GT(expectedDeepest.size(), 5000u);

    // Clean up from the bottom: the path is too long for one call.
    std::error_code ignored;
    fs::remove_all(dir / name, ignored);
}

TEST(FolderListing, RefusesLinksAndVanishedFoldersOnTheWay) {
    TempDir dir;
    dir.write("real/inner/file", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    platform::WalkRoot root;
    long code = 0;
    ASSERT_TRUE(root.open(dir.path(), code));
    platform::FolderListing listing;
    struct Case {
        const char* relative;
        bool opens;
    };
    const Case cases[] = {{"", true}, {"real", true}, {"real/inner", true}, {"link", false},
                          {"link/inner", false}, {"gone", false}, {"real/inner/file", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(listing.open(root, c.relative, code), c.opens);
    }
    ASSERT_TRUE(listing.open(root, "real/inner", code));
    std::set<std::string> names;
    platform::FolderItem item;
    while (listing.next(item)) names.insert(std::string(item.name));
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "file"}));

    // A folder listed to its end stays open for its subfolders; one replaced
    // by a link meanwhile is refused from there too.
    ASSERT_TRUE(listing.open(root, "real", code));
    while (listing.next(item)) {
    }
    fs::rename(dir / "real/inner", dir / "moved");
    fs::create_directory_symlink(dir / "moved", dir / "real/inner");
    EXPECT_FALSE(listing.open(root, "real/inner", code));
}

// Descriptors this process holds open on something below `folder`.
size_t openBelow(const std::string& folder) {
    size_t count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(fd.path(), ignored).string().rfind(folder + "/", 0) == 0) ++count;
    }
    return count;
}

// Subfolders are opened from their kept parent a batch at a time, ahead of
// their turn. Whatever order they are asked in, each lists as itself; one
// removed or replaced by a link before it was opened is refused with the
// reason; the folders held open stay few, and none is left after closeAll.
TEST(FolderListing, SubfoldersOpenedAheadListAsThemselvesAndAreAllClosed) {
    TempDir dir;
    const int kSubfolders = 40;  // more than one batch
    for (int i = 0; i < kSubfolders; ++i) dir.write("p/d" + std::to_string(i) + "/f" + std::to_string(i), "x");
    platform::WalkRoot root;
    long code = 0;
    ASSERT_TRUE(root.open(dir.path(), code));
    platform::FolderListing listing;
    ASSERT_TRUE(listing.open(root, "p", code));
    std::vector<std::string> listed;
    platform::FolderItem item;
    while (listing.next(item)) {
        if (item.kind == platform::ItemKind::Folder && item.name != "." && item.name != "..") {
            listed.emplace_back(item.name);
        }
    }
    ASSERT_EQ(listed.size(), size_t{kSubfolders});
    const std::string removed = listed[30];
    const std::string linked = listed[20];
    fs::remove_all(dir / ("p/" + removed));
    fs::rename(dir / ("p/" + linked), dir / "moved");
    fs::create_directory_symlink(dir / "moved", dir / ("p/" + linked));

    // Two out of turn, then the rest as a depth-first walk asks: last listed first.
    std::vector<std::string> asked = {listed[0], listed[1]};
    for (int i = kSubfolders - 1; i >= 2; --i) asked.push_back(listed[i]);
    for (const std::string& name : asked) {
        SCOPED_TRACE(name);
        const bool opened = listing.open(root, "p/" + name, code);
        if (name == removed || name == linked) {
            EXPECT_FALSE(opened);
            // A link where a folder is expected: ENOTDIR, as plain openat2 says.
            EXPECT_EQ(code, name == removed ? ENOENT : ENOTDIR);
            continue;
        }
        ASSERT_TRUE(opened);
        std::set<std::string> names;
        while (listing.next(item)) names.insert(std::string(item.name));
        EXPECT_EQ(names, (std::set<std::string>{".", "..", "f" + name.substr(1)}));
        EXPECT_LE(openBelow(dir.path()), 24u + 32u + 1u);
    }
    listing.closeAll();
    EXPECT_EQ(openBelow(dir.path()), 0u);
}

// getdents64 fills its buffer in several calls for a big folder, and the
// listing may end without a call that returns nothing where the file system
// marks the last item: every name comes once on such file systems (the
// temporary folder's and a tmpfs) whatever the folder's size around the
// buffer's.
TEST(FolderListing, ListsEveryNameOnceWhateverTheFolderSize) {
    TempDir local;
    test::ScratchMount tmpfs;
    std::vector<std::string> places = {local.path()};
    if (tmpfs.mounted()) places.push_back(tmpfs.path());
    // 200-byte names take 224-byte records: 292 of them fill 64 KiB.
    const int counts[] = {0, 1, 291, 292, 293, 584, 585, 2000};
    for (const std::string& place : places) {
        for (int count : counts) {
            SCOPED_TRACE(place + " " + std::to_string(count));
            const std::string folder = place + "/n" + std::to_string(count);
            fs::create_directory(folder);
            std::set<std::string> expected = {".", ".."};
            for (int i = 0; i < count; ++i) {
                std::string name = std::to_string(i);
                name.insert(0, 200 - name.size(), 'x');
                const int fd = ::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                ::close(fd);
                expected.insert(name);
            }
            platform::WalkRoot root;
            long code = 0;
            ASSERT_TRUE(root.open(folder, code));
            platform::FolderListing listing;
            ASSERT_TRUE(listing.open(root, "", code));
            std::multiset<std::string> names;
            platform::FolderItem item;
            while (listing.next(item)) names.insert(std::string(item.name));
            EXPECT_EQ(names, std::multiset<std::string>(expected.begin(), expected.end()));
        }
    }
}

// A signal arriving while the system fills the listing buffer makes it
// return early with fewer items than fit: that is not the end of the folder.
TEST(FolderListing, ASignalDuringAReadDoesNotEndTheListing) {
    TempDir dir;
    std::set<std::string> expected = {".", ".."};
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "item" + std::to_string(i);
        dir.write("big/" + name);
        expected.insert(name);
    }
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    std::atomic<bool> done{false};
    const pthread_t lister = pthread_self();
    std::thread interrupter([&] {
        while (!done.load()) pthread_kill(lister, SIGUSR1);
    });
    platform::WalkRoot root;
    long code = 0;
    ASSERT_TRUE(root.open(dir / "big", code));
    for (int round = 0; round < 50; ++round) {
        platform::FolderListing listing;
        ASSERT_TRUE(listing.open(root, "", code));
        std::set<std::string> names;
        platform::FolderItem item;
        while (listing.next(item)) names.insert(std::string(item.name));
        EXPECT_EQ(names.size(), expected.size()) << "round " << round;
    }
    done.store(true);
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace sorvanta
