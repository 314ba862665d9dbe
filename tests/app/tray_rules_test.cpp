// The tray's click bookkeeping with a fake clock, and the window's place
// beside panels at each edge and on a second screen.
#include "app/tray_rules.h"

#include <gtest/gtest.h>

#include "qt_printers.h"

namespace sorvanta::app {
namespace {

using Toggle = TrayClickRules::Toggle;

class TrayClicks : public testing::Test {
protected:
    std::uint64_t now = 100000;
    TrayClickRules rules{[this] { return now; }};
    bool visible = false;

    // A tray click as the window's tray code handles it.
    Toggle click() {
        const Toggle t = rules.onTrayClick(visible);
        if (t == Toggle::Show) {
            rules.onShown();
            visible = true;
        } else if (t == Toggle::Hide) {
            visible = false;
        }
        return t;
    }
    // The visible window losing the activation.
    void deactivate(bool onTrayIcon) {
        if (visible && rules.onDeactivate(onTrayIcon)) visible = false;
    }
};

TEST_F(TrayClicks, OneClickWithTwoEventsTogglesOnce) {
    EXPECT_EQ(click(), Toggle::Show);
    now += 1;
    EXPECT_EQ(click(), Toggle::Ignore);  // the click's second event
    EXPECT_TRUE(visible);
    now += 50;                           // 51 ms after the first event
    EXPECT_EQ(click(), Toggle::Hide);
    EXPECT_FALSE(visible);
    deactivate(true);                     // the deactivation that follows a tray hide is ignored
    now += 1000;
    EXPECT_EQ(click(), Toggle::Show);
}

TEST_F(TrayClicks, ClickOnTheIconThatTookTheActivationIsSwallowed) {
    click();
    now += 5000;
    deactivate(true);  // pressing on the icon deactivates and hides the window
    EXPECT_FALSE(visible);
    now += 120;        // its release arrives as the tray click
    EXPECT_EQ(click(), Toggle::Ignore);
    EXPECT_FALSE(visible);
    now += 1000;
    EXPECT_EQ(click(), Toggle::Show);
}

TEST_F(TrayClicks, LongPressOnTheIconStillLeavesTheWindowHidden) {
    click();
    now += 5000;
    deactivate(true);
    now += 900;  // released long after the hide: owed through trayClicksToIgnore
    EXPECT_EQ(click(), Toggle::Ignore);
    EXPECT_FALSE(visible);
    now += 1000;
    EXPECT_EQ(click(), Toggle::Show);
}

TEST_F(TrayClicks, ClickElsewhereHidesAndTheNextTrayClickShows) {
    click();
    now += 5000;
    deactivate(false);
    EXPECT_FALSE(visible);
    now += 2000;
    EXPECT_EQ(click(), Toggle::Show);
    // A click elsewhere and a quick tray click right after it: swallowed.
    now += 3000;
    deactivate(false);
    now += 200;
    EXPECT_EQ(click(), Toggle::Ignore);
}

TEST_F(TrayClicks, HoldOpenKeepsTheWindowThroughOneDeactivationWithinTwoSeconds) {
    click();
    now += 5000;
    rules.holdOpen();
    now += 1999;
    deactivate(false);
    EXPECT_TRUE(visible);
    deactivate(false);  // only once per call
    EXPECT_FALSE(visible);

    now += 5000;
    click();
    rules.holdOpen();
    now += 2001;  // too late
    deactivate(false);
    EXPECT_FALSE(visible);
}

TEST_F(TrayClicks, TicksWrapAt32Bits) {
    now = 0x1'0000'0000ull - 10;  // 10 ms before the 32-bit tick count wraps
    EXPECT_EQ(click(), Toggle::Show);
    now += 20;
    EXPECT_EQ(click(), Toggle::Ignore);
}

TEST(PanelRect, FindsThePanelOnTheIconsSide) {
    const QRect screen(0, 0, 1600, 1000);
    EXPECT_EQ(panelRect(screen, QRect(0, 0, 1600, 972), QPoint(1580, 985)), QRect(0, 972, 1600, 28));
    EXPECT_EQ(panelRect(screen, QRect(0, 30, 1600, 970), QPoint(1580, 15)), QRect(0, 0, 1600, 30));
    EXPECT_EQ(panelRect(screen, QRect(48, 0, 1552, 1000), QPoint(20, 900)), QRect(0, 0, 48, 1000));
    EXPECT_EQ(panelRect(screen, QRect(0, 0, 1552, 1000), QPoint(1580, 900)), QRect(1552, 0, 48, 1000));
    // Two panels: the one holding the icon.
    EXPECT_EQ(panelRect(screen, QRect(0, 30, 1600, 942), QPoint(1580, 985)), QRect(0, 972, 1600, 28));
    EXPECT_EQ(panelRect(screen, screen, QPoint(5, 5)), QRect());
    const QRect second(1600, 0, 1280, 1024);
    EXPECT_EQ(panelRect(second, QRect(1600, 0, 1280, 990), QPoint(2800, 1010)), QRect(1600, 990, 1280, 34));
}

TEST(PlaceBesideTray, FollowsThePanelEdge) {
    const QRect screen(0, 0, 1600, 1000);
    const QSize size(500, 646);
    const int m = 8;
    struct Case {
        const char* what;
        QRect icon, workArea;
        QPoint expected;
    };
    const Case cases[] = {
        // Bottom: centred over the icon, 8 above the work area's bottom, kept inside.
        {"bottom, middle", QRect(790, 975, 20, 22), QRect(0, 0, 1600, 972), QPoint(550, 318)},
        {"bottom, right corner", QRect(1577, 973, 22, 26), QRect(0, 0, 1600, 972), QPoint(1092, 318)},
        {"bottom, left corner", QRect(2, 973, 22, 26), QRect(0, 0, 1600, 972), QPoint(8, 318)},
        {"top", QRect(1577, 2, 22, 26), QRect(0, 30, 1600, 970), QPoint(1092, 38)},
        {"left", QRect(10, 500, 24, 24), QRect(48, 0, 1552, 1000), QPoint(56, 189)},
        {"left, icon low", QRect(10, 960, 24, 24), QRect(48, 0, 1552, 1000), QPoint(56, 346)},
        {"right", QRect(1566, 100, 24, 24), QRect(0, 0, 1552, 1000), QPoint(1044, 8)},
    };
    for (const auto& c : cases) {
        const QRect panel = panelRect(screen, c.workArea, c.icon.center());
        EXPECT_EQ(placeBesideTray(c.icon, panel, c.workArea, size, m), c.expected) << c.what;
    }
    // No panel edge known (no strut): bottom placement in the work area.
    EXPECT_EQ(placeBesideTray(QRect(790, 490, 20, 20), QRect(), screen, size, m), QPoint(550, 346));
}

TEST(PlaceBesideTray, UsesTheScreenOfTheIcon) {
    const std::vector<QRect> workAreas{QRect(0, 0, 1600, 972), QRect(1600, 0, 1280, 990)};
    const QRect icon(2850, 995, 22, 26);
    const int screen = nearestArea(workAreas, icon.center());
    ASSERT_EQ(screen, 1);
    const QRect panel = panelRect(QRect(1600, 0, 1280, 1024), workAreas[1], icon.center());
    const QSize size(750, 969);  // 144 DPI
    // Centred over the icon would cross the right edge; the work area is
    // shorter than the window plus margins, so the top margin is kept last
    // only as far as the bottom rule allows.
    EXPECT_EQ(placeBesideTray(icon, panel, workAreas[1], size, 12), QPoint(2880 - 12 - 750, 990 - 12 - 969));
    EXPECT_EQ(nearestArea(workAreas, QPoint(-50, 500)), 0);
    EXPECT_EQ(nearestArea({}, QPoint()), -1);
    EXPECT_EQ(placeCentred(workAreas[1], QSize(500, 646)), QPoint(1600 + 390, 172));
}

}  // namespace
}  // namespace sorvanta::app
