#pragma once

#include "core/async/AsyncWait.h"
#include "core/async/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <deque>
#include <memory>
#include <optional>

namespace sonvela {

// The hand-over of upload frames from the accepting side of the Tencent client to its send loop: a
// FIFO that keeps the `capacity` newest waiting frames. Yielding while that many wait drops the oldest
// waiting one (and says so). A frame yielded while the consumer is suspended in next() goes straight to
// it and does not count as waiting. Main thread only.
class TencentAudioStream {
public:
    enum class YieldResult { enqueued, dropped, terminated };

    explicit TencentAudioStream(qsizetype capacity);

    YieldResult yield(QByteArray frame);
    // No further frame can enter; frames already in the stream are still delivered.
    void finish();

    // The next frame in order; nothing once the stream is finished and empty, or when the token is
    // cancelled. Keep the stream alive (shared_ptr) while awaiting.
    QCoro::Task<std::optional<QByteArray>> next(CancellationToken token);

    qsizetype waitingFrames() const { return static_cast<qsizetype>(m_waiting.size()); }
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
