#include "engine/features/indexing/indexing_orchestration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/features/cache/cache_file.h"
#include "engine/core/engine_state.h"
#include "engine/core/last_error.h"
#include "indexing_test_support.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta {
namespace {

using test::driveAt;
using test::installedPaths;
using test::listerOf;
using test::TempDir;
using test::waitForWorkers;

const char kMissingRoot[] =
    "Fallback indexing failed because drive root is not accessible. (0x00000002 No such file or directory)";

class IndexingOrchestration : public test::IndexingTest {};

TEST_F(IndexingOrchestration, SingleDriveIsIndexedInstalledAndSaved) {
    TempDir d;
    d.write("a.txt");
    d.write("sub/b.mp3");
    setLastError("old failure");
    const int64_t revision = vesk_index_revision();
    ASSERT_TRUE(startIndexing("d", true, false, listerOf({driveAt(u'D', d.path())})));
    waitForWorkers();

    EXPECT_FALSE(vesk_is_indexing());
    EXPECT_TRUE(vesk_is_index_ready());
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
    const std::string longText(5000, 'z');
    struct Case {
        const char* argument;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, c / "on-c"}, {"", c / "on-c"},       {"7", c / "on-c"},       {"?", c / "on-c"},
        {"e", e / "on-e"},     {"E:\\", e / "on-e"},   {"\xff\xfe", c / "on-c"}, {longText.c_str(), z / "on-z"},
        {"\xC3\xA9", c / "on-c"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.argument ? item.argument : "(null)");
        ASSERT_TRUE(startIndexing(item.argument, false, false, drives));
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
        ASSERT_TRUE(writeCacheFile(saved, {u"D", true, false, 0, 0}));
    }
    TempDir d;
    ASSERT_TRUE(startIndexing("D", true, false, listerOf({driveAt(u'D', d / "missing")})));
    waitForWorkers();
    EXPECT_FALSE(vesk_is_indexing());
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
        EXPECT_EQ(toUtf8(indexStore().entries.path(2).toU16()), d / "d1");
        EXPECT_TRUE(indexStore().rootPath.empty());
    }
    const auto saved = readCacheFile(u"C", true, true);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->scan.entries.size(), 3u);
    EXPECT_FALSE(readCacheFile(u"D", true, true));  // recorded for C
}

TEST_F(IndexingOrchestration, AllDrivesFailingJoinsTheirMessages) {
    TempDir t;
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

}  // namespace
}  // namespace sorvanta
