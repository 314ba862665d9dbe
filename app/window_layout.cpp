/*
 * Turns the client rectangle and the DPI into pixel rectangles for the main window, keeping no
 * state between calls. layoutWindow works downwards: the top of a block comes from the heights and
 * gaps above it, and the results list takes the height that remains over the footer. layoutFooter
 * works from the client's bottom edge instead. The hit test and the chip rectangle start from the
 * icon rectangles that layoutWindow has placed.
 */
#include "app/window_layout.h"

#include <algorithm>

namespace sorvanta::app {

int scaled(int n, int dpi) {
    if (dpi == 0) dpi = 96;
    const long long product = static_cast<long long>(n) * dpi;
    // Integer division cuts towards zero, so a negative product is negated, rounded and negated
    // back. At 120 DPI 6 gives (720 + 48) / 96 = 8 and -6 gives -8; adding 48 to -720 directly
    // would give -7.
    return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

QSize windowSize(int dpi) { return QSize(scaled(500, dpi), scaled(646, dpi)); }

WindowLayout layoutWindow(const QRect& client, int dpi) {
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    const int left = client.left(), right = client.left() + client.width();
    const int bottom = client.top() + client.height();
    const int M = s(16), G = s(8), BH = s(26), BW = s(180), SB = s(38), EH = s(22), X = s(24), P = s(10),
              IH = s(30), CH = s(18), DH = s(28), F = s(38);

    WindowLayout layout;
    const int W = right - 2 * M - left;
    const int SW = W - BW - G;
    // Centres the search frame on the two stacked buttons: at 96 DPI (8 + 52 - 38) / 2 + 16 = 27,
    // so the frame spans 27 to 65 and the buttons 16 to 76.
    const int SY = (G + 2 * BH - SB) / 2 + M;
    layout.searchFrame = edges(M, SY, M + SW, SY + SB);
    layout.searchBoxMargins = QMargins(s(6), 0, s(8) + X, 0);
    layout.searchBox = QRect(s(10) + M, (SB - EH) / 2 + SY, std::max(80, M + SW - (X + s(18)) - (s(10) + M)), EH);
    layout.clearButton = QRect(SW + M - X - s(7), (SB - X) / 2 + SY, X, X);
    layout.computerButton = QRect(M + W - BW, M, BW, BH);
    layout.folderButton = QRect(M + W - BW, BH + M + G, BW, BH);
    layout.scopeLabel = QRect(M, SY + SB + G - s(6), SW, s(20));

    const int PL = std::max(left, M - s(6));
    const int PR = std::min(right, right - M + s(6));
    layout.topPanel = edges(PL, M - P, PR, layout.scopeLabel.y() + layout.scopeLabel.height() + P);

    const int T = s(10) + 2 * BH + 3 * G + M;
    const int S = (W - 6 * s(6)) / 7;
    const int step = s(6) + S;
    for (int i = 0; i < categoryCount; ++i) {
        const int x = M + i * step;
        layout.iconRects[i] = edges(x + s(8), T + s(2) - s(9), x + S - s(8), T + IH - s(2) - s(9));
        layout.captionButtons[i] = QRect(x, T + IH, S, CH);
    }
    layout.categoryPanel = edges(PL, T - P - s(3), PR, T + P + IH + CH);

    const int y = s(8) + T + IH + CH + G;
    // The division drops a remainder, which the last segment takes up so that the row ends exactly
    // at M + W. With W = 469 five segments are 78 wide and the last is 79.
    const int segment = W / 6;
    for (int j = 0; j < detailCount; ++j) {
        layout.detailButtons[j] = QRect(M + j * segment, y, j == detailCount - 1 ? W - 5 * segment : segment, DH);
    }
    layout.detailPanel = edges(PL, y - P, PR, y + DH + P);

    const int listTop = y + DH + P;
    layout.resultsList = QRect(M, listTop, W, bottom - listTop - F - G);
    layout.cornerRadius = s(8);
    return layout;
}

QRect iconChipRect(const QRect& iconRect, int dpi) {
    const int h = scaled(5, dpi), v = scaled(6, dpi);
    return iconRect.adjusted(-h, -v, h, v);
}

int hitTestCategoryIcon(const WindowLayout& layout, const QPoint& point) {
    for (int i = 0; i < categoryCount; ++i) {
        if (layout.iconRects[i].contains(point)) return i;
    }
    return -1;
}

FooterLayout layoutFooter(const QRect& client, int dpi, int nameWidth, int statusTextWidth) {
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    const int right = client.left() + client.width(), bottom = client.top() + client.height();
    const int M = s(16), G = s(8), F = s(38), RW = s(96), RH = s(28), SH = s(24);
    const int statusTop = bottom + s(1) + (F - SH) / 2 - F;
    const int buttonTop = bottom + (F - RH) / 2 - F;
    const int NW = std::max(s(72), nameWidth);
    // The rightmost place that leaves room for logo and name: at 96 DPI, 500 wide with a name of
    // 72, it is 500 - 206 = 294. A status text of 150 pulls the button left to 174; one of 400
    // leaves it at 294 and the label gets 270.
    int x = right - (NW + s(3) + s(19) + s(16) + RW);
    x = std::max(x, M);
    x = std::min(x, statusTextWidth + G + M);

    FooterLayout footer;
    footer.statusLabel = QRect(M, statusTop, std::max(0, x - G - M), SH);
    footer.reindexButton = QRect(x, buttonTop, RW, RH);
    // The name's box ends s(16) before the right edge and is NW wide, the room
    // the button's limit above keeps for it (a box starting at right - NW
    // would be s(16) narrower than the name).
    footer.productName = edges(right - s(16) - NW, bottom - s(34), right - s(16), bottom - s(12));
    return footer;
}

}  // namespace sorvanta::app
