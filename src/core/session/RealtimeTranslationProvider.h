#pragma once

#include "core/session/AudioQueueSnapshot.h"
#include "core/session/RealtimeProviderCallbacks.h"
#include "core/session/RealtimeProviderConfiguration.h"
#include "core/session/RealtimeProviderID.h"

#include <QByteArray>
#include <QObject>
#include <QCoroTask>
#include <optional>

namespace sonvela {

// The interface every translation service is reached through. Providers live on the main thread and
// report through the callbacks on the main thread; callers compare them by identity.
//
// Life: new → connecting (connect) → open (connect returned) → stopping (stop) → closed. One failure
// report per connection: thrown from connect while it waits, afterwards once through onFailure.
class RealtimeTranslationProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RealtimeTranslationProvider() override = default;

    virtual RealtimeProviderID providerID() const = 0;
    // Bytes accepted through the two send operations and bytes handed to the socket.
    virtual AudioQueueSnapshot queueSnapshot() const = 0;

    // Validates the configuration, opens the connection, performs the service's start handshake and
    // returns when the service is ready for audio. Throws RealtimeProviderError (or, for the Tencent
    // client, TranslationFailure). Keeps the callbacks for the rest of the connection.
    virtual QCoro::Task<void> connect(RealtimeProviderConfiguration configuration,
        RealtimeProviderCallbacks callbacks)
        = 0;

    // 16 kHz mono PCM16 little-endian; enqueues and returns at once.
    virtual void sendAudio(const QByteArray& data, std::optional<double> capturedAtUptime,
        std::optional<double> rms)
        = 0;
    // The audio gathered while connecting (the pre-roll): no capture time, no level.
    virtual void sendInitialAudio(const QByteArray& data) = 0;

    // Ends the audio stream, uploads what was accepted and asks the service to end the session.
    // Returns whether every accepted byte was uploaded; never throws. When the limit passes first the
    // provider cancels itself.
    virtual QCoro::Task<bool> stop(std::optional<double> maximumDrainSeconds) = 0;

    // Abandons the connection at once; reports nothing through the callbacks.
    virtual void cancel() = 0;
};

} // namespace sonvela
