// The actions on a row of the results list, on real files in a temporary
// tree: the context menu, copy path, renaming in place (refusals, messages,
// never over another item), the trash, and opening and showing items through
// a stand-in default program (tests/app/stand_in_opener.sh). Where the list
// must change after an action, the real engine indexes the drive that holds
// the tree. Message boxes are real and answered by clicking their buttons.
#include "app/item_actions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "app/main_window.h"
#include "app/search_client.h"
#include "app/item_metadata.h"
#include "indexed_drive.h"
#include "platform/text_encoding.h"
#include "qt_printers.h"
#include "sorvanta/engine.h"
#include "support/temp_dir.h"

namespace sorvanta::app {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers every modal message box shown while it lives by clicking `button`,
// and keeps "title | text | icon" of each.
class MessageBoxAnswers {
public:
    explicit MessageBoxAnswers(QMessageBox::StandardButton button = QMessageBox::Ok) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->button(button)) return;
            seen << box->windowTitle() + " | " + box->text() + " | " + QString::number(int(box->icon()));
            formats << box->textFormat();
            box->button(button)->click();
        });
        timer_.start();
    }
    QStringList seen;
    QList<Qt::TextFormat> formats;

private:
    QTimer timer_;
};

QString critical(const QString& text) {
    return "Rename result | " + text + " | " + QString::number(int(QMessageBox::Critical));
}

TEST(ItemActions, RenameTargetAndForbiddenCharacters) {
    EXPECT_EQ(renamedPath("/srv/a.txt", "b.txt"), "/srv/b.txt");
    EXPECT_EQ(renamedPath("/a.txt", "b.txt"), "/b.txt");
    EXPECT_EQ(renamedPath("/srv/a\\b.txt", "c.txt"), "/srv/c.txt");  // "\" is a character of a name
    for (const char* name : {"a<b", "a>b", "a:b", "a\"b", "a/b", "a\\b", "a|b", "a?b", "a*b"})
        EXPECT_TRUE(holdsForbiddenNameCharacter(name)) << name;
    EXPECT_FALSE(holdsForbiddenNameCharacter("a b.txt"));
}

class ItemActionsTest : public testing::Test {
protected:
    static inline std::unique_ptr<test::TempDir> home;  // XDG folders, the opener's log
    static inline std::unique_ptr<test::TempDir> tree;

    static void SetUpTestSuite() {
        for (const char* name : changedVariables) {
            const char* value = std::getenv(name);
            savedVariables.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        home = std::make_unique<test::TempDir>();
        tree = std::make_unique<test::TempDir>();
        // GIO reads these once per process (no test before this suite uses
        // it): the trash lies on the tree's file system, and the stand-in
        // is every default program.
        setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (*home / "cache").c_str(), 1);
        // A session bus that is not there: no file manager answers.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + *home / "no-bus").c_str(), 1);
        const std::string make = std::string("'") + SORVANTA_STAND_IN_OPENER + "' '" + (*home / "config") + "' '" +
                                 (*home / "data") + "' '" + (*home / "opened.log") + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);

