/*
 * Hands upload frames from the producer, through yield(), to a single consumer awaiting next(). A
 * frame goes straight into the hand-over slot when the consumer is suspended and nothing is
 * queued. Otherwise it joins a FIFO capped at the capacity. An AsyncEvent created per wait links
 * the two sides: yield() and finish() fire it, and next() loops to check again.
 */
#include "core/providers/tencent/TencentAudioStream.h"

namespace sonvela {

TencentAudioStream::TencentAudioStream(qsizetype capacity)
    : m_capacity(capacity)
{
}

TencentAudioStream::YieldResult TencentAudioStream::yield(QByteArray frame)
{
    if (m_finished)
        return YieldResult::terminated;
    // Once the wake is fired, the consumer is already due to resume, so a second frame queues
    // instead of overwriting the hand-over slot.
    const bool consumerSuspended = m_wake && !m_wake->isFired();
    if (consumerSuspended && !m_handedOver && m_waiting.empty()) {
        m_handedOver = std::move(frame);
        m_wake->fire();
        return YieldResult::enqueued;
    }
    YieldResult result = YieldResult::enqueued;
    if (waitingFrames() >= m_capacity) {
        m_waiting.pop_front();
        result = YieldResult::dropped;
    }
    m_waiting.push_back(std::move(frame));
    if (m_wake)
        m_wake->fire();
    return result;
}

void TencentAudioStream::finish()
{
    m_finished = true;
    if (m_wake)
        m_wake->fire();
}

QCoro::Task<std::optional<QByteArray>> TencentAudioStream::next(CancellationToken token)
{
    for (;;) {
        if (token.isCancelled())
            co_return std::nullopt;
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

        // A fresh event per wait; afterwards it is cleared only if still this wait's own.
        auto wake = std::make_shared<AsyncEvent>();
        m_wake = wake;
        const WaitOutcome outcome = co_await wake->wait(token, std::nullopt);
        if (m_wake == wake)
            m_wake.reset();
        if (outcome == WaitOutcome::cancelled)
            co_return std::nullopt;
    }
}

} // namespace sonvela
