#pragma once

#include "core/session/AudioQueueMonitor.h"
#include "core/session/RealtimeTranslationProvider.h"
#include "core/providers/relay/RelayAudioFramer.h"
#include "core/net/WebSocketTransport.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace sonvela {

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
    // The largest relay message accepted; a larger one ends the connection.
    static constexpr qint64 maximumIncomingMessageBytes = 1024 * 1024;
    // The longest caption text (and source text) handed on; the rest is cut off.
    static constexpr qsizetype maximumCaptionLength = 4096;
    // Sentences still open (never final) whose start times are kept; the oldest are forgotten beyond.
    static constexpr qsizetype maximumOpenSentences = 64;

    // Refusal of a configuration the relay cannot serve.
    static constexpr QStringView invalidConfigurationMessage = u"翻译连接配置无效";

    // Seams for tests; the defaults are the production values.
    struct Options {
        // Seconds of system uptime; stamps caption times and measures sends.
        std::function<double()> uptime;
        double readyTimeoutSeconds = SonvelaBackendProvider::readyTimeoutSeconds;
        double defaultDrainSeconds = SonvelaBackendProvider::defaultDrainSeconds;
        // How long one send may wait to be handed to the network.
        double sendTimeoutSeconds = WebSocketSender::defaultTimeoutSeconds;
    };

    explicit SonvelaBackendProvider(QObject* parent = nullptr);
    explicit SonvelaBackendProvider(Options options, QObject* parent = nullptr);
    ~SonvelaBackendProvider() override;

    RealtimeProviderID providerID() const override { return RealtimeProviderID::sonvela; }
    // Sentences whose start time is kept (not yet final).
    qsizetype openSentenceCount() const { return m_sentenceStart.size(); }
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
    double uptime() const;
    void enqueueAudio(const QByteArray& data);

    void handleSocketConnected();
    // One text message, as its UTF-8 bytes.
    void handleText(QByteArray utf8);
    void handleTransportFailure();
    void deliverCaption(const RelayServerMessage& message);
    // Sends one frame of the upload; false ends the upload.
    static QCoro::Task<bool> uploadFrame(QPointer<SonvelaBackendProvider> self, QByteArray frame,
        CancellationToken token);

    void failReady(QStringView message);
    void emitEvent(const TranslationEvent& event);
    void reportFailure(const QString& message);
    void reportQueueStatus();

    Options m_options;
    WebSocketTransport* m_transport;
    // Raised by every connect; a connect that finds it changed has been superseded.
    uint64_t m_connectAttempts = 0;
    QByteArray m_startMessage;
    std::optional<RealtimeProviderCallbacks> m_callbacks;
    AudioQueueMonitor m_queue;
    bool m_closed = false;
    bool m_stopping = false;
    QHash<QString, int64_t> m_sentenceStart;
    // The open sentences in the order they began, for forgetting the oldest.
    std::deque<QString> m_sentenceOrder;
    int64_t m_nextSentenceStart = 0;
    RelayAudioFramer m_framer;
    double m_timelineOrigin = 0;
};

} // namespace sonvela
