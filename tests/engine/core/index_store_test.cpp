/*
 * Drives the index store through installs, journal batches and single removals, and compares the
 * result with paths written out by hand. The fixture's folder and file calls add a node and an
 * entry each to a scan, install hands that scan to the store, apply sends a batch of journal
 * records, and paths reads the entries back relative to a temporary root. Parents must be added
 * before their children, and install must come before apply. The tests outside the fixture build
 * their tables directly to cover merged drives, repeated reference numbers, removal, and path
 * building over cycles and deep chains.
 */
#include "engine/core/index_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <map>
#include <tuple>

#include "engine/core/engine_state.h"
#include "engine/core/path_names.h"
#include "engine/core/file_category.h"
#include "platform/text_encoding.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

using platform::utf16ToUtf8;
using platform::utf8ToUtf16;

constexpr uint32_t kCreate = 0x100;

// A single drive rooted at a real temporary folder, installed as a volume
// enumeration would install it: folders in the folder table, every item an entry.
class JournalBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This setting belongs to the whole engine and one test below turns it off, so each test
        // sets it again.
        engineState().includeDirectories = true;
        scan_.rootFrn = kRoot;
        scan_.rootPath = utf8ToUtf16(dir_.path());
        // The root is its own parent and gets no entry, so it does not show up in the expected
        // paths.
        scan_.directories[kRoot] = DirectoryNode{kRoot, u"", true};
    }

    void folder(uint64_t frn, uint64_t parent, const std::u16string& name) {
        scan_.directories[frn] = DirectoryNode{parent, name, true};
        add(frn, parent, name, true);
    }
    void file(uint64_t frn, uint64_t parent, const std::u16string& name) {
        // A file needs a node as well, because add builds its path from the table. The install
        // later drops the nodes that are not folders.
        scan_.directories[frn] = DirectoryNode{parent, name, false};
        add(frn, parent, name, false);
    }
    // The scan is moved away, so a test that installs twice has to fill a new one first.
    void install() { installDriveScan(store_, std::move(scan_)); }

    // Path relative to the root for every entry, by frn.
    std::map<uint64_t, std::string> paths() const {
        // Keyed by reference number, so of several entries with one number only the last is kept.
        // Tests with hard links use pathsWithRepeats instead.
        std::map<uint64_t, std::string> out;
        const std::string root = dir_.path();
        for (size_t i = 0; i < store_.entries.size(); ++i) {
            const std::string p = utf16ToUtf8(store_.entries.path(i).toU16());
            // The "!" marks a path outside the root, so that it cannot pass for a relative one.
            out[store_.entries.frn(i)] = p.substr(0, root.size()) == root ? p.substr(root.size()) : "!" + p;
        }
        return out;
    }
    // Every entry's path relative to the root, with its frn, repeats kept.
    std::vector<std::pair<uint64_t, std::string>> pathsWithRepeats() const {
        std::vector<std::pair<uint64_t, std::string>> out;
        const std::string root = dir_.path();
        for (size_t i = 0; i < store_.entries.size(); ++i) {
            const std::string p = utf16ToUtf8(store_.entries.path(i).toU16());
            out.emplace_back(store_.entries.frn(i), p.substr(0, root.size()) == root ? p.substr(root.size()) : "!" + p);
        }
        return out;
    }
    uint64_t parentOf(uint64_t frn) const {
        uint32_t pos = 0;
        EXPECT_TRUE(findEntry(store_, frn, pos));
        return store_.entries.parentFrn(pos);
    }
    void apply(std::vector<JournalChange> batch) { applyJournalBatch(store_, batch); }

    static constexpr uint64_t kRoot = 5;
    test::TempDir dir_;
    DriveScan scan_;
    IndexStore store_;

private:
    void add(uint64_t frn, uint64_t parent, const std::u16string& name, bool isDir) {
        // A new memo holding just the root's path is made for each call, so no path from an
        // earlier call is reused.
        PathMemo memo{{kRoot, scan_.rootPath}};
        VisitingSet visiting;
        const auto path = buildPath(FolderTree{scan_.directories, kRoot, scan_.rootPath}, frn, memo, visiting);
        // A failed assertion returns from this helper only: the entry is not appended, and the
        // test that called it goes on.
        ASSERT_TRUE(path.has_value());
        const auto ext = extensionOf(name);
        scan_.entries.append(frn, parent, *path, ext, isDir, categoryOf(isDir, ext));
    }
};

