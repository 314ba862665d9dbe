// The About box: its title band, logo square and lines at 96 and 144 DPI,
// a long line cut to the dialog, and the application's icon when no logo
// can be loaded.
#include "app/about_dialog.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/window_layout.h"
#include "app/window_painting.h"
#include "icons/icon_renderer.h"
#include "qt_printers.h"

namespace sorvanta::app {
namespace {

TEST(AboutDialog, LayoutScalesWithDpi) {
    struct Case {
        int dpi, band, logo;
    };
    for (const Case c : {Case{96, 68, 48}, Case{144, 102, 72}}) {
        const QSize client = aboutClientSize(c.dpi);
        const AboutLayout layout = layoutAbout(client, c.dpi, 100, 110);
        EXPECT_EQ(layout.band, QRect(0, 0, client.width(), c.band)) << c.dpi;
        EXPECT_EQ(layout.logo.size(), QSize(c.logo, c.logo)) << c.dpi;
        // Logo and name centred together in the band.
        const int gap = scaled(10, c.dpi);
        EXPECT_LE(std::abs(layout.logo.left() - (client.width() - layout.name.right() - 1)), 1) << c.dpi;
        EXPECT_EQ(layout.name.left(), layout.logo.right() + 1 + gap);
        EXPECT_EQ(layout.logo.center().y(), layout.band.center().y());
        // Five lines between the band and the button, one above the other.
        EXPECT_GT(layout.lines[0].top(), layout.band.bottom());
        EXPECT_LT(layout.lines[4].bottom(), layout.okButton.top());
        EXPECT_EQ(layout.lines[1].top() - layout.lines[0].top(), scaled(16, c.dpi) + scaled(5, c.dpi));
        EXPECT_EQ(layout.okButton.size(), QSize(scaled(60, c.dpi), scaled(24, c.dpi)));
        EXPECT_EQ(layout.okButton.bottom() + 1, client.height() - scaled(12, c.dpi));
    }
    // A very long line is cut to the dialog less 24 units, and centred.
    const AboutLayout wide = layoutAbout(aboutClientSize(96), 96, 5000, 110);
    EXPECT_EQ(wide.lines[1], QRect(12, wide.lines[1].top(), 441 - 24, 16));
    // A short one still gets 120 units and 6 more.
    EXPECT_EQ(layoutAbout(aboutClientSize(96), 96, 10, 110).lines[0].width(), 126);
}

TEST(AboutDialog, DrawsTheLogoOrTheApplicationIcon) {
    int reloads = 0;
    QRectF drawnAt;
    bool loaded = false;
    LogoSource logo{[&] { return loaded; }, [&] { ++reloads; }, [&](QPainter&, const QRectF& r) { drawnAt = r; }};
    {
        // No logo: the icons are loaded again once, then the app icon is drawn.
        AboutDialog dialog(nullptr, 96, logo);
        EXPECT_EQ(reloads, 1);
        EXPECT_EQ(dialog.windowTitle(), "About Sorvanta");
        dialog.grab();
        EXPECT_FALSE(dialog.drewLogo());
        EXPECT_TRUE(drawnAt.isNull());
        EXPECT_EQ(dialog.line(1)->text(), "Version : 1.1.1.24");
        EXPECT_EQ(dialog.line(0)->geometry(), dialog.layout().lines[0]);
    }
    loaded = true;
    AboutDialog dialog(nullptr, 144, logo);
    EXPECT_EQ(reloads, 1);
    const QImage picture = dialog.grab().toImage();
    EXPECT_TRUE(dialog.drewLogo());
    EXPECT_EQ(drawnAt, QRectF(dialog.layout().logo));
    EXPECT_EQ(drawnAt.size(), QSizeF(72, 72));
    EXPECT_EQ(picture.pixelColor(2, 2), QColor(Qt::white));  // the band

    // OK and Escape end it.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    dialog.show();
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The About box as it opens from the window, with the logo of the picture
// files beside the build; with SORVANTA_SCREENSHOTS set to a folder, written
// there at 96 and 144 DPI (about-96dpi.png, about-144dpi.png).
TEST(AboutDialog, ShowsTheLogoOfTheIconSet) {
    MainWindow window;
    ASSERT_TRUE(window.iconSet().logo.has_value()) << "the picture files are not beside the build";
    const LogoSource logo{
        [&] { return window.iconSet().logo.has_value(); },
        [&] { window.reloadIcons(); },
        [&](QPainter& painter, const QRectF& square) {
            icons::drawVectorIcon(painter, square.toRect(), &*window.iconSet().logo);
        },
    };
    for (int dpi : {96, 144}) {
        AboutDialog dialog(nullptr, dpi, logo);
        const QImage picture = dialog.grab().toImage();
        EXPECT_TRUE(dialog.drewLogo());
        // The logo's accent square fills the middle of its place.
        EXPECT_EQ(picture.pixelColor(dialog.layout().logo.left() + scaled(4, dpi), dialog.layout().logo.center().y()),
                  colours::accent);
        if (const QByteArray folder = qgetenv("SORVANTA_SCREENSHOTS"); !folder.isEmpty())
            picture.save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("about-%1dpi.png").arg(dpi)));
    }
}

}  // namespace
}  // namespace sorvanta::app
