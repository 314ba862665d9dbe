// Indexing a drive from its volume: the record rules on hand-made
// enumeration buffers, a real enumeration against the directory walk of the
// same file system, scan_mft, and the answers without the right to open a
// volume.
#include "engine/features/indexing/volume_enumeration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <tuple>

#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "engine/features/indexing/directory_walk.h"
#include "enumeration_output.h"
#include "platform/native_path.h"
#include "platform/text_encoding.h"
#include "platform/volume.h"
#include "sorvanta/engine.h"
#include "support/scratch_mount.h"
#include "support/without_rights.h"

namespace sorvanta {
namespace {

using Output = test::EnumerationOutput;

using Row = std::tuple<uint64_t, uint64_t, std::u16string, bool>;  // frn, parent, path, folder

std::vector<Row> rowsOf(const EntryTable& entries) {
    std::vector<Row> rows;
    for (size_t i = 0; i < entries.size(); ++i) {
        rows.emplace_back(entries.frn(i), entries.parentFrn(i), entries.path(i).toU16(), entries.isDirectory(i));
    }
    return rows;
}

DriveScan build(const Output& out, bool includeDirectories, uint64_t root = 5) {
    VolumeRecords records;
    records.addBuffer(out.bytes.data(), out.bytes.size(), 0);
    DriveScan scan;
    EXPECT_TRUE(records.build(root, u"/mnt/v", includeDirectories, 0, scan));
    return scan;
}

TEST(VolumeRecords, PathsComeFromTheFolderTableWhetherOrNotFoldersAreEntries) {
    Output out;
    out.add(20, 10, u"b.txt");  // before its folder: order does not matter
    out.add(10, 5, u"Docs", true);
    out.add(11, 10, u"Deep", true);
    out.add(21, 11, u"Photo.JPG");
    out.add(5, 5, u"root record");  // the root itself is never an entry
    out.add(22, 5, u"");            // no name: ignored

    const DriveScan files = build(out, false);
    EXPECT_EQ(rowsOf(files.entries), (std::vector<Row>{{20, 10, u"/mnt/v/Docs/b.txt", false},
                                                       {21, 11, u"/mnt/v/Docs/Deep/Photo.JPG", false}}));
    EXPECT_EQ(files.entries.extension(1), u"jpg");
    EXPECT_EQ(files.rootFrn, 5u);
    EXPECT_EQ(files.rootPath, u"/mnt/v");
    // The folder table holds the folders and the root, never files.
    EXPECT_EQ(files.directories.size(), 3u);
    EXPECT_EQ(files.directories.at(11), (DirectoryNode{10, u"Deep", true}));
    EXPECT_EQ(files.directories.at(5), (DirectoryNode{5, u"", true}));

    const DriveScan all = build(out, true);
    EXPECT_EQ(rowsOf(all.entries), (std::vector<Row>{{20, 10, u"/mnt/v/Docs/b.txt", false},
                                                     {10, 5, u"/mnt/v/Docs", true},
                                                     {11, 10, u"/mnt/v/Docs/Deep", true},
                                                     {21, 11, u"/mnt/v/Docs/Deep/Photo.JPG", false}}));
    EXPECT_EQ(all.entries.extension(1), u"");
}

TEST(VolumeRecords, OrphansAndCyclesDropOutLaterFolderRecordsReplaceEarlierAndEveryFileNameStays) {
    // Dense reference numbers (inodes) and sparse ones are told apart in
    // different ways: both must give the same result.
    for (const uint64_t base : {uint64_t{0}, uint64_t{1} << 50}) {
        SCOPED_TRACE(base);
        Output out;
        out.add(base + 30, base + 99, u"orphan.txt");  // parent never listed
        out.add(base + 31, base + 32, u"Loop1", true);
        out.add(base + 32, base + 31, u"Loop2", true);
        out.add(base + 33, base + 31, u"in a cycle.txt");
        out.add(base + 34, base + 34, u"Own parent", true);
        out.add(base + 40, 5, u"old name.txt");
        out.add(base + 41, 5, u"Folder", true);
        out.add(base + 40, base + 41, u"new name.txt");  // a second name of the same file: both stay
        out.add(base + 41, 5, u"Folder renamed", true);  // the same folder again: the later record wins
        out.add(base + 42, 5, u"was a file.txt");         // a number that a later folder record takes
        out.add(base + 42, 5, u"now a folder", true);
        out.add(base + 43, 5, u"was a folder", true);     // and one that a later file record takes
        out.add(base + 43, 5, u"now a file.txt");
        const DriveScan scan = build(out, true);
        EXPECT_EQ(rowsOf(scan.entries),
                  (std::vector<Row>{{base + 40, 5, u"/mnt/v/old name.txt", false},
                                    {base + 40, base + 41, u"/mnt/v/Folder renamed/new name.txt", false},
                                    {base + 41, 5, u"/mnt/v/Folder renamed", true},
                                    {base + 42, 5, u"/mnt/v/now a folder", true},
                                    {base + 43, 5, u"/mnt/v/now a file.txt", false}}));
    }
}

TEST(VolumeRecords, ALargeEnumerationKeepsRecordOrderAndEveryPath) {
    // Enough records for the entries to be built in parts: the files come
    // first and their folders' records last, so that nearly every path
    // needs a record from another part; a hard link listed at the end is a
    // second entry of the file listed first.
    constexpr uint64_t kFolders = 3000;
    constexpr uint64_t kFilesPerFolder = 50;
    const auto folderFrn = [](uint64_t f) { return 10 + f; };
    const auto parentOf = [&](uint64_t f) { return f == 0 ? uint64_t{5} : folderFrn((f - 1) / 2); };
    const auto nameOf = [](uint64_t f) { return u"d" + platform::utf8ToUtf16(std::to_string(f)) + (f == 7 ? u"\u03a9" : u""); };
    std::vector<std::u16string> folderPaths(kFolders);
    for (uint64_t f = 0; f < kFolders; ++f) {
        folderPaths[f] = (f == 0 ? std::u16string(u"/mnt/v") : folderPaths[(f - 1) / 2]) + u"/" + nameOf(f);
    }
    Output out;
    std::vector<Row> expected;
    for (uint64_t f = 0; f < kFolders; ++f) {
        for (uint64_t i = 0; i < kFilesPerFolder; ++i) {
            const uint64_t frn = 100000 + f * kFilesPerFolder + i;
            const std::u16string name = u"f" + platform::utf8ToUtf16(std::to_string(i)) + u".txt";
            out.add(frn, folderFrn(f), name);
            expected.emplace_back(frn, folderFrn(f), folderPaths[f] + u"/" + name, false);
        }
    }
    for (uint64_t f = 0; f < kFolders; ++f) {
        out.add(folderFrn(f), parentOf(f), nameOf(f), true);
        expected.emplace_back(folderFrn(f), parentOf(f), folderPaths[f], true);
    }
    out.add(100000, folderFrn(kFolders - 1), u"link.txt");
    expected.emplace_back(100000, folderFrn(kFolders - 1), folderPaths[kFolders - 1] + u"/link.txt", false);

    const DriveScan scan = build(out, true);
    EXPECT_EQ(rowsOf(scan.entries), expected);
    EXPECT_EQ(scan.directories.size(), kFolders + 1);
    for (size_t i = 0; i < scan.entries.size(); i += 997) {
        EXPECT_EQ(scan.entries.extension(i), scan.entries.isDirectory(i) ? u"" : u"txt");
    }
}

TEST(VolumeRecords, ProgressIsPublishedEvery16384FilesOfTheCurrentRun) {
    std::atomic<int64_t>& progress = engineState().indexedFileCount;
    progress = -1;
    const uint64_t current = engineState().indexGeneration.fetch_add(1) + 1;
    VolumeRecords records;
    Output out;
    out.add(2, 1, u"Folder", true);  // folders do not count
    for (uint64_t frn = 100; frn < 100 + 16383; ++frn) out.add(frn, 2, u"f");
    records.addBuffer(out.bytes.data(), out.bytes.size(), current);
    EXPECT_EQ(progress.load(), -1);
    Output one;
    one.add(1000000, 2, u"g");
    records.addBuffer(one.bytes.data(), one.bytes.size(), current);
    EXPECT_EQ(progress.load(), 16384);
    EXPECT_EQ(records.fileCount(), 16384u);

    // A run superseded (here by an unload, which empties the count), or one
    // outside the engine state, shows none.
    vesk_unload_index();
    for (const uint64_t generation : {current, uint64_t{0}}) {
        VolumeRecords again;
        again.addBuffer(out.bytes.data(), out.bytes.size(), generation);
        again.addBuffer(one.bytes.data(), one.bytes.size(), generation);
        EXPECT_EQ(again.fileCount(), 16384u);
        EXPECT_EQ(progress.load(), 0);
    }
}

TEST(VolumeRecords, ASupersededBuildStops) {
    Output out;
    out.add(10, 5, u"a");
    VolumeRecords records;
    records.addBuffer(out.bytes.data(), out.bytes.size(), 0);
    DriveScan scan;
    const uint64_t stale = engineState().indexGeneration.load() + 1000;
    EXPECT_FALSE(records.build(5, u"/", true, stale, scan));
}

class VolumeScan : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << mount_.why();
        if (!platform::probeVolumeAt(root())) GTEST_SKIP() << "no right to watch file systems";
    }
    std::u16string root() const { return platform::utf8ToUtf16(mount_.path()); }
    test::ScratchMount mount_;
};

