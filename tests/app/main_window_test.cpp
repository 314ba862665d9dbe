// The main window on Qt's offscreen platform: its controls where the layout
// puts them at 96 and 144 DPI, the search box keys and timers, the scope and
// the toggles, the path popup, hiding, and the painted window against the
// palette. With SORVANTA_SCREENSHOTS set to a folder, the rendered windows
// are written there (docs/window-96dpi.png, docs/window-144dpi.png).
#include "app/main_window.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "qt_printers.h"

namespace sorvanta::app {
namespace {

// The parameter is the DPI. Each test instance gets its own window, scaled before the body runs
// and not yet shown, so a test that needs a visible window has to show it.
class MainWindowTest : public testing::TestWithParam<int> {
protected:
    MainWindow window;
    void SetUp() override { window.applyDpi(GetParam()); }
};

TEST_P(MainWindowTest, ControlsSitWhereTheLayoutPutsThem) {
    const int dpi = GetParam();
    EXPECT_EQ(window.size(), windowSize(dpi));
    // The expected rectangles are computed afresh from the window size and the DPI, so a control
    // left at its place for an earlier DPI fails here.
    const WindowLayout expected = layoutWindow(QRect(QPoint(0, 0), windowSize(dpi)), dpi);
    EXPECT_EQ(window.searchBox()->geometry(), expected.searchBox);
    EXPECT_EQ(window.clearButton()->geometry(), expected.clearButton);
    EXPECT_EQ(window.computerButton()->geometry(), expected.computerButton);
    EXPECT_EQ(window.folderButton()->geometry(), expected.folderButton);
    EXPECT_EQ(window.scopeLabel()->geometry(), expected.scopeLabel);
    for (int i = 0; i < categoryCount; ++i) EXPECT_EQ(window.categoryButton(i)->geometry(), expected.captionButtons[i]);
    for (int j = 0; j < detailCount; ++j) EXPECT_EQ(window.detailButton(j)->geometry(), expected.detailButtons[j]);
    EXPECT_EQ(window.resultsList()->geometry(), expected.resultsList);
    // The footer rectangles are asked of the window itself, so these two lines check that the
    // widgets follow the window's own footer layout, not that the layout has particular numbers.
    EXPECT_EQ(window.statusLabel()->geometry(), window.footer().statusLabel);
    EXPECT_EQ(window.reindexButton()->geometry(), window.footer().reindexButton);
    EXPECT_EQ(window.fonts().main.pixelSize(), scaled(15, dpi));
    EXPECT_EQ(window.fonts().labelSmall.pixelSize(), scaled(10, dpi));
    EXPECT_EQ(window.fonts().title.weight(), QFont::Bold);
    EXPECT_EQ(window.searchBox()->maxLength(), 260);
    // The rounded shape leaves the corner pixels out.
    EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));
    // The centre is checked too, because an empty mask would also leave out the corner.
    EXPECT_TRUE(window.mask().contains(QPoint(window.width() / 2, window.height() / 2)));
    // Rows are 42 units high.
    window.resultsModel()->setRows(std::vector<ResultRow>(2));
    // The size hint needs an existing row, which is why default rows are put into the model first.
    EXPECT_EQ(window.resultsList()->sizeHintForRow(0), scaled(42, dpi));
}

