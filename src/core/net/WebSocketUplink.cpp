#include "core/net/WebSocketUplink.h"

#include <QAbstractSocket>
#include <QSslSocket>
#include <QWebSocket>

namespace sonvela {

QAbstractSocket* networkSocketOf(const QWebSocket* socket)
{
    // The WebSocket makes its socket as a child of its own when it opens; it offers no other way to it.
    return socket ? socket->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

qint64 unwrittenBytes(const QWebSocket* socket)
{
    if (socket == nullptr)
        return 0;
    qint64 bytes = socket->bytesToWrite();
    // Over TLS the WebSocket counts only what is still to be encrypted.
    if (const auto* tls = qobject_cast<const QSslSocket*>(networkSocketOf(socket)))
        bytes += tls->encryptedBytesToWrite();
    return bytes;
}

void limitKernelSendBuffer(QAbstractSocket* networkSocket)
{
    // A TLS socket passes the option to the TCP socket under it.
    if (networkSocket != nullptr)
        networkSocket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kWebSocketSendBufferBytes);
}

} // namespace sonvela
