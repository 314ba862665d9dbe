/*
 * Runs the duplicate finder over real files in temporary directories and checks which files are
 * grouped, in what order, and with which ids, counts and totals. A typical test writes its files,
 * hands their paths to installIndex in a chosen order and then scans, so index order is part of
 * what is checked. Many tests use a helper that calls findDuplicates with a scan state of its own.
 * Those that go through the exported C functions work on the engine's shared scan state and last
 * error instead. One test runs the snapshot, stat and grouping passes separately so that it can
 * change the disk between them.
 */
#include "engine/features/duplicates/duplicate_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "duplicate_test_files.h"
#include "engine/features/duplicates/file_content.h"
#include "engine/features/duplicates/fnv_hash.h"
#include "engine/core/last_error.h"
#include "platform/text_encoding.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"
#include "support/without_file_rights.h"

namespace sorvanta {
namespace {

using test::content;
using test::installIndex;
constexpr size_t kMiB = 1048576;

// Each call gets a fresh state, so progress or a cancel from one scan cannot reach the next. The
// arguments still pass through effectiveLimits, which means a minSize of 0 selects the default
// minimum and not "every size".
std::vector<DuplicateGroup> scan(uint64_t minSize, uint32_t maxGroups = 1000, uint32_t maxFiles = 400) {
    DuplicateScanState state;
    return findDuplicates(effectiveLimits(minSize, maxGroups, maxFiles), state);
}

// Result paths are UTF-16 while the tests hold the UTF-8 strings they wrote, so they are converted
// before comparing. The group's own order is kept because the tests check it.
std::vector<std::string> listedPaths(const DuplicateGroup& group) {
    std::vector<std::string> out;
    for (const auto& file : group.files) out.push_back(platform::utf16ToUtf8(file.path));
    return out;
}

// Computes the expected hash independently of the scan, over the whole content in one call. Zero
// padding to 16 digits matches the fixed-width field inside a group id, and the 17th char holds
// the terminator.
std::string contentHash(const std::string& bytes) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(fnv1aBytewise(kFnvOffsetBasis, bytes.data(), bytes.size())));
    return text;
}

// Takes ownership of a string returned by an export: the text is copied before it is freed. A null
// result becomes an empty string, so a failed call shows up as a mismatch in the caller's
// expectation instead of a crash.
std::string takeText(char* text) {
    std::string out = text == nullptr ? "" : text;
    vesk_free_string(text);
    return out;
}

// Group and file limits are raised to their lowest value or cut to their highest. The minimum size
// has no upper limit: 0 is replaced by the default, and everything from 1 to UINT64_MAX passes
// unchanged.
TEST(DuplicateLimits, ArgumentsAreBroughtIntoRange) {
    struct Case {
        uint64_t minSize;
        uint32_t maxGroups, maxFiles;
        uint64_t wantMin;
        uint32_t wantGroups, wantFiles;
    };
    // The public header names these defaults and limits.
    constexpr uint32_t groups = VESK_DUPLICATES_MAX_GROUPS, files = VESK_DUPLICATES_MAX_FILES_PER_GROUP;
    constexpr uint32_t fewest = VESK_DUPLICATES_MIN_FILES_PER_GROUP;
    // The rows cover zero, values at or below the lower bounds, the exact maxima, one past them,
    // the largest possible integers, and ordinary values such as 17 groups of 3 files that must
    // come through untouched.
    for (const Case& c : {Case{0, 0, 0, VESK_DUPLICATES_DEFAULT_MIN_SIZE, 1, fewest}, Case{1, 1, 1, 1, 1, fewest},
                          Case{5, groups, files, 5, groups, files},
                          Case{UINT64_MAX, groups + 1, files + 1, UINT64_MAX, groups, files},
                          Case{UINT64_MAX, UINT32_MAX, UINT32_MAX, UINT64_MAX, groups, files},
                          Case{4096, 17, 3, 4096, 17, 3}}) {
        const DuplicateScanLimits limits = effectiveLimits(c.minSize, c.maxGroups, c.maxFiles);
        EXPECT_EQ(limits.minSize, c.wantMin);
        EXPECT_EQ(limits.maxGroups, c.wantGroups);
        EXPECT_EQ(limits.maxFilesPerGroup, c.wantFiles);
    }
}