TEST_P(MainWindowTest, PaintsWithThePalette) {
    const int dpi = GetParam();
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    window.show();
    // The image is a snapshot: a change made later is visible only in a new grab.
    const QImage image = window.grab().toImage();
    // Points below are widget coordinates used directly as pixel coordinates, which holds only
    // while the image has exactly the window's size. A failure here therefore ends the test.
    ASSERT_EQ(image.size(), windowSize(dpi));
    const WindowLayout& l = window.layout();
    const auto at = [&](int x, int y) { return QColor(image.pixel(x, y)); };
    const int footerTop = window.height() - s(38);
    // Index 2 is the detail segment selected in a new window, so it is expected in the accent
    // shade and its neighbour, index 1, in the plain panel colour.
    const QRect& path = l.detailButtons[2];
    const QRect& size = l.detailButtons[1];
    const struct {
        const char* what;
        QPoint point;
        QColor colour;
    } points[] = {
        {"top panel, left of the search frame", QPoint(l.topPanel.left() + 3, l.searchFrame.center().y()), colours::panel},
        {"inside the search frame, right of the box", QPoint(l.searchFrame.right() - s(4), l.searchFrame.center().y()), colours::white},
        {"search frame border", QPoint(l.searchFrame.center().x(), l.searchFrame.top() + 1), colours::border},
        {"category panel", QPoint(l.categoryPanel.left() + 3, l.categoryPanel.center().y()), colours::panel},
        {"selected segment (Path)", QPoint(path.left() + s(4), path.center().y()), colours::accentLight},
        {"unselected segment (Size)", QPoint(size.left() + s(4), size.center().y()), colours::panel},
        {"results list", l.resultsList.center(), colours::white},
        {"above the footer", QPoint(window.width() / 2, footerTop - 2), colours::white},
        {"footer line", QPoint(window.width() / 2, footerTop), colours::footerLine},
        {"footer band", QPoint(window.width() / 2 + s(60), window.height() - 3), colours::panel},
        {"Re-Index fill", QPoint(window.footer().reindexButton.left() + s(4), window.footer().reindexButton.center().y()), colours::panel},
        {"Computer button", QPoint(l.computerButton.left() + s(5), l.computerButton.center().y()), colours::white},
        {"Computer border", QPoint(l.computerButton.center().x(), l.computerButton.top() + 1), colours::border},
    };
    // The comparison is exact, with no tolerance. A new point has to lie on flat colour, away from
    // text and blended edges, and its label tells which one failed.
    for (const auto& p : points) EXPECT_EQ(at(p.point.x(), p.point.y()), p.colour) << p.what << " at " << p.point.x() << "," << p.point.y();
    // The product name is drawn in muted text somewhere in its box.
    bool nameDrawn = false;
    const QRect name = window.footer().productName;
    // Smoothed glyph edges blend with the background, and the position of a fully coloured pixel
    // depends on the font. The scan therefore accepts the first exact match anywhere in the box,
    // and the flag in both loop conditions ends it there.
    for (int y = name.top(); y <= name.bottom() && !nameDrawn; ++y) {
        for (int x = name.left(); x <= name.right() && !nameDrawn; ++x) nameDrawn = at(x, y) == colours::mutedText;
    }
    EXPECT_TRUE(nameDrawn);

    // The chips behind the category pictures (the build puts the picture
    // files beside the executables): grey when off, the accent when on.
    ASSERT_TRUE(window.iconSet().categories[0].loaded()) << "the picture files are not beside the build";
    const QRect chip = iconChipRect(l.iconRects[0], dpi);
    // Two units inside the chip's left edge, at half its height, the sample meets the chip's own
    // colour beside the picture.
    const QPoint margin(chip.left() + scaled(2, dpi), chip.center().y());
    EXPECT_EQ(at(margin.x(), margin.y()), colours::chipOff);
    window.categoryButton(0)->click();
    EXPECT_EQ(window.grab().toImage().pixelColor(margin), colours::accent);
    // Clicked back to off, because the screenshot loop below clicks every category once and would
    // otherwise switch this one off while turning the others on.
    window.categoryButton(0)->click();

    // With the variable unset or empty nothing is written, and the checks above are the whole
    // test.
    if (const QByteArray folder = qgetenv("SORVANTA_SCREENSHOTS"); !folder.isEmpty()) {
        const QDir out(QString::fromLocal8Bit(folder));
        window.searchBox()->setText("report 2024");
        // The DPI in the file name keeps the runs at 96 and 144 from overwriting each other's
        // pictures.
        window.grab().save(out.filePath(QStringLiteral("window-%1dpi.png").arg(dpi)));
        for (int i = 0; i < categoryCount; ++i) window.categoryButton(i)->click();
        window.grab().save(out.filePath(QStringLiteral("window-%1dpi-categories-on.png").arg(dpi)));
    }
}

// Every TEST_P of this fixture runs once per value, so a new test here must hold at both DPIs. The
// plain TEST cases below build their own window and do not go through applyDpi in a fixture.
INSTANTIATE_TEST_SUITE_P(Dpi, MainWindowTest, testing::Values(96, 144));

