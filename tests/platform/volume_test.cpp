// The volume layer on real file systems mounted by the test: opening,
// the record enumeration against the file system itself, and the journal's
// conditions. Needs the right to mount and to watch file systems (root);
// skipped otherwise.
#include "platform/volume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/features/indexing/journal_records.h"
#include "platform/text_encoding.h"
#include "support/scratch_mount.h"

namespace sorvanta::platform {
namespace {

using test::ScratchMount;

std::u16string rootOf(const ScratchMount& m) { return utf8ToUtf16(m.path()); }

// lstat looks at a symbolic link itself, not its target, so the inode of `link` is the link's own.
// A path that cannot be read fails the test but still returns 0, because `st` starts zeroed.
uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Every record of a whole enumeration, by reference number.
std::map<uint64_t, JournalChange> enumerateAll(Volume& volume, size_t bufferBytes = 1 << 16) {
    std::map<uint64_t, JournalChange> out;
    std::vector<uint8_t> buffer(bufferBytes);
    // One input serves the whole loop: a successful call leaves the place to continue at the start
    // of the buffer, and that number goes back into the input for the next call.
    usn::EnumerationInput input;
    for (;;) {
        size_t bytes = 0;
        long error = 0;
        const auto status = volume.enumerateRecords(input, buffer.data(), buffer.size(), bytes, error);
        if (status == VolumeStatus::EndOfData) break;
        EXPECT_EQ(status, VolumeStatus::Ok) << error;
        // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned,
        // so this break keeps a failing call from being repeated forever.
        if (status != VolumeStatus::Ok) break;
        input.startFileReferenceNumber = leadingNumber(buffer.data());
        // A 0 here would start the enumeration over, and the loop would not end.
        EXPECT_NE(input.startFileReferenceNumber, 0u);
        for (auto& c : parseJournalChanges(buffer.data(), bytes)) {
            EXPECT_TRUE(out.emplace(c.frn, c).second) << "listed twice: " << c.frn;
        }
    }
    return out;
}

class VolumeOnScratch : public ::testing::TestWithParam<ScratchMount::Kind> {
protected:
    // Skipping here keeps the test body from running. The mount is checked first: without it the
    // root would be a plain folder of the surrounding file system, and the probe would say nothing
    // about the scratch one.
    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << mount_.why();
        if (!probeVolumeAt(rootOf(mount_))) GTEST_SKIP() << "no right to watch file systems";
    }
    // Built anew for each test, before SetUp. A Volume declared in a test body is destroyed before
    // this member, and so before the unmount.
    ScratchMount mount_{GetParam()};
};

TEST_P(VolumeOnScratch, OpensOnlyMountPoints) {
    ::mkdir((mount_ / "sub").c_str(), 0755);
    Volume volume;
    long error = 0;
    EXPECT_FALSE(volume.open(utf8ToUtf16(mount_ / "sub"), error));  // a folder is not a volume
    EXPECT_FALSE(volume.open(u"/no/such/folder", error));
    EXPECT_FALSE(volume.open(u"relative", error));
    // The same object has just refused three paths, so this also shows that a failed open leaves
    // it usable.
    ASSERT_TRUE(volume.open(rootOf(mount_), error)) << error;
    EXPECT_EQ(volume.rootPath(), rootOf(mount_));
    uint64_t root = 0;
    EXPECT_EQ(volume.readRootReference(root), RootStatus::Ok);
    // Reference numbers are inode numbers here, which lets the tests below look up records by path
    // through inodeOf.
    EXPECT_EQ(root, inodeOf(mount_.path()));
}

TEST_P(VolumeOnScratch, EnumerationListsEveryItemWithItsInodeAndParent) {
    ::mkdir((mount_ / "Docs").c_str(), 0755);
    ::mkdir((mount_ / "Docs/deep").c_str(), 0755);
    std::ofstream(mount_ / "Docs/deep/r\xc3\xa9sum\xc3\xa9.txt") << "x";
    std::ofstream(mount_ / "top.bin") << "y";
    ::symlink("Docs", (mount_ / "link").c_str());
    for (int i = 0; i < 300; ++i) std::ofstream(mount_ / ("Docs/f" + std::to_string(i)));

    Volume volume;
    long error = 0;
    ASSERT_TRUE(volume.open(rootOf(mount_), error));
    // A small buffer makes the enumeration continue across many calls.
    const auto records = enumerateAll(volume, 2048);
    // Docs, deep, the accented file, top.bin and link make 5, and f0 to f299 make 300. The root
    // itself is not listed, though it appears as a parent.
    EXPECT_EQ(records.size(), 5u + 300u);
    const auto& deep = records.at(inodeOf(mount_ / "Docs/deep"));
    EXPECT_TRUE(deep.isDirectory);
    EXPECT_EQ(deep.parentFrn, inodeOf(mount_ / "Docs"));
    const auto& resume = records.at(inodeOf(mount_ / "Docs/deep/r\xc3\xa9sum\xc3\xa9.txt"));
    // The two bytes C3 A9 in the name on disk come back as the single unit U+00E9.
    EXPECT_EQ(resume.name, u"r\u00e9sum\u00e9.txt");
    EXPECT_EQ(resume.parentFrn, deep.frn);
    EXPECT_EQ(records.at(inodeOf(mount_ / "top.bin")).parentFrn, inodeOf(mount_.path()));
    EXPECT_FALSE(records.at(inodeOf(mount_ / "link")).isDirectory);  // links are not followed

    // Only 0 starts an enumeration; any other start must continue one.
    std::vector<uint8_t> buffer(4096);
    size_t bytes = 0;
    usn::EnumerationInput input;
    input.startFileReferenceNumber = 12345;
    EXPECT_EQ(volume.enumerateRecords(input, buffer.data(), buffer.size(), bytes, error), VolumeStatus::Failed);
    input.startFileReferenceNumber = 0;
    // The start is valid again, so the 40-byte buffer is what fails. An Ok without records would
    // leave a caller looping like enumerateAll with no progress.
    EXPECT_EQ(volume.enumerateRecords(input, buffer.data(), 40, bytes, error), VolumeStatus::Failed);
    EXPECT_EQ(error, ENOBUFS);
}

// Folders are listed by several threads, each going depth first through the
// subfolders it found and handing some to the others: every item still comes
// exactly once, under its own folder.
TEST_P(VolumeOnScratch, EnumerationOfAWideTreeListsEveryItemOnceUnderItsFolder) {
    std::map<uint64_t, uint64_t> parentOf;  // inode -> parent inode
    const uint64_t root = inodeOf(mount_.path());
    // Whatever the file system already holds is recorded before the test adds its own items, since
    // the comparison at the end covers the whole mount.
    for (const auto& item : std::filesystem::recursive_directory_iterator(mount_.path())) {  // lost+found on ext4
        parentOf[inodeOf(item.path())] = inodeOf(item.path().parent_path());
    }
    for (int a = 0; a < 30; ++a) {
        const std::string top = mount_ / ("a" + std::to_string(a));
        ::mkdir(top.c_str(), 0755);
        parentOf[inodeOf(top)] = root;
        for (int b = 0; b < 20; ++b) {
            const std::string folder = top + "/b" + std::to_string(b);
            ::mkdir(folder.c_str(), 0755);
            parentOf[inodeOf(folder)] = inodeOf(top);
            for (int f = 0; f < 2; ++f) {
                const std::string file = folder + "/f" + std::to_string(f);
                std::ofstream(file) << "x";
                parentOf[inodeOf(file)] = inodeOf(folder);
            }
        }
    }
    Volume volume;
    long error = 0;
    ASSERT_TRUE(volume.open(rootOf(mount_), error));
    const auto records = enumerateAll(volume);
    std::map<uint64_t, uint64_t> seen;
    for (const auto& [inode, record] : records) seen[inode] = record.parentFrn;
    // Comparing whole maps finds missing items, extra ones and wrong parents at once: 30 + 30 * 20
    // + 30 * 20 * 2 = 1830 items made here, besides what was there before. Duplicates would not
    // show in a map, so enumerateAll checks for them.
    EXPECT_EQ(seen, parentOf);

    // Folders kept open while listing are closed once the enumeration ends,
    // though the handle stays open.
    size_t openBelowMount = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        // A descriptor may be gone by now; read_symlink then gives an empty path, which does not
        // match below.
        const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
        // The added slash leaves out a handle on the mount point itself, which the open volume may
        // keep.
        if (target.rfind(mount_.path() + "/", 0) == 0) ++openBelowMount;
    }
    EXPECT_EQ(openBelowMount, 0u);
}