        // One name reads as markup where text is taken for rich text.
        for (const char* name : {"zqra_label.txt", "zqra_kept<b>.txt", "zqra_gone.txt"}) tree->write(name, "data");
        ASSERT_TRUE(indexDriveHolding(tree->path()));
    }
    static void TearDownTestSuite() {
        vesk_unload_index();
        tree.reset();
        home.reset();
        for (size_t i = 0; i < std::size(changedVariables); ++i) {
            if (savedVariables[i]) setenv(changedVariables[i], savedVariables[i]->c_str(), 1);
            else unsetenv(changedVariables[i]);
        }
        savedVariables.clear();
    }
    static constexpr const char* changedVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                       "DBUS_SESSION_BUS_ADDRESS"};
    static inline std::vector<std::optional<std::string>> savedVariables;

    MainWindow window;
    ItemActions& actions = *new ItemActions(&window);
    QListView& list = *window.resultsList();
    SearchClient& client = *window.searchClient();
    QSignalSpy holds{&window, &MainWindow::holdOpenRequested};
    QSignalSpy refreshed{&client, &SearchClient::refreshed};

    void SetUp() override {
        // The window's own copy of the index state (the engine's revision
        // moves with every change on this disk).
        client.indexView = [] { return IndexView{true, 1}; };
        // Only our tree's rows: other runs may hold trees of the same names.
        PendingArguments scope{QString(), QString::fromStdString(tree->path()), true};
        window.applyPendingArguments(scope);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The list shows one row per path (a path ending in "/" is a folder),
    // the first one selected.
    void showRows(const std::vector<std::string>& paths) {
        std::vector<ResultRow> rows;
        for (std::string path : paths) {
            JsonHit hit;
            hit.isDirectory = path.back() == '/';
            if (hit.isDirectory) path.pop_back();
            // As the engine reads names: a byte that is not UTF-8 kept as U+DCXX.
            hit.path = platform::utf8ToUtf16(path);
            hit.name = platform::utf8ToUtf16(fs::path(path).filename().string());
            hit.extension = QString::fromStdString(fs::path(path).extension().string()).mid(1).toStdU16String();
            rows.push_back(buildResultRow(hit));
        }
        window.resultsModel()->setRows(std::move(rows));
        list.setCurrentIndex(window.resultsModel()->index(0));
    }

    // Searches for `query` with the engine and selects the only row.
    void searchAndSelect(const QString& query) {
        window.searchBox()->setText(query);
        client.launchSearch();
        waitForRefresh();
        ASSERT_EQ(window.resultsModel()->rowCount(), 1);
        list.setCurrentIndex(window.resultsModel()->index(0));
    }
    void waitForRefresh() {
        const qsizetype before = refreshed.count();
        for (int i = 0; i < 6000 && (refreshed.count() == before || client.searching()); ++i) QTest::qWait(10);
        ASSERT_FALSE(client.searching());
    }

    // Types `text` into the rename editor of the selected row and ends the
    // edit with `key`.
    void rename(const QString& text, Qt::Key key = Qt::Key_Return) {
        // The offscreen platform does not give the activation back after
        // a message box closes.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        actions.beginRename();
        auto* editor = qobject_cast<QLineEdit*>(list.indexWidget(list.currentIndex()));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), list.currentIndex().data().toString());
        // The rename focus timer leaves the editor open and focused.
        for (int i = 0; i < 500 && window.renameFocusTimer.isActive(); ++i) QTest::qWait(5);
        EXPECT_EQ(list.indexWidget(list.currentIndex()), editor);
        EXPECT_TRUE(editor->hasFocus());
        editor->setText(text);
        QTest::keyClick(editor, key);
        for (int i = 0; i < 500 && list.indexWidget(list.currentIndex()); ++i) QTest::qWait(5);
        EXPECT_EQ(list.indexWidget(list.currentIndex()), nullptr);
        // A successful rename queues a new search; it runs now, not inside
        // the next case, where it would empty the rows that case shows.
        QCoreApplication::processEvents();
    }

    // The lines the stand-in program has been asked to open, waiting until
    // there are `count` of them.
    static QStringList opened(qsizetype count) {
        QStringList lines;
        for (int i = 0; i < 1000; ++i) {
            lines = QString::fromStdString(readFile(*home / "opened.log")).split('\n', Qt::SkipEmptyParts);
            if (lines.size() >= count) break;
            QTest::qWait(10);
        }
        return lines;
    }
};

TEST_F(ItemActionsTest, MenuIsGreyedWithoutASelection) {
    showRows({tree->write("menu/a.txt", "x")});
    list.clearSelection();
    std::unique_ptr<QMenu> menu(actions.buildContextMenu(nullptr));
    QStringList texts;
    for (QAction* item : menu->actions()) {
        texts << item->text();
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    }
    EXPECT_EQ(texts, QStringList({"Open", "Show in folder", "Copy path", "Rename", "Delete"}));
    // Nothing happens without a selection either.
    EXPECT_FALSE(actions.openSelected());
    EXPECT_FALSE(actions.revealSelected());
    EXPECT_FALSE(actions.deleteSelected());
    EXPECT_EQ(holds.count(), 0);

    // A right click on a row selects it and opens the menu there, enabled.
    const QPoint onRow = list.visualRect(window.resultsModel()->index(0)).center();
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, onRow);
    QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, onRow);
    QStringList shown;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        for (QAction* item : popup->actions())
            if (item->isEnabled()) shown << item->text();
        closer.stop();
        popup->close();
    });
    closer.start();
    QContextMenuEvent click(QContextMenuEvent::Mouse, onRow, list.viewport()->mapToGlobal(onRow));
    QApplication::sendEvent(list.viewport(), &click);
    EXPECT_EQ(shown, QStringList({"Open", "Show in folder", "Copy path", "Rename", "Delete"}));
}

