// The search client: rows built from hits, the scope and category filter,
// the debug line, and, with the real engine over the whole root file system
// (a temporary tree found in it), debouncing, stale answers, the answer
// cache and re-searching on a new index revision.
#include "app/search_client.h"

#include <QSignalSpy>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/main_window.h"
#include "indexed_drive.h"
#include "qt_printers.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta::app {
namespace {

JsonHit hit(const char16_t* path, const char16_t* extension, bool isDirectory = false) {
    JsonHit h;
    h.path = path;
    h.name = std::u16string(path).substr(std::u16string(path).rfind(u'/') + 1);
    h.extension = extension;
    h.isDirectory = isDirectory;
    return h;
}

TEST(ResultRows, BuiltFromHits) {
    const ResultRow dir = buildResultRow(hit(u"/srv/photos.jpg", u"jpg", true));
    EXPECT_EQ(dir.extensionText, "<DIR>");
    EXPECT_EQ(dir.sizeText, "-");
    EXPECT_EQ(dir.category, 5);
    EXPECT_EQ(dir.folder, "/srv");
    const ResultRow file = buildResultRow(hit(u"/a/b/c.JPG", u"JPG"));
    EXPECT_EQ(file.name, "c.JPG");
    EXPECT_EQ(file.extensionText, "JPG");
    EXPECT_EQ(file.folder, "/a/b");
    EXPECT_TRUE(file.sizeText.isEmpty());
    EXPECT_EQ(file.category, 6);
    EXPECT_FALSE(file.metadataLoaded);
    EXPECT_EQ(buildResultRow(hit(u"/a/x.weird", u"weird")).category, 3);
    EXPECT_EQ(buildResultRow(hit(u"/a/Makefile", u"")).category, 3);
    EXPECT_EQ(buildResultRow(hit(u"/a/m.mkv", u".mkv")).category, 0);
    EXPECT_EQ(buildResultRow(hit(u"/root.txt", u"txt")).folder, "/");
    EXPECT_EQ(buildResultRow(hit(u"relative", u"")).folder, "relative");
    // A backslash is an ordinary character of a Linux name.
    EXPECT_EQ(buildResultRow(hit(u"/srv/a\\b.txt", u"txt")).folder, "/srv");
}

TEST(ResultRows, ProjectedByScopeAndCategories) {
    std::vector<ResultRow> rows;
    for (const char16_t* p : {u"/home/me/x.jpg", u"/home/me", u"/home/Me/y.mp4", u"/home/meOld/z.jpg",
                              u"/home/me/song.mp3", u"/other/w.mp4"}) {
        const std::u16string path(p);
        const auto dot = path.rfind(u'.');
        rows.push_back(buildResultRow(hit(p, dot == std::u16string::npos ? u"" : path.substr(dot + 1).c_str())));
    }
    const auto paths = [](const std::vector<ResultRow>& kept) {
        QStringList out;
        for (const ResultRow& r : kept) out << r.fullPath;
        return out.join(' ');
    };
    std::array<bool, 7> none{};
    EXPECT_EQ(paths(projectRows(rows, "", none)), paths(rows));
    EXPECT_EQ(paths(projectRows(rows, "/home/me", none)), "/home/me/x.jpg /home/me /home/me/song.mp3");
    EXPECT_EQ(paths(projectRows(rows, "/", none)), paths(rows));
    std::array<bool, 7> imageAndVideo{};
    imageAndVideo[0] = imageAndVideo[6] = true;
    EXPECT_EQ(paths(projectRows(rows, "", imageAndVideo)),
              "/home/me/x.jpg /home/Me/y.mp4 /home/meOld/z.jpg /other/w.mp4");
    EXPECT_EQ(paths(projectRows(rows, "/home/me", imageAndVideo)), "/home/me/x.jpg");
}

TEST(ResultRows, RefreshLineHasEveryFieldAndIsCapped) {
    RefreshTiming t{1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    EXPECT_EQ(formatRefreshLine("ab\"c", t),
              "[Sorvanta] RefreshResults query=\"ab\"c\" total=4ms clear=1ms search=2ms (backend=6ms scan=7ms "
              "json=8ms parse=9ms map=10ms project=11ms inspected=12 matched=13 rows=14->15) rebuild=3ms shown=5\n");
    const QString cut = formatRefreshLine(QString(2000, u'é'), t);
    EXPECT_EQ(cut.size(), 767);
    EXPECT_TRUE(cut.endsWith('\n'));
}

// One index of the drive that holds a tree of our own, for the whole suite,
// with the cache file written into a temporary folder.
class SearchClientTest : public testing::Test {
protected:
    static inline std::unique_ptr<test::TempDir> cache;
    static inline std::unique_ptr<test::TempDir> tree;

    static void SetUpTestSuite() {
        cache = std::make_unique<test::TempDir>();
        tree = std::make_unique<test::TempDir>();
        setenv("XDG_CACHE_HOME", cache->path().c_str(), 1);
        for (const char* name : {"zqvk_alpha.jpg", "zqvk_beta.mp4", "zqvk_gamma.txt", "zqvk_delta.png"})
            tree->write(std::string("sub/") + name, "x");
        tree->mkdir("sub/zqvk_folder");
        // More rows than a page, for the reads of the rows on screen.
        for (int i = 0; i < 150; ++i) tree->write("many/qkmw_" + std::to_string(1000 + i) + ".txt", "xy");
        ASSERT_TRUE(indexDriveHolding(tree->path()));
    }
    static void TearDownTestSuite() {
        vesk_unload_index();
        tree.reset();
        cache.reset();
        unsetenv("XDG_CACHE_HOME");
    }

    MainWindow window;
    SearchClient& client = *window.searchClient();
    QSignalSpy refreshed{&client, &SearchClient::refreshed};

    void SetUp() override {
        // The window's own copy of the index state: the engine's revision
        // moves with every change on this busy disk, the copy only here.
        client.indexView = [] { return IndexView{true, 1}; };
        PendingArguments scope{QString(), QString::fromStdString(tree->path()), true};
        window.applyPendingArguments(scope);
    }
    qsizetype seen = 0;

    // The next refresh line, whether it was written already (a cache or
    // blank refresh is synchronous) or comes with a search thread's answer.
    QString nextLine() {
        for (int i = 0; i < 6000 && refreshed.count() <= seen; ++i) QTest::qWait(10);
        if (refreshed.count() <= seen) {
            ADD_FAILURE() << "no refresh line came";
            return {};
        }
        return refreshed.at(seen++).at(0).toString();
    }
    QStringList names() const {
        QStringList out;
        for (const ResultRow& r : client.displayedRows()) out << r.name;
        out.sort();
        return out;
    }
};

TEST_F(SearchClientTest, TypingQuicklyRunsOneSearch) {
    QTest::keyClicks(window.searchBox(), "zqv");
    EXPECT_EQ(client.engineSearches(), 0);  // nothing before the typing pause
    EXPECT_TRUE(window.typingTimer.isActive());
    const QString line = nextLine();
    EXPECT_EQ(client.engineSearches(), 1);
    EXPECT_FALSE(client.searching());
    EXPECT_TRUE(line.startsWith("[Sorvanta] RefreshResults query=\"zqv\""));
    EXPECT_TRUE(line.contains(" shown=5\n")) << line.toStdString();
    EXPECT_EQ(names(), QStringList({"zqvk_alpha.jpg", "zqvk_beta.mp4", "zqvk_delta.png", "zqvk_folder",
                                    "zqvk_gamma.txt"}));
    EXPECT_EQ(window.resultsModel()->rowCount(), 5);
}

TEST_F(SearchClientTest, StaleAnswersAreDropped) {
    window.searchBox()->setText("zqvk_a");
    client.launchSearch();
    window.searchBox()->setText("zqvk_b");
    client.launchSearch();
    EXPECT_FALSE(window.typingTimer.isActive());  // a launch consumes the pause
    EXPECT_EQ(client.engineSearches(), 2);
    EXPECT_TRUE(nextLine().contains("query=\"zqvk_b\""));
    QTest::qWait(300);  // lets the older thread deliver, if it has not yet
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(names(), QStringList({"zqvk_beta.mp4"}));
    // A completion from an earlier launch changes nothing.
    SearchCompletion stale;
    stale.generation = client.generation() - 1;
    stale.query = "zqvk";
    stale.projectedRows.resize(3);
    client.onSearchDone(stale);
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(names(), QStringList({"zqvk_beta.mp4"}));
}

TEST_F(SearchClientTest, TogglesAndDetailRefilterFromTheCache) {
    window.searchBox()->setText("zqvk");
    client.launchSearch();
    const QString first = nextLine();
    const QString backend = first.mid(first.indexOf("(backend="), first.indexOf(") ") - first.indexOf("(backend="));
    window.categoryButton(6)->click();  // Image
    const QString refiltered = nextLine();
    EXPECT_EQ(client.engineSearches(), 1);
    EXPECT_TRUE(refiltered.contains(" search=0ms ")) << refiltered.toStdString();
    EXPECT_TRUE(refiltered.contains(backend)) << backend.toStdString();
    EXPECT_EQ(names(), QStringList({"zqvk_alpha.jpg", "zqvk_delta.png"}));
    window.categoryButton(0)->click();  // and Video
    nextLine();
    EXPECT_EQ(names(), QStringList({"zqvk_alpha.jpg", "zqvk_beta.mp4", "zqvk_delta.png"}));
    window.detailButton(1)->click();
    nextLine();
    EXPECT_EQ(client.engineSearches(), 1);
    // Another case of the same letters is another query.
    window.searchBox()->setText("ZQVK");
    client.launchSearch();
    nextLine();
    EXPECT_EQ(client.engineSearches(), 2);
}

TEST_F(SearchClientTest, ANewRevisionSearchesAgain) {
    window.searchBox()->setText("zqvk");
    client.launchSearch();
    nextLine();
    client.launchSearch();
    nextLine();
    EXPECT_EQ(client.engineSearches(), 1);
    client.indexView = [] { return IndexView{true, 2}; };
    client.launchSearch();
    EXPECT_TRUE(client.searching());
    EXPECT_TRUE(nextLine().contains("shown=5"));
    EXPECT_EQ(client.engineSearches(), 2);
}

TEST_F(SearchClientTest, SizesAreReadOnlyForDetailsThatNeedThem) {
    window.searchBox()->setText("zqvk");
    client.launchSearch();
    nextLine();
    window.detailButton(0)->click();  // Extension
    nextLine();
    EXPECT_EQ(client.metadataReads(), 0);
    window.detailButton(1)->click();  // Size
    nextLine();
    EXPECT_EQ(client.metadataReads(), 1);
    const auto loaded = [&] {
        for (const ResultRow& r : client.displayedRows())
            if (!r.metadataLoaded) return false;
        return true;
    };
    for (int i = 0; i < 6000 && !loaded(); ++i) QTest::qWait(10);
    ASSERT_TRUE(loaded());
    for (const ResultRow& r : client.displayedRows()) {
        EXPECT_EQ(r.sizeText, r.isDirectory ? "-" : "1 B") << r.name.toStdString();
        EXPECT_EQ(r.changedText, r.modifiedText);
    }
    const QModelIndex first = window.resultsModel()->index(0);
    EXPECT_EQ(first.data(ResultsModel::detailRole).toString(), client.displayedRows()[0].sizeText);
    // Another detail re-filters the cached rows afresh: one more read, and
    // scrolling with every row on screen and loaded starts none.
    window.detailButton(4)->click();
    nextLine();
    EXPECT_EQ(client.metadataReads(), 2);
    for (int i = 0; i < 6000 && !loaded(); ++i) QTest::qWait(10);
    client.requestMetadata();
    EXPECT_EQ(client.metadataReads(), 2);
}

TEST_F(SearchClientTest, SizesAreReadForTheRowsOnScreenOnly) {
    window.show();
    window.searchBox()->setText("qkmw");
    client.launchSearch();
    nextLine();
    ASSERT_EQ(client.displayedRows().size(), 150u);
    EXPECT_EQ(client.metadataReads(), 0);  // the path needs none
    const auto asked = [&](size_t from, size_t to) {
        size_t n = 0;
        for (size_t i = from; i < to; ++i) {
            const ResultRow& r = client.displayedRows()[i];
            n += r.metadataLoaded || r.metadataRequested;
        }
        return n;
    };
    window.detailButton(1)->click();
    nextLine();
    EXPECT_EQ(client.metadataReads(), 1);
    // A page is under 37 rows here, so the first 37 rows are read.
    EXPECT_EQ(asked(0, 37), 37u);
    EXPECT_EQ(asked(37, 150), 0u);

    // Scrolling while the read is out starts no second read; its answer
    // brings one for the rows now on screen.
    window.resultsList()->scrollToBottom();
    EXPECT_EQ(client.metadataReads(), 1);
    const size_t top = size_t(window.resultsList()->indexAt(QPoint(1, 1)).row());
    ASSERT_GT(top, 100u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.metadataReads() == 2 && asked(top, 150) == 150 - top; }, 60000));
    EXPECT_EQ(asked(37, top), 0u);  // rows scrolled past are never read
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.displayedRows()[149].metadataLoaded; }, 60000));
    EXPECT_EQ(client.displayedRows()[149].sizeText, "2 B");
}

