#pragma once

#include "support/core/EventLoop.h"
#include "support/qwen/LoopbackQwenServer.h"

#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"
#include "core/session/RealtimeProviderError.h"

#include <QCoroTask>
#include <QtEndian>

#include <memory>
#include <ostream>
#include <vector>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

namespace sonvela::test {

// Records every report of a Qwen provider.
struct QwenRecorder {
    std::vector<TranslationEvent> events;
    QStringList failures;
    std::vector<int64_t> audioSent;
    std::vector<AudioQueueSnapshot> queueStatus;
    std::vector<SourceTranscriptUpdate> sourceUpdates;
    std::vector<std::pair<QString, QMap<QString, QString>>> diagnostics;
    // Reports the Qwen provider never makes.
    int foreignReports = 0;

    RealtimeProviderCallbacks callbacks()
    {
        RealtimeProviderCallbacks callbacks;
        callbacks.onEvent = [this](const TranslationEvent& event) { events.push_back(event); };
        callbacks.onFailure = [this](const QString& message) { failures.append(message); };
        callbacks.onAudioSent = [this](int64_t bytes) { audioSent.push_back(bytes); };
        callbacks.onQueueStatus = [this](const AudioQueueSnapshot& snapshot) { queueStatus.push_back(snapshot); };
        callbacks.onSourceUpdate = [this](const SourceTranscriptUpdate& update) { sourceUpdates.push_back(update); };
        callbacks.onLatencyResult = [this](const LatencyProviderObservation&) { ++foreignReports; };
        callbacks.onDiagnostic = [this](const QString& name, const QMap<QString, QString>& fields) {
            diagnostics.emplace_back(name, fields);
        };
        callbacks.onRelayProgress = [this](int64_t) { ++foreignReports; };
        return callbacks;
    }

    size_t reportCount() const
    {
        return events.size() + static_cast<size_t>(failures.size()) + audioSent.size() + queueStatus.size()
            + sourceUpdates.size() + diagnostics.size() + static_cast<size_t>(foreignReports);
    }

    int count(TranslationEvent::Kind kind) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
            [kind](const TranslationEvent& event) { return event.kind() == kind; }));
    }

    std::vector<TranslationSentence> sentences() const
    {
        std::vector<TranslationSentence> result;
        for (const TranslationEvent& event : events) {
            if (event.sentence())
                result.push_back(*event.sentence());
        }
        return result;
    }

    // The names of the diagnostics, in order.
    QStringList diagnosticNames() const
    {
        QStringList names;
        for (const auto& [name, fields] : diagnostics)
            names.append(name);
        return names;
    }
};

struct QwenConnectOutcome {
    bool finished = false;
    std::optional<QString> error;
    // Events recorded by the time connect returned or threw.
    size_t eventsAtReturn = 0;
};

struct QwenStopOutcome {
    bool finished = false;
    bool drained = false;
};

namespace detail {

inline QCoro::Task<void> runQwenConnect(AlibabaLiveTranslateProvider* provider,
    RealtimeProviderConfiguration configuration, RealtimeProviderCallbacks callbacks, QwenRecorder* recorder,
    std::shared_ptr<QwenConnectOutcome> outcome)
{
    try {
        co_await provider->connect(std::move(configuration), std::move(callbacks));
    } catch (const RealtimeProviderError& error) {
        outcome->error = error.message();
    }
    outcome->eventsAtReturn = recorder->events.size();
    outcome->finished = true;
}

inline QCoro::Task<void> runQwenStop(AlibabaLiveTranslateProvider* provider, std::optional<double> limit,
    std::shared_ptr<QwenStopOutcome> outcome)
{
    outcome->drained = co_await provider->stop(limit);
    outcome->finished = true;
}

} // namespace detail

// Starts connect; the outcome fills in when it returns or throws.
inline std::shared_ptr<QwenConnectOutcome> startConnect(AlibabaLiveTranslateProvider& provider,
    RealtimeProviderConfiguration configuration, QwenRecorder& recorder)
{
    auto outcome = std::make_shared<QwenConnectOutcome>();
    detail::runQwenConnect(&provider, std::move(configuration), recorder.callbacks(), &recorder, outcome);
    return outcome;
}

// Connects and runs the event loop until connect has returned or thrown; the error text, if any.
inline std::optional<QString> connectNow(AlibabaLiveTranslateProvider& provider,
    RealtimeProviderConfiguration configuration, QwenRecorder& recorder, int timeoutMs = 10000)
{
    auto outcome = startConnect(provider, std::move(configuration), recorder);
    if (!runUntil([&] { return outcome->finished; }, timeoutMs))
        return QStringLiteral("connect did not finish");
    return outcome->error;
}

inline std::shared_ptr<QwenStopOutcome> startStop(AlibabaLiveTranslateProvider& provider,
    std::optional<double> limit)
{
    auto outcome = std::make_shared<QwenStopOutcome>();
    detail::runQwenStop(&provider, limit, outcome);
    return outcome;
}

// A provider pointed at the loopback service and trusting its certificate.
inline AlibabaLiveTranslateProvider::Options loopbackOptions(const LoopbackQwenServer& server)
{
    AlibabaLiveTranslateProvider::Options options;
    options.hosts = server.hosts();
    options.extraCaCertificates = { LoopbackQwenServer::certificate() };
    return options;
}

inline RealtimeProviderConfiguration qwenConfiguration(const QString& model = AlibabaLiveTranslateProvider::modelID.toString(),
    SourceLanguage source = SourceLanguage::english, const QString& target = QStringLiteral("zh"),
    const QString& apiKey = QStringLiteral("sk-loopback-key"), const QString& workspace = QString(),
    const QString& region = QStringLiteral("cn-beijing"))
{
    RealtimeProviderConfiguration configuration;
    configuration.sourceLanguage = source;
    configuration.targetLanguage = target;
    configuration.modelID = model;
    configuration.authentication.value = RealtimeProviderAuthentication::Alibaba { apiKey, workspace, region };
    return configuration;
}

// PCM16 little-endian samples of a quiet signal whose values follow their position.
inline QByteArray pcmChunk(int samples, int seed = 0)
{
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(static_cast<qint16>(((i + seed) % 89) * 4 - 176), data.data() + i * 2);
    return data;
}

} // namespace sonvela::test