TEST_F(ItemActionsTest, CopyPathPutsExactlyThePath) {
    const std::string path = tree->write("with blanks/a b .txt", "x");
    showRows({path});
    QApplication::clipboard()->clear();
    actions.copySelectedPath();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(path));
}

TEST_F(ItemActionsTest, RenameChecksTheNameAndNeverReplaces) {
    struct Case {
        const char* typed;
        Qt::Key key;
        const char* afterwards;  // the name a.txt then has
        QString message;         // empty: none
    };
    const Case cases[] = {
        {"  b.txt  ", Qt::Key_Return, "b.txt", {}},
        {"A.txt", Qt::Key_Return, "A.txt", {}},  // case matters, so it is tried
        {"b:c.txt", Qt::Key_Return, "a.txt", critical("The new name contains invalid filename characters.")},
        {"a.txt", Qt::Key_Return, "a.txt", {}},
        {" \t ", Qt::Key_Return, "a.txt", {}},
        {"b.txt", Qt::Key_Escape, "a.txt", {}},
        {"c.txt", Qt::Key_Return, "a.txt", critical("Unable to rename the selected item.")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string folder = tree->mkdir("rename" + std::to_string(n++));
        tree->write(fs::path(folder).filename().string() + "/a.txt", "alpha");
        tree->write(fs::path(folder).filename().string() + "/c.txt", "keep");
        showRows({folder + "/a.txt"});
        MessageBoxAnswers answers;
        rename(c.typed, c.key);
        EXPECT_EQ(answers.seen, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{c.afterwards, "c.txt"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(readFile(folder + "/" + c.afterwards), "alpha");
        EXPECT_EQ(readFile(folder + "/c.txt"), "keep");
    }
}

TEST_F(ItemActionsTest, RenamedRowShowsTheNewNameUntilTheNewAnswer) {
    searchAndSelect("zqra_label");
    const int searches = client.engineSearches();
    MessageBoxAnswers answers;
    ASSERT_TRUE(actions.finishRename(0, "zqra_label2.txt"));
    EXPECT_EQ(window.resultsModel()->index(0).data().toString(), "zqra_label2.txt");
    EXPECT_FALSE(client.cacheValid());
    // The search starts once the editor has closed; the label stays until
    // its answer arrives.
    EXPECT_EQ(client.engineSearches(), searches);
    for (int i = 0; i < 500 && client.engineSearches() == searches; ++i) QTest::qWait(5);
    EXPECT_EQ(client.engineSearches(), searches + 1);
    EXPECT_TRUE(fs::exists(*tree / "zqra_label2.txt"));
    EXPECT_FALSE(fs::exists(*tree / "zqra_label.txt"));
    waitForRefresh();
    EXPECT_TRUE(answers.seen.isEmpty());
}

TEST_F(ItemActionsTest, DeleteAsksThenMovesToTheTrash) {
    {
        searchAndSelect("zqra_kept");
        MessageBoxAnswers no(QMessageBox::No);
        EXPECT_FALSE(actions.deleteSelected());
        EXPECT_EQ(no.seen, QStringList({"Delete result | Move 'zqra_kept<b>.txt' to the Trash? | " +
                                        QString::number(int(QMessageBox::Question))}));
        EXPECT_EQ(no.formats, QList<Qt::TextFormat>({Qt::PlainText}));  // the name shown as it is
        EXPECT_TRUE(fs::exists(*tree / "zqra_kept<b>.txt"));
        EXPECT_EQ(window.resultsModel()->rowCount(), 1);
    }
    searchAndSelect("zqra_gone");
    MessageBoxAnswers yes(QMessageBox::Yes);
    EXPECT_TRUE(actions.deleteSelected()) << vesk_last_error();
    EXPECT_EQ(yes.seen.size(), 1);
    EXPECT_FALSE(fs::exists(*tree / "zqra_gone.txt"));
    EXPECT_EQ(readFile(*home / "data/Trash/files/zqra_gone.txt"), "data");
    waitForRefresh();
    EXPECT_EQ(window.resultsModel()->rowCount(), 0);
}

TEST_F(ItemActionsTest, OpenAndShowInFolderAskTheDefaultProgram) {
    const qsizetype before = opened(0).size();
    const std::string file = tree->write("open me/a b.txt", "text");
    const std::string folder = tree->mkdir("open me/sub folder");
    showRows({file, folder + "/"});

    EXPECT_TRUE(actions.openSelected());
    EXPECT_EQ(holds.count(), 1);  // before the program takes the activation
    EXPECT_TRUE(actions.revealSelected());  // a file: its folder
    list.setCurrentIndex(window.resultsModel()->index(1));
    EXPECT_TRUE(actions.revealSelected());  // a folder: itself
    EXPECT_EQ(holds.count(), 1);            // showing does not hold the window
    const QStringList lines = opened(before + 3).mid(before);
    EXPECT_EQ(lines, QStringList({QString::fromStdString(file), QString::fromStdString(*tree / "open me"),
                                  QString::fromStdString(folder)}));
}

// A name that is not UTF-8 (byte 0x80) beside its look-alike with a real
// U+FFFD: every action reaches the first by its own bytes.
TEST_F(ItemActionsTest, ANameThatIsNotUtf8IsActedOnByItsBytes) {
    const std::string folder = tree->mkdir("odd");
    const std::string odd = tree->write("odd/a\x80.txt", std::string(1536, 'x'));
    const std::string lookalike = tree->write("odd/a\xEF\xBF\xBD.txt", "x");
    showRows({odd});
    const ResultRow row = window.resultsModel()->rows()[0];
    EXPECT_EQ(pathBytes(row.fullPath), odd);
    EXPECT_EQ(readItemMetadata(row.fullPath, false).sizeText, "1.5 KB");
    EXPECT_EQ(fileUriOf(row.fullPath), QString::fromStdString("file://" + folder + "/a%80.txt"));
    EXPECT_EQ(fileUriOf(QString::fromStdString(folder + "/a b\u00e9.txt")),
              QUrl::fromLocalFile(QString::fromStdString(folder + "/a b\u00e9.txt")).toString(QUrl::FullyEncoded));

    const qsizetype before = opened(0).size();
    EXPECT_TRUE(actions.openSelected());
    opened(before + 1);
    EXPECT_NE(readFile(*home / "opened.log").find(odd + "\n"), std::string::npos);

    // Renamed with the byte kept in the typed name.
    MessageBoxAnswers answers;
    ASSERT_TRUE(actions.finishRename(0, row.name.left(2) + "b.txt"));
    const std::string renamed = folder + "/a\x80" "b.txt";
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(odd));
    QCoreApplication::processEvents();

    showRows({renamed});
    {
        MessageBoxAnswers yes(QMessageBox::Yes);
        EXPECT_TRUE(actions.deleteSelected()) << vesk_last_error();
    }
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_EQ(readFile(lookalike), "x");
    EXPECT_TRUE(answers.seen.isEmpty());
}

TEST_F(ItemActionsTest, DoubleClickAndEnterOpen) {
    const qsizetype before = opened(0).size();
    const std::string file = tree->write("enter/x.txt", "text");
    showRows({file});
    // On the detail line of the row: the selected row, not the text hit.
    const QRect row = list.visualRect(window.resultsModel()->index(0));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(row.right() - 4, row.bottom() - 2));
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Return);
    QTest::keyClick(window.searchBox(), Qt::Key_Return);
    EXPECT_EQ(holds.count(), 3);
    EXPECT_EQ(opened(before + 3).mid(before), QStringList(3, QString::fromStdString(file)));
}

}  // namespace
}  // namespace sorvanta::app
