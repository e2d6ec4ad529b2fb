#pragma once

#include "core/async/AsyncWait.h"
#include "core/async/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <deque>
#include <memory>
#include <optional>

namespace sonvela {

// The hand-over of audio chunks from sendAudio to the Qwen provider's send task: a FIFO of whole
// chunks holding at most `capacityBytes` bytes that wait to be taken. A chunk that would take the
// waiting bytes beyond the capacity is refused and the waiting ones stay. Main thread only.
class QwenAudioStream {
public:
    explicit QwenAudioStream(qsizetype capacityBytes);

    // False when the chunk does not fit or the stream is finished (the chunk is not kept).
    bool offer(QByteArray chunk);
    // No further chunk can enter; chunks already in the stream are still delivered.
    void finish();
    // Finishes the stream and drops the chunks it holds.
    void discard();

    // The next chunk in order; nothing once the stream is finished and empty, or when the token is
    // cancelled. Keep the stream alive (shared_ptr) while awaiting.
    QCoro::Task<std::optional<QByteArray>> next(CancellationToken token);

    qsizetype waitingBytes() const { return m_waitingBytes; }
    bool isFinished() const { return m_finished; }

private:
    qsizetype m_capacityBytes;
    qsizetype m_waitingBytes = 0;
    bool m_finished = false;
    std::deque<QByteArray> m_waiting;
    // Set while the consumer is suspended in next().
    std::shared_ptr<AsyncEvent> m_wake;
};

} // namespace sonvela