TEST_F(SearchClientTest, ARefreshKeepsTheSelectionAndTheScroll) {
    window.show();
    window.searchBox()->setText("qkmw");
    client.launchSearch();
    nextLine();
    ASSERT_EQ(client.displayedRows().size(), 150u);
    QListView* list = window.resultsList();
    list->setCurrentIndex(window.resultsModel()->index(60));
    list->scrollTo(window.resultsModel()->index(60), QAbstractItemView::PositionAtTop);
    const int scroll = list->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    const QString selected = client.displayedRows()[60].fullPath;

    // The same query on a newer index: the rows are replaced.
    client.indexView = [] { return IndexView{true, 7}; };
    client.launchSearch();
    nextLine();
    EXPECT_EQ(client.engineSearches(), 2);
    const QModelIndexList now = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(now.size(), 1);
    EXPECT_EQ(client.displayedRows()[size_t(now.first().row())].fullPath, selected);
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);

    // Another query starts at the top, and keeps the selection only where
    // the item is still listed.
    window.searchBox()->setText("qkmw_1060");
    client.launchSearch();
    nextLine();
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    ASSERT_EQ(list->selectionModel()->selectedIndexes().size(), 1);
    window.searchBox()->setText("zqvk");
    client.launchSearch();
    nextLine();
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(SearchClientTest, BlankQueryOrUnreadyIndexClears) {
    window.searchBox()->setText("zqvk");
    client.launchSearch();
    nextLine();
    EXPECT_TRUE(client.cacheValid());
    window.searchBox()->setText("  \t ");
    client.launchSearch();
    const QString line = nextLine();
    EXPECT_TRUE(line.contains(" search=0ms (backend=0ms") && line.endsWith(" shown=0\n")) << line.toStdString();
    EXPECT_FALSE(client.cacheValid());
    EXPECT_EQ(window.resultsModel()->rowCount(), 0);
    window.searchBox()->setText("zqvk");
    client.indexView = [] { return IndexView{false, 0}; };
    client.launchSearch();
    EXPECT_TRUE(nextLine().endsWith(" shown=0\n"));
    EXPECT_EQ(client.engineSearches(), 1);
}

}  // namespace
}  // namespace sorvanta::app
