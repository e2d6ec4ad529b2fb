#pragma once

#include "core/async/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace sonvela {

// Sends messages on a WebSocket and waits until each has been handed to the network, not merely queued in
// the socket, for at most the send's time limit (a peer that stops reading cannot hold a send for ever).
// Handed to the network means taken by the kernel, over TLS once encrypted and written too; the transport
// has the kernel take little more than what is in flight (WebSocketUplink: it stops taking writes once
// a small share waits unsent), so a link slower than the upload makes sends wait. The owner forwards the
// socket's bytesWritten (over TLS the WebSocket reports the encrypted bytes written with it) and its
// failure (an error or the disconnection), and abandons the pending sends when it lets the socket go.
// Main thread only.
class WebSocketSender {
public:
    enum class Result {
        completed,
        // Refused by the socket, or the connection failed while waiting.
        failed,
        // The token was cancelled or the owner abandoned the send while waiting.
        abandoned,
        // The message was still not handed to the network when the time limit passed.
        timedOut,
    };

    // The time limit of a send when none is given.
    static constexpr double defaultTimeoutSeconds = 10.0;
    // On a plain (ws) connection a message up to this size (an upload frame and its header) is written
    // to the network within the send; a larger one, or one over TLS, is left to the socket, which writes
    // it from the event loop.
    static constexpr qsizetype writeThroughBytes = 65536;

    // How often a send waiting only for the kernel's outstanding bytes to fall asks again: the kernel says
    // nothing when the peer acknowledges.
    static constexpr double outstandingPollSeconds = 0.02;

    // With a limit, a send is done only once the kernel also holds at most this many bytes of the
    // connection's upload, sent and unacknowledged or unsent (kernelOutstandingBytes; where the kernel
    // cannot tell, the limit is not applied). What a lost segment holds back at the peer, and the peer
    // then reads at once, stays within it. None (the default): done once the kernel has taken the message.
    void setMaximumOutstandingBytes(std::optional<qint64> bytes) { m_maximumOutstandingBytes = bytes; }

    // What a send knew of its message when it ended.
    struct Receipt {
        // The kernel took the whole message: it goes out ahead of anything written later, a close among
        // them, also when the send ends otherwise than completed (waiting for the outstanding limit).
        bool handedOver = false;
    };

    // The socket must be alive when called; after the wait the sender and the socket may be gone, so the
    // caller re-checks its owner before touching either. The receipt, when given, is filled in before the
    // send returns (a local of the awaiting coroutine).
    QCoro::Task<Result> send(QWebSocket* socket, QByteArray payload, bool binary, CancellationToken token,
        double timeoutSeconds = defaultTimeoutSeconds, Receipt* receipt = nullptr);

    // Whether a send is waiting for its message to be handed to the network.
    bool hasPending() const { return !m_pending.empty(); }
    // The socket has just written bytes (call it from its bytesWritten, directly): once nothing is left to
    // write, the pending sends count as handed over, even when the connection ends before
    // handleBytesWritten runs. Resumes nothing.
    void noteWritten(const QWebSocket* socket);
    // The socket wrote some bytes: the pending sends complete once nothing is left to write
    // (unwrittenBytes) and the socket still holds its connection, and resume within this call (call it
    // from a pass of the event loop, not from within a caller that goes on using the sender or its owner
    // afterwards). A buffer the socket threw away (an abort) hands over nothing: only a message written
    // while the socket held its connection counts as handed over.
    void handleBytesWritten(const QWebSocket* socket);
    // The connection failed: the pending sends fail.
    void handleConnectionFailure();
    // The pending sends resume as abandoned.
    void abandon();

    WebSocketSender() = default;
    WebSocketSender(const WebSocketSender&) = delete;
    WebSocketSender& operator=(const WebSocketSender&) = delete;
    // A sender that goes away abandons its pending sends, so no waiting coroutine is left behind.
    ~WebSocketSender() { abandon(); }

private:
    struct Pending;
    enum class Resume { fromEventLoop, within };
    void finish(bool completed, bool failed, Resume resume);
    // Whether the socket's connection is plain (ws), asked of the socket once.
    bool isPlain(QWebSocket* socket);
    // Whether the kernel holds no more of the upload than the limit allows (always without a limit; with
    // one, never once the connection is no longer connected).
    bool withinOutstandingLimit(const QWebSocket* socket) const;

    std::vector<std::shared_ptr<Pending>> m_pending;
    QPointer<QWebSocket> m_schemeSocket;
    bool m_plain = false;
    std::optional<qint64> m_maximumOutstandingBytes;
};

} // namespace sonvela
