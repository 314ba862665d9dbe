// The single-instance lock's channel: the instance that holds the lock
// listens on a per-user local socket, and a later start that finds the lock
// held says "show" there before it ends. The listener trusts nothing but that
// one fixed word; what the running instance does with it is its own choice
// (see TrayIcon::showOnSecondStart). UI thread only.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace sorvanta::app {

// The whole message of a later start.
inline const QByteArray showRequest = QByteArrayLiteral("show\n");

class ShowRequestListener : public QObject {
    Q_OBJECT
public:
    explicit ShowRequestListener(QObject* parent = nullptr);

    // Listens at `path` (connections from this user only), first removing a
    // socket left there by an instance that ended. Call only while holding
    // the instance lock. False when it cannot listen; the instance then runs
    // on without the channel. The socket file goes with the listener.
    bool listen(const QString& path);

signals:
    // A connection said exactly showRequest.
    void showRequested();

private:
    void accept();
    QLocalServer* server_;
};

// Connects to the running instance's socket at `path`, says showRequest and
// waits (briefly, bounded) until it hangs up, so that the request has been
// handled when this returns. False when no instance listens there.
bool askRunningInstanceToShow(const QString& path);

}  // namespace sorvanta::app
