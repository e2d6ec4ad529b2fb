#pragma once

#include "core/async/AsyncWait.h"
#include "core/session/RealtimeProviderError.h"
#include "core/session/RealtimeTranslationProvider.h"

#include <QByteArray>
#include <QCoroTask>
#include <memory>
#include <optional>
#include <vector>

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
    // stop: the drain limit of every call, the result it returns, and a gate that holds it until fired
    // (or until the gate is destroyed).
    std::vector<std::optional<double>> stopDrainLimits;
    bool stopResult = true;
    std::shared_ptr<AsyncEvent> stopGate;

    // Reports as the provider's own callbacks do.
    void fail(const QString& message)
    {
        if (callbacks.onFailure)
            callbacks.onFailure(message);
    }
    void report(const TranslationEvent& event)
    {
        if (callbacks.onEvent)
            callbacks.onEvent(event);
    }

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
    QCoro::Task<bool> stop(std::optional<double> drainSeconds) override
    {
        ++stopCalls;
        stopDrainLimits.push_back(drainSeconds);
        if (const std::shared_ptr<AsyncEvent> gate = stopGate)
            co_await gate->wait(CancellationToken(), std::nullopt);
        co_return stopResult;
    }
    void cancel() override { ++cancelCalls; }

private:
    RealtimeProviderID m_id;
};

} // namespace sonvela::test
