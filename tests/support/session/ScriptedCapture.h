#pragma once

#include "core/async/AsyncWait.h"
#include "core/capture/AudioCaptureSession.h"
#include "core/capture/CaptureError.h"

#include <QCoroTask>
#include <memory>
#include <optional>
#include <stdexcept>

namespace sonvela::test {

// A capture whose source selection and start can be held open or made to fail, and whose packets the
// test delivers through the callbacks it was started with.
class ScriptedCapture final : public AudioCaptureSession {
public:
    // Holds selectSource or start until the event fires.
    std::shared_ptr<AsyncEvent> selectGate;
    std::shared_ptr<AsyncEvent> startGate;
    // Holds stop until the event fires.
    std::shared_ptr<AsyncEvent> stopGate;
    std::optional<QString> selectFailure;
    std::optional<QString> startFailure;

    int selectCalls = 0;
    int startCalls = 0;
    int stopCalls = 0;
    int stopsFinished = 0;
    bool started = false;

    QCoro::Task<QString> selectSource(AudioSource source) override
    {
        ++selectCalls;
        if (const std::shared_ptr<AsyncEvent> gate = selectGate)
            co_await gate->wait(CancellationToken(), 30.0);
        if (selectFailure)
            throw std::runtime_error(selectFailure->toStdString());
        co_return displayName(source);
    }

    QCoro::Task<void> start(AudioHandler onAudio, DiagnosticHandler onDiagnostic, FailureHandler onFailure) override
    {
        ++startCalls;
        if (const std::shared_ptr<AsyncEvent> gate = startGate)
            co_await gate->wait(CancellationToken(), 30.0);
        if (startFailure)
            throw std::runtime_error(startFailure->toStdString());
        m_onAudio = std::move(onAudio);
        m_onDiagnostic = std::move(onDiagnostic);
        m_onFailure = std::move(onFailure);
        started = true;
    }

    QCoro::Task<void> stop() override
    {
        ++stopCalls;
        started = false;
        m_onAudio = nullptr;
        m_onDiagnostic = nullptr;
        m_onFailure = nullptr;
        if (const std::shared_ptr<AsyncEvent> gate = stopGate)
            co_await gate->wait(CancellationToken(), 30.0);
        ++stopsFinished;
    }

    // Hands a packet to the audio callback, as the capture's thread would; false when none is installed.
    bool deliver(const QByteArray& pcm, double rms, double uptime)
    {
        if (!m_onAudio)
            return false;
        m_onAudio(pcm, rms, uptime);
        return true;
    }
    void diagnose(const QString& message)
    {
        if (m_onDiagnostic)
            m_onDiagnostic(message);
    }
    // Reports through the failure callback that the capture can no longer deliver audio.
    void fail()
    {
        if (m_onFailure)
            m_onFailure();
    }

private:
    AudioHandler m_onAudio;
    DiagnosticHandler m_onDiagnostic;
    FailureHandler m_onFailure;
};

} // namespace sonvela::test
