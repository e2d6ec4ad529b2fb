#pragma once

#include "core/async/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <memory>

class QWebSocket;

namespace sonvela {

// Sends messages on a WebSocket one at a time and waits until each has been handed to the network, not
// merely queued in the socket. The owner forwards the socket's bytesWritten and its failure (an error or
// the disconnection), and abandons the pending send when it lets the socket go. Main thread only.
class WebSocketSender {
public:
    enum class Result {
        completed,
        // Refused by the socket, or the connection failed while waiting.
        failed,
        // The token was cancelled or the owner abandoned the send while waiting.
        abandoned,
    };

    // The socket must be alive when called; after the wait the sender and the socket may be gone, so the
    // caller re-checks its owner before touching either.
    QCoro::Task<Result> send(QWebSocket* socket, QByteArray payload, bool binary, CancellationToken token);

    // The socket wrote some bytes: the pending send completes once nothing is left to write.
    void handleBytesWritten(const QWebSocket* socket);
    // The connection failed: the pending send fails.
    void handleConnectionFailure();
    // The pending send resumes as abandoned.
    void abandon();

private:
    struct Pending;
    void finish(bool completed, bool failed);

    std::shared_ptr<Pending> m_pending;
};

} // namespace sonvela
