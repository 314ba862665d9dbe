/*
 * Draws the main window's ground and its buttons with a QPainter, on rectangles worked out
 * beforehand by the layout functions. Nothing is kept between calls: button looks, captions, fonts
 * and pictures come in as arguments. A button function first fills its whole rectangle, then draws
 * any shape and picture, and the text last. roundRect and fillRoundedShape restore the painter's
 * state, while text drawing leaves its font and pen set, so new code must set its own before
 * drawing.
 */
#include "app/window_painting.h"

#include <QFontMetrics>

#include "icons/icon_renderer.h"
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace sorvanta::app {

namespace {

QFont sized(const QFont& base, int pixels, int weight = -1) {
    QFont font = base;
    // Qt rejects a pixel size of 0 or less, which a small scaled size could reach, hence the floor
    // of 1. A negative weight keeps the base font's own.
    font.setPixelSize(std::max(1, pixels));
    if (weight >= 0) font.setWeight(QFont::Weight(weight));
    return font;
}

// A rounded rectangle as the window draws its panels: corner ellipse
// `ellipse` x `ellipse`, pen and fill given.
void roundRect(QPainter& painter, const QRect& rect, int ellipse, const QColor& pen, const QColor& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(pen, 1));
    painter.setBrush(fill);
    const qreal r = ellipse / 2.0;
    // A one-pixel pen is centred on the path, so the half-pixel inset puts the line on pixel
    // centres inside the rectangle: 0 to 10 becomes 0.5 to 9.5. The ellipse argument is a
    // diameter, so 6 gives corners of radius 3.
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    painter.restore();
}

void centredText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, const QColor& colour) {
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
}

}  // namespace

WindowFonts WindowFonts::create(const QFont& base, int dpi) {
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    // The initialisers go by position and must stay in the order of the fields in WindowFonts:
    // swapping two still compiles and swaps the fonts.
    return WindowFonts{
        sized(base, s(15)),
        sized(base, s(12)),
        sized(base, s(13), QFont::Medium),
        sized(base, s(13)),
        sized(base, s(15), QFont::Bold),
        sized(base, s(11), QFont::Bold),
        sized(base, s(10), QFont::Bold),
    };
}

void fillRoundedShape(QPainter& painter, const QRect& rect, const QColor& fill, int radius, bool leftRounded,
                      bool rightRounded, bool separator) {
    if (rect.isEmpty()) return;
    const qreal L = rect.left(), T = rect.top(), R = rect.left() + rect.width() - 1,
                B = rect.top() + rect.height() - 1;
    // The corner's diameter, kept below the shorter side so that opposite corners cannot overlap:
    // a shape 40 x 10 with radius 6 gets min(9, 12) = 9.
    const qreal d = std::min(std::min(rect.height(), rect.width()) - 1, 2 * radius);
    // Clockwise on screen, as the corners are named: top-left, top-right,
    // bottom-right, bottom-left (Qt's angles turn the other way).
    QPainterPath path;
    if (leftRounded) {
        path.arcMoveTo(L, T, d, d, 180);
        path.arcTo(L, T, d, d, 180, -90);
    } else {
        path.moveTo(L, T);
    }
    if (rightRounded) {
        // arcTo first draws a straight line from the current point to the arc's start, so the top
        // and right edges need no lineTo here.
        path.arcTo(R - d, T, d, d, 90, -90);
        path.arcTo(R - d, B - d, d, d, 0, -90);
    } else {
        path.lineTo(R, T);
        path.lineTo(R, B);
    }
    if (leftRounded) {
        path.arcTo(L, B - d, d, d, 270, -90);
    } else {
        path.lineTo(L, B);
    }
    path.closeSubpath();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(0.5, 0.5);  // one-pixel lines on pixel centres
    QPen pen(colours::outline, 1);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(fill);
    painter.drawPath(path);
    if (separator) painter.drawLine(QPointF(L, T + 4), QPointF(L, B - 4));
    painter.restore();
}

void paintWindowBackground(QPainter& painter, const QRect& client, int dpi, const WindowLayout& layout,
                           const FooterLayout& footer, const WindowFonts& fonts, const icons::IconSet& icons,
                           const std::array<bool, categoryCount>& categoryOn) {
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    painter.fillRect(client, colours::white);
    const int F = s(38);
    // QRect's bottom() is the last row inside, so 1 is added to get the exclusive edge: a client
    // 646 high at 96 DPI gives 645 + 1 - 38 = 608.
    const QRect band(client.left(), client.bottom() + 1 - F, client.width(), F);
    painter.fillRect(band, colours::panel);
    painter.fillRect(QRect(band.left(), band.top(), band.width(), std::max(1, s(1))), colours::footerLine);

    // The panels go down before the search frame and the chips, which lie on them and would
    // otherwise be covered.
    for (const QRect& panel : {layout.topPanel, layout.categoryPanel, layout.detailPanel}) {
        roundRect(painter, panel, s(6), colours::panel, colours::panel);
    }
    roundRect(painter, layout.searchFrame.adjusted(1, 1, -1, -1), s(6), colours::border, colours::white);

    constexpr icons::Colour white = 0xFFFFFF;
    for (int i = 0; i < categoryCount; ++i) {
        const icons::CategoryIcons& pictures = icons.categories[size_t(i)];
        const QRect& iconRect = layout.iconRects[size_t(i)];
        // This check must stay ahead of the dereferences of active and normal below. A skipped
        // category gets no chip either.
        if (!pictures.loaded() || iconRect.isEmpty()) continue;
        const bool on = categoryOn[size_t(i)];
        QColor chip = colours::chipOff;
        if (on) {
            const icons::Colour accent = icons::accentColour(&*pictures.active);
            // The packed colour holds red in its lowest byte: 0xFF5678 unpacks to red 120, green
            // 86, blue 255.
            chip = QColor(int(accent & 0xFF), int((accent >> 8) & 0xFF), int((accent >> 16) & 0xFF));
        }
        roundRect(painter, iconChipRect(iconRect, dpi), s(6), chip, chip);
        if (on) {
            icons::drawVectorIcon(painter, iconRect, &*pictures.active, white, white);
        } else {
            icons::drawVectorIcon(painter, iconRect, &*pictures.normal);
        }
    }

    const QString name = QStringLiteral("Sorvanta");
    painter.setFont(fonts.title);
    painter.setPen(colours::mutedText);
    painter.drawText(footer.productName, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, name);
    if (icons.logo) {
        // The logo sits just left of where the right-aligned name starts.
        const int nameLeft = footer.productName.right() + 1 -
                             int(std::ceil(QFontMetricsF(fonts.title).horizontalAdvance(name)));
        // layoutFooter reserves the same s(19) and s(3) when it limits the "Re-Index" button.
        // Change them in both places, or the button can run into the logo.
        const int side = s(19);
        const int top = footer.productName.top() + (footer.productName.height() - side) / 2;
        icons::drawVectorIcon(painter, QRect(nameLeft - s(3) - side, top, side, side), &*icons.logo);
    }
}

