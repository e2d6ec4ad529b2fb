/*
 * Keeps the platform's socket hooks, which the application installs once for the whole process,
 * and routes a WebSocket's kernel questions through them. Each question first finds the TCP or TLS
 * socket under the WebSocket. It then gets that socket's descriptor, but only while the socket is
 * connected and the installed confirmer accepts the descriptor as that connection. Without a
 * confirmer, each question yields -1 and no upload is limited. Each install swaps its hook
 * atomically and returns the one before, so a caller can put it back.
 */
#include "core/net/WebSocketUplink.h"

#include "core/net/NetLog.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QSslSocket>
#include <QWebSocket>

#include <atomic>

namespace sonvela {

namespace {

// Atomic, so an install on one thread and a load on another each see a whole pointer; nullptr
// means no hook.
constinit std::atomic<UnsentLimiter> installedLimiter { nullptr };
constinit std::atomic<OutstandingCounter> installedCounter { nullptr };
constinit std::atomic<MinimumRoundTripReader> installedRoundTripReader { nullptr };
constinit std::atomic<ConnectionConfirmer> installedConfirmer { nullptr };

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

ConnectionConfirmer installConnectionConfirmer(ConnectionConfirmer confirmer)
{
    return installedConfirmer.exchange(confirmer);
}

qintptr kernelDescriptorOf(const QAbstractSocket* networkSocket)
{
    const ConnectionConfirmer confirmer = installedConfirmer.load();
    // The confirmer is checked before anything else, so without one no descriptor is ever handed
    // out, even when a counter, reader or limiter is installed.
    if (confirmer == nullptr || networkSocket == nullptr || networkSocket->state() != QAbstractSocket::ConnectedState)
        return -1;
    // Once connected, a TLS socket gives the descriptor of the TCP socket under it.
    const qintptr descriptor = networkSocket->socketDescriptor();
    // Through a proxy engine the confirmer rejects the number, and the caller gets -1 as if there
    // were no connection.
    if (descriptor == -1
        || !confirmer(descriptor, networkSocket->localAddress(), networkSocket->localPort(), networkSocket->peerAddress(),
            networkSocket->peerPort()))
        return -1;
    return descriptor;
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
    // Example: 1000 bytes still in the WebSocket's buffer plus 400 encrypted bytes under it give
    // 1400.
    qint64 bytes = socket->bytesToWrite();
    // Over TLS the WebSocket counts only what is still to be encrypted.
    if (const auto* tls = qobject_cast<const QSslSocket*>(networkSocketOf(socket)))
        bytes += tls->encryptedBytesToWrite();
    return bytes;
}

qint64 kernelOutstandingBytes(const QWebSocket* socket)
{
    const OutstandingCounter counter = installedCounter.load();
    // The counter is checked before the descriptor lookup, so no counter means the confirmer is
    // never called; a negative result from the counter itself passes through unchanged.
    const qintptr descriptor = counter != nullptr ? kernelDescriptorOf(networkSocketOf(socket)) : -1;
    return descriptor == -1 ? -1 : counter(descriptor);
}

double kernelMinimumRoundTripSeconds(const QWebSocket* socket)
{
    const MinimumRoundTripReader reader = installedRoundTripReader.load();
    const qintptr descriptor = reader != nullptr ? kernelDescriptorOf(networkSocketOf(socket)) : -1;
    return descriptor == -1 ? -1 : reader(descriptor);
}

void limitUnsentUpload(QAbstractSocket* networkSocket)
{
    // A socket that is not yet connected returns here without a warning, so an early call does
    // nothing and must be repeated once the socket has connected.
    if (networkSocket == nullptr || networkSocket->socketDescriptor() == -1)
        return;
    const qintptr descriptor = kernelDescriptorOf(networkSocket);
    if (descriptor == -1) {
        // The warning comes only when a confirmer exists and the socket is connected, which means
        // the confirmer refused the descriptor.
        if (installedConfirmer.load() != nullptr && networkSocket->state() == QAbstractSocket::ConnectedState) {
            qCWarning(netLog).noquote() << "the upload to" << networkSocket->peerName()
                                        << "cannot see what the kernel holds of it (the connection goes through a"
                                        << "proxy): it is neither limited nor counted";
        }
        return;
    }
    // The limiter's bool result is not used.
    if (const UnsentLimiter limiter = installedLimiter.load())
        limiter(descriptor, kWebSocketUnsentBytes);
}

} // namespace sonvela
