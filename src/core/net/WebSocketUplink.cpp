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

namespace {

// The descriptor of the socket's connection while it is connected; -1 otherwise.
qintptr connectedDescriptor(const QWebSocket* socket)
{
    const QAbstractSocket* network = networkSocketOf(socket);
    if (network == nullptr || network->state() != QAbstractSocket::ConnectedState)
        return -1;
    return network->socketDescriptor();
}

} // namespace

qint64 kernelOutstandingBytes(const QWebSocket* socket)
{
    const OutstandingCounter counter = installedCounter.load();
    const qintptr descriptor = counter != nullptr ? connectedDescriptor(socket) : -1;
    return descriptor == -1 ? -1 : counter(descriptor);
}

double kernelMinimumRoundTripSeconds(const QWebSocket* socket)
{
    const MinimumRoundTripReader reader = installedRoundTripReader.load();
    const qintptr descriptor = reader != nullptr ? connectedDescriptor(socket) : -1;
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
