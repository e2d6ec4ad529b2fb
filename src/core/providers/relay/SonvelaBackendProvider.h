#pragma once

#include "core/session/AudioQueueMonitor.h"
#include "core/session/RealtimeTranslationProvider.h"
#include "core/providers/relay/RelayAudioFramer.h"
#include "core/net/WebSocketSender.h"
#include "core/async/TaskSpawner.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace sonvela {

class AsyncEvent;
template <typename T>
class AsyncChannel;
struct RelayServerMessage;

// The provider for the maker's translation relay (one WebSocket connection per session). It sends
// "start" and waits at most 12 s for "ready", cuts the captured PCM into normalised frames of whole
// milliseconds and uploads them one at a time from its send task, turns captions into sentences with
// media times it stamps itself (milliseconds since the connection was opened), forwards the relay's
// progress, and ends with "stop" once the upload has drained. Main thread only.
//
// Reports: onEvent (sentences, connected, closed), onFailure, onAudioSent, onQueueStatus and
// onRelayProgress; never onSourceUpdate, onLatencyResult or onDiagnostic.
class SonvelaBackendProvider : public RealtimeTranslationProvider {
    Q_OBJECT
public:
    static constexpr double readyTimeoutSeconds = 12.0;
    // The drain limit of stop() when none is given, and the shortest drain watchdog.
    static constexpr double defaultDrainSeconds = 8.0;
    static constexpr double minimumDrainSeconds = 1.0;
    // Frames that may wait for upload before the connection fails as too slow.
    static constexpr qsizetype maximumWaitingFrames = 80;

    // Refusal of a configuration the relay cannot serve.
    static constexpr QStringView invalidConfigurationMessage = u"翻译连接配置无效";

    // Seams for tests; the defaults are the production values.
    struct Options {
        // Seconds of system uptime; stamps caption times and measures sends.
        std::function<double()> uptime;
        double readyTimeoutSeconds = SonvelaBackendProvider::readyTimeoutSeconds;
        double defaultDrainSeconds = SonvelaBackendProvider::defaultDrainSeconds;
    };

    explicit SonvelaBackendProvider(QObject* parent = nullptr);
    explicit SonvelaBackendProvider(Options options, QObject* parent = nullptr);
    ~SonvelaBackendProvider() override;

    RealtimeProviderID providerID() const override { return RealtimeProviderID::sonvela; }
    AudioQueueSnapshot queueSnapshot() const override { return m_queue.snapshot(); }

    QCoro::Task<void> connect(RealtimeProviderConfiguration configuration,
        RealtimeProviderCallbacks callbacks) override;
    // Capture time and level are not used by the relay.
    void sendAudio(const QByteArray& data, std::optional<double> capturedAtUptime,
        std::optional<double> rms) override;
    void sendInitialAudio(const QByteArray& data) override;
    QCoro::Task<bool> stop(std::optional<double> maximumDrainSeconds) override;
    void cancel() override;

private:
    struct PendingReady;

    double uptime() const;
    void enqueueAudio(const QByteArray& data);

    void attachSocket(QWebSocket* socket);
    void handleSocketConnected();
    void handleText(const QString& text);
    void handleTransportFailure();
    void deliverCaption(const RelayServerMessage& message);

    // Writes one text message; false when the socket is gone or the write is refused.
    bool writeText(const QByteArray& json);
    static QCoro::Task<void> runSendLoop(QPointer<SonvelaBackendProvider> self,
        std::shared_ptr<AsyncChannel<QByteArray>> stream, std::shared_ptr<AsyncEvent> finished,
        CancellationToken token);

    void failReady(QStringView message);
    void emitEvent(const TranslationEvent& event);
    void reportFailure(const QString& message);
    void reportQueueStatus();

    Options m_options;

    QWebSocket* m_socket = nullptr;
    // Raised whenever a socket is attached or let go; queued socket signals of an older value are stale.
    uint64_t m_socketGeneration = 0;
    // Raised by every connect; a connect that finds it changed has been superseded.
    uint64_t m_connectAttempts = 0;
    TaskHandle m_sendTask;
    // Fired when the send task has ended (or was cancelled before it could start).
    std::shared_ptr<AsyncEvent> m_sendFinished;
    std::shared_ptr<AsyncChannel<QByteArray>> m_stream;
    std::shared_ptr<PendingReady> m_ready;
    TaskHandle m_readyTimer;
    // Sends wait until handed to the network: failed when the write is refused or the connection fails
    // unreported meanwhile; abandoned when the provider is cancelled or reports the connection's failure.
    WebSocketSender m_sender;
    QByteArray m_startMessage;
    std::optional<RealtimeProviderCallbacks> m_callbacks;
    AudioQueueMonitor m_queue;
    bool m_closed = false;
    bool m_stopping = false;
    QHash<QString, int64_t> m_sentenceStart;
    int64_t m_nextSentenceStart = 0;
    RelayAudioFramer m_framer;
    double m_timelineOrigin = 0;
};

} // namespace sonvela
