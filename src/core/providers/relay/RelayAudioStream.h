#pragma once

#include "core/async/AsyncWait.h"
#include "core/async/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <deque>
#include <memory>
#include <optional>

namespace sonvela {

// The hand-over of upload frames from sendAudio to the relay provider's send task: a FIFO holding at
// most `capacity` frames that wait to be taken. When that many wait, a further frame is refused and the
// waiting ones stay. A frame offered while the consumer is suspended in next() goes straight to it and
// does not count as waiting. Main thread only.
class RelayAudioStream {
public:
    explicit RelayAudioStream(qsizetype capacity);

    // False when the stream is full or finished (the frame is not kept).
    bool offer(QByteArray frame);
    // No further frame can enter; frames already in the stream are still delivered.
    void finish();
    // Finishes the stream and drops the frames it holds.
    void discard();

    // The next frame in order; nothing once the stream is finished and empty, or when the token is
    // cancelled. Keep the stream alive (shared_ptr) while awaiting.
    QCoro::Task<std::optional<QByteArray>> next(CancellationToken token);

    // Frames offered and not yet taken, the one handed to a suspended consumer excluded.
    qsizetype waitingFrames() const { return static_cast<qsizetype>(m_waiting.size()); }
    qsizetype capacity() const { return m_capacity; }
    bool isFinished() const { return m_finished; }

private:
    qsizetype m_capacity;
    bool m_finished = false;
    std::deque<QByteArray> m_waiting;
    // A frame handed to the suspended consumer, taken when it resumes.
    std::optional<QByteArray> m_handedOver;
    // Set while the consumer is suspended in next().
    std::shared_ptr<AsyncEvent> m_wake;
};

} // namespace sonvela
