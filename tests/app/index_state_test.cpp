// The window's index state: the status texts in their order, the rights
// rule, the drive text, and, with the real engine indexing the drive that
// holds a temporary tree, the whole life of a window's index: a query typed
// while waiting is searched once the index is ready, "Re-Index", sleeping
// after a hide and waking from the cache on show, no sleep during a run, and
// a cache older than the file system brought up to date behind its rows, at
// start and on waking.
#include "app/index_state.h"

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

#include "app/main_window.h"
#include "app/os_calls.h"
#include "app/search_client.h"
#include "indexed_drive.h"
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

// A window whose index was restored from a cache that misses a file made
// since: the restored rows show at once and stay while the scope is indexed
// again behind them (the list never empties, the selected row and the scroll
// place survive the replacement), the status says a run is on, and the file
// is listed when that run ends, with no "Re-Index" and no rights question.
class RestoredIndexTest : public IndexStateTest {
protected:
    static constexpr int oldRows = 60;  // more than the list shows: it scrolls
    // The query: a word of this test's own (the folder's random end), as
    // "Computer" lists every drive, other tests' folders included.
    QString token;
    std::vector<size_t> shownCounts;  // rows after each refresh, from the restore on
    void SetUp() override {
        IndexStateTest::SetUp();
        token = "fresh" + QString::fromStdString(tree.path()).right(6);
        for (int i = 0; i < oldRows; ++i) write("many/" + token + "_item" + QString::number(100 + i) + ".txt");
    }
    QString write(const QString& relative) {
        return QString::fromStdString(tree.write(relative.toStdString(), "x"));
    }
    static bool lists(const SearchClient& client, const QString& path) {
        for (const ResultRow& row : client.displayedRows()) {
            if (row.fullPath == path) return true;
        }
        return false;
    }
    // From a restore with the query `token` in the box and the run on.
    void expectBroughtUpToDate(MainWindow& window, IndexState& state, const QString& madeSince) {
        SearchClient& client = *window.searchClient();
        QObject::connect(&client, &SearchClient::refreshed, &window,
                         [&] { shownCounts.push_back(client.displayedRows().size()); });
        EXPECT_TRUE(state.snapshot().ready);
        EXPECT_TRUE(state.snapshot().indexing);
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.displayedRows().size() >= size_t(oldRows); }, 5000));

        // The user's place in the restored rows: the last one, scrolled to.
        window.show();
        QListView* list = window.resultsList();
        const QModelIndex last = window.resultsModel()->index(int(client.displayedRows().size()) - 1);
        list->selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect);
        list->scrollToBottom();
        const QString selected = client.displayedRows().back().fullPath;
        const int scroll = list->verticalScrollBar()->value();
        ASSERT_GT(scroll, 0);
        ASSERT_TRUE(vesk_is_indexing()) << "the run ended before the restored rows could be looked at";
        EXPECT_TRUE(window.statusText().startsWith("Indexing Progress ")) << window.statusText().toStdString();
        EXPECT_FALSE(window.reindexButton()->isEnabled());

        // The run's result replaces the restored index: one refresh more.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vesk_is_indexing(); }, bound)) << vesk_last_error();
        ASSERT_TRUE(QTest::qWaitFor([&] { return lists(client, madeSince) && !client.searching(); }, 5000));
        EXPECT_EQ(client.displayedRows().size(), size_t(oldRows) + 1);
        for (size_t shown : shownCounts) EXPECT_GE(shown, size_t(oldRows));  // never emptied on the way
        const QModelIndexList now = list->selectionModel()->selectedIndexes();
        ASSERT_EQ(now.size(), 1);
        EXPECT_EQ(client.displayedRows()[size_t(now.first().row())].fullPath, selected);
        EXPECT_EQ(list->verticalScrollBar()->value(), scroll);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.statusText() == "Matches " + QString::number(oldRows + 1); }, 2000))
            << window.statusText().toStdString();
        EXPECT_TRUE(window.reindexButton()->isEnabled());
    }
};

TEST_F(RestoredIndexTest, AtStartForEveryDrive) {
    // An earlier process wrote the cache of "Computer"; a file was made
    // after it ended.
    ASSERT_TRUE(vesk_start_indexing("C", true, true));
    ASSERT_TRUE(QTest::qWaitFor([] { return !vesk_is_indexing(); }, bound));
    ASSERT_TRUE(vesk_is_index_ready()) << vesk_last_error();
    vesk_unload_index();
    const QString madeSince = write("docs/" + token + "_made_since.txt");

    // Start-up's order: the query given, then the index loaded.
    MainWindow window;
    int elevations = 0;
    IndexState state(&window, [&] { ++elevations; }, [] { return true; });
    PendingArguments arguments{token, QString(), true};
    window.applyPendingArguments(arguments);
    state.loadIndex();
    EXPECT_EQ(state.driveArgument(), "C");
    expectBroughtUpToDate(window, state, madeSince);
    EXPECT_EQ(elevations, 0);
}

TEST_F(RestoredIndexTest, OnWakingAndThenFollowedLive) {
    MainWindow window;
    int elevations = 0;
    IndexState state(&window, [&] { ++elevations; }, [] { return true; });
    SearchClient& client = *window.searchClient();
    const QString scope = QString::fromStdString(tree.path());
    PendingArguments arguments{token, scope, true};
    window.applyPendingArguments(arguments);
    // The window learns of the run's end at its next poll (the button comes
    // back); rows show earlier, as soon as the index is installed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !vesk_is_indexing() && window.reindexButton()->isEnabled() &&
                   client.displayedRows().size() == size_t(oldRows);
        },
        bound))
        << vesk_last_error();

    // Asleep, the index is gone; a file made now is missing from the cache.
    window.hideToTray();
    state.sleepIfHidden();
    ASSERT_TRUE(state.sleeping());
    const QString madeSince = write("docs/" + token + "_made_since.txt");
    window.showAt(QPoint(0, 0));
    expectBroughtUpToDate(window, state, madeSince);

    // The new index of the folder's drive follows the file system.
    if (!hasElevatedCapabilities()) {
        std::cout << "[  SKIPPED ] live part: following a drive needs CAP_SYS_ADMIN\n";
        return;
    }
    const QString madeWhileOpen = write("docs/" + token + "_made_while_open.txt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return lists(client, madeWhileOpen); }, 5000)) << vesk_last_error();
    EXPECT_FALSE(vesk_is_indexing());  // no run: a live update
    EXPECT_EQ(elevations, 0);
}

}  // namespace
}  // namespace sorvanta::app
