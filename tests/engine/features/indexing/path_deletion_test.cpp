/*
 * Runs the engine's path deletion on real files in temporary folders and checks both the disk and
 * the index afterwards. A test creates its files, may install a small index that names them, calls
 * `vesk_delete_path` with the flag that picks trash or permanent removal, and reads
 * `vesk_last_error` for the outcome. The index has to be installed after the files' paths are
 * known and before the deletion, since the tests compare what is left in it.
 */
#include "engine/features/indexing/path_deletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/engine_state.h"
#include "engine/core/text_conversion.h"
#include "indexing_test_support.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"
#include "support/without_file_rights.h"

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using test::installedPaths;
using test::TempDir;

class PathDeletion : public test::IndexingTest {
protected:
    // Installs an index holding exactly these paths (files).
    void installIndexOf(const std::vector<std::string>& paths) {
        // The table is filled before the lock is taken, so the exclusive lock covers only the
        // handover; it is released on return, before a test calls the engine. Reference numbers
        // run from 1 in the order of `paths`.
        EntryTable entries;
        uint64_t frn = 1;
        for (const auto& p : paths) entries.append(frn++, 0, toWide(p), u"", false, 3);
        IndexStore& store = indexStore();
        std::unique_lock lock(store.lock);
        installEntries(store, std::move(entries));
    }
    bool exists(const std::string& path) {
        std::error_code ec;
        // `symlink_status` looks at the link itself, so a link whose target is gone still counts
        // as existing. An error other than "not found" also counts as existing.
        return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
    }
};

TEST_F(PathDeletion, PermanentDeletionRemovesTheItemAndItsEntryOnly) {
    TempDir dir;
    const std::string keep = dir.write("keep.txt", "k");
    const std::string gone = dir.write("gone.txt", "g");
    // `other` is never created on disk: its entry must survive, because only the deleted path's
    // entry may go.
    installIndexOf({keep, gone, dir / "other"});
    // Read after the install, so that only a change made by the deletion could alter it.
    const int64_t revision = vesk_index_revision();
    ASSERT_TRUE(vesk_delete_path(gone.c_str(), false)) << vesk_last_error();
    EXPECT_FALSE(exists(gone));
    EXPECT_TRUE(exists(keep));
    EXPECT_EQ(installedPaths(), (std::set<std::string>{keep, dir / "other"}));
    EXPECT_EQ(vesk_indexed_file_count(), 2);
    EXPECT_EQ(vesk_index_revision(), revision);  // a deletion is no new index
    EXPECT_STREQ(vesk_last_error(), "");
}

TEST_F(PathDeletion, PermanentFolderDeletionNeverFollowsLinks) {
    TempDir dir, outside;
    const std::string precious = outside.write("precious.txt", "p");
    outside.write("sub/more.txt", "m");
    dir.write("folder/a.txt");
    dir.write("folder/deep/b.txt");
    // A recursive removal that entered this link would empty `outside`, which the checks below
    // would show.
    fs::create_directory_symlink(outside.path(), dir / "folder/link-to-outside");
    fs::create_symlink(precious, dir / "folder/deep/link-to-file");
    ASSERT_TRUE(vesk_delete_path((dir / "folder").c_str(), false)) << vesk_last_error();
    EXPECT_FALSE(exists(dir / "folder"));
    EXPECT_TRUE(exists(precious));
    EXPECT_TRUE(exists(outside / "sub/more.txt"));

    // A link named directly is removed itself, its target stays.
    fs::create_directory_symlink(outside.path(), dir / "lone-link");
    // The temporary string behind `c_str()` lives until the end of the full expression, so it
    // outlasts the call.
    ASSERT_TRUE(vesk_delete_path((dir / "lone-link").c_str(), false)) << vesk_last_error();
    EXPECT_FALSE(exists(dir / "lone-link"));
    EXPECT_TRUE(exists(precious));
    // Even spelled with a final slash, which would otherwise resolve the link.
    fs::create_directory_symlink(outside.path(), dir / "slash-link");
    EXPECT_FALSE(vesk_delete_path((dir / "slash-link/").c_str(), false));
    EXPECT_TRUE(exists(precious));
    EXPECT_TRUE(exists(outside / "sub/more.txt"));
}

TEST_F(PathDeletion, TrashKeepsTheItemInTheUsersTrash) {
    TempDir dir;
    const std::string file = dir.write("to-trash.txt", "t");
    dir.write("folder/inner.txt", "i");
    installIndexOf({file, dir / "folder"});
    ASSERT_TRUE(vesk_delete_path(file.c_str(), true)) << vesk_last_error();
    ASSERT_TRUE(vesk_delete_path((dir / "folder").c_str(), true)) << vesk_last_error();
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(dir / "folder"));
    // Only the folder itself was indexed, not `inner.txt`, so two removals leave nothing.
    EXPECT_TRUE(installedPaths().empty());

    const std::string trash = test::testUserFolders().dataHome + "/Trash";
    EXPECT_TRUE(exists(trash + "/files/to-trash.txt"));
    EXPECT_TRUE(exists(trash + "/info/to-trash.txt.trashinfo"));
    EXPECT_TRUE(exists(trash + "/files/folder/inner.txt"));
    std::ifstream info(trash + "/info/to-trash.txt.trashinfo");
    const std::string text((std::istreambuf_iterator<char>(info)), {});
    // Trash info files percent-escape the path, so this plain search relies on a temporary path
    // with nothing to escape.
    EXPECT_NE(text.find("Path=" + file), std::string::npos) << text;
}

TEST_F(PathDeletion, FailuresSayWhy) {
    TempDir dir;
    const std::string locked = dir.write("locked/file.txt", "x");
    // Removing a name needs write permission on its folder, not on the file; 0555 withholds that
    // but still lets `exists` look inside.
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
    struct Case {
        const char* path;
        bool toTrash;
        std::string error;
    };
    // Kept in a named string because the cases store bare pointers, which would dangle with a
    // temporary.
    const std::string missing = dir / "missing";
    const Case cases[] = {
        {nullptr, true, "Delete failed: empty path."},
        {"", false, "Delete failed: empty path."},
        {missing.c_str(), true, "Delete failed: path not found. (0x00000002 No such file or directory)"},
        {locked.c_str(), false, "Failed to delete item. (0x0000000D Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Starts as true, so a body that never ran would fail the check.
        bool deleted = true;
        std::string error;
        // Root ignores permission bits, so the locked case can fail as expected only with those
        // rights dropped.
        test::runWithoutFileRights([&] {
            deleted = vesk_delete_path(c.path, c.toTrash);
            error = vesk_last_error();
        });
        EXPECT_FALSE(deleted);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(exists(locked));
}

}  // namespace
}  // namespace sorvanta
