/*
 * Geometry is worked out by pure functions from a size, a DPI and measured text widths, and the
 * dialog applies the result. The constructor sets the fonts and creates the child widgets before
 * it fixes the size, because layoutControls measures and moves those widgets. Each resize runs the
 * layout again. The five lines and the button are child widgets, while the logo and the title are
 * painted from the stored layout_.
 */
#include "app/about_dialog.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

#include "app/tray_icon.h"
#include "app/window_layout.h"

namespace sorvanta::app {

QSize aboutClientSize(int dpi) {
    // 252 x 170 dialog units of a 9-point font whose units are 7 x 15 pixels
    // at 96 DPI.
    return QSize(scaled(441, dpi), scaled(319, dpi));
}

// With a client of 441 x 319 at 96 DPI, the button top is 319 - 12 - 24 = 283 and the text block
// is 100 high, so the first line starts at 68 + (283 - 100 - 68) / 2 = 125.
AboutLayout layoutAbout(const QSize& client, int dpi, int widestLine, int nameWidth) {
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    const int W = client.width(), H = client.height();
    const int header = s(68), lineHeight = s(16), lineGap = s(5);
    const int block = 5 * lineHeight + 4 * lineGap;
    const int buttonWidth = s(60), buttonHeight = s(24);
    const int buttonTop = H - s(12) - buttonHeight;
    const int textTop = header + (buttonTop - block - header) / 2;
    // The width follows the widest line within a minimum and the client's side margins, so a very
    // long text cannot push the labels outside the dialog.
    const int textWidth = std::min(std::max(s(120), widestLine) + s(6), W - s(24));
    const int textLeft = (W - textWidth) / 2;

    AboutLayout layout;
    for (int i = 0; i < 5; ++i) {
        layout.lines[size_t(i)] = QRect(textLeft, textTop + i * (lineHeight + lineGap), textWidth, lineHeight);
    }
    layout.okButton = QRect((W - buttonWidth) / 2, buttonTop, buttonWidth, buttonHeight);

    layout.band = QRect(0, 0, W, std::min(header, H));
    const int logoSize = std::max(s(24), layout.band.height() - s(20));
    const int gap = s(10);
    // Logo, gap and name are centred as one group: a 90-pixel name beside a 48-pixel logo in a
    // 441-pixel band puts the logo at 146 and the name at 204.
    const int logoLeft = layout.band.left() + (layout.band.width() - nameWidth - gap - logoSize) / 2;
    const int logoTop = layout.band.top() + (layout.band.height() - logoSize) / 2;
    layout.logo = QRect(logoLeft, logoTop, logoSize, logoSize);
    // QRect::right() is the last pixel inside the rectangle, hence the + 1.
    layout.name = QRect(layout.logo.right() + 1 + gap, layout.band.top(), nameWidth, layout.band.height());
    return layout;
}

AboutDialog::AboutDialog(QWidget* owner, int dpi, LogoSource logo)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), dpi_(dpi > 0 ? dpi : 96),
      logo_(std::move(logo)) {
    setWindowTitle(QStringLiteral("About Sorvanta"));
    setWindowIcon(applicationIcon());
    setModal(true);
    // Calling an empty std::function throws, so each callback is tested before use.
    if (logo_.loaded && !logo_.loaded() && logo_.reload) logo_.reload();

    QFont font = QApplication::font();
    font.setPixelSize(scaled(12, dpi_));  // 9 points
    setFont(font);
    titleFont_ = QApplication::font();
    titleFont_.setWeight(QFont::DemiBold);
    // Adding 36, half the divisor, rounds to the nearest pixel.
    titleFont_.setPixelSize(std::max(1, (18 * dpi_ + 36) / 72));  // 18 points

    const QString texts[5] = {about::productName, about::version, about::copyright, about::support, about::website};
    const QColor face = QApplication::palette().color(QPalette::Button);
    for (int i = 0; i < 5; ++i) {
        auto* label = new QLabel(texts[i], this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, face);
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        // Without this the label would not fill its background with the Window colour set above.
        label->setAutoFillBackground(true);
        lines_[size_t(i)] = label;
    }
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(aboutClientSize(dpi_));
    layoutControls();
}

void AboutDialog::layoutControls() {
    int widest = 0;
    for (QLabel* label : lines_) widest = std::max(widest, label->fontMetrics().horizontalAdvance(label->text()));
    const int nameWidth = QFontMetrics(titleFont_).horizontalAdvance(about::productName);
    layout_ = layoutAbout(size(), dpi_, widest, nameWidth);
    for (size_t i = 0; i < lines_.size(); ++i) lines_[i]->setGeometry(layout_.lines[i]);
    ok_->setGeometry(layout_.okButton);
    // Moving the children does not by itself redraw the painted logo and title.
    update();
}

void AboutDialog::resizeEvent(QResizeEvent*) { layoutControls(); }

void AboutDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    // Asked at every paint, so a logo that loads later replaces the icon at the next repaint.
    drewLogo_ = logo_.loaded && logo_.loaded() && logo_.draw;
    if (drewLogo_) {
        logo_.draw(painter, QRectF(layout_.logo));
    } else {
        applicationIcon().paint(&painter, layout_.logo);
    }
    painter.setFont(titleFont_);
    painter.setPen(QColor(31, 41, 55));
    painter.drawText(layout_.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     about::productName);
}

}  // namespace sorvanta::app
