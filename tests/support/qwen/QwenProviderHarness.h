/*
 * Helpers for driving the Qwen provider against LoopbackQwenServer: a recorder that collects every
 * callback report, options and a configuration that point the provider at the loopback service,
 * and a generator of PCM16 test audio. QwenRecorder::callbacks() is what startConnect and
 * connectNow hand to connect, so the recorder's lists fill as the provider reports.
 */
#pragma once

#include "support/core/EventLoop.h"
#include "support/providers/ProviderRuns.h"
#include "support/qwen/LoopbackQwenServer.h"

#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"
#include "core/session/RealtimeProviderError.h"

#include <QCoroTask>
#include <QtEndian>

#include <memory>
#include <vector>

namespace sonvela::test {

// Records every report of a Qwen provider.
struct QwenRecorder {
    // Each list grows in callback order and nothing clears it, so the counts cover the recorder's
    // whole life.
    std::vector<TranslationEvent> events;
    QStringList failures;
    std::vector<int64_t> audioSent;
    std::vector<AudioQueueSnapshot> queueStatus;
    std::vector<SourceTranscriptUpdate> sourceUpdates;
    std::vector<std::pair<QString, QMap<QString, QString>>> diagnostics;
    // Reports the Qwen provider never makes.
    int foreignReports = 0;

    // Every callback captures this, so the recorder must stay alive at the same address for as
    // long as the provider may call them.
    RealtimeProviderCallbacks callbacks()
    {
        RealtimeProviderCallbacks callbacks;
        callbacks.onEvent = [this](const TranslationEvent& event) { events.push_back(event); };
        callbacks.onFailure = [this](const QString& message) { failures.append(message); };
        callbacks.onAudioSent = [this](int64_t bytes) { audioSent.push_back(bytes); };
        callbacks.onQueueStatus = [this](const AudioQueueSnapshot& snapshot) { queueStatus.push_back(snapshot); };
        callbacks.onSourceUpdate = [this](const SourceTranscriptUpdate& update) { sourceUpdates.push_back(update); };
        // Latency results and relay progress only raise foreignReports, so a test can assert that
        // the provider made none.
        callbacks.onLatencyResult = [this](const LatencyProviderObservation&) { ++foreignReports; };
        callbacks.onDiagnostic = [this](const QString& name, const QMap<QString, QString>& fields) {
            diagnostics.emplace_back(name, fields);
        };
        callbacks.onRelayProgress = [this](int64_t) { ++foreignReports; };
        return callbacks;
    }

    // Sums the reports of every kind, e.g. 3 events, 1 failure and 2 diagnostics give 6.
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
            // Events without a sentence are skipped, so the result can be shorter than events.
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

using QwenConnectOutcome = ConnectOutcome;
using QwenStopOutcome = StopOutcome;

// A provider pointed at the loopback service and trusting its certificate.
inline AlibabaLiveTranslateProvider::Options loopbackOptions(const LoopbackQwenServer& server)
{
    AlibabaLiveTranslateProvider::Options options;
    options.hosts = server.hosts();
    // Trusts the fixture certificate, the one a server uses when it is built without a tls option.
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
    // Two bytes per sample, each of them written below.
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(static_cast<qint16>(((i + seed) % 89) * 4 - 176), data.data() + i * 2);
    return data;
}

} // namespace sonvela::test
