#pragma once

#include "core/session/AudioQueueSnapshot.h"
#include "core/session/LatencyProviderObservation.h"
#include "core/session/SourceTranscriptUpdate.h"
#include "core/session/TranslationEvent.h"

#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>

namespace sonvela {

// The closures through which a provider reports, always on the main thread. The first two are
// required; an empty optional closure means the caller does not want that report.
struct RealtimeProviderCallbacks {
    std::function<void(const TranslationEvent&)> onEvent;
    // The one failure of the connection after connect returned, as the user-facing sentence.
    std::function<void(const QString& message)> onFailure;
    // Cumulative audio bytes sent on this connection.
    std::function<void(int64_t bytes)> onAudioSent;
    std::function<void(const AudioQueueSnapshot&)> onQueueStatus;
    std::function<void(const SourceTranscriptUpdate&)> onSourceUpdate;
    std::function<void(const LatencyProviderObservation&)> onLatencyResult;
    std::function<void(const QString& event, const QMap<QString, QString>& fields)> onDiagnostic;
    // Cumulative audio duration the relay reports as forwarded.
    std::function<void(int64_t milliseconds)> onRelayProgress;
};

} // namespace sonvela