// At least one worker remains even for a single thread or no items. An unreported thread count
// gives the same result as four threads: 3 workers for 100 items. Eight threads allow 6 workers,
// but with two items the result drops to 2.
TEST(DuplicateLimits, WorkerCountLeavesThreadsForTheSystem) {
    EXPECT_EQ(workerCount(100, 8), 6u);
    EXPECT_EQ(workerCount(100, 4), 3u);
    EXPECT_EQ(workerCount(100, 2), 1u);
    EXPECT_EQ(workerCount(100, 1), 1u);
    EXPECT_EQ(workerCount(100, 0), 3u);  // not reported
    EXPECT_EQ(workerCount(2, 8), 2u);    // never more than the items
    EXPECT_EQ(workerCount(0, 8), 1u);
}

TEST(DuplicateScan, DefaultMinimumSizeIsOneMebibyte) {
    test::TempDir dir;
    // The pairs sit on both sides of the boundary: one byte under 1 MiB is left out, exactly 1 MiB
    // is kept, so the minimum is inclusive.
    const std::string small = content(kMiB - 1, 1);
    const std::string large = content(kMiB, 2);
    installIndex({dir.write("small1", small), dir.write("small2", small), dir.write("empty1"), dir.write("empty2"),
                  dir.write("large1", large), dir.write("large2", large)});
    const auto groups = scan(0);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size, kMiB);
    // Even the smallest explicit minimum never pairs empty files.
    for (const auto& group : scan(1)) EXPECT_NE(group.size, 0u);
}

TEST(DuplicateScan, TwoMebibytePairGivesOneGroupWithItsId) {
    test::TempDir dir;
    const std::string bytes = content(2 * kMiB, 3);
    const std::string a = dir.write("a.bin", bytes);
    const std::string b = dir.write("sub/b.bin", bytes);
    // The entries ending in a slash are directories and must not turn up as candidates. The other
    // file is one byte longer than the pair, so its size alone rules it out.
    installIndex({dir.path() + "/", dir.path() + "/sub/", a, dir.write("other.bin", content(2 * kMiB + 1, 4)), b});

    const std::string json = takeText(vesk_find_duplicates_json(0, 10, 10));
    // An id is the size in 16 hex digits, the content hash in 16 more, and an 8-digit suffix,
    // joined by dashes. For 2097152 bytes the size part is 200000 in hex, padded with zeros.
    const std::string id = "0000000000200000-" + contentHash(bytes) + "-00000000";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It stops after the first file's size, leaving the fields that follow unchecked.
    EXPECT_EQ(json.rfind("[{\"groupId\":\"" + id + "\",\"size\":2097152,\"totalBytes\":4194304,\"fileCount\":2,"
                         "\"files\":[{\"name\":\"a.bin\",\"path\":\"" + a + "\",\"size\":2097152,",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("{\"name\":\"b.bin\",\"path\":\"" + b + "\",\"size\":2097152,"), std::string::npos);
    EXPECT_EQ(json.find("other.bin"), std::string::npos);

    // A finished scan reports all its work done.
    EXPECT_EQ(takeText(vesk_duplicate_scan_status_json()).find("{\"running\":false,\"cancelRequested\":false,"), 0u);
    // The export records its progress in the global state, so the counts can still be read after
    // the scan has ended.
    const DuplicateScanStatus status = duplicateScanState().status();
    EXPECT_EQ(status.scannedFiles, status.totalFiles);
    EXPECT_EQ(status.groupsFound, 1u);
}

// The limit of 2 shortens the file list but not the totals: fileCount stays 3 and totalBytes is 3
// × 100000. The files kept are the first ones in index order.
TEST(DuplicateScan, CountsEveryCopyButListsAtMostTheLimit) {
    test::TempDir dir;
    const std::string bytes = content(100000, 5);
    const std::string first = dir.write("1", bytes);
    const std::string second = dir.write("2", bytes);
    installIndex({first, second, dir.write("3", bytes)});
    const auto groups = scan(1000, 10, 2);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].fileCount, 3u);
    EXPECT_EQ(groups[0].totalBytes, 300000u);
    EXPECT_EQ(listedPaths(groups[0]), (std::vector<std::string>{first, second}));
}