void paintScopeButton(QPainter& painter, const QRect& rect, int dpi, ButtonLook look, const QString& caption,
                      const QFont& font, const icons::VectorIcon* icon) {
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    painter.fillRect(rect, colours::white);
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    roundRect(painter, inner, s(6), look.pressed ? colours::borderPressed : colours::border,
              look.hot ? colours::hover : colours::white);
    // Icon and caption as one centred group. Fractional advances rounded up,
    // so a caption that fits is never cut.
    const QFontMetricsF metrics(font);
    const int textWidth = int(std::ceil(metrics.horizontalAdvance(caption)));
    // The room left beside icon, gap and text. With an inner width of 178 at 96 DPI, a caption of
    // 60 leaves 94 and the group starts 47 in; one of 200 leaves -46, so the group starts at the
    // left edge and the text is elided to 154.
    const int free = inner.width() - (s(16) + s(8) + textWidth);
    const int start = inner.left() + (free >= 1 ? free / 2 : 0);
    icons::drawVectorIcon(painter, edges(start, inner.top() + s(4), start + s(16), inner.bottom() + 1 - s(4)), icon);
    const int textLeft = start + s(16) + s(8);
    const QRect textRect = edges(textLeft, inner.top(), std::min(textLeft + textWidth, inner.right() + 1),
                                 inner.bottom() + 1);
    painter.setFont(font);
    painter.setPen(colours::text);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(caption, Qt::ElideRight, textRect.width()));
}

void paintClearButton(QPainter& painter, const QRect& rect, int dpi, ButtonLook look, const QFont& font) {
    painter.fillRect(rect, colours::white);
    const QColor fill = look.pressed ? colours::pressed : look.hot ? colours::hover : colours::white;
    roundRect(painter, rect.adjusted(scaled(2, dpi), scaled(2, dpi), -scaled(2, dpi), -scaled(2, dpi)),
              scaled(10, dpi), fill, fill);
    centredText(painter, rect, QStringLiteral("×"), font, colours::mutedText);
}

void paintReindexButton(QPainter& painter, const QRect& rect, int dpi, ButtonLook look, const QFont& font) {
    painter.fillRect(rect, colours::panel);
    // The first flag set decides, so a disabled button shows neither press nor hover. Hover
    // changes the fill alone; the ink below ignores it.
    const QColor fill = look.disabled ? colours::pressed
                        : look.pressed ? colours::accentLight
                        : look.hot     ? colours::hover
                                       : colours::panel;
    fillRoundedShape(painter, rect.adjusted(0, 1, 0, -1), fill, scaled(6, dpi), true, true, false);
    const QColor ink = look.disabled ? colours::secondaryText : look.pressed ? colours::accent : colours::text;
    centredText(painter, rect, QStringLiteral("Re-Index"), font, ink);
}

void paintCategoryCaption(QPainter& painter, const QRect& rect, bool on, const QString& caption, const QFont& font) {
    painter.fillRect(rect, colours::panel);
    // Wide desktop fonts (DejaVu Sans) do not fit "Compressed" into a cell: the
    // caption then steps down a pixel at a time instead of being cut.
    QFont fitted = font;
    // Stops at 7 pixels even if the caption is still too wide. A font sized in points reports a
    // pixel size of -1 and is left as it is.
    while (fitted.pixelSize() > 7 && QFontMetrics(fitted).horizontalAdvance(caption) > rect.width()) {
        fitted.setPixelSize(fitted.pixelSize() - 1);
    }
    centredText(painter, rect, caption, fitted, on ? colours::text : colours::mutedText);
}

void paintDetailSegment(QPainter& painter, const QRect& rect, int dpi, int index, bool selected,
                        const QString& caption, const QFont& font) {
    painter.fillRect(rect, colours::panel);
    const bool first = index == 0, last = index == detailCount - 1;
    // Only the row's outer ends move in by a pixel; between segments the full width is kept so
    // that neighbours meet without a gap.
    const QRect inner = rect.adjusted(first ? 1 : 0, 1, last ? -1 : 0, -1);
    fillRoundedShape(painter, inner, selected ? colours::accentLight : colours::panel, scaled(6, dpi), first, last,
                     !first);
    centredText(painter, rect, caption, font, selected ? colours::accent : colours::text);
}

}  // namespace sorvanta::app
