// The About box: a small modal dialog with the logo and the product name in
// a white title band, five centred lines under it (name, version, copyright,
// support address, web address) and an OK button. Escape, OK and the close
// box end it.
#pragma once

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QPushButton>

#include <array>
#include <functional>

namespace sorvanta::app {

// The product's own texts.
namespace about {
inline const QString productName = QStringLiteral("Sorvanta");
inline const QString version = QStringLiteral("Version : 1.1.1.24");
inline const QString copyright = QStringLiteral("Copyright \u00A9 2026 The Sorvanta developers");
inline const QString support = QStringLiteral("support@sorvanta.org");
inline const QString website = QStringLiteral("https://sorvanta.org");
}  // namespace about

// Where the dialog's parts go for a client size, a DPI, the widest of the
// five lines and the width of the product name in the title font.
struct AboutLayout {
    QRect band;       // the white title band
    QRect logo;       // the logo square in it
    QRect name;       // the product name beside the logo
    std::array<QRect, 5> lines;
    QRect okButton;
};
AboutLayout layoutAbout(const QSize& client, int dpi, int widestLine, int nameWidth);

// The client size of the dialog at a DPI (252 x 170 dialog units of the
// dialog's 9-point font at 96 DPI).
QSize aboutClientSize(int dpi);

// How the dialog gets its logo: whether one is loaded, loading the icons
// again, and drawing it into a square. Without a logo the application's
// icon is drawn instead.
struct LogoSource {
    std::function<bool()> loaded;
    std::function<void()> reload;
    std::function<void(QPainter&, const QRectF&)> draw;
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(QWidget* owner, int dpi, LogoSource logo);

    int dpi() const { return dpi_; }
    const AboutLayout& layout() const { return layout_; }
    QLabel* line(int i) const { return lines_[size_t(i)]; }
    QPushButton* okButton() const { return ok_; }
    // True when the last paint drew the loaded logo, false for the icon.
    bool drewLogo() const { return drewLogo_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutControls();

    int dpi_;
    LogoSource logo_;
    QFont titleFont_;
    std::array<QLabel*, 5> lines_{};
    QPushButton* ok_ = nullptr;
    AboutLayout layout_;
    bool drewLogo_ = false;
};

}  // namespace sorvanta::app
