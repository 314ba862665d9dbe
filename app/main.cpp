// The entry procedure of the desktop application: settings and autostart
// entry, the single-instance lock and its channel, the elevation consent, the
// two arguments, the hidden window and the event loop. Every way out ends
// with code 0. "--version" and "--help" only print the version or the usage.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

#include "app/about_dialog.h"
#include "app/index_state.h"
#include "app/instance_channel.h"
#include "app/item_actions.h"
#include "app/main_window.h"
#include "app/tray_icon.h"
#include "icons/icon_renderer.h"

#include "app/os_calls.h"
#include "app/startup.h"

#include <stdio.h>
#include <string.h>

using namespace sorvanta::app;

namespace {

// The consent procedure's steps that reach outside, with the question and
// the failure owned by `owner` (none at start-up, the window later).
ElevationSteps elevationSteps(QWidget* owner, std::function<bool()> relaunch) {
    return ElevationSteps{
        hasElevatedCapabilities,
        [owner] {
            return QMessageBox::question(owner, QStringLiteral("Sorvanta elevation"), elevationQuestion,
                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        },
        std::move(relaunch),
        [owner](const QString& message) {
            QMessageBox::critical(owner, QStringLiteral("Sorvanta elevation"), message);
        },
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything needs a display or the instance lock, so that
    // scripts and packaging checks can ask any machine. SORVANTA_VERSION is
    // the project's version, set by the build.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("Sorvanta %s\n", SORVANTA_VERSION);
            return fflush(stdout) == 0 ? 0 : 1;
        }
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(
                "usage: sorvanta [--query=TEXT] [--scope-folder=FOLDER]\n"
                "       sorvanta --version | --help\n"
                "\n"
                "The search window in the tray: click its icon to open it.\n"
                "  --query=TEXT           fill the search box with TEXT\n"
                "  --scope-folder=FOLDER  limit the search to FOLDER\n"
                "  --version              print the version and exit\n",
                stdout);
            return fflush(stdout) == 0 ? 0 : 1;
        }
    }
    // Programs this process starts must never inherit its rights.
    dropInheritableCapabilities();
    returnFreedMemoryPromptly();
    // In a Wayland session with XWayland, prefer X11 so that the popup can
    // be placed beside the tray, unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    QStringList words;
    for (int i = 0; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
    const PendingArguments pending = PendingArguments::fromCommandLine(commandLineOf(words), QDir::currentPath());

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvanta"));
    QApplication::setApplicationVersion(QStringLiteral(SORVANTA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    const SettingsFile settings(settingsFilePath());
    const QString executable = QString::fromStdString(executablePath());
    const bool autostartEnabled = applyAutostartSetting(settings, autostartEntryPath(), executable);

    // The instance that relaunched this one still holds the lock while it
    // ends: an instance started by the elevation helper waits a moment.
    const int lockWait = qEnvironmentVariableIsSet("SORVANTA_ELEVATED_START") ? 5000 : 0;
    const InstanceLock lock = InstanceLock::acquire(instanceLockPath().toStdString(), lockWait);
    if (!lock.held()) {
        // The running instance decides whether this shows its window. The
        // arguments are not passed on: a second start ends at once.
        askRunningInstanceToShow(instanceSocketPath());
        return 0;
    }

    const ElevationSteps steps = elevationSteps(nullptr, [] { return relaunchElevated({}); });
    if (!ensureElevated(settings, steps)) return 0;

    PendingArguments arguments = pending;
    bool startAtLogin = autostartEnabled;
    QApplication::setWindowIcon(applicationIcon());
    auto* window = new MainWindow;
    // In the running window, a lack of rights reported by the engine asks
    // the same question; a relaunch carries the query and scope over and
    // ends this instance.
    const ElevationSteps windowSteps = elevationSteps(window, [window] {
        if (!relaunchElevated(relaunchArguments(window->searchBox()->text(), window->scopeFolder()))) return false;
        window->hide();
        QApplication::quit();
        return true;
    });
    auto* indexState = new IndexState(
        window, [&settings, windowSteps] { ensureElevated(settings, windowSteps); }, hasElevatedCapabilities);
    new ItemActions(window);
    // A folder scope given on the command line starts its own run, which
    // restores that scope's cache: the index of "Computer" is then neither
    // loaded nor indexed (loadIndex does nothing while a run is on).
    window->applyPendingArguments(arguments);
    indexState->loadIndex();

    QElapsedTimer clock;
    clock.start();
    // The donation page is a setting ("DonationPage" in the settings file);
    // without one the menu item is shown disabled.
    const QString donationPage = QSettings(settingsFilePath(), QSettings::IniFormat).value("DonationPage").toString();
    TrayCommands commands{
        [&] { return startAtLogin; },
        [&] {
            if (changeAutostartSetting(!startAtLogin, settings, autostartEntryPath(), executable)) {
                startAtLogin = !startAtLogin;
            } else {
                QMessageBox::critical(window, QStringLiteral("Sorvanta startup"),
                                      QStringLiteral("Unable to update the startup setting for Sorvanta."));
            }
        },
        donationPage.isEmpty() ? std::function<void()>() : [donationPage] { QDesktopServices::openUrl(QUrl(donationPage)); },
        [window] {
            const LogoSource logo{
                [window] { return window->iconSet().logo.has_value(); },
                [window] { window->reloadIcons(); },
                [window](QPainter& painter, const QRectF& square) {
                    if (window->iconSet().logo) sorvanta::icons::drawVectorIcon(painter, square.toRect(), &*window->iconSet().logo);
                },
            };
            AboutDialog dialog(window, window->dpi(), logo);
            dialog.exec();
        },
        [window] {
            window->hide();
            QApplication::quit();
        },
    };
    auto* tray = new TrayIcon(window, commands, [clock] { return std::uint64_t(clock.elapsed()); });
    QObject::connect(window, &MainWindow::aboutRequested, window, [commands] { commands.about(); });
    // With no tray to click, the window opens at once, and a later start of
    // the program is the way to bring it back.
    if (!tray->available()) tray->showNearTray();
    auto* listener = new ShowRequestListener(window);
    QObject::connect(listener, &ShowRequestListener::showRequested, tray, &TrayIcon::showOnSecondStart);
    listener->listen(instanceSocketPath());

    application.exec();
    delete window;
    return 0;
}
