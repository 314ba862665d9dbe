// How the main window looks: its palette, its seven fonts (copies of the
// desktop's general font at fixed pixel heights), the anti-aliased rounded
// shapes, the painted background and each of its painted buttons. Plain
// painting functions over rectangles from window_layout.h; the widgets in
// main_window.cpp call them from their paint events.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>

#include "app/window_layout.h"
#include "icons/icon_set.h"

namespace sorvanta::app {

namespace colours {
inline const QColor white{255, 255, 255};
inline const QColor panel{245, 245, 245};
inline const QColor footerLine{224, 224, 224};
inline const QColor border{198, 198, 198};
inline const QColor borderPressed{160, 160, 160};
inline const QColor hover{250, 250, 250};
inline const QColor pressed{244, 244, 244};
inline const QColor text{64, 64, 64};
inline const QColor mutedText{92, 92, 92};
inline const QColor secondaryText{117, 117, 117};
inline const QColor accent{120, 86, 255};
inline const QColor accentLight{242, 237, 255};
inline const QColor chipOff{232, 232, 232};
inline const QColor outline{226, 226, 232};
}  // namespace colours

struct WindowFonts {
    QFont main;        // 15: search box, scope label and buttons, "×", list, path popup
    QFont small;       // 12: second line of a row
    QFont medium;      // 13 medium: detail selector, "Re-Index"
    QFont status;      // 13: status label
    QFont title;       // 15 bold: product name
    QFont label;       // 11 bold: category captions
    QFont labelSmall;  // 10 bold: "Compressed"

    // Copies of `base` (the desktop's general font) with pixel heights s(n).
    static WindowFonts create(const QFont& base, int dpi);
};

// How a painted button is at the moment.
struct ButtonLook {
    bool pressed = false;
    bool hot = false;
    bool disabled = false;
};

// A filled rounded shape with a one-pixel outline; only the chosen sides
// rounded, and an optional separator line on its left edge (segments).
void fillRoundedShape(QPainter& painter, const QRect& rect, const QColor& fill, int radius, bool leftRounded,
                      bool rightRounded, bool separator);

// The window itself: white ground, footer band and its line, the three
// panels, the search frame, the category chips with their pictures (the
// active one in white on its accent where the category is on) and the
// product name with its logo. Pictures that are not loaded are not drawn.
void paintWindowBackground(QPainter& painter, const QRect& client, int dpi, const WindowLayout& layout,
                           const FooterLayout& footer, const WindowFonts& fonts, const icons::IconSet& icons,
                           const std::array<bool, categoryCount>& categoryOn);

// "Computer" or "Search folder": its picture and caption as one centred group.
void paintScopeButton(QPainter& painter, const QRect& rect, int dpi, ButtonLook look, const QString& caption,
                      const QFont& font, const icons::VectorIcon* icon);
void paintClearButton(QPainter& painter, const QRect& rect, int dpi, ButtonLook look, const QFont& font);
void paintReindexButton(QPainter& painter, const QRect& rect, int dpi, ButtonLook look, const QFont& font);
void paintCategoryCaption(QPainter& painter, const QRect& rect, bool on, const QString& caption, const QFont& font);
void paintDetailSegment(QPainter& painter, const QRect& rect, int dpi, int index, bool selected,
                        const QString& caption, const QFont& font);

}  // namespace sorvanta::app
