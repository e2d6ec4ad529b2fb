#include "core/net/WebSocketRelease.h"

#include <QTimer>
#include <QWebSocket>

namespace sonvela {

namespace {

// Sends the close frame on an open WebSocket; aborts one in any other state but closed.
void startClosing(QWebSocket* socket, QWebSocketProtocol::CloseCode closeCode)
{
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close(closeCode, QString());
    else if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

} // namespace

void closeWebSocket(QWebSocket* socket, QWebSocketProtocol::CloseCode closeCode, int closingGraceMs)
{
    startClosing(socket, closeCode);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return;
    // Tied to the socket: a socket deleted meanwhile takes the timer with it.
    QTimer::singleShot(closingGraceMs, socket, [socket] {
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    });
}

void releaseWebSocket(QWebSocket* socket, int closingGraceMs)
{
    releaseWebSocket(socket, QWebSocketProtocol::CloseCodeGoingAway, closingGraceMs);
}

void releaseWebSocket(QWebSocket* socket, QWebSocketProtocol::CloseCode closeCode, int closingGraceMs)
{
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    startClosing(socket, closeCode);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        QTimer::singleShot(closingGraceMs, socket, &QObject::deleteLater);
}

} // namespace sonvela
