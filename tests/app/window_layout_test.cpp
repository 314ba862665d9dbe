// The main window's layout arithmetic at 96 and 144 DPI, every length scaled
// term by term.
#include "app/window_layout.h"

#include <gtest/gtest.h>

#include "qt_printers.h"

namespace sorvanta::app {
namespace {

// A length is multiplied by the DPI and divided by 96, and halves round away from zero on both
// sides: 7 at 144 gives 10.5 and so 11, and -13.5 gives -14.
TEST(WindowLayout, ScalesLikeMulDiv) {
    EXPECT_EQ(scaled(500, 96), 500);
    EXPECT_EQ(scaled(9, 144), 14);  // 13.5 rounds away from zero
    EXPECT_EQ(scaled(7, 144), 11);
    EXPECT_EQ(scaled(-9, 144), -14);
    // A DPI of 0 leaves the length unscaled instead of giving 0.
    EXPECT_EQ(scaled(16, 0), 16);
    EXPECT_EQ(scaled(19, 120), 24);  // 23.75
    EXPECT_EQ(windowSize(96), QSize(500, 646));
    EXPECT_EQ(windowSize(144), QSize(750, 969));
    EXPECT_EQ(windowSize(192), QSize(1000, 1292));
}

// Rectangles are given either as x, y, width and height or, through edges, as left, top, right and
// bottom with the right and bottom edges outside. The numbered fields sample the first and last of
// a row.
struct Expected {
    int dpi;
    QRect searchFrame, searchBox, clearButton, computer, folder, scope, topPanel;
    QRect icon0, icon6, caption0, categoryPanel, detail0, detail5, detailPanel, list;
    int marginLeft, marginRight;
};

// The 144 DPI row can't be had by scaling the 96 DPI edges. The first icon's top is 95, and 95 *
// 1.5 = 142.5 would round to 143, but the sum of separately rounded terms is 142.
TEST(WindowLayout, PlacesEveryControlAt96And144Dpi) {
    const Expected cases[] = {
        {96, edges(16, 27, 296, 65), QRect(26, 35, 228, 22), QRect(265, 34, 24, 24), QRect(304, 16, 180, 26),
         QRect(304, 50, 180, 26), QRect(16, 67, 280, 20), edges(10, 6, 490, 97), edges(24, 95, 69, 121),
         edges(426, 95, 471, 121), QRect(16, 132, 61, 18), edges(10, 89, 490, 160), QRect(16, 166, 78, 28),
         QRect(406, 166, 78, 28), edges(10, 156, 490, 204), QRect(16, 204, 468, 396), 6, 32},
        {144, edges(24, 40, 444, 97), QRect(39, 52, 342, 33), QRect(397, 50, 36, 36), QRect(456, 24, 270, 39),
         QRect(456, 75, 270, 39), QRect(24, 100, 420, 30), edges(15, 9, 735, 145), edges(36, 142, 104, 181),
         edges(642, 142, 710, 181), QRect(24, 198, 92, 27), edges(15, 133, 735, 240), QRect(24, 249, 117, 42),
         QRect(609, 249, 117, 42), edges(15, 234, 735, 306), QRect(24, 306, 702, 594), 9, 48},
    };
    for (const auto& e : cases) {
        const auto layout = layoutWindow(QRect(QPoint(0, 0), windowSize(e.dpi)), e.dpi);
        // Adds the DPI to every failure message in this pass.
        SCOPED_TRACE(e.dpi);
        EXPECT_EQ(layout.searchFrame, e.searchFrame);
        EXPECT_EQ(layout.searchBox, e.searchBox);
        EXPECT_EQ(layout.searchBoxMargins.left(), e.marginLeft);
        EXPECT_EQ(layout.searchBoxMargins.right(), e.marginRight);
        EXPECT_EQ(layout.clearButton, e.clearButton);
        EXPECT_EQ(layout.computerButton, e.computer);
        EXPECT_EQ(layout.folderButton, e.folder);
        EXPECT_EQ(layout.scopeLabel, e.scope);
        EXPECT_EQ(layout.topPanel, e.topPanel);
        EXPECT_EQ(layout.iconRects[0], e.icon0);
        EXPECT_EQ(layout.iconRects[6], e.icon6);
        EXPECT_EQ(layout.captionButtons[0], e.caption0);
        EXPECT_EQ(layout.categoryPanel, e.categoryPanel);
        EXPECT_EQ(layout.detailButtons[0], e.detail0);
        EXPECT_EQ(layout.detailButtons[5], e.detail5);
        EXPECT_EQ(layout.detailPanel, e.detailPanel);
        EXPECT_EQ(layout.resultsList, e.list);
        EXPECT_EQ(hitTestCategoryIcon(layout, e.icon6.center()), 6);
        // The caption lies below its icon, and a point on it counts as no icon.
        EXPECT_EQ(hitTestCategoryIcon(layout, e.caption0.center()), -1);
    }
}

// At 500 wide the box has 228. Taking off the 240 lost here would leave -12, so the lower bound
// decides.
TEST(WindowLayout, NarrowWindowKeepsTheSearchBoxAtLeast80Wide) {
    const auto layout = layoutWindow(QRect(0, 0, 260, 646), 96);
    EXPECT_EQ(layout.searchBox.width(), 80);
}

// The chip adds 5 at the sides and 6 above and below at 96 DPI. At 144 these become 8 (from 7.5)
// and 9, added to an icon rectangle that is already scaled.
TEST(WindowLayout, ChipGrowsAroundTheIcon) {
    EXPECT_EQ(iconChipRect(edges(24, 95, 69, 121), 96), edges(19, 89, 74, 127));
    EXPECT_EQ(iconChipRect(edges(36, 142, 104, 181), 144), edges(28, 133, 112, 190));
}

// In the first row the text ends at 16 + 100 = 116, and a gap of 8 puts the button at 124. In the
// second the button must end at 390, which leaves 22 before the name at 412, so the text is cut to
// 270. A wider name moves its left edge and shortens the text further.
TEST(FooterLayout, ReindexFollowsTheStatusTextButStopsBeforeTheName) {
    const struct {
        int dpi, nameWidth, textWidth;
        QRect status, button, name;
    } cases[] = {
        // Short text: the button follows it at one gap.
        {96, 60, 100, QRect(16, 616, 100, 24), QRect(124, 613, 96, 28), edges(412, 612, 484, 634)},
        // Long text: stopped by the name (at least 72 wide) and its logo.
        {96, 60, 900, QRect(16, 616, 270, 24), QRect(294, 613, 96, 28), edges(412, 612, 484, 634)},
        {96, 120, 900, QRect(16, 616, 222, 24), QRect(246, 613, 96, 28), edges(364, 612, 484, 634)},
        {144, 90, 0, QRect(24, 924, 0, 36), QRect(36, 919, 144, 42), edges(618, 918, 726, 951)},
        {144, 90, 2000, QRect(24, 924, 404, 36), QRect(440, 919, 144, 42), edges(618, 918, 726, 951)},
    };
    for (const auto& c : cases) {
        const auto footer = layoutFooter(QRect(QPoint(0, 0), windowSize(c.dpi)), c.dpi, c.nameWidth, c.textWidth);
        EXPECT_EQ(footer.statusLabel, c.status) << c.dpi << " " << c.textWidth;
        EXPECT_EQ(footer.reindexButton, c.button) << c.dpi << " " << c.textWidth;
        // The name depends on its own width alone, so rows that differ only in the text expect the
        // same place.
        EXPECT_EQ(footer.productName, c.name) << c.dpi;
    }
}

}  // namespace
}  // namespace sorvanta::app
