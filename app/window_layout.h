// Where everything in the main window goes, as plain arithmetic on the client
// rectangle and the DPI, so that it can be checked without a screen. Every
// length is given in units of 1/96 inch and scaled term by term with
// scaled(n, dpi) before it is added up (s(8) + s(16), not s(24)).
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <array>

namespace sorvanta::app {

inline constexpr int categoryCount = 7;
inline constexpr int detailCount = 6;

// n units at `dpi` in pixels, rounded to the nearest (halves away from zero);
// a DPI of 0 counts as 96.
int scaled(int n, int dpi);

// The window's size: 500 x 646 units.
QSize windowSize(int dpi);
// The fixed height of a row of the results list: 42 units.
inline int resultRowHeight(int dpi) { return scaled(42, dpi); }

// A rectangle given by its edges, right and bottom exclusive.
inline QRect edges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

struct WindowLayout {
    QRect searchFrame;
    QRect searchBox;
    QMargins searchBoxMargins;  // text margins inside the search box (left and right)
    QRect clearButton;
    QRect computerButton;
    QRect folderButton;
    QRect scopeLabel;
    QRect topPanel;
    std::array<QRect, categoryCount> iconRects;
    std::array<QRect, categoryCount> captionButtons;
    QRect categoryPanel;
    std::array<QRect, detailCount> detailButtons;
    QRect detailPanel;
    QRect resultsList;
    int cornerRadius = 0;  // of the window's rounded shape
};

// Everything but the footer, for a client rectangle at `dpi`.
WindowLayout layoutWindow(const QRect& client, int dpi);

// The chip painted behind a category icon: the icon rectangle grown by
// 5 units horizontally and 6 vertically.
QRect iconChipRect(const QRect& iconRect, int dpi);

// The index of the first icon rectangle holding the point, or -1.
int hitTestCategoryIcon(const WindowLayout& layout, const QPoint& point);

struct FooterLayout {
    QRect statusLabel;
    QRect reindexButton;
    QRect productName;  // the product name, drawn right-aligned in it
};

// The footer: the status label and "Re-Index", which follows the status text
// (measured with every digit as "8") at one gap but never runs into the
// product name. nameWidth is the name's width in the title font.
FooterLayout layoutFooter(const QRect& client, int dpi, int nameWidth, int statusTextWidth);

}  // namespace sorvanta::app