TEST_F(JournalBatchTest, RenameWithOnlyTheOldNameFlagIsIgnoredAndTheNewNameRecordRenames) {
    folder(10, kRoot, u"docs");
    file(20, 10, u"old.txt");
    install();
    const int64_t before = store_.revision;

    apply({{20, 10, u"old.txt", false, kReasonRenameOldName}});
    EXPECT_EQ(paths().at(20), "/docs/old.txt");
    // The ignored record still counts as an applied batch, so the revision moves although no path
    // did.
    EXPECT_EQ(store_.revision, before + 1);

    apply({{20, 10, u"new.md", false, kReasonRenameNewName}});
    EXPECT_EQ(paths().at(20), "/docs/new.md");
    uint32_t pos = 0;
    ASSERT_TRUE(findEntry(store_, 20, pos));
    // The extension is held apart from the path, so a rename has to renew both.
    EXPECT_EQ(store_.entries.extension(pos), u"md");
}

// A file with several names (hard links) on the real file system: a record
// about one name changes that name's entry only; which other name a rename
// took is the one that no longer holds the file.
TEST_F(JournalBatchTest, EachNameOfAFileIsItsOwnEntry) {
    dir_.write("docs/a.txt", "x");
    const std::string docs = dir_.path() + "/docs";
    struct stat st {};
    ASSERT_EQ(::stat((docs + "/a.txt").c_str(), &st), 0);
    // The real inode number serves as the reference number, so that the entries and the names on
    // disk speak of the same file.
    const uint64_t f = st.st_ino;
    const auto names = [&] {
        // A multiset, so that a name entered twice fails the comparison instead of merging into
        // one.
        std::multiset<std::string> out;
        for (const auto& [frn, path] : pathsWithRepeats()) {
            if (frn == f) out.insert(path);
        }
        return out;
    };
    folder(10, kRoot, u"docs");
    install();
    apply({{f, 10, u"a.txt", false, kCreate}});

    struct Step {
        const char* what;
        std::function<void()> onDisk;
        std::vector<JournalChange> records;
        std::multiset<std::string> want;
    };
    const auto link = [&](const char* from, const char* to) {
        // The inner lambda copies what it uses, because the parameters of the outer one are gone
        // by the time the step runs.
        return [=] { ASSERT_EQ(::link((docs + from).c_str(), (docs + to).c_str()), 0); };
    };
    const auto rename = [&](const char* from, const char* to) {
        return [=] { ASSERT_EQ(::rename((docs + from).c_str(), (docs + to).c_str()), 0); };
    };
    const auto unlink = [&](const char* name) { return [=] { ASSERT_EQ(::unlink((docs + name).c_str()), 0); }; };
    // Each step starts from the disk and index the one before it left, so the order matters. The
    // names held go from a and b, to a and c, to c alone, to none.
    const Step steps[] = {
        {"a link adds a name", link("/a.txt", "/b.txt"), {{f, 10, u"b.txt", false, kCreate}},
         {"/docs/a.txt", "/docs/b.txt"}},
        {"a change through one name adds nothing", [] {}, {{f, 10, u"b.txt", false, 0x1}},
         {"/docs/a.txt", "/docs/b.txt"}},
        {"a rename moves that name only", rename("/b.txt", "/c.txt"),
         {{f, 10, u"b.txt", false, kReasonRenameOldName}, {f, 10, u"c.txt", false, kReasonRenameNewName}},
         {"/docs/a.txt", "/docs/c.txt"}},
        {"an unlink removes that name only", unlink("/a.txt"), {{f, 10, u"a.txt", false, kReasonFileDelete}},
         {"/docs/c.txt"}},
        {"a name that came and went is not added", [&] { link("/c.txt", "/d.txt")(); unlink("/d.txt")(); },
         {{f, 10, u"d.txt", false, kCreate}}, {"/docs/c.txt"}},
        {"the last name deleted without a folder takes every entry", unlink("/c.txt"),
         {{f, 0, u".", false, kReasonFileDelete}}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The disk changes before the records are applied, as a journal tells of what has already
        // happened. That is how "d.txt" can be reported as created when it no longer exists.
        step.onDisk();
        apply(step.records);
        EXPECT_EQ(names(), step.want);
    }
}

TEST_F(JournalBatchTest, CaseOnlyFolderRenameRenamesTheFolderAndEverythingBelowIt) {
    // Linux file systems tell /a/Docs from /a/docs: after the rename the old
    // paths no longer exist, so the entries below follow the new case.
    folder(10, kRoot, u"Docs");
    folder(11, 10, u"Sub");
    file(20, 11, u"x.txt");
    install();

    // The two names differ in case only, so a comparison that ignored case would see no rename and
    // leave all three paths stale. The record speaks of folder 10 alone; the paths of 11 and 20
    // must follow from it.
    apply({{10, kRoot, u"docs", true, kReasonRenameNewName}});
    const auto p = paths();
    EXPECT_EQ(p.at(10), "/docs");
    EXPECT_EQ(p.at(11), "/docs/Sub");
    EXPECT_EQ(p.at(20), "/docs/Sub/x.txt");
}

TEST_F(JournalBatchTest, FolderMoveRewritesThePrefixAndOnlyTheFolderChangesParent) {
    folder(10, kRoot, u"A");
    folder(11, kRoot, u"B");
    folder(12, 10, u"C");
    file(20, 12, u"f.txt");
    file(21, kRoot, u"A.txt");  // shares the leading letters, must not move
    install();

    // One record moves the whole tree: "/A" becomes "/B/A", so "/A/C/f.txt" becomes
    // "/B/A/C/f.txt". "/A.txt" begins with "/A" too, but no separator follows, so it lies outside
    // the folder.
    apply({{10, 11, u"A", true, kReasonRenameNewName}});
    const auto p = paths();
    EXPECT_EQ(p.at(10), "/B/A");
    EXPECT_EQ(p.at(12), "/B/A/C");
    EXPECT_EQ(p.at(20), "/B/A/C/f.txt");
    EXPECT_EQ(p.at(21), "/A.txt");
    // Parents are held as reference numbers and not as paths, so just folder 10 changes its
    // parent, from the root to 11. Folder 12 still lies in 10 wherever 10 goes.
    EXPECT_EQ(parentOf(10), 11u);
    EXPECT_EQ(parentOf(12), 10u);
    EXPECT_EQ(parentOf(20), 12u);
}

TEST_F(JournalBatchTest, RenamedFolderIsUsedByLaterRecordsOfTheSameBatch) {
    folder(10, kRoot, u"Docs");
    folder(11, 10, u"Sub");
    install();

    // Record 40 names folder 11, whose path runs through the folder renamed just before. A path
    // for 11 remembered from before the rename would give "/Docs/Sub/n.txt".
    apply({{10, kRoot, u"Papers", true, kReasonRenameNewName},
           {40, 11, u"n.txt", false, kCreate},
           {41, 10, u"m.txt", false, kCreate}});
    const auto p = paths();
    EXPECT_EQ(p.at(10), "/Papers");
    EXPECT_EQ(p.at(40), "/Papers/Sub/n.txt");
    EXPECT_EQ(p.at(41), "/Papers/m.txt");
}

TEST_F(JournalBatchTest, FileUnderAnUnknownFolderCreatesNothingAndRemovesItsOldEntry) {
    folder(10, kRoot, u"docs");
    file(20, 10, u"a.txt");
    install();

    // No path can be built through folder 999. File 30 therefore gets no entry, and file 20 loses
    // the one it had, since its old path no longer holds after the rename.
    apply({{30, 999, u"new.txt", false, kCreate}, {20, 999, u"a.txt", false, kReasonRenameNewName}});
    const auto p = paths();
    EXPECT_EQ(p.count(30), 0u);
    EXPECT_EQ(p.count(20), 0u);
    EXPECT_EQ(p.count(10), 1u);
}

TEST_F(JournalBatchTest, DeletedFolderTakesItsSubtreeButNotASiblingWithTheSameLeadingLetters) {
    folder(10, kRoot, u"b");
    folder(11, kRoot, u"bc");
    folder(12, 10, u"inner");
    file(20, 12, u"x");
    file(21, 11, u"y");
    install();

    // The batch has no records for 12 and 20; they go because their paths continue "/b" with a
    // separator. "/bc" continues it with a letter and stays.
    apply({{10, kRoot, u"b", true, kReasonFileDelete}});
    const auto p = paths();
    EXPECT_EQ(p.count(10), 0u);
    EXPECT_EQ(p.count(12), 0u);
    EXPECT_EQ(p.count(20), 0u);
    EXPECT_EQ(p.at(11), "/bc");
    EXPECT_EQ(p.at(21), "/bc/y");
    EXPECT_EQ(store_.directories.count(10), 0u);
    EXPECT_EQ(store_.directories.count(12), 0u);
    EXPECT_EQ(store_.directories.count(11), 1u);
    // Five entries were installed and three went. The count takes in the folder "bc" as well as
    // the file in it.
    EXPECT_EQ(engineState().indexedFileCount, 2);
}

// A recursive delete reports many folders in a row, removed together:
// whatever their order, only what lay below them goes, siblings whose names
// sort between them stay, and a folder made again at a deleted path later
// in the same batch keeps what is made in it.
TEST_F(JournalBatchTest, ARunOfFolderDeletionsTakesExactlyTheirSubtrees) {
    const JournalChange goneA{10, kRoot, u"a", true, kReasonFileDelete};
    const JournalChange goneX{11, 10, u"x", true, kReasonFileDelete};
    const JournalChange goneDeep{12, 11, u"deep", true, kReasonFileDelete};
    const JournalChange goneF{20, 12, u"f.txt", false, kReasonFileDelete};
    const JournalChange goneC{16, 15, u"c", true, kReasonFileDelete};
    const JournalChange goneDash{17, kRoot, u"a-", true, kReasonFileDelete};
    // Files 23, 25 and 26 have no record in any run, so they can go only as part of a deleted
    // folder's subtree. The last run also leaves out 11, 12 and 20, which then depend on the
    // record for "a" alone.
    const std::vector<std::vector<JournalChange>> runs = {
        {goneF, goneDeep, goneX, goneA, goneC, goneDash},  // below first, as a recursive delete reports
        {goneA, goneDash, goneC, goneX, goneDeep},         // above first: the later ones reach nothing
        {goneDash, goneC, goneA},
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        // The previous run's install emptied the scan, and the framework calls SetUp just once per
        // test, so the root has to be put back by hand here.
        scan_ = DriveScan();
        SetUp();
        // As plain text the paths sort "/a", "/a!", "/a!/g.txt", "/a-", "/a-/z.txt", "/a/x",
        // "/a/x/deep" and so on to "/ab", because "!" and "-" come before "/". The subtree of "/a"
        // is thus not one unbroken run after it, and a search that stopped at the first path
        // outside would miss "/a/x".
        folder(10, kRoot, u"a");
        folder(11, 10, u"x");
        folder(12, 11, u"deep");
        file(20, 12, u"f.txt");
        folder(13, kRoot, u"a!");  // sorts between "/a" and "/a/x" as plain text
        file(21, 13, u"g.txt");
        folder(14, kRoot, u"ab");
        file(22, 14, u"h.txt");
        folder(15, kRoot, u"b");
        folder(16, 15, u"c");
        file(23, 16, u"i.txt");
        file(24, kRoot, u"keep.txt");
        file(25, 10, u"y.txt");
        folder(17, kRoot, u"a-");  // deleted too, and sorts before "/a/y.txt" as plain text
        file(26, 17, u"z.txt");
        install();

        apply(runs[r]);
        auto p = paths();
        p.erase(kRoot);
        EXPECT_EQ(p, (std::map<uint64_t, std::string>{
                         {13, "/a!"}, {21, "/a!/g.txt"}, {14, "/ab"}, {22, "/ab/h.txt"}, {15, "/b"}, {24, "/keep.txt"}}));
        // The folder table must lose the same folders as the entries, including those below a
        // deleted one.
        for (uint64_t frn : {10, 11, 12, 16, 17}) EXPECT_EQ(store_.directories.count(frn), 0u) << frn;
        for (uint64_t frn : {13, 14, 15}) EXPECT_EQ(store_.directories.count(frn), 1u) << frn;
    }
}

TEST_F(JournalBatchTest, AFolderMadeAgainAtADeletedPathKeepsWhatIsMadeInIt) {
    folder(10, kRoot, u"build");
    file(20, 10, u"old.o");
    install();

    // Folders 10 and 30 share the path "/build". If the deletion of 10 were matched by path only
    // after the whole batch, it would take 30 and 31 with it. Folder 32 is made and deleted within
    // the batch and must leave nothing.
    apply({{20, 10, u"old.o", false, kReasonFileDelete},
           {10, kRoot, u"build", true, kReasonFileDelete},
           {30, kRoot, u"build", true, kCreate},
           {31, 30, u"new.o", false, kCreate},
           {32, kRoot, u"other", true, kCreate},
           {32, kRoot, u"other", true, kReasonFileDelete}});
    auto p = paths();
    p.erase(kRoot);
    EXPECT_EQ(p, (std::map<uint64_t, std::string>{{30, "/build"}, {31, "/build/new.o"}}));
}

TEST_F(JournalBatchTest, ChangedFileGetsItsSizeAndTimesFromTheFileSystem) {
    // The file is written where the index will place it, at the root followed by "/docs/data.bin".
    // The number 20 below is made up, so the size can be reached only through the path.
    dir_.write("docs/data.bin", std::string(1234, 'x'));
    folder(10, kRoot, u"docs");
    install();

    apply({{20, 10, u"data.bin", false, kCreate}});
    uint32_t pos = 0;
    ASSERT_TRUE(findEntry(store_, 20, pos));
    const EntryMetadata m = store_.entries.metadata(pos);
    EXPECT_EQ(m.size, 1234u);
    // A time in seconds since 1970 that lies after the middle of September 2020, which shows that
    // a real time was read and not left at zero.
    EXPECT_GT(m.modifiedUnix, 1600000000);
    EXPECT_EQ(m.changedUnix, m.modifiedUnix);
    EXPECT_EQ(store_.entries.category(pos), kCategoryDocument);
    EXPECT_EQ(store_.directories.count(20), 0u);
}

TEST_F(JournalBatchTest, FoldersAreDroppedFromEntriesWhenFoldersAreNotIncluded) {
    // Must be set before the install, which already decides whether folders become entries.
    engineState().includeDirectories = false;
    folder(10, kRoot, u"docs");
    install();
    apply({{10, kRoot, u"docs2", true, kReasonRenameNewName}, {11, kRoot, u"new", true, kCreate}});
    const auto p = paths();
    EXPECT_EQ(p.count(10), 0u);
    EXPECT_EQ(p.count(11), 0u);
    // The folder table keeps folders even when the entries leave them out, because the paths of
    // files are built through it.
    EXPECT_EQ(store_.directories.at(11).name, u"new");
}

TEST_F(JournalBatchTest, EmptyBatchAndMergedIndexLeaveRevisionAlone) {
    folder(10, kRoot, u"docs");
    install();
    const int64_t installed = store_.revision;
    apply({});
    // An empty batch does not count as a change, unlike the batch with an ignored record in the
    // rename test.
    EXPECT_EQ(store_.revision, installed);

    EntryTable merged;
    merged.append(1, 0, u"/x/a.txt", u"txt", false, kCategoryDocument);
    installEntries(store_, std::move(merged));
    const int64_t afterMerge = store_.revision;
    EXPECT_EQ(afterMerge, installed + 1);
    // The merged list came without a folder table, so the record cannot be placed: no entry is
    // added and the revision stays.
    apply({{2, 1, u"b.txt", false, kCreate}});
    EXPECT_EQ(store_.revision, afterMerge);
    EXPECT_EQ(store_.entries.size(), 1u);
}

// Two drives merged with the same reference numbers (fresh file systems
// number their first items alike) and a walked third: a batch of one drive
// changes that drive's entries and folder table only.
TEST(IndexStore, AMergedDriveBatchChangesOnlyItsOwnDrive) {
    engineState().includeDirectories = true;
    IndexStore store;
    EntryTable merged;
    std::vector<DriveFolders> folders;
    const auto add = [&](uint16_t drive, uint64_t frn, uint64_t parent, const std::u16string& path, bool folder) {
        const std::u16string ext = folder ? u"" : extensionOf(path);
        merged.append(frn, parent, path, ext, folder, categoryOf(folder, ext));
        // The drive is set on the entry just appended, which is the last one.
        merged.setDrive(merged.size() - 1, drive);
    };
    // Both drives use the numbers 2, 11, 12 and 13 with the same names, so only the drive number
    // tells their entries apart.
    for (const uint16_t drive : {1, 2}) {
        const std::u16string root = drive == 1 ? u"/p" : u"/q";
        DriveFolders tree;
        tree.rootFrn = 2;
        tree.rootPath = root;
        tree.directories[2] = {2, u"", true};
        tree.directories[11] = {2, u"docs", true};
        tree.directories[12] = {11, u"a.txt", false};  // a file's node: dropped at install
        folders.push_back(std::move(tree));
        add(drive, 11, 2, root + u"/docs", true);
        add(drive, 12, 11, root + u"/docs/a.txt", false);
        add(drive, 13, 2, root + u"/top.txt", false);
    }
    add(3, 11, 0, u"/w/docs", true);  // walked: no folder table
    // Folder tables are found by drive number less one, so the walked drive takes the third place
    // with an empty table.
    folders.emplace_back();
    installMergedDrives(store, std::move(merged), std::move(folders));
    // Saved as any merged index: no folder table or root of its own.
    EXPECT_EQ(store.rootFrn, 0u);
    EXPECT_TRUE(store.directories.empty());
    EXPECT_EQ(store.driveFolders[0].directories.count(12), 0u);

    const int64_t installed = store.revision;
    // On drive 2, renaming 11 also carries file 12 to "/q/papers/a.txt", and file 14, made later
    // in the batch, lands under the new name. Drive 1 has its own 11 and 13, which must stay as
    // they were.
    applyJournalBatch(store,
                      {{11, 2, u"papers", true, kReasonRenameNewName},
                       {13, 2, u"top.txt", false, kReasonFileDelete},
                       {14, 11, u"new.txt", false, kCreate}},
                      2);
    applyJournalBatch(store, {{12, 11, u"a.txt", false, kReasonFileDelete}}, 1);
    applyJournalBatch(store, {{11, 2, u"docs", true, kReasonFileDelete}}, 3);  // walked: unchanged
    applyJournalBatch(store, {{11, 2, u"docs", true, kReasonFileDelete}}, 4);  // no such drive
    // The batches for drives 2 and 1 add one each; those for the walked drive and the unknown one
    // add nothing.
    EXPECT_EQ(store.revision, installed + 2);

    std::set<std::tuple<uint16_t, uint64_t, std::string>> rows;
    for (size_t i = 0; i < store.entries.size(); ++i) {
        rows.emplace(store.entries.drive(i), store.entries.frn(i), utf16ToUtf8(store.entries.path(i).toU16()));
        uint32_t pos = 0;
        // The number alone is ambiguous, as 11 is held on three drives, so the lookup takes the
        // number together with the drive.
        ASSERT_TRUE(findEntry(store, DriveFrn(store.entries.frn(i), store.entries.drive(i)), pos));
        EXPECT_EQ(pos, i);
    }
    const std::set<std::tuple<uint16_t, uint64_t, std::string>> want = {
        {1, 11, "/p/docs"},          {1, 13, "/p/top.txt"},         {2, 11, "/q/papers"},
        {2, 12, "/q/papers/a.txt"}, {2, 14, "/q/papers/new.txt"}, {3, 11, "/w/docs"}};
    EXPECT_EQ(rows, want);
    EXPECT_EQ(store.driveFolders[0].directories.at(11).name, u"docs");
    EXPECT_EQ(store.driveFolders[1].directories.at(11).name, u"papers");

    // A single drive's install leaves no merged drive behind.
    installDriveScan(store, DriveScan{});
    EXPECT_TRUE(store.driveFolders.empty());
}

TEST(IndexStore, InstallKeepsOnlyFoldersInTheFolderTableAndDuplicateFrnPointsToTheLaterEntry) {
    IndexStore store;
    DriveScan scan;
    scan.rootFrn = 1;
    scan.rootPath = u"/";
    scan.directories[1] = {1, u"", true};
    scan.directories[2] = {1, u"dir", true};
    scan.directories[3] = {2, u"file", false};
    scan.entries.append(7, 0, u"/a", u"", false, kCategoryDocument);
    scan.entries.append(7, 0, u"/b", u"", false, kCategoryDocument);
    installDriveScan(store, std::move(scan));
    // The root counts as a folder, so the root and "dir" remain.
    EXPECT_EQ(store.directories.size(), 2u);
    EXPECT_EQ(store.directories.count(3), 0u);
    uint32_t pos = 0;
    ASSERT_TRUE(findEntry(store, 7, pos));
    EXPECT_EQ(pos, 1u);
    // Removing the earlier twin leaves the later one, now moved, findable.
    removeEntryAt(store, 0);
    ASSERT_TRUE(findEntry(store, 7, pos));
    EXPECT_EQ(pos, 0u);
    // The number 7 would be found with either twin left, so the path shows which one stayed.
    EXPECT_EQ(store.entries.path(0).toU16(), u"/b");
}

TEST(IndexStore, RemovingAnEntryMovesTheLastIntoItsPlaceAndKeepsTheMapInStep) {
    IndexStore store;
    EntryTable list;
    for (uint64_t f = 1; f <= 5; ++f) list.append(f, 0, u"/p" + std::u16string(1, char16_t(u'0' + f)), u"", false, 3);
    installEntries(store, std::move(list));
    // Number 2 stands at position 1, so the last entry, 5, moves there from position 4 and the
    // order becomes 1, 5, 3, 4. A lookup left unchanged would still send 5 to position 4, now past
    // the end.
    removeEntry(store, 2);
    removeEntry(store, 99);  // unknown: nothing happens
    ASSERT_EQ(store.entries.size(), 4u);
    EXPECT_EQ(store.entries.frn(1), 5u);
    for (size_t i = 0; i < store.entries.size(); ++i) {
        uint32_t pos = 0;
        ASSERT_TRUE(findEntry(store, store.entries.frn(i), pos));
        EXPECT_EQ(pos, i);
    }
    uint32_t pos = 0;
    EXPECT_FALSE(findEntry(store, 2, pos));
}

TEST(IndexStore, BuildPathFailsOnCyclesAndMissingFoldersAndSurvivesDeepChains) {
    DirectoryTable dirs;
    const std::u16string root = u"/r";
    dirs[10] = {11, u"a", true};
    dirs[11] = {10, u"b", true};  // a cycle
    dirs[12] = {404, u"c", true};  // parent missing
    // Chains deeper than a recursive walk could take on a thread's stack.
    uint64_t parent = 1;
    // Folder 1000 hangs from the root and each later one from the folder before it, which makes a
    // chain of 30000 levels.
    for (uint64_t f = 1000; f < 31000; ++f) {
        dirs[f] = {parent, u"d", true};
        parent = f;
    }
    const FolderTree tree{dirs, 1, root};
    PathMemo memo{{1, root}};
    VisitingSet visiting;
    EXPECT_FALSE(buildPath(tree, 10, memo, visiting).has_value());
    // The set is shared by the calls that follow. A number left behind by a failed call could make
    // a later path look like a cycle.
    EXPECT_TRUE(visiting.empty());
    EXPECT_FALSE(buildPath(tree, 12, memo, visiting).has_value());
    const auto deep = buildPath(tree, 3999, memo, visiting);
    ASSERT_TRUE(deep.has_value());
    // Folders 1000 to 3999 are 3000 levels of "/d", two characters each, after the two of "/r":
    // 6002 in all.
    EXPECT_EQ(deep->size(), 2u + 3000u * 2u);
    // The folders climbed through on the way are remembered as well, not only the one asked for.
    EXPECT_EQ(memo.at(1000).size(), 4u);  // "/r/d"
    // Deeper than any real tree: refused rather than built.
    EXPECT_FALSE(buildPath(tree, 30999, memo, visiting).has_value());
    EXPECT_TRUE(visiting.empty());
}

}  // namespace
}  // namespace sorvanta
