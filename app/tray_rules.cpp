/*
 * Decides from ticks and counters whether a tray click hides the window, shows it or is dropped,
 * and computes where the window goes. onDeactivate records an automatic hide, the next onTrayClick
 * uses that record to recognise the click that caused it, and onShown wipes it. A stored tick of 0
 * means that nothing is recorded. The placement functions keep no state.
 */
#include "app/tray_rules.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace sorvanta::app {

TrayClickRules::Toggle TrayClickRules::onTrayClick(bool windowVisible) {
    // Tick differences are unsigned 32-bit, so they survive the counter's wrap.
    const std::uint32_t now = tick();
    // An event dropped here does not renew the tick, so the 50 ms run from the last click that got
    // past this test. After one at 1000, an event at 1040 is dropped and one at 1060 is judged
    // afresh.
    if (lastToggleTick_ != 0 && now - lastToggleTick_ <= 50) return Toggle::Ignore;
    if (lastAutoHideTick_ != 0) {
        // Taking the tick also clears it, so it is used up even when it proves too old.
        const std::uint32_t hidAt = std::exchange(lastAutoHideTick_, 0);
        if (now - hidAt <= 250) {
            // The other two records describe the same hide; left standing, they would swallow the
            // next click as well.
            trayClicksToIgnore_ = 0;
            autoHideOnTrayTick_ = 0;
            lastToggleTick_ = now;
            return Toggle::Ignore;
        }
    }
    if (autoHideOnTrayTick_ != 0) {
        if (tick() - autoHideOnTrayTick_ <= 250) {
            lastToggleTick_ = now;
            return Toggle::Ignore;
        }
        autoHideOnTrayTick_ = 0;
    }
    // Catches a click that comes late. After a hide at 5000 with the pointer on the icon, a click
    // at 5400 fails both 250 ms tests but is still the one owed.
    if (trayClicksToIgnore_ > 0) {
        --trayClicksToIgnore_;
        lastToggleTick_ = now;
        return Toggle::Ignore;
    }
    lastToggleTick_ = now;
    if (windowVisible) {
        hiddenByTray_ = true;
        lastAutoHideTick_ = 0;
        return Toggle::Hide;
    }
    return Toggle::Show;
}

bool TrayClickRules::onDeactivate(bool cursorOnTrayIcon) {
    if (hiddenByTray_) {
        hiddenByTray_ = false;
        lastAutoHideTick_ = 0;
        return false;
    }
    // A hold covers one deactivation. Past its deadline it is cleared and the window hides as
    // usual.
    if (keepOpenCount_ > 0) {
        if (clock_() <= keepOpenDeadline_) {
            if (--keepOpenCount_ == 0) keepOpenDeadline_ = 0;
            return false;
        }
        keepOpenCount_ = 0;
        keepOpenDeadline_ = 0;
    }
    lastAutoHideTick_ = tick();
    if (cursorOnTrayIcon) {
        // Raised to one, not added to, so repeated hides do not pile up owed clicks.
        trayClicksToIgnore_ = std::max(trayClicksToIgnore_, 1);
        autoHideOnTrayTick_ = tick();
    }
    return true;
}

void TrayClickRules::holdOpen() {
    keepOpenCount_ = std::max(keepOpenCount_, 1);
    // A further call moves the deadline but still covers a single deactivation. Called at 1000, it
    // holds up to and including 3000.
    keepOpenDeadline_ = clock_() + 2000;
}

void TrayClickRules::onShown() {
    trayClicksToIgnore_ = 0;
    autoHideOnTrayTick_ = 0;
    lastAutoHideTick_ = 0;
    hiddenByTray_ = false;
}

QRect panelRect(const QRect& screen, const QRect& workArea, const QPoint& anchor) {
    // The far edges are one past the last pixel, unlike QRect::right() and bottom(), so that
    // neighbouring strips meet exactly.
    const int sl = screen.left(), st = screen.top(), sr = sl + screen.width(), sb = st + screen.height();
    const int wl = workArea.left(), wt = workArea.top(), wr = wl + workArea.width(), wb = wt + workArea.height();
    // Order matters for the fallback: bottom, top, left, right. A 1920 by 1080 screen with a work
    // area 1040 high leaves just a bottom strip 40 high.
    const QRect strips[] = {edges(sl, wb, sr, sb), edges(sl, st, sr, wt), edges(sl, st, wl, sb), edges(wr, st, sr, sb)};
    QRect first;
    for (const QRect& strip : strips) {
        if (strip.width() <= 0 || strip.height() <= 0) continue;
        if (strip.contains(anchor)) return strip;
        if (first.isNull()) first = strip;
    }
    return first;
}

int nearestArea(const std::vector<QRect>& areas, const QPoint& point) {
    int best = -1;
    long long bestDistance = LLONG_MAX;
    for (int i = 0; i < int(areas.size()); ++i) {
        const QRect& a = areas[i];
        const long long dx = point.x() < a.left() ? a.left() - point.x() : std::max(0, point.x() - a.right());
        const long long dy = point.y() < a.top() ? a.top() - point.y() : std::max(0, point.y() - a.bottom());
        const long long distance = dx * dx + dy * dy;
        // The strict comparison lets the earlier area win a tie.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

QPoint placeBesideTray(const QRect& icon, const QRect& panel, const QRect& workArea, const QSize& size, int margin) {
    const int waLeft = workArea.left(), waTop = workArea.top();
    const int waRight = waLeft + workArea.width(), waBottom = waTop + workArea.height();
    // The work area compared with itself is at neither top, left nor right, which leaves the
    // bottom placement.
    const QRect tb = panel.isEmpty() ? workArea : panel;
    const int tbLeft = tb.left(), tbTop = tb.top(), tbRight = tbLeft + tb.width(), tbBottom = tbTop + tb.height();
    const int ax = icon.left() + (icon.width()) / 2, ay = icon.top() + icon.height() / 2;
    const int width = size.width(), height = size.height();

    const bool atTop = tbBottom <= waTop;
    const bool atLeft = tbRight <= waLeft;
    const bool atRight = tbLeft >= waRight;
    int x = ax - width / 2;
    int y = waBottom - margin - height;
    if (atTop) {
        y = waTop + margin;
    } else if (atLeft || atRight) {
        y = ay - height / 2;
    }
    if (atLeft) {
        x = waLeft + margin;
    } else if (atRight) {
        x = std::max(waRight - margin - width, waLeft + margin);
    } else {
        x = std::max(x, waLeft + margin);
    }
    y = std::max(y, waTop + margin);
    // These limits come last and so win over the left and top ones. In a 1920 wide area at margin
    // 8, a 400 wide window centred on 1900 starts at 1700, would end at 2100, and is moved to
    // 1512.
    if (x + width > waRight - margin) x = waRight - margin - width;
    if (y + height > waBottom - margin) y = waBottom - margin - height;
    return QPoint(x, y);
}

QPoint placeCentred(const QRect& workArea, const QSize& size) {
    return QPoint(workArea.left() + (workArea.width() - size.width()) / 2,
                  workArea.top() + (workArea.height() - size.height()) / 2);
}

}  // namespace sorvanta::app
