/*
 * Helpers for driving a TranslationClient against LoopbackTencentServer in tests. TencentRecorder
 * supplies the client's callbacks and keeps every report in order, and loopbackOptions points the
 * client's endpoint at the server. startClient and startStop launch the client's start and stop
 * coroutines without awaiting them and publish completion through shared outcome objects that a
 * test polls with runUntil. startNow does both steps for start.
 */
#pragma once

#include "support/core/EventLoop.h"
#include "support/tencent/LoopbackTencentServer.h"

#include "core/providers/tencent/TranslationClient.h"
#include "core/session/TranslationFailure.h"
#include "support/core/QStringPrinter.h"

#include <QCoroTask>
#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

namespace sonvela::test {

// Records every report of a Tencent client, in order.
struct TencentRecorder {
    std::vector<TranslationEvent> events;
    QStringList failures;
    std::vector<int64_t> audioSent;
    std::vector<AudioQueueSnapshot> queueStatus;
    std::vector<SourceTranscriptUpdate> updates;
    std::vector<LatencyProviderObservation> latency;
    // Reports the Tencent client never makes.
    int foreignReports = 0;
    // Every report as one word, in order ("connected", "sentence", "closed", "update", "failure").
    QStringList sequence;

    // Every callback captures this, so the recorder must outlive the client's use of them. Any
    // event kind other than connected or closed is recorded as "sentence". The latency callback is
    // set only when asked for, and diagnostics and relay progress are only counted.
    RealtimeProviderCallbacks callbacks(bool withLatency = false)
    {
        RealtimeProviderCallbacks callbacks;
        callbacks.onEvent = [this](const TranslationEvent& event) {
            events.push_back(event);
            sequence << (event.kind() == TranslationEvent::Kind::connected ? "connected"
                    : event.kind() == TranslationEvent::Kind::closed      ? "closed"
                                                                          : "sentence");
        };
        callbacks.onFailure = [this](const QString& message) {
            failures.append(message);
            sequence << "failure";
        };
        callbacks.onAudioSent = [this](int64_t bytes) { audioSent.push_back(bytes); };
        callbacks.onQueueStatus = [this](const AudioQueueSnapshot& snapshot) { queueStatus.push_back(snapshot); };
        callbacks.onSourceUpdate = [this](const SourceTranscriptUpdate& update) {
            updates.push_back(update);
            sequence << "update";
        };
        if (withLatency)
            callbacks.onLatencyResult = [this](const LatencyProviderObservation& o) { latency.push_back(o); };
        callbacks.onDiagnostic = [this](const QString&, const QMap<QString, QString>&) { ++foreignReports; };
        callbacks.onRelayProgress = [this](int64_t) { ++foreignReports; };
        return callbacks;
    }

    int count(TranslationEvent::Kind kind) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
            [kind](const TranslationEvent& event) { return event.kind() == kind; }));
    }

    QStringList sentenceIDs() const
    {
        QStringList ids;
        // Events without a sentence, such as connected or closed, are skipped.
        for (const TranslationEvent& event : events) {
            if (event.sentence())
                ids << event.sentence()->id;
        }
        return ids;
    }
};

// Held through shared_ptr so the detached coroutine and the test both keep it alive.
struct StartOutcome {
    bool finished = false;
    std::optional<QString> error;
    // Reports recorded by the time start returned or threw.
    qsizetype reportsAtReturn = 0;
};

struct StopOutcome {
    bool finished = false;
    bool drained = false;
};

namespace detail {

// The secret id and key match the server's default Options, while the app id is a parameter so a
// test can make the path check fail.
inline QCoro::Task<void> runStart(TranslationClient* client, RealtimeProviderCallbacks callbacks,
    TencentRecorder* recorder, std::shared_ptr<StartOutcome> outcome, QString appID,
    std::optional<QString> hotwords, std::optional<int64_t> silence)
{
    try {
        co_await client->start(appID, QStringLiteral("AKIDloopback"), QStringLiteral("loopback-secret-key"),
            SourceLanguage::english, TranslationModel::lite, std::move(callbacks), hotwords, silence);
    } catch (const TranslationFailure& failure) {
        outcome->error = failure.message();
    }
    // The sequence size right after start returns or throws, so a test can tell which reports came
    // before that point.
    outcome->reportsAtReturn = recorder->sequence.size();
    outcome->finished = true;
}

inline QCoro::Task<void> runStop(TranslationClient* client, std::optional<double> limit,
    std::shared_ptr<StopOutcome> outcome)
{
    // drained is whatever stop reports, and is only meaningful once finished is true.
    outcome->drained = co_await client->stop(limit);
    outcome->finished = true;
}

} // namespace detail

// Client options that point at the loopback server (and trust its test CA when it serves TLS).
inline TranslationClient::Options loopbackOptions(const LoopbackTencentServer& server, bool trustTestCA = true)
{
    TranslationClient::Options options;
    options.endpoint.scheme = server.options().secure ? QStringLiteral("wss") : QStringLiteral("ws");
    // The host is the server's address as text, so it must be the one the TLS certificate was made
    // for.
    options.endpoint.host = server.options().address.toString();
    options.endpoint.port = server.port();
    // Passing trustTestCA false lets a test see the client reject the server's certificate.
    if (server.options().secure && trustTestCA)
        options.extraCACertificates = LoopbackTencentServer::testCA();
    return options;
}

inline std::shared_ptr<StartOutcome> startClient(TranslationClient& client, TencentRecorder& recorder,
    bool withLatency = false, QString appID = QStringLiteral("1300000001"),
    std::optional<QString> hotwords = std::nullopt, std::optional<int64_t> silence = std::nullopt)
{
    auto outcome = std::make_shared<StartOutcome>();
    detail::runStart(&client, recorder.callbacks(withLatency), &recorder, outcome, std::move(appID),
        std::move(hotwords), silence);
    return outcome;
}

// Starts and runs the event loop until start has returned or thrown; the error text, if any.
inline std::optional<QString> startNow(TranslationClient& client, TencentRecorder& recorder,
    bool withLatency = false, int timeoutMs = 5000)
{
    auto outcome = startClient(client, recorder, withLatency);
    // On timeout the returned text is this fixed message, which a caller reads like any other
    // error.
    if (!runUntil([&] { return outcome->finished; }, timeoutMs))
        return QStringLiteral("start did not finish");
    return outcome->error;
}

inline std::shared_ptr<StopOutcome> startStop(TranslationClient& client, std::optional<double> limit)
{
    auto outcome = std::make_shared<StopOutcome>();
    detail::runStop(&client, limit, outcome);
    return outcome;
}

// PCM16 bytes whose values follow their position (so reordering or loss shows).
inline QByteArray patternPCM(qsizetype bytes, int seed = 0)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        data[i] = static_cast<char>((i * 7 + seed) % 251);
    return data;
}

} // namespace sonvela::test
