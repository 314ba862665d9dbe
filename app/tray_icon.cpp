/*
 * Connects the tray icon, its menu and the main window. Clicks on the icon and the window's loss
 * of activation are put to TrayClickRules, whose answer hides the window, shows it or leaves it
 * alone. Showing collects the screen, the icon's rectangle and the panel, then leaves the position
 * to the placing functions. One menu object serves both the icon and the window's context menu,
 * and is refilled before it opens. Without a tray at construction no icon object is created, so
 * icon_ stays null.
 */
#include "app/tray_icon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "app/window_painting.h"

namespace sorvanta::app {

namespace {

QScreen* screenNearest(const QPoint& point) {
    const auto screens = QGuiApplication::screens();
    // Filled in the order of screens, so the index found also picks the screen. With no screens
    // the primary one is returned, which may be null; callers check for that.
    std::vector<QRect> areas;
    for (QScreen* screen : screens) areas.push_back(screen->geometry());
    const int i = nearestArea(areas, point);
    return i >= 0 ? screens[i] : QGuiApplication::primaryScreen();
}

}  // namespace

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing is laid out on a 32-unit grid. At 64 pixels u is 2, so the square runs from
        // 2 to 62.
        const qreal u = size / 32.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours::accent);
        painter.drawRoundedRect(QRectF(1 * u, 1 * u, 30 * u, 30 * u), 7 * u, 7 * u);
        QPen lens(colours::white, 3.2 * u, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(lens);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(13.5 * u, 13.5 * u), 6.5 * u, 6.5 * u);
        painter.drawLine(QPointF(18.5 * u, 18.5 * u), QPointF(25 * u, 25 * u));
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

TrayIcon::TrayIcon(MainWindow* window, TrayCommands commands, MillisecondClock clock)
    : QObject(window), window_(window), commands_(std::move(commands)), rules_(std::move(clock)) {
    // Created even without a tray, because the window's context menu uses it too.
    menu_ = new QMenu(window);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        icon_ = new QSystemTrayIcon(applicationIcon(), this);
        icon_->setToolTip(QStringLiteral("Sorvanta"));
        icon_->setContextMenu(menu_);
        connect(menu_, &QMenu::aboutToShow, this, &TrayIcon::buildMenu);
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A double click can arrive as two events; the rules drop the second when it follows
            // within 50 ms. The context click is left to the menu set above.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                toggleFromTray(QCursor::pos());
            }
        });
        icon_->show();
    }
    connect(window_, &MainWindow::deactivated, this, &TrayIcon::onDeactivated);
    connect(window_, &MainWindow::holdOpenRequested, this, [this] { rules_.holdOpen(); });
    connect(window_, &MainWindow::contextMenuRequested, this, [this](const QPoint& at) {
        // aboutToShow is connected only where there is a tray, so this path fills the menu itself.
        buildMenu();
        menu_->popup(at);
    });
}

QMenu* TrayIcon::buildMenu() {
    // Without this, each opening would add another set of entries to the old ones.
    menu_->clear();
    QAction* autostart = menu_->addAction(QStringLiteral("Start at login"), this, [this] { commands_.toggleAutostart(); });
    autostart->setCheckable(true);
    autostart->setChecked(commands_.autostartEnabled());
    QAction* donate = menu_->addAction(QStringLiteral("Donate"), this, [this] {
        if (commands_.donate) commands_.donate();
    });
    donate->setEnabled(bool(commands_.donate));
    menu_->addAction(QStringLiteral("About"), this, [this] { commands_.about(); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Exit"), this, [this] { commands_.exit(); });
    return menu_;
}

QRect TrayIcon::trayIconRect() const {
    if (icon_ && icon_->geometry().isValid() && !icon_->geometry().isEmpty()) return icon_->geometry();
    const int side = scaled(24, window_->dpi());
    // The square is centred on the click: with a side of 24 it starts 12 pixels left of and above
    // it.
    if (lastClick_) return QRect(*lastClick_ - QPoint(side / 2, side / 2), QSize(side, side));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return QRect();
    // With no click known, the bottom right corner is the anchor, which favours a bottom or right
    // panel over a top or left one.
    const QRect panel = panelRect(screen->geometry(), screen->availableGeometry(), screen->geometry().bottomRight());
    return panel.isEmpty() ? screen->availableGeometry() : panel;
}

void TrayIcon::toggleFromTray(const QPoint& cursor) {
    // Recorded before the rules decide, so even an ignored click tells trayIconRect where the icon
    // is.
    lastClick_ = cursor;
    switch (rules_.onTrayClick(window_->isVisible())) {
    case TrayClickRules::Toggle::Hide:
        window_->hideToTray();
        break;
    case TrayClickRules::Toggle::Show:
        showNearTray();
        break;
    case TrayClickRules::Toggle::Ignore:
        break;
    }
}

void TrayIcon::showNearTray() {
    // Clears what earlier hides left behind, so the first click after showing is not swallowed on
    // their account.
    rules_.onShown();
    const int dpi = window_->dpi();
    const QSize size = windowSize(dpi);
    QPoint place;
    if (available()) {
        const QRect icon = trayIconRect();
        QScreen* screen = screenNearest(icon.center());
        // Without a screen, an area of the window's own size at the origin stands in, so the
        // placing functions still have something to work on.
        const QRect workArea = screen ? screen->availableGeometry() : QRect(QPoint(), size);
        const QRect panel = screen ? panelRect(screen->geometry(), workArea, icon.center()) : QRect();
        place = placeBesideTray(icon, panel, workArea, size, scaled(8, dpi));
    } else {
        QScreen* screen = screenNearest(QCursor::pos());
        place = placeCentred(screen ? screen->availableGeometry() : QRect(QPoint(), size), size);
    }
    window_->showAt(place);
}

void TrayIcon::showOnSecondStart() {
    if (!available()) showNearTray();
}

void TrayIcon::onDeactivated() {
    // A hidden window has nothing left to hide, and asking the rules would record an automatic
    // hide that did not take place.
    if (!window_->isVisible()) return;
    // The pointer's present position stands for the place of the click that took the activation.
    if (rules_.onDeactivate(trayIconRect().contains(QCursor::pos()))) window_->hideToTray();
}

}  // namespace sorvanta::app
