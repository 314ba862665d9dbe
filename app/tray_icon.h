// The tray icon, its menu ("Start at login", "Donate", "About", "Exit") and
// the window's showing and hiding beside it, on the rules of tray_rules.h.
// Where the desktop has no tray, the window opens centred on the screen with
// the pointer and the menu is reached from the window's context menu.
#pragma once

#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

#include "app/main_window.h"
#include "app/tray_rules.h"

namespace sorvanta::app {

// What the menu's commands do, supplied by the start-up code.
struct TrayCommands {
    std::function<bool()> autostartEnabled;
    std::function<void()> toggleAutostart;
    std::function<void()> donate;  // empty: no donation page is set
    std::function<void()> about;
    std::function<void()> exit;
};

// The application's own icon: a magnifying glass over a page, in the accent
// colour, drawn at any size.
QIcon applicationIcon();

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(MainWindow* window, TrayCommands commands, MillisecondClock clock);

    // True when a tray hosts the icon.
    bool available() const { return icon_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable(); }
    // The menu, built afresh at each opening.
    QMenu* buildMenu();
    // Shows the window beside the tray, or centred where there is none.
    void showNearTray();
    // A later start of the program: with no tray to click, it brings the
    // window back (centred, raised and active); with a tray it does nothing.
    void showOnSecondStart();
    // The icon's screen rectangle: its geometry where the tray reports one,
    // else a small square around the pointer of the last tray click, else the
    // panel, else the work area.
    QRect trayIconRect() const;
    TrayClickRules& rules() { return rules_; }

    // A click on the icon at the pointer position `cursor`.
    void toggleFromTray(const QPoint& cursor);

private:
    void onDeactivated();

    MainWindow* window_;
    TrayCommands commands_;
    TrayClickRules rules_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    std::optional<QPoint> lastClick_;
};

}  // namespace sorvanta::app