TEST(MainWindow, SearchBoxKeysClearButtonAndTypingTimer) {
    MainWindow window;
    EXPECT_EQ(window.statusPollTimer.interval(), 500);
    EXPECT_TRUE(window.statusPollTimer.isActive());
    EXPECT_EQ(window.renameFocusTimer.interval(), 50);
    EXPECT_EQ(window.typingTimer.interval(), 120);
    EXPECT_EQ(window.sleepTimer.interval(), 60000);
    EXPECT_FALSE(window.typingTimer.isActive());
    // Tested with isHidden and not isVisible: this window is never shown, and a child of an
    // unshown window is not visible even when nothing has hidden it.
    EXPECT_TRUE(window.clearButton()->isHidden());

    QSignalSpy searches(&window, &MainWindow::searchRequested);
    QTest::keyClicks(window.searchBox(), " ");
    EXPECT_FALSE(window.clearButton()->isHidden());  // blanks count as text
    EXPECT_TRUE(window.typingTimer.isActive());
    QTest::keyClicks(window.searchBox(), "two words");
    QTest::keyClick(window.searchBox(), Qt::Key_A, Qt::ControlModifier);
    // The selected text begins with the blank typed earlier, so the box keeps leading blanks as
    // they were typed.
    EXPECT_EQ(window.searchBox()->selectedText(), " two words");
    QTest::keyClick(window.searchBox(), Qt::Key_Delete);
    EXPECT_EQ(window.searchBox()->text(), "");
    EXPECT_TRUE(window.clearButton()->isHidden());
    // wait() runs the event loop that the typing timer needs in order to fire. The 2000 ms is only
    // an upper limit, with ample room for a slow machine.
    EXPECT_TRUE(searches.wait(2000));  // the 120 ms typing pause runs the search

    window.searchBox()->setText("x");
    // Drops the searches recorded so far, so that the count below belongs to the click alone.
    searches.clear();
    QTest::mouseClick(window.clearButton(), Qt::LeftButton);
    EXPECT_EQ(window.searchBox()->text(), "");
    EXPECT_EQ(searches.count(), 1);
    // The click has already asked for its search at once; a timer still running would ask for a
    // second one after the pause.
    EXPECT_FALSE(window.typingTimer.isActive());

    QSignalSpy opens(&window, &MainWindow::openSelectedRequested);
    // Return in the search box asks to open the selected item; it is not a shortcut for searching.
    QTest::keyClick(window.searchBox(), Qt::Key_Return);
    EXPECT_EQ(opens.count(), 1);
}

TEST(MainWindow, PendingArgumentsFillTheBoxWithoutArmingTheSearch) {
    MainWindow window;
    QSignalSpy indexing(&window, &MainWindow::indexingRequested);
    // The fields are the search text, the scope folder and the flag that says the arguments are
    // still to be applied.
    PendingArguments pending{"annual report", "/srv/data", true};
    window.applyPendingArguments(pending);
    EXPECT_EQ(window.searchBox()->text(), "annual report");
    EXPECT_FALSE(window.typingTimer.isActive());
    EXPECT_EQ(window.scopeFolder(), "/srv/data");
    ASSERT_EQ(indexing.count(), 1);
    // False means the rows are not kept, unlike the Re-Index button, which passes true.
    EXPECT_EQ(indexing[0][0].toBool(), false);
    // The call takes the arguments by reference and clears the flag, which is what turns the
    // second call below into one without effect.
    EXPECT_FALSE(pending.present);
    window.applyPendingArguments(pending);  // once only
    EXPECT_EQ(indexing.count(), 1);
}

TEST(MainWindow, ScopeTogglesAndDetailSelector) {
    MainWindow window;
    window.show();
    QSignalSpy indexing(&window, &MainWindow::indexingRequested);
    QSignalSpy searches(&window, &MainWindow::searchRequested);

    // Replacing chooseFolder keeps a real dialog from opening and blocking the test. An empty
    // string stands for a cancelled choice.
    window.chooseFolder = [](QWidget*) { return QString(); };  // cancelled: scope unchanged
    QTest::mouseClick(window.folderButton(), Qt::LeftButton);
    EXPECT_EQ(indexing.count(), 0);
    window.chooseFolder = [](QWidget*) { return QStringLiteral("/home/me/Documents"); };
    QTest::mouseClick(window.folderButton(), Qt::LeftButton);
    EXPECT_EQ(window.scopeFolder(), "/home/me/Documents");
    EXPECT_EQ(window.scopeLabel()->path(), "/home/me/Documents");
    QTest::mouseClick(window.computerButton(), Qt::LeftButton);
    // An empty scope folder is the state that the Computer button sets.
    EXPECT_EQ(window.scopeFolder(), "");
    // One request for the chosen folder and one for Computer; the cancelled choice added none.
    EXPECT_EQ(indexing.count(), 2);

    QTest::mouseClick(window.categoryButton(3), Qt::LeftButton);
    EXPECT_TRUE(window.categoryOn(3));
    // This click goes to the window itself, at the centre of the category's icon, and must flip
    // the same state as the button: the button turned category 3 on, the icon turns it off.
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.layout().iconRects[3].center());
    EXPECT_FALSE(window.categoryOn(3));
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.layout().iconRects[6].center());
    EXPECT_TRUE(window.categoryOn(6));
    // Three toggles, three searches: switching a category off searches again just as switching it
    // on does.
    EXPECT_EQ(searches.count(), 3);

    EXPECT_EQ(window.detailSelector(), 2);
    QTest::mouseClick(window.detailButton(0), Qt::LeftButton);
    EXPECT_EQ(window.detailSelector(), 0);
    // Choosing another detail also asks for a search, which brings the three from the categories
    // to four.
    EXPECT_EQ(searches.count(), 4);

    // A second spy on the same signal starts at zero, while `indexing` already holds the two scope
    // changes.
    QSignalSpy reindex(&window, &MainWindow::indexingRequested);
    QTest::mouseClick(window.reindexButton(), Qt::LeftButton);
    ASSERT_EQ(reindex.count(), 1);
    EXPECT_TRUE(reindex[0][0].toBool());  // keeps the rows
}

