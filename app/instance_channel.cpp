#include "app/instance_channel.h"

#include <QLocalSocket>
#include <QTimer>

#include "app/os_calls.h"

namespace sorvanta::app {

namespace {

// Bounds for a peer that connects and then stalls: the listener drops it, and
// a later start gives up on a running instance that does not answer.
constexpr int peerPatienceMilliseconds = 2000;

}  // namespace

ShowRequestListener::ShowRequestListener(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &ShowRequestListener::accept);
}

bool ShowRequestListener::listen(const QString& path) {
    if (!removeStaleSocket(path.toStdString())) return false;
    return server_->listen(path);
}

void ShowRequestListener::accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        // Reads no more than the one message can hold; a peer that says
        // anything else, or nothing in time, is dropped.
        peer->setReadBufferSize(showRequest.size());
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (peer->bytesAvailable() < showRequest.size()) return;
            // Acted on before hanging up: the later start waits for that.
            if (peer->read(showRequest.size()) == showRequest) emit showRequested();
            peer->abort();
        });
        QTimer::singleShot(peerPatienceMilliseconds, peer, [peer] { peer->abort(); });
    }
}

bool askRunningInstanceToShow(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(peerPatienceMilliseconds)) return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(peerPatienceMilliseconds)) return false;
    // The running instance hangs up once it has acted on the request.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(peerPatienceMilliseconds);
    return true;
}

}  // namespace sorvanta::app
