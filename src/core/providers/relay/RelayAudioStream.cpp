/*
 * Passes upload frames from a producer calling offer to one consumer coroutine awaiting next. A
 * frame goes to m_handedOver when the consumer is parked and no frame waits; otherwise it goes
 * into the bounded m_waiting deque. Offers fire m_wake, the event the parked consumer waits on.
 * finish and discard close the stream, and next returns nothing once it is closed and drained.
 */
#include "core/providers/relay/RelayAudioStream.h"

namespace sonvela {

RelayAudioStream::RelayAudioStream(qsizetype capacity)
    : m_capacity(capacity)
{
}

bool RelayAudioStream::offer(QByteArray frame)
{
    if (m_finished)
        return false;
    // An event that has already fired means the consumer is about to resume, so it no longer
    // counts as suspended.
    const bool consumerSuspended = m_wake && !m_wake->isFired();
    // The deque must be empty, so a direct hand-over can never overtake frames that are already
    // waiting.
    if (consumerSuspended && !m_handedOver && m_waiting.empty()) {
        m_handedOver = std::move(frame);
        m_wake->fire();
        return true;
    }
    // The capacity counts only the deque; at capacity the frame is refused and not kept.
    if (waitingFrames() >= m_capacity)
        return false;
    m_waiting.push_back(std::move(frame));
    if (m_wake)
        m_wake->fire();
    return true;
}

void RelayAudioStream::finish()
{
    m_finished = true;
    // Wakes a parked consumer so that it sees the finished flag.
    if (m_wake)
        m_wake->fire();
}

void RelayAudioStream::discard()
{
    m_waiting.clear();
    m_handedOver.reset();
    finish();
}

QCoro::Task<std::optional<QByteArray>> RelayAudioStream::next(CancellationToken token)
{
    for (;;) {
        if (token.isCancelled())
            co_return std::nullopt;
        // m_handedOver is set only while the deque was empty, so taking it first keeps FIFO order.
        if (m_handedOver) {
            QByteArray frame = std::move(*m_handedOver);
            m_handedOver.reset();
            co_return frame;
        }
        if (!m_waiting.empty()) {
            QByteArray frame = std::move(m_waiting.front());
            m_waiting.pop_front();
            co_return frame;
        }
        if (m_finished)
            co_return std::nullopt;

        // A fresh event for each wait, so a fire meant for an earlier wait cannot wake this one.
        auto wake = std::make_shared<AsyncEvent>();
        m_wake = wake;
        const WaitOutcome outcome = co_await wake->wait(token, std::nullopt);
        // m_wake is cleared only if it still holds this wait's event. The loop then checks again
        // from the top, since either offer or finish may have fired it.
        if (m_wake == wake)
            m_wake.reset();
        if (outcome == WaitOutcome::cancelled)
            co_return std::nullopt;
    }
}

} // namespace sonvela