TEST(DuplicateScan, EqualEndsWithADifferentMiddleAreNoDuplicates) {
    test::TempDir dir;
    std::string bytes = content(300000, 6);
    const std::string a = dir.write("a", bytes);
    // Flipping one bit halfway through keeps the size and both ends equal, so the files can be
    // told apart only by reading their middle.
    bytes[150000] ^= 1;
    installIndex({a, dir.write("b", bytes)});
    EXPECT_TRUE(scan(1000).empty());
}

// A class of files alike at both ends holding several contents: past a few
// contents the members are hashed before they are compared; the groups must
// come out the same either way, each with its own content hash.
TEST(DuplicateScan, ClassWithManyContentsSplitsExactly) {
    test::TempDir dir;
    const std::string base = content(200000, 7);
    auto variant = [&](int v) {
        std::string bytes = base;
        bytes[100000] = static_cast<char>(v);
        return bytes;
    };
    // Content 1 is at positions 0, 5 and 9, content 2 at 1 and 7, content 5 at 4 and 6. Contents
    // 3, 4 and 6 occur once and must form no group. The three copies of content 1 free 400000
    // bytes and lead; the other two groups tie at 200000 bytes and two files, and the one met
    // first in the index is expected first.
    const int pattern[] = {1, 2, 3, 4, 5, 1, 5, 2, 6, 1};
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) paths.push_back(dir.write("f" + std::to_string(i), variant(pattern[i])));
    installIndex(paths);
    const auto groups = scan(1000);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(listedPaths(groups[0]), (std::vector<std::string>{paths[0], paths[5], paths[9]}));
    EXPECT_EQ(listedPaths(groups[1]), (std::vector<std::string>{paths[1], paths[7]}));
    EXPECT_EQ(listedPaths(groups[2]), (std::vector<std::string>{paths[4], paths[6]}));
    // The hash starts at offset 17 of the id, after 16 size digits and a dash.
    EXPECT_EQ(groups[0].groupId.substr(17, 16), contentHash(variant(1)));
    EXPECT_EQ(groups[1].groupId.substr(17, 16), contentHash(variant(2)));
    EXPECT_EQ(groups[2].groupId.substr(17, 16), contentHash(variant(5)));
}

// The start of a compared file is hashed only once a copy of it is known;
// past that part it is hashed as it is read. Ids must be exact either way,
// and a difference past the held part must still split the copies.
TEST(DuplicateScan, ContentHashIsExactWithinAndPastTheHeldBytes) {
    test::TempDir dir;
    const std::string whole = content(kHeldContent, 12);
    // One file fills the held part exactly; the other goes past it by a block and 7 bytes, so its
    // length does not end on a block boundary. The changed byte in the near copy lies 10 bytes
    // past the held part, where a comparison limited to the held bytes would miss it.
    const std::string longer = content(kHeldContent + kContentBlock + 7, 13);
    std::string nearly = longer;
    nearly[kHeldContent + 10] ^= 1;
    const std::vector<std::string> paths{dir.write("whole1", whole), dir.write("longer1", longer),
                                         dir.write("nearly", nearly), dir.write("whole2", whole),
                                         dir.write("longer2", longer)};
    installIndex(paths);
    const auto groups = scan(kMiB);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(listedPaths(groups[0]), (std::vector<std::string>{paths[1], paths[4]}));
    EXPECT_EQ(groups[0].groupId.substr(17, 16), contentHash(longer));
    EXPECT_EQ(listedPaths(groups[1]), (std::vector<std::string>{paths[0], paths[3]}));
    EXPECT_EQ(groups[1].groupId.substr(17, 16), contentHash(whole));
}

