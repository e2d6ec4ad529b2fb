/*
 * A bounded FIFO hands audio chunks from a producer calling offer to one consumer awaiting next,
 * all on one thread. offer and finish fire the AsyncEvent that a suspended next left in m_wake, so
 * the consumer loops again and either takes a chunk or ends; discard empties the queue and then
 * finishes.
 */
#include "core/providers/qwen/QwenAudioStream.h"

namespace sonvela {

QwenAudioStream::QwenAudioStream(qsizetype capacityBytes)
    : m_capacityBytes(capacityBytes)
{
}

bool QwenAudioStream::offer(QByteArray chunk)
{
    // Compared against the room left, so the waiting total never passes the capacity: with
    // capacity 100 and 70 waiting, a 31-byte chunk is refused and a 30-byte one is taken.
    if (m_finished || chunk.size() > m_capacityBytes - m_waitingBytes)
        return false;
    m_waitingBytes += chunk.size();
    m_waiting.push_back(std::move(chunk));
    if (m_wake)
        m_wake->fire();
    return true;
}

void QwenAudioStream::finish()
{
    m_finished = true;
    if (m_wake)
        m_wake->fire();
}

void QwenAudioStream::discard()
{
    m_waiting.clear();
    m_waitingBytes = 0;
    finish();
}

QCoro::Task<std::optional<QByteArray>> QwenAudioStream::next(CancellationToken token)
{
    for (;;) {
        if (token.isCancelled())
            co_return std::nullopt;
        if (!m_waiting.empty()) {
            QByteArray chunk = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_waitingBytes -= chunk.size();
            co_return chunk;
        }
        if (m_finished)
            co_return std::nullopt;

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
