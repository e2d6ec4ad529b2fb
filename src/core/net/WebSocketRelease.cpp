#include "core/net/WebSocketRelease.h"

#include <QTimer>
#include <QWebSocket>

namespace sonvela {

void releaseWebSocket(QWebSocket* socket, int closingGraceMs)
{
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QString());
    else
        socket->abort();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        QTimer::singleShot(closingGraceMs, socket, &QObject::deleteLater);
}

} // namespace sonvela
