// The single-instance channel between two real processes: the test holds the
// lock and listens as the running instance would, the application binary is
// started again beside it. On the offscreen platform there is no tray, so
// the second start must bring the window back; anything but the one word on
// the socket must not. (With a tray a second start stays silent: the desktop
// end-to-end test checks that on a real tray.)
#include "app/instance_channel.h"

#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/os_calls.h"
#include "app/tray_icon.h"
#include "app/tray_rules.h"
#include "support/temp_dir.h"

namespace sorvanta::app {
namespace {

namespace fs = std::filesystem;

// Generous bounds for a Qt process to start (under a sanitizer too); the
// tests wait on conditions, never on the clock.
constexpr int startBound = 60000;

// Leaves a socket file at `path` with nobody listening, as a killed
// instance does.
void leaveStaleSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

class InstanceChannel : public testing::Test {
protected:
    InstanceChannel() {
        fs::permissions(dir.mkdir("run"), fs::perms::owner_all);
        tray = new TrayIcon(&window, TrayCommands{[] { return false; }, [] {}, {}, [] {}, [] {}},
                            [] { return std::uint64_t(0); });
        QObject::connect(&listener, &ShowRequestListener::showRequested, tray, &TrayIcon::showOnSecondStart);
    }

    // Starts the application as a second instance of this test's user, with
    // the per-user folders in the temporary folder; its exit code.
    int startAgain() {
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir / "run"));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString(dir / "cache"));
        environment.insert("HOME", QString::fromStdString(dir.path()));
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(SORVANTA_APP_BINARY, {"--query=carried?"});
        // This thread runs the listener: it keeps handling events meanwhile.
        if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, startBound)) {
            second.kill();
            second.waitForFinished();
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    test::TempDir dir;
    const std::string lockPath = dir / "run/Sorvanta.SingleInstance";
    const std::string socketPath = lockPath + ".socket";
    MainWindow window;
    TrayIcon* tray = nullptr;
    ShowRequestListener listener;
};

TEST_F(InstanceChannel, SecondStartBringsTheWindowBackWhereThereIsNoTray) {
    const InstanceLock lock = InstanceLock::acquire(lockPath);
    ASSERT_TRUE(lock.held());
    ASSERT_FALSE(tray->available());

    // Not listening yet (the instance is still starting): the second start
    // still ends quietly.
    EXPECT_EQ(startAgain(), 0);

    // A killed instance's socket is in the way; the lock holder replaces it.
    leaveStaleSocket(socketPath);
    ASSERT_TRUE(listener.listen(QString::fromStdString(socketPath)));
    struct stat status;
    ASSERT_EQ(lstat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 077, 0u) << "others may connect";

    ASSERT_FALSE(window.isVisible());
    EXPECT_EQ(startAgain(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, startBound));
    // Centred on the screen (the one with the pointer), not beside a tray.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.pos(), placeCentred(area, window.size()));
    // The arguments of the second start are not carried over.
    EXPECT_EQ(window.searchBox()->text(), "");

    // A second start while the window is open leaves it open.
    EXPECT_EQ(startAgain(), 0);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(InstanceChannel, AnythingButTheOneWordIsIgnored) {
    ASSERT_TRUE(listener.listen(QString::fromStdString(socketPath)));
    // "show" alone is cut short: the listener waits for the rest, then drops
    // the peer, as it drops one that says nothing.
    const QByteArray messages[] = {"hello", "SHOW\n", "show now\n", "showshow\n", QByteArray("\0show\n", 6), "show", ""};
    for (const QByteArray& message : messages) {
        QLocalSocket peer;
        peer.connectToServer(QString::fromStdString(socketPath));
        ASSERT_TRUE(peer.waitForConnected(startBound));
        peer.write(message);
        // Hung up by the listener once it has judged the message.
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, startBound))
            << message.toStdString();
        EXPECT_FALSE(window.isVisible()) << message.toStdString();
    }
}

TEST_F(InstanceChannel, ListenerReplacesOnlyASocket) {
    // The lock proves that a socket at the name is stale; anything else
    // there is not the application's and is left alone.
    ASSERT_TRUE(removeStaleSocket(socketPath));  // nothing there
    dir.write("run/elsewhere", "keep");
    const struct {
        const char* what;
        std::function<void()> place;
        bool listens;
    } cases[] = {
        {"stale socket", [&] { leaveStaleSocket(socketPath); }, true},
        {"regular file", [&] { dir.write("run/Sorvanta.SingleInstance.socket", "keep"); }, false},
        {"symbolic link", [&] { fs::create_symlink(dir / "run/elsewhere", socketPath); }, false},
        {"folder", [&] { fs::create_directory(socketPath); }, false},
    };
    for (const auto& c : cases) {
        c.place();
        ShowRequestListener other;
        EXPECT_EQ(other.listen(QString::fromStdString(socketPath)), c.listens) << c.what;
        if (!c.listens) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(socketPath))) << c.what;
            fs::remove(socketPath);
        }
    }
    EXPECT_EQ(fs::file_size(dir / "run/elsewhere"), 4u);
}

}  // namespace
}  // namespace sorvanta::app
