/*
 * Checks the vesk_ C functions and the error and drive letter helpers beside them. The last error
 * text, engineState() and indexStore() are shared by the whole process, so a test first clears or
 * sets what it relies on and measures counters as differences rather than fixed values. Text from
 * vesk_last_error() is a copy that belongs to the calling thread, while a result of
 * vesk_search_files_json() goes back through vesk_free_string().
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "engine/core/drive_letter.h"
#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/last_error.h"
#include "platform/drives.h"
#include "platform/text_encoding.h"
#include "sorvanta/engine.h"

namespace sorvanta {
namespace {

TEST(LastError, EmptyBeforeAnyFailureAndCopiedPerThread) {
    clearLastError();
    const char* first = vesk_last_error();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "");

    setLastError("first failure");
    const char* mine = vesk_last_error();
    EXPECT_STREQ(mine, "first failure");

    // Another thread replacing the text and reading its own copy leaves this
    // thread's copy alone.
    std::string seenThere;
    std::thread([&] {
        setLastError("second failure");
        // Taken into a std::string while the thread still runs, so the check after join() does not
        // depend on how long that thread's own copy lives.
        seenThere = vesk_last_error();
    }).join();
    EXPECT_EQ(seenThere, "second failure");
    EXPECT_STREQ(mine, "first failure");

    // A second call on the same thread replaces the copy.
    EXPECT_STREQ(vesk_last_error(), "second failure");
    clearLastError();
}

TEST(LastError, SystemCodesAreFormattedWithHexAndTheSystemText) {
    // EACCES is 13 on Linux, hence 0x0000000D: eight upper-case digits, then the system's text.
    EXPECT_EQ(formatSystemError("Failed to query USN journal.", EACCES),
              "Failed to query USN journal. (0x0000000D Permission denied)");
    // A code without system text gives just the hexadecimal form.
    EXPECT_EQ(describeSystemCode(0x7A12), "0x00007A12");
    EXPECT_EQ(formatSystemError("Failed.", 0x7A12), "Failed. (0x00007A12)");
}

TEST(DriveLetter, NormaliseDriveLetter) {
    // Only the first character counts and it is upper-cased, so "d:\\" gives D. Null, empty text,
    // digits and bytes outside ASCII (even a valid UTF-8 letter) fall back to C.
    const struct {
        const char* text;
        const char16_t* letter;
    } cases[] = {{nullptr, u"C"}, {"", u"C"}, {"7", u"C"}, {"?", u"C"}, {"e", u"E"}, {"E:\\", u"E"},
                 {"d:\\", u"D"},  {"z", u"Z"}, {"\xff", u"C"}, {"\xc3\xa9", u"C"}};
    for (const auto& c : cases) EXPECT_EQ(normaliseDriveLetter(c.text), c.letter) << (c.text ? c.text : "null");
}

TEST(DriveLetter, AnAbsolutePathNamesTheDriveHoldingIt) {
    EXPECT_EQ(normaliseDriveLetter("/"), u"C");
    EXPECT_EQ(normaliseDriveLetter("/no/such/folder/anywhere"), u"C");
    for (const auto& drive : platform::listDriveRoots()) {
        const std::string root = platform::utf16ToUtf8(drive.root);
        EXPECT_EQ(normaliseDriveLetter(root.c_str()), std::u16string(1, drive.letter)) << root;
        // The root "/" is dropped here to avoid "//some/file". With drives at "/" and "/mnt/win",
        // the path "/mnt/win/some/file" lies under both and must get the letter of the deeper one.
        const std::string below = (root == "/" ? "" : root) + "/some/file";
        EXPECT_EQ(normaliseDriveLetter(below.c_str()), std::u16string(1, drive.letter)) << below;
    }
}

TEST(ApiFrame, UnloadSupersedesWorkAndResetsTheState) {
    EngineState& state = engineState();
    {
        // The block releases this exclusive lock before the end of the test takes the same lock
        // shared on the same thread, which must not happen while it is still held.
        std::unique_lock lock(indexStore().lock);
        EntryTable list;
        list.append(1, 0, u"/a", u"", false, 3);
        installEntries(indexStore(), std::move(list));
    }
    state.indexing = true;
    state.indexReady = true;
    state.indexedFileCount = 1;
    setLastError("old failure");
    // Read after the entries are installed, so the +1 checks below measure the unload alone.
    const uint64_t indexGen = state.indexGeneration, liveGen = state.liveGeneration;
    const int64_t revision = vesk_index_revision();

    EXPECT_TRUE(vesk_unload_index());
    EXPECT_EQ(state.indexGeneration, indexGen + 1);
    EXPECT_EQ(state.liveGeneration, liveGen + 1);
    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_EQ(vesk_indexed_file_count(), 0);
    EXPECT_EQ(vesk_index_revision(), revision + 1);
    EXPECT_STREQ(vesk_last_error(), "");
    std::shared_lock lock(indexStore().lock);
    EXPECT_TRUE(indexStore().entries.empty());
}

TEST(ApiFrame, ExportsNotBuiltYetFailCleanlyAndNullsAreHarmless) {
    vesk_free_string(nullptr);
    EXPECT_FALSE(vesk_get_last_search_timing(nullptr));
    EXPECT_FALSE(vesk_delete_path(nullptr, true));
    EXPECT_STRNE(vesk_last_error(), "");
    // Null and "[]" are both accepted here, and vesk_free_string() must take either.
    char* result = vesk_search_files_json(nullptr, nullptr, 0, 0, 0, 0, 0, false, 0);
    if (result != nullptr) {
        EXPECT_STREQ(result, "[]");
    }
    vesk_free_string(result);
}

}  // namespace
}  // namespace sorvanta
