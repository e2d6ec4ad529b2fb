#include "core/net/WebSocketUplink.h"

#include <QAbstractSocket>
#include <QSslSocket>
#include <QWebSocket>

#include <atomic>

namespace sonvela {

namespace {

constinit std::atomic<UnsentLimiter> installedLimiter { nullptr };
constinit std::atomic<OutstandingCounter> installedCounter { nullptr };
constinit std::atomic<MinimumRoundTripReader> installedRoundTripReader { nullptr };

} // namespace

UnsentLimiter installUnsentLimiter(UnsentLimiter limiter)
{
    return installedLimiter.exchange(limiter);
}

OutstandingCounter installOutstandingCounter(OutstandingCounter counter)
{
    return installedCounter.exchange(counter);
}

MinimumRoundTripReader installMinimumRoundTripReader(MinimumRoundTripReader reader)
{
    return installedRoundTripReader.exchange(reader);
}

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

qint64 kernelOutstandingBytes(const QWebSocket* socket)
{
    const OutstandingCounter counter = installedCounter.load();
    const QAbstractSocket* network = networkSocketOf(socket);
    if (counter == nullptr || network == nullptr || network->state() != QAbstractSocket::ConnectedState)
        return -1;
    const qintptr descriptor = network->socketDescriptor();
    return descriptor == -1 ? -1 : counter(descriptor);
}

double kernelMinimumRoundTripSeconds(const QWebSocket* socket)
{
    const MinimumRoundTripReader reader = installedRoundTripReader.load();
    const QAbstractSocket* network = networkSocketOf(socket);
    if (reader == nullptr || network == nullptr || network->state() != QAbstractSocket::ConnectedState)
        return -1;
    const qintptr descriptor = network->socketDescriptor();
    return descriptor == -1 ? -1 : reader(descriptor);
}

void limitUnsentUpload(QAbstractSocket* networkSocket)
{
    const UnsentLimiter limiter = installedLimiter.load();
    if (limiter == nullptr || networkSocket == nullptr)
        return;
    // Once connected, a TLS socket gives the descriptor of the TCP socket under it.
    const qintptr descriptor = networkSocket->socketDescriptor();
    if (descriptor != -1)
        limiter(descriptor, kWebSocketUnsentBytes);
}

} // namespace sonvela
