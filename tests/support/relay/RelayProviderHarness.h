/*
 * Test helpers for the relay provider: a recorder whose callbacks collect every report into lists,
 * a builder for a relay configuration, and a generator of quiet PCM16 audio. A test installs
 * ProviderRecorder::callbacks() in the provider, drives it against the loopback relay, and then
 * reads the lists or reportCount(). The callbacks hold a pointer to the recorder, so the recorder
 * must stay alive and in place while any provider holds them.
 */
#pragma once

#include "support/core/EventLoop.h"
#include "support/providers/ProviderRuns.h"
#include "support/relay/LoopbackRelayServer.h"

#include "core/session/RealtimeProviderError.h"
#include "core/providers/relay/SonvelaBackendProvider.h"

#include <QCoroTask>
#include <QtEndian>

#include <memory>
#include <vector>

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

    // Each lambda captures this, so a copied or moved recorder leaves the callbacks writing into
    // the original object.
    RealtimeProviderCallbacks callbacks()
    {
        RealtimeProviderCallbacks callbacks;
        callbacks.onEvent = [this](const TranslationEvent& event) { events.push_back(event); };
        callbacks.onFailure = [this](const QString& message) { failures.append(message); };
        callbacks.onAudioSent = [this](int64_t bytes) { audioSent.push_back(bytes); };
        callbacks.onQueueStatus = [this](const AudioQueueSnapshot& snapshot) { queueStatus.push_back(snapshot); };
        // Source updates, latency results and diagnostics are counted but not kept, because only
        // their arrival matters.
        callbacks.onSourceUpdate = [this](const SourceTranscriptUpdate&) { ++foreignReports; };
        callbacks.onLatencyResult = [this](const LatencyProviderObservation&) { ++foreignReports; };
        callbacks.onDiagnostic = [this](const QString&, const QMap<QString, QString>&) { ++foreignReports; };
        callbacks.onRelayProgress = [this](int64_t milliseconds) { progress.push_back(milliseconds); };
        return callbacks;
    }

    // Adds up every list and counter, so a test can assert that nothing at all was reported, or
    // that the total did not grow.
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

    // Events that carry no sentence are skipped, which keeps the sentences in event order.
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

// The target language is always "zh". The token and the relay address travel together as the
// Sonvela authentication.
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
    // Qt::Uninitialized is enough because the loop writes both bytes of every sample. Values
    // repeat every 89 samples, from -176 up to 176; for example, with seed 0, i = 0 gives -176, i
    // = 44 gives 0 and i = 88 gives 176.
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(static_cast<qint16>(((i + seed) % 89) * 4 - 176), data.data() + i * 2);
    return data;
}

} // namespace sonvela::test
