// The window's index state: the status texts in their order, the rights
// rule, the drive text, and, with the real engine indexing the drive that
// holds a temporary tree, the whole life of a window's index: a query typed
// while waiting is searched once the index is ready, "Re-Index", sleeping
// after a hide and waking from the cache on show, and no sleep during a run.
#include "app/index_state.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/search_client.h"
#include "qt_printers.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta::app {
namespace {

TEST(IndexStatus, TextsInTheirOrder) {
    EngineSnapshot error{true, true, 5, 1, "Access denied"};
    EngineSnapshot indexing{true, false, 1234567, 0, ""};
    EngineSnapshot ready{false, true, 10, 3, ""};
    // A run's index is searchable while the run still writes its cache file.
    EngineSnapshot readyWhileIndexing{true, true, 42, 4, ""};
    EngineSnapshot waiting{};
    struct Case {
        EngineSnapshot snapshot;
        bool searching, sleeping;
        size_t shown;
        const char* text;
    };
    const Case cases[] = {
        {error, true, true, 7, "Index error: Access denied"},
        {ready, true, true, 7, "Searching..."},
        {indexing, false, true, 7, "Sleeping..."},
        {indexing, false, false, 7, "Indexing Progress 1234567"},
        {readyWhileIndexing, false, false, 7, "Indexing Progress 42"},
        {readyWhileIndexing, true, false, 7, "Searching..."},
        {ready, false, false, 2000, "Matches 2000"},
        {ready, false, false, 0, "Matches 0"},
        {waiting, false, false, 0, "Waiting for index..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusTextFor(c.snapshot, c.searching, c.sleeping, c.shown), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST(IndexStatus, RightsRuleAndDriveText) {
    struct Case {
        EngineSnapshot snapshot;
        bool asks;
    };
    const Case cases[] = {
        {{false, false, 0, 0, "Run as ADMINISTRATOR"}, true},
        {{false, false, 0, 0, "open: Access Denied"}, true},
        {{false, false, 0, 0, "Unable to open volume /"}, true},
        {{false, false, 0, 0, "Out of memory"}, false},
        {{true, false, 0, 0, "Access denied"}, false},  // a run is on
        {{false, true, 0, 0, "Access denied"}, false},  // an index is there
        {{false, false, 0, 0, ""}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(errorAsksForRights(c.snapshot), c.asks) << c.snapshot.lastError.toStdString();
    EXPECT_EQ(driveArgumentFor(""), "C");
    EXPECT_EQ(driveArgumentFor("/home/me/Documents"), "/home/me/Documents");
}

class IndexStateTest : public testing::Test {
protected:
    test::TempDir cache;
    test::TempDir tree;
    void SetUp() override {
        setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        tree.write("docs/zqxw_report.txt", "x");
        tree.write("docs/other.txt", "x");
    }
    void TearDown() override {
        vesk_unload_index();
        unsetenv("XDG_CACHE_HOME");
    }
    // Far beyond any real run on this machine: a bound, not a timing.
    static constexpr int bound = 300000;
};

TEST_F(IndexStateTest, WaitsIndexesSleepsAndWakes) {
    MainWindow window;
    int elevations = 0;
    IndexState state(&window, [&] { ++elevations; }, [] { return true; });
    SearchClient& client = *window.searchClient();
    const QString scope = QString::fromStdString(tree.path());

    // The query and the scope of a start: the scope starts a run, and the
    // query waits for it.
    PendingArguments arguments{"zqxw_report", scope, true};
    window.applyPendingArguments(arguments);
    EXPECT_EQ(state.driveArgument(), scope);
    EXPECT_TRUE(state.snapshot().indexing);
    EXPECT_TRUE(client.displayedRows().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.displayedRows().size() == 1; }, bound)) << vesk_last_error();
    EXPECT_EQ(client.displayedRows()[0].fullPath, scope + "/docs/zqxw_report.txt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.statusText() == "Matches 1"; }, 2000)) << window.statusText().toStdString();
    EXPECT_TRUE(window.reindexButton()->isEnabled());

    // "Re-Index": the button goes off while the run lasts, then the query
    // is searched again.
    QSignalSpy refreshed(&client, &SearchClient::refreshed);
    QTest::mouseClick(window.reindexButton(), Qt::LeftButton);
    EXPECT_TRUE(state.snapshot().indexing);
    QCoreApplication::sendPostedEvents();  // the state notice the run queued
    EXPECT_FALSE(window.reindexButton()->isEnabled());
    EXPECT_TRUE(window.statusText().startsWith("Indexing Progress ")) << window.statusText().toStdString();
    EXPECT_TRUE(client.displayedRows().empty());  // the forced search finds no index yet
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.snapshot().indexing && state.snapshot().ready; }, bound));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.displayedRows().size() == 1 && !client.searching(); }, 5000));
    EXPECT_GE(refreshed.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.reindexButton()->isEnabled(); }, 2000));

    // A minute hidden: the rows go, the index is unloaded.
    window.hideToTray();
    EXPECT_TRUE(window.sleepTimer.isActive());
    state.sleepIfHidden();
    EXPECT_TRUE(state.sleeping());
    EXPECT_FALSE(vesk_is_index_ready());
    EXPECT_TRUE(client.displayedRows().empty());
    EXPECT_EQ(window.statusText(), "Sleeping...");
    EXPECT_FALSE(window.sleepTimer.isActive());
    QTest::qWait(1200);  // polls while asleep change nothing
    EXPECT_EQ(window.statusText(), "Sleeping...");

    // Shown again: the cache the run wrote comes back and the query in the
    // box is searched.
    window.showAt(QPoint(0, 0));
    EXPECT_FALSE(state.sleeping());
    EXPECT_TRUE(vesk_is_index_ready());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.displayedRows().size() == 1; }, 5000));
    EXPECT_EQ(elevations, 0);
}

