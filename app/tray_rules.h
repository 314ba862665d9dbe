// The tray's rules as plain arithmetic: the bookkeeping of tray clicks and
// deactivations that keeps one physical click from both hiding and showing
// the window, and where the window goes beside the tray icon. The window's
// tray code (tray_icon.cpp) feeds them events and a millisecond clock; the
// tests feed them a fake one. UI thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include "app/window_layout.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sorvanta::app {

// Monotonic milliseconds (any origin).
using MillisecondClock = std::function<std::uint64_t()>;

class TrayClickRules {
public:
    explicit TrayClickRules(MillisecondClock clock) : clock_(std::move(clock)) {}

    enum class Toggle { Ignore, Hide, Show };

    // A click on the tray icon: whether it hides or shows the window, or is
    // swallowed (a second event of the same click within 50 ms, the click that
    // just hid the window by taking its activation within 250 ms, or a click
    // still owed to such a hide).
    Toggle onTrayClick(bool windowVisible);

    // The visible window lost the activation: true when it must hide. Not
    // after a tray click hid it, nor while held open. cursorOnTrayIcon: the
    // click that took the activation was on the tray icon.
    bool onDeactivate(bool cursorOnTrayIcon);

    // The next deactivation within 2 s leaves the window open (folder
    // chooser, opening a file).
    void holdOpen();

    // The window was shown beside the tray: pending swallows are dropped.
    void onShown();

private:
    std::uint32_t tick() const { return static_cast<std::uint32_t>(clock_()); }

    MillisecondClock clock_;
    bool hiddenByTray_ = false;
    std::uint32_t lastAutoHideTick_ = 0;
    int trayClicksToIgnore_ = 0;
    std::uint32_t autoHideOnTrayTick_ = 0;
    std::uint32_t lastToggleTick_ = 0;
    int keepOpenCount_ = 0;
    std::uint64_t keepOpenDeadline_ = 0;
};

// The panel (taskbar) that holds the tray: the strip of the screen outside
// its work area on the side of the anchor (the tray icon's centre), else the
// first such strip; empty when the work area is the whole screen.
QRect panelRect(const QRect& screen, const QRect& workArea, const QPoint& anchor);

// Index of the area holding the point, else of the nearest one; -1 for none.
int nearestArea(const std::vector<QRect>& areas, const QPoint& point);

// Top-left corner of a window of `size` beside the tray icon `icon`, inside
// `workArea` (that of the screen nearest the icon) at `margin` from its
// edges: centred over the icon above a bottom panel, below a top panel,
// beside a left or right panel, vertically centred on the icon. An empty
// panel counts as the work area (no panel edge known: bottom placement).
QPoint placeBesideTray(const QRect& icon, const QRect& panel, const QRect& workArea, const QSize& size, int margin);

// Where the window opens when no tray can place it: the centre of the area.
QPoint placeCentred(const QRect& workArea, const QSize& size);

}  // namespace sorvanta::app
