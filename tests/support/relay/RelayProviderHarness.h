#pragma once

#include "support/core/EventLoop.h"
#include "support/relay/LoopbackRelayServer.h"

#include "core/session/RealtimeProviderError.h"
#include "core/providers/relay/SonvelaBackendProvider.h"

#include <QCoroTask>
#include <QElapsedTimer>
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

// Records every report of a provider.
struct ProviderRecorder {
    std::vector<TranslationEvent> events;
    QStringList failures;
    std::vector<int64_t> audioSent;
    std::vector<AudioQueueSnapshot> queueStatus;
    std::vector<int64_t> progress;
    // Reports the relay provider never makes.
    int foreignReports = 0;

    RealtimeProviderCallbacks callbacks()
    {
        RealtimeProviderCallbacks callbacks;
        callbacks.onEvent = [this](const TranslationEvent& event) { events.push_back(event); };
        callbacks.onFailure = [this](const QString& message) { failures.append(message); };
        callbacks.onAudioSent = [this](int64_t bytes) { audioSent.push_back(bytes); };
        callbacks.onQueueStatus = [this](const AudioQueueSnapshot& snapshot) { queueStatus.push_back(snapshot); };
        callbacks.onSourceUpdate = [this](const SourceTranscriptUpdate&) { ++foreignReports; };
        callbacks.onLatencyResult = [this](const LatencyProviderObservation&) { ++foreignReports; };
        callbacks.onDiagnostic = [this](const QString&, const QMap<QString, QString>&) { ++foreignReports; };
        callbacks.onRelayProgress = [this](int64_t milliseconds) { progress.push_back(milliseconds); };
        return callbacks;
    }

    size_t reportCount() const
    {
        return events.size() + static_cast<size_t>(failures.size()) + audioSent.size() + queueStatus.size()
            + progress.size() + static_cast<size_t>(foreignReports);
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
};

struct ConnectOutcome {
    bool finished = false;
    std::optional<QString> error;
    // Events recorded by the time connect returned or threw.
    size_t eventsAtReturn = 0;
};

namespace detail {

inline QCoro::Task<void> runConnect(SonvelaBackendProvider* provider, RealtimeProviderConfiguration configuration,
    RealtimeProviderCallbacks callbacks, ProviderRecorder* recorder, std::shared_ptr<ConnectOutcome> outcome)
{
    try {
        co_await provider->connect(std::move(configuration), std::move(callbacks));
    } catch (const RealtimeProviderError& error) {
        outcome->error = error.message();
    }
    outcome->eventsAtReturn = recorder->events.size();
    outcome->finished = true;
}

struct StopOutcomeState {
    bool finished = false;
    bool drained = false;
    double seconds = 0;
};

inline QCoro::Task<void> runStop(SonvelaBackendProvider* provider, std::optional<double> limit,
    std::shared_ptr<StopOutcomeState> outcome)
{
    QElapsedTimer timer;
    timer.start();
    outcome->drained = co_await provider->stop(limit);
    outcome->seconds = static_cast<double>(timer.nsecsElapsed()) / 1.0e9;
    outcome->finished = true;
}

} // namespace detail

using StopOutcome = detail::StopOutcomeState;

// Starts connect; the outcome fills in when it returns or throws.
inline std::shared_ptr<ConnectOutcome> startConnect(SonvelaBackendProvider& provider,
    RealtimeProviderConfiguration configuration, ProviderRecorder& recorder)
{
    auto outcome = std::make_shared<ConnectOutcome>();
    detail::runConnect(&provider, std::move(configuration), recorder.callbacks(), &recorder, outcome);
    return outcome;
}

// Connects and runs the event loop until connect has returned or thrown; the error text, if any.
inline std::optional<QString> connectNow(SonvelaBackendProvider& provider,
    RealtimeProviderConfiguration configuration, ProviderRecorder& recorder, int timeoutMs = 5000)
{
    auto outcome = startConnect(provider, std::move(configuration), recorder);
    if (!runUntil([&] { return outcome->finished; }, timeoutMs))
        return QStringLiteral("connect did not finish");
    return outcome->error;
}

inline std::shared_ptr<StopOutcome> startStop(SonvelaBackendProvider& provider, std::optional<double> limit)
{
    auto outcome = std::make_shared<StopOutcome>();
    detail::runStop(&provider, limit, outcome);
    return outcome;
}

inline RealtimeProviderConfiguration relayConfiguration(const QUrl& serverURL,
    const QString& model = QStringLiteral("standard"), SourceLanguage source = SourceLanguage::automatic,
    const QString& token = QStringLiteral("test-access-token"))
{
    RealtimeProviderConfiguration configuration;
    configuration.sourceLanguage = source;
    configuration.targetLanguage = QStringLiteral("zh");
    configuration.modelID = model;
    configuration.authentication.value = RealtimeProviderAuthentication::Sonvela { token, serverURL };
    return configuration;
}

// PCM16 little-endian samples of a quiet signal whose values follow their position.
inline QByteArray quietPCM(int samples, int seed = 0)
{
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(static_cast<qint16>(((i + seed) % 89) * 4 - 176), data.data() + i * 2);
    return data;
}

} // namespace sonvela::test
