#pragma once

#include "core/async/AsyncWait.h"
#include "core/session/RealtimeProviderError.h"
#include "core/session/RealtimeTranslationProvider.h"

#include <QByteArray>
#include <QCoroTask>
#include <memory>
#include <optional>

namespace sonvela::test {

// A provider whose connect can be held open, can fail (optionally reporting the failure through the
// callback first, as the relay provider may), and which records the audio it is handed.
class ScriptedProvider final : public RealtimeTranslationProvider {
public:
    explicit ScriptedProvider(RealtimeProviderID id)
        : m_id(id)
    {
    }

    std::shared_ptr<AsyncEvent> connectGate;
    std::optional<QString> connectFailure;
    bool reportFailureBeforeThrow = false;

    std::optional<RealtimeProviderConfiguration> configuration;
    RealtimeProviderCallbacks callbacks;
    std::optional<QByteArray> initialAudio;
    QByteArray liveAudio;
    int sendAudioCalls = 0;
    int cancelCalls = 0;
    int stopCalls = 0;
    AudioQueueSnapshot snapshot;

    RealtimeProviderID providerID() const override { return m_id; }
    AudioQueueSnapshot queueSnapshot() const override { return snapshot; }

    QCoro::Task<void> connect(RealtimeProviderConfiguration config, RealtimeProviderCallbacks reports) override
    {
        configuration = config;
        callbacks = std::move(reports);
        if (const std::shared_ptr<AsyncEvent> gate = connectGate)
            co_await gate->wait(CancellationToken(), 30.0);
        if (connectFailure) {
            if (reportFailureBeforeThrow && callbacks.onFailure)
                callbacks.onFailure(*connectFailure);
            throw RealtimeProviderError::unsupportedConfiguration(*connectFailure);
        }
    }

    void sendAudio(const QByteArray& data, std::optional<double>, std::optional<double>) override
    {
        ++sendAudioCalls;
        liveAudio.append(data);
    }
    void sendInitialAudio(const QByteArray& data) override { initialAudio = data; }
    QCoro::Task<bool> stop(std::optional<double>) override
    {
        ++stopCalls;
        co_return true;
    }
    void cancel() override { ++cancelCalls; }

private:
    RealtimeProviderID m_id;
};

} // namespace sonvela::test