TEST_P(VolumeOnScratch, JournalIsCreatedQueriedAndRead) {
    Volume volume;
    long error = 0;
    ASSERT_TRUE(volume.open(rootOf(mount_), error));
    usn::JournalData data;
    ASSERT_EQ(volume.queryJournal(data, error), VolumeStatus::NoJournal);
    // The call's outcome is judged by the query after it, which must turn from NoJournal to Ok.
    volume.createJournal(0x2000000, 0x800000);
    ASSERT_EQ(volume.queryJournal(data, error), VolumeStatus::Ok);
    EXPECT_NE(data.journalId, 0u);
    EXPECT_GT(data.nextUsn, 0);

    // A second handle on the same file system shares the journal.
    Volume second;
    ASSERT_TRUE(second.open(rootOf(mount_), error));
    usn::JournalData seen;
    ASSERT_EQ(second.queryJournal(seen, error), VolumeStatus::Ok);
    EXPECT_EQ(seen.journalId, data.journalId);

    std::ofstream(mount_ / "new.txt") << "hello";
    const uint64_t inode = inodeOf(mount_ / "new.txt");
    usn::JournalReadInput input;
    // nextUsn was taken before new.txt was made, so reading from there leaves out older records.
    input.startUsn = data.nextUsn;
    input.usnJournalId = data.journalId;
    std::vector<uint8_t> buffer(1 << 16);
    std::vector<JournalChange> changes;
    // A change may reach the journal a little after the write. A read that finds nothing yet still
    // returns Ok, so the loop asks again, sleeping at most 200 * 10 ms = 2 s in all.
    for (int tries = 0; tries < 200 && changes.empty(); ++tries) {
        size_t bytes = 0;
        ASSERT_EQ(second.readJournal(input, buffer.data(), buffer.size(), bytes, error), VolumeStatus::Ok);
        input.startUsn = static_cast<int64_t>(leadingNumber(buffer.data()));
        changes = parseJournalChanges(buffer.data(), bytes);
        if (changes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0].frn, inode);
    EXPECT_EQ(changes[0].parentFrn, inodeOf(mount_.path()));
    EXPECT_EQ(changes[0].name, u"new.txt");
    // reason is a set of bits and others may be set along with the creation, so this masks instead
    // of comparing.
    EXPECT_TRUE(changes[0].reason & usn::kReasonFileCreate);

    size_t bytes = 0;
    input.usnJournalId = data.journalId + 1;
    EXPECT_EQ(second.readJournal(input, buffer.data(), buffer.size(), bytes, error), VolumeStatus::JournalChanged);
    input.usnJournalId = data.journalId;
    // With the right id again, a start 2^30 past the earlier nextUsn lies beyond the journal's end
    // and gets the same answer as a foreign id.
    input.startUsn = data.nextUsn + (1 << 30);
    EXPECT_EQ(second.readJournal(input, buffer.data(), buffer.size(), bytes, error), VolumeStatus::JournalChanged);
}