TEST_F(VolumeScan, FindsWhatTheWalkFindsWithInodesAsReferenceNumbers) {
    ::mkdir((mount_ / "a").c_str(), 0755);
    ::mkdir((mount_ / "a/b").c_str(), 0755);
    ::mkdir((mount_ / "inner mount").c_str(), 0755);
    std::ofstream(mount_ / "a/b/one.txt") << "1";
    std::ofstream(mount_ / "a/two.PDF") << "2";
    std::ofstream(mount_ / "bad\xff name") << "3";
    ::symlink("/etc", (mount_ / "a/link").c_str());
    // A file system mounted inside is not entered (its mount point is listed).
    ASSERT_EQ(::mount("inner", (mount_ / "inner mount").c_str(), "tmpfs", 0, nullptr), 0);
    std::ofstream(mount_ / "inner mount/hidden.txt");

    for (bool includeDirectories : {false, true}) {
        DriveScan scan, walked;
        bool cancelled = false;
        std::string error;
        ASSERT_TRUE(scanVolumeMft(root(), scan, includeDirectories, 0, cancelled, error)) << error;
        ASSERT_TRUE(walkFolder(root(), walked, includeDirectories, 0, cancelled, error)) << error;
        std::set<std::u16string> scanned, walkedPaths;
        for (size_t i = 0; i < scan.entries.size(); ++i) {
            scanned.insert(scan.entries.path(i).toU16());
            struct stat st {};
            std::string native;
            // At a mount point the listing gives the covered folder's inode.
            if (scan.entries.path(i).toU16() == root() + u"/inner mount") continue;
            if (platform::nativePath(scan.entries.path(i).toU16(), native) && ::lstat(native.c_str(), &st) == 0) {
                EXPECT_EQ(scan.entries.frn(i), st.st_ino);
            }
        }
        for (size_t i = 0; i < walked.entries.size(); ++i) walkedPaths.insert(walked.entries.path(i).toU16());
        EXPECT_EQ(scanned, walkedPaths);
        EXPECT_EQ(scan.rootPath, root());
        EXPECT_TRUE(scan.journalActive);
        EXPECT_NE(scan.journalId, 0u);
        EXPECT_GT(scan.nextUsn, 0);
        EXPECT_EQ(scanned.count(root() + u"/inner mount/hidden.txt"), 0u);
    }
    ::umount2((mount_ / "inner mount").c_str(), MNT_DETACH);
}

TEST_F(VolumeScan, ScanMftListsFilesOnly) {
    ::mkdir((mount_ / "folder").c_str(), 0755);
    std::ofstream(mount_ / "folder/f\"q.txt");
    char* json = scan_mft(mount_.path().c_str());
    ASSERT_NE(json, nullptr) << vesk_last_error();
    const std::string text = json;
    vesk_free_string(json);
    EXPECT_EQ(text, "[{\"name\":\"f\\\"q.txt\",\"path\":\"" + mount_.path() +
                        "/folder/f\\\"q.txt\",\"isDirectory\":false}]");
}

TEST(VolumeRights, WithoutRightsNoVolumeOpensAndScanMftSaysWhy) {
    const std::string answer = test::withoutRights([] {
        std::string out = platform::probeVolume(u'C') ? "opened" : "refused";
        char* json = scan_mft("C");
        out += json == nullptr ? std::string("|") + vesk_last_error() : "|listed";
        vesk_free_string(json);
        return out;
    });
    EXPECT_EQ(answer,
              "refused|Unable to open volume. Run as administrator and ensure the target drive is NTFS. (" +
                  describeSystemCode(1) + ")");
}

}  // namespace
}  // namespace sorvanta