// Reclaimable space is the size times one less than the number of copies, since one copy has to
// stay. Two files of 10 MiB free 10 MiB and five of 1 MiB free 4 MiB, so the order follows neither
// total size nor file count alone.
TEST(DuplicateScan, LargestReclaimableSpaceFirst) {
    test::TempDir dir;
    std::vector<std::string> paths;
    const std::string one = content(kMiB, 8);
    for (int i = 0; i < 5; ++i) paths.push_back(dir.write("one" + std::to_string(i), one));
    const std::string ten = content(10 * kMiB, 9);
    paths.push_back(dir.write("ten0", ten));
    paths.push_back(dir.write("ten1", ten));
    // Equal reclaimable space (2 MiB): the group with more files first.
    const std::string two = content(2 * kMiB, 10);
    paths.push_back(dir.write("two0", two));
    paths.push_back(dir.write("two1", two));
    const std::string half = content(kMiB / 2, 11);
    for (int i = 0; i < 5; ++i) paths.push_back(dir.write("half" + std::to_string(i), half));
    installIndex(paths);
    const auto groups = scan(kMiB / 2);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].size, 10 * kMiB);
    EXPECT_EQ(groups[1].size, kMiB);
    EXPECT_EQ(groups[2].size, kMiB / 2);  // 2 MiB over five files
    EXPECT_EQ(groups[3].size, 2 * kMiB);  // 2 MiB over two files
}

TEST(DuplicateScan, MaxGroupsOneStopsAtTheFirstGroupFound) {
    test::TempDir dir;
    const std::string small = content(2000, 12);
    const std::string large = content(50000, 13);
    // The small pair is completed at the third entry, before the second large file is met. The
    // large pair would free 50000 bytes against 2000, so ranking all groups before applying the
    // limit would give a different answer.
    installIndex({dir.write("s1", small), dir.write("l1", large), dir.write("s2", small), dir.write("l2", large)});
    const auto groups = scan(1000, 1);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size, 2000u);  // found first, though not the largest
    // Offset 34 skips 16 size digits, 16 hash digits and two dashes, leaving the suffix.
    EXPECT_EQ(groups[0].groupId.substr(34), "00000000");
}

TEST(DuplicateScan, FileDeletedBetweenPassesDropsOut) {
    test::TempDir dir;
    const std::string bytes = content(70000, 14);
    const std::string a = dir.write("a", bytes);
    const std::string b = dir.write("b", bytes);
    const std::string c = dir.write("c", bytes);
    const std::string lone = dir.write("lone", content(70000, 15));
    const std::string gone = dir.write("gone", content(70000, 15));
    installIndex({a, b, c, lone, gone});
    DuplicateScanState state;
    const DuplicateScanLimits limits = effectiveLimits(1000, 100, 100);
    const FileSnapshot snapshot = snapshotIndex(indexStore());
    // The files are removed after this pass, so the later grouping still holds stats for b and
    // gone and discovers their absence when it tries to read them. All five files have the same
    // size and start as candidates together.
    const auto stats = statPass(snapshot, limits, state);
    ASSERT_TRUE(std::filesystem::remove(b));
    ASSERT_TRUE(std::filesystem::remove(gone));
    const auto groups = groupDuplicates(snapshot, stats, limits, state);
    ASSERT_EQ(groups.size(), 1u);
    // Losing b leaves a and c as a valid pair, while losing gone leaves lone without a partner, so
    // no second group may appear.
    EXPECT_EQ(listedPaths(groups[0]), (std::vector<std::string>{a, c}));
    EXPECT_EQ(groups[0].fileCount, 2u);
    EXPECT_EQ(state.unreadableFiles.load(), 2u);  // b and gone could not be read
}