TEST(MainWindow, PathPopupOnlyForAPathWiderThanTheLabel) {
    MainWindow window;
    window.show();
    ScopeLabel* label = window.scopeLabel();
    window.chooseFolder = [](QWidget*) { return QStringLiteral("/srv"); };
    QTest::mouseClick(window.folderButton(), Qt::LeftButton);
    // "/srv" fits into the label, so hovering must not bring up the popup.
    QTest::mouseMove(label, QPoint(5, 5));
    EXPECT_FALSE(label->popup()->isVisible());

    const QString longPath = "/srv/" + QString("very long folder name/").repeated(10);
    window.chooseFolder = [&](QWidget*) { return longPath; };
    QTest::mouseClick(window.folderButton(), Qt::LeftButton);
    // Each hover in this test uses a new x, since moving the pointer to where it already is may
    // produce no event.
    QTest::mouseMove(label, QPoint(6, 5));
    EXPECT_TRUE(label->popup()->isVisible());
    EXPECT_EQ(label->popup()->text(), longPath);
    EXPECT_GE(label->popup()->width(), scaled(160, window.dpi()));
    EXPECT_TRUE(label->text().contains(QChar(0x2026)));  // shortened in the label
    // Every part of the path shows in full, however long.
    int x = 7;
    // The two paths wrap differently. The first has blanks to break at; the second holds a part of
    // 180 characters without a blank (6 times 30), which word wrapping cannot split, so the popup
    // has to be wide enough for it.
    for (const QString& path : {longPath, "/srv/" + QString("folder").repeated(30) + "/sub"}) {
        window.chooseFolder = [&](QWidget*) { return path; };
        QTest::mouseClick(window.folderButton(), Qt::LeftButton);
        QTest::mouseMove(label, QPoint(x++, 5));
        ASSERT_TRUE(label->popup()->isVisible());
        ASSERT_EQ(label->popup()->text(), path);
        const QRect room = label->popup()->contentsRect();
        // Measures the wrapped text against the space inside the popup's frame and margins. A part
        // too long to wrap makes the result wider than the room, and too many lines make it
        // higher, so both directions are checked.
        const QRect drawn = label->popup()->fontMetrics().boundingRect(room, Qt::TextWordWrap, path);
        EXPECT_LE(drawn.width(), room.width()) << path.toStdString();
        EXPECT_LE(drawn.height(), room.height()) << path.toStdString();
    }
    window.chooseFolder = [](QWidget*) { return QStringLiteral("/other"); };
    QTest::mouseClick(window.folderButton(), Qt::LeftButton);  // a new scope hides it
    EXPECT_FALSE(label->popup()->isVisible());
}

TEST(MainWindow, CloseAndMinimiseHideAndStartTheSleepTimer) {
    MainWindow window;
    window.showAt(QPoint(10, 10));
    EXPECT_FALSE(window.sleepTimer.isActive());
    EXPECT_TRUE(window.isVisible());
    // Closing only hides the window: the same object is shown again below, so close must not
    // destroy it.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.sleepTimer.isActive());
    window.showAt(QPoint(10, 10));
    // Minimising is turned into hiding as well. The window was shown again first, as otherwise the
    // check below would pass without any change.
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace sorvanta::app