TEST_F(IndexStateTest, AChangedIndexWaitsForAnOpenRenameEditor) {
    tree.write("docs/zqxw_second.txt", "x");
    MainWindow window;
    IndexState state(&window, [] {}, [] { return true; });
    SearchClient& client = *window.searchClient();
    PendingArguments arguments{"zqxw_", QString::fromStdString(tree.path()), true};
    window.applyPendingArguments(arguments);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.displayedRows().size() == 2; }, bound)) << vesk_last_error();
    window.show();
    const QModelIndex first = window.resultsModel()->index(0);
    window.resultsList()->setCurrentIndex(first);
    window.resultsList()->edit(first);
    ASSERT_TRUE(window.resultsList()->isEditing());

    // The index changes (an item is deleted through the engine): while the
    // editor is open the rows stay; once it closes, they follow.
    const std::string gone = tree.path() + "/docs/zqxw_second.txt";
    ASSERT_TRUE(vesk_delete_path(gone.c_str(), false)) << vesk_last_error();
    QTest::qWait(1500);
    EXPECT_TRUE(window.resultsList()->isEditing());
    EXPECT_EQ(client.displayedRows().size(), 2u);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window.resultsList()->isEditing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.displayedRows().size() == 1; }, 5000));
}

TEST_F(IndexStateTest, NeverSleepsDuringARunAndEmptyQueryShowsMatchesZero) {
    MainWindow window;
    IndexState state(&window, [] {}, [] { return true; });
    PendingArguments arguments{QString(), QString::fromStdString(tree.path()), true};
    window.applyPendingArguments(arguments);
    ASSERT_TRUE(state.snapshot().indexing);
    window.hideToTray();
    state.sleepIfHidden();
    EXPECT_FALSE(state.sleeping());
    EXPECT_TRUE(window.sleepTimer.isActive());  // looks again in a minute
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.statusText() == "Matches 0"; }, bound)) << window.statusText().toStdString();

    // A visible window never sleeps.
    window.showAt(QPoint(0, 0));
    state.sleepIfHidden();
    EXPECT_FALSE(state.sleeping());
}

}  // namespace
}  // namespace sorvanta::app