// Each TEST_P above runs once per kind, with tmpfs or ext4 at the end of its name.
INSTANTIATE_TEST_SUITE_P(FileSystems, VolumeOnScratch,
                         ::testing::Values(ScratchMount::Kind::Tmpfs, ScratchMount::Kind::Ext4),
                         [](const auto& info) { return info.param == ScratchMount::Kind::Tmpfs ? "tmpfs" : "ext4"; });

TEST(Volume, ClosedHandlesAndMissingDrivesFail) {
    Volume volume;
    long error = 0;
    EXPECT_FALSE(volume.isOpen());
    usn::JournalData data;
    EXPECT_EQ(volume.queryJournal(data, error), VolumeStatus::Failed);
    uint64_t frn = 0;
    EXPECT_EQ(volume.readRootReference(frn), RootStatus::NotOpened);
    EXPECT_FALSE(volume.open(u"Z", error));  // no 24th drive on a test machine
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(probeVolume(u'Z'));
}

TEST(Volume, TheRootFileSystemOpensByLetterAndByPath) {
    if (!probeVolume(u'C')) GTEST_SKIP() << "no right to watch file systems";
    // Either case of the letter C and the path / must lead to the same root.
    for (std::u16string_view drive : {u"C", u"c", u"/"}) {
        Volume volume;
        long error = 0;
        ASSERT_TRUE(volume.open(drive, error)) << error;
        EXPECT_EQ(volume.rootPath(), u"/");
    }
}

}  // namespace
}  // namespace sorvanta::platform
