#pragma once

#include <QByteArray>
#include <deque>
#include <functional>

namespace sonvela {

// The stream of audio buffers given to an on-device analyzer, with unbounded buffering. The writer
// yields buffers and finishes the stream; the analyzer consumes them in order, also those yielded before
// it attached. Main thread only.
class SpeechAnalyzerInput {
public:
    // Appends one buffer of 16 kHz mono signed 16-bit PCM (whole frames); ignored once finished.
    void yield(QByteArray buffer)
    {
        if (m_finished)
            return;
        if (m_onBuffer)
            m_onBuffer(buffer);
        else
            m_pending.push_back(std::move(buffer));
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        if (m_onFinish)
            m_onFinish();
    }

    bool isFinished() const { return m_finished; }

    // The analyzer's side: waiting buffers are delivered at once, later ones as they come.
    void attach(std::function<void(const QByteArray&)> onBuffer, std::function<void()> onFinish)
    {
        m_onBuffer = std::move(onBuffer);
        m_onFinish = std::move(onFinish);
        while (!m_pending.empty()) {
            QByteArray buffer = std::move(m_pending.front());
            m_pending.pop_front();
            m_onBuffer(buffer);
        }
        if (m_finished && m_onFinish)
            m_onFinish();
    }

private:
    std::deque<QByteArray> m_pending;
    std::function<void(const QByteArray&)> m_onBuffer;
    std::function<void()> m_onFinish;
    bool m_finished = false;
};

} // namespace sonvela
