#include "core/net/WebSocketSender.h"

#include "core/async/AsyncWait.h"
#include "core/base/Uptime.h"
#include "core/net/WebSocketUplink.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace sonvela {

namespace {

// Whether the socket still holds its connection (connected, or closing with what it has left to write): an
// empty buffer then means the kernel took what was in it. An abort empties the buffer without writing it, and
// the owner hears of the disconnection only on a later pass of the event loop.
bool holdsConnection(const QWebSocket* socket)
{
    const QAbstractSocket* network = networkSocketOf(socket);
    if (network == nullptr)
        return false;
    const QAbstractSocket::SocketState state = network->state();
    return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::ClosingState;
}

// Nothing of what was given to the socket is left to write, and it was written to the kernel.
bool everythingHandedOver(const QWebSocket* socket)
{
    return unwrittenBytes(socket) == 0 && holdsConnection(socket);
}

} // namespace

struct WebSocketSender::Pending {
    AsyncEvent done;
    // Set once the sender has ended the send (finish): it is no longer among the sender's pending sends,
    // and the sender may be gone.
    bool finished = false;
    bool completed = false;
    bool failed = false;
    // The kernel has taken the whole message (what remains is the wait for the outstanding limit).
    bool handedOver = false;
};

QCoro::Task<WebSocketSender::Result> WebSocketSender::send(QWebSocket* socket, QByteArray payload, bool binary,
    CancellationToken token, double timeoutSeconds, Receipt* receipt)
{
    Receipt ignored;
    Receipt& told = receipt != nullptr ? *receipt : ignored;
    told = Receipt {};
    if (socket == nullptr || socket->state() != QAbstractSocket::ConnectedState)
        co_return Result::failed;
    const qint64 written = binary ? socket->sendBinaryMessage(payload)
                                  : socket->sendTextMessage(QString::fromUtf8(payload));
    if (written != payload.size())
        co_return Result::failed;
    bool handedOver = everythingHandedOver(socket);
    // Over TLS the message is encrypted and written on later passes of the event loop, so only a plain
    // connection can tell after a flush that its message has gone.
    if (!handedOver && payload.size() <= writeThroughBytes && isPlain(socket)) {
        // Handed to the network now rather than on a later pass of the event loop: one pass, and the
        // bound's timer, less per message. A write that failed meanwhile is reported by the socket's
        // queued signals, which fail the send below as before.
        const QPointer<QWebSocket> alive(socket);
        socket->flush();
        if (!alive)
            co_return Result::failed;
        handedOver = socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0;
    }
    told.handedOver = handedOver;
    if (handedOver && withinOutstandingLimit(socket))
        co_return Result::completed;

    // Written into the socket's buffer: complete once the buffer has been handed to the network (and the
    // kernel holds no more than the limit).
    auto pending = std::make_shared<Pending>();
    pending->handedOver = handedOver;
    m_pending.push_back(pending);
    const QPointer<QWebSocket> alive(socket);
    const double deadline = bootUptime() + std::max(timeoutSeconds, 0.0);
    const bool polling = m_maximumOutstandingBytes.has_value();
    for (;;) {
        const double left = std::max(deadline - bootUptime(), 0.0);
        const WaitOutcome outcome = co_await pending->done.wait(token,
            polling ? std::min(outstandingPollSeconds, left) : left, WaitClock::boot);
        // Ended by the sender, whatever the wait's outcome (a bound that ran out queues this resumption,
        // and the sender may end the send, fail or go away before it runs): the result is in the shared
        // state, and neither the sender nor the socket is touched.
        if (pending->finished) {
            told.handedOver = pending->handedOver;
            if (pending->failed)
                co_return Result::failed;
            co_return pending->completed ? Result::completed : Result::abandoned;
        }
        // Still pending, so the sender is still there (one that goes away finishes its pending sends
        // first): the send takes itself out of them when it ends here.
        if (outcome == WaitOutcome::cancelled) {
            std::erase(m_pending, pending);
            told.handedOver = pending->handedOver;
            co_return Result::abandoned;
        }
        // The peer's acknowledgements come without a report: the kernel is asked again.
        if (polling && alive && everythingHandedOver(alive)) {
            pending->handedOver = true;
            if (withinOutstandingLimit(alive)) {
                std::erase(m_pending, pending);
                told.handedOver = true;
                co_return Result::completed;
            }
        }
        if (!polling || bootUptime() >= deadline) {
            std::erase(m_pending, pending);
            told.handedOver = pending->handedOver;
            co_return Result::timedOut;
        }
    }
}

bool WebSocketSender::isPlain(QWebSocket* socket)
{
    // A socket let go of clears the pointer, so a new one at the same address is asked afresh.
    if (m_schemeSocket != socket) {
        m_schemeSocket = socket;
        m_plain = socket->requestUrl().scheme() == u"ws";
    }
    return m_plain;
}

bool WebSocketSender::withinOutstandingLimit(const QWebSocket* socket) const
{
    if (!m_maximumOutstandingBytes)
        return true;
    // The kernel can tell nothing of a connection that is no longer connected, and what it held may
    // never have arrived.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 outstanding = kernelOutstandingBytes(socket);
    return outstanding < 0 || outstanding <= *m_maximumOutstandingBytes;
}

void WebSocketSender::noteWritten(const QWebSocket* socket)
{
    if (m_pending.empty() || socket == nullptr || !everythingHandedOver(socket))
        return;
    for (const std::shared_ptr<Pending>& send : m_pending)
        send->handedOver = true;
}

void WebSocketSender::handleBytesWritten(const QWebSocket* socket)
{
    if (m_pending.empty() || socket == nullptr || unwrittenBytes(socket) != 0)
        return;
    // Nothing is left to write: the kernel has every pending message, unless the socket threw its buffer
    // away (an abort), which leaves the sends to the failure reported after it.
    noteWritten(socket);
    const bool allHandedOver = std::all_of(m_pending.begin(), m_pending.end(),
        [](const std::shared_ptr<Pending>& send) { return send->handedOver; });
    if (allHandedOver && withinOutstandingLimit(socket))
        finish(true, false, Resume::within);
}

void WebSocketSender::handleConnectionFailure()
{
    finish(false, true, Resume::fromEventLoop);
}

void WebSocketSender::abandon()
{
    finish(false, false, Resume::fromEventLoop);
}

void WebSocketSender::finish(bool completed, bool failed, Resume resume)
{
    // Taken first: a resumed sender may send again, and that send waits for the next report. Nothing of
    // this object is touched once the first send has resumed: it may destroy the sender.
    const std::vector<std::shared_ptr<Pending>> pending = std::exchange(m_pending, {});
    for (const std::shared_ptr<Pending>& send : pending) {
        send->finished = true;
        send->completed = completed;
        send->failed = failed;
        send->handedOver = send->handedOver || completed;
    }
    for (const std::shared_ptr<Pending>& send : pending) {
        if (resume == Resume::within)
            send->done.fireWithin();
        else
            send->done.fire();
    }
}

} // namespace sonvela