// Hard links are one file under two names: deleting one frees nothing, so
// they never make a group by themselves and count once beside real copies.
TEST(DuplicateScan, HardLinksCountAsOneFile) {
    test::TempDir dir;
    const std::string bytes = content(40000, 16);
    const std::string original = dir.write("original", bytes);
    const std::string link = dir / "link";
    ASSERT_EQ(::link(original.c_str(), link.c_str()), 0);
    installIndex({original, link});
    EXPECT_TRUE(scan(1000).empty());

    const std::string copy = dir.write("copy", bytes);
    // The link is indexed ahead of the original so that the listed name shows which one is kept.
    // Three entries stand for two separate files, hence a count of 2 and 2 × 40000 bytes.
    installIndex({link, original, copy});
    auto groups = scan(1000);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].fileCount, 2u);
    EXPECT_EQ(groups[0].totalBytes, 80000u);
    EXPECT_EQ(listedPaths(groups[0]), (std::vector<std::string>{link, copy}));  // the first name met

    // The same path indexed twice is one file too.
    installIndex({copy, copy});
    EXPECT_TRUE(scan(1000).empty());
}

// A symbolic link is no copy of its target: it is never a candidate, even
// when its own size equals the target's.
TEST(DuplicateScan, SymbolicLinksAreNotCandidates) {
    test::TempDir dir;
    const std::string target = dir / "target";
    // A symbolic link's own size is the length of the path it stores. Making the content as long
    // as the target path gives all three entries the same size, so size cannot be what excludes
    // the link. It also comes first in the index, where it would lead the list if it were
    // accepted.
    const std::string bytes = content(target.size(), 17);
    dir.write("target", bytes);
    const std::string copy = dir.write("copy", bytes);
    const std::string symlink = dir / "symlink";
    ASSERT_EQ(::symlink(target.c_str(), symlink.c_str()), 0);
    installIndex({symlink, target, copy});
    const auto groups = scan(1);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(listedPaths(groups[0]), (std::vector<std::string>{target, copy}));
}

// A refused call must not leave the shared state marked as running, since a later export would
// then be turned away as a second scan.
TEST(DuplicateExports, RefusedWhileTheIndexIsNotReady) {
    engineState().indexReady = false;
    EXPECT_EQ(vesk_find_duplicates_json(0, 1, 2), nullptr);
    EXPECT_EQ(lastErrorText(), "Index is not ready yet. Wait for indexing to finish.");
    EXPECT_FALSE(duplicateScanState().running());
}

// Files that could be copies but cannot be read are left out of the groups,
// and the caller is told how many through the last error; a scan that read
// every file leaves the last error as it was.
TEST(DuplicateExports, UnreadableFilesAreToldThroughTheLastError) {
    struct Case {
        int locked;  // unreadable copies of the pair's content
        const char* note;
    };
    // The notes cover an untouched last error, the singular wording and the plural.
    for (const Case& c : {Case{0, "earlier"}, Case{1, "Duplicate scan skipped 1 file that could not be read."},
                          Case{2, "Duplicate scan skipped 2 files that could not be read."}}) {
        SCOPED_TRACE(c.locked);
        test::TempDir dir;
        const std::string bytes = content(5000, 18);
        std::vector<std::string> paths{dir.write("a", bytes), dir.write("b", bytes)};
        for (int i = 0; i < c.locked; ++i) {
            paths.push_back(dir.write("locked" + std::to_string(i), bytes));
            ASSERT_EQ(::chmod(paths.back().c_str(), 0), 0);
        }
        installIndex(paths);
        // A known text is planted first so that the case without locked files can show it survives
        // the scan.
        setLastError("earlier");
        std::string groups;
        std::string note;
        // Permission bits do not stop a privileged user from reading, so mode 0 alone would not
        // make the files unreadable in every environment. The note is fetched inside the same
        // callback, on the thread that ran the scan.
        test::runWithoutFileRights([&] {
            groups = takeText(vesk_find_duplicates_json(1000, 10, 10));
            note = vesk_last_error();
        });
        EXPECT_EQ(note, c.note);
        // The two readable copies still form their group, and the locked ones are not counted in
        // it.
        EXPECT_NE(groups.find("\"fileCount\":2,"), std::string::npos) << groups;
    }
}

// With nothing running, the cancel reports false and leaves no request behind that could stop a
// scan started later.
TEST(DuplicateExports, CancelWithoutAScanChangesNothing) {
    EXPECT_FALSE(vesk_cancel_duplicate_scan());
    const DuplicateScanStatus status = duplicateScanState().status();
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.cancelRequested);
}

}  // namespace
}  // namespace sorvanta
