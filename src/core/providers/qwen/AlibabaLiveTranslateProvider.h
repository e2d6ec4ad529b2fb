#pragma once

#include "core/async/TaskSpawner.h"
#include "core/net/WebSocketTransport.h"
#include "core/providers/qwen/QwenEventHandler.h"
#include "core/providers/qwen/QwenWireProtocol.h"
#include "core/session/AudioQueueMonitor.h"
#include "core/session/RealtimeTranslationProvider.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sonvela {

class SubtitleTypesetter;

// The provider for Alibaba Cloud DashScope's Qwen live-translation models: one WebSocket per
// connection, authorised with the user's API key as a bearer token. connect waits at most 12 s for
// the service to confirm the session update it sends on "session.created"; audio chunks go out in
// order from the send task, one base64 "input_audio_buffer.append" each; stop drains the upload and
// sends "session.finish", after which the service's "session.finished" closes the connection, or, when
// it has not come by the end of the stop limit, the provider cancels itself (1001, nothing reported). Events
// are read by the handler of the model's tier (QwenEventHandler). Main thread only.
//
// Reports: onEvent, onFailure, onAudioSent, onQueueStatus, onSourceUpdate and onDiagnostic; never
// onLatencyResult or onRelayProgress.
class AlibabaLiveTranslateProvider : public RealtimeTranslationProvider, private QwenEventHandler::Owner {
    Q_OBJECT
public:
    static constexpr QStringView modelID = QwenWireProtocol::modelID;
    static constexpr QStringView model38ID = QwenWireProtocol::model38ID;

    static constexpr double handshakeTimeoutSeconds = 12.0;
    // Time-out of the opening request.
    static constexpr int openingRequestTimeoutMs = 60000;
    // Audio that may wait for upload before the connection fails as too slow: 30 s.
    static constexpr qsizetype maximumWaitingBytes = 30 * 32000;
    // A larger service message ends the connection.
    static constexpr qint64 maximumIncomingMessageBytes = 4 * 1024 * 1024;

    static constexpr QStringView configurationInvalidMessage = u"Qwen 源语种、字幕语种或模型标识无效";
    static constexpr QStringView apiKeyMissingMessage = u"缺少 DASHSCOPE_API_KEY";
    static constexpr QStringView handshakeTimedOutMessage = u"阿里云实时接口握手超时";
    static constexpr QStringView finishFailedMessage = u"阿里云会话结束请求失败";
    // A failed send: the policy retries texts that begin with the send failure once.
    static const QString& backlogOverflowMessage();

    // Seams for tests; the defaults are the production values.
    struct Options {
        QwenHosts hosts;
        // Trusted in addition to the system's certificate authorities; verification stays on.
        QList<QSslCertificate> extraCaCertificates;
        // Seconds of system uptime; dates sentences and measures sends.
        std::function<double()> uptime;
        double handshakeTimeoutSeconds = AlibabaLiveTranslateProvider::handshakeTimeoutSeconds;
        // How long one send may wait to be handed to the network.
        double sendTimeoutSeconds = WebSocketSender::defaultTimeoutSeconds;
        // The stop limit when the caller gives none.
        double defaultStopSeconds = WebSocketTransport::defaultStopSeconds;
    };

    // An unconnected provider for the model identifier; connect validates it.
    explicit AlibabaLiveTranslateProvider(QString modelID, QObject* parent = nullptr);
    AlibabaLiveTranslateProvider(QString modelID, Options options, QObject* parent = nullptr);
    ~AlibabaLiveTranslateProvider() override;

    RealtimeProviderID providerID() const override { return RealtimeProviderID::alibaba; }
    AudioQueueSnapshot queueSnapshot() const override { return m_queue.snapshot(); }

    QCoro::Task<void> connect(RealtimeProviderConfiguration configuration,
        RealtimeProviderCallbacks callbacks) override;
    // Capture time and level are not used by this provider.
    void sendAudio(const QByteArray& data, std::optional<double> capturedAtUptime,
        std::optional<double> rms) override;
    void sendInitialAudio(const QByteArray& data) override;
    QCoro::Task<bool> stop(std::optional<double> maximumDrainSeconds) override;
    void cancel() override;

    const QString& selectedModelID() const { return m_selectedModelID; }
    // Code of the last service error event.
    const std::optional<QString>& lastProviderCode() const { return m_handler.lastProviderCode(); }
    // The entries the event handler keeps for items and responses in progress.
    qsizetype trackedEntryCount() const { return m_handler.trackedEntryCount(); }
    // The socket error (QAbstractSocket::SocketError) that ended the receive loop.
    std::optional<int64_t> lastTransportErrorCode() const { return m_lastTransportErrorCode; }

    // Developer checks of the message writers and the event handlers without a connection; each
    // throws RealtimeProviderError naming the first expectation that failed.
    static void runEventSelfTest();
    // The display check measures with the given typesetter.
    static void run38EventSelfTest(std::shared_ptr<const SubtitleTypesetter> typesetter);

private:
    friend class QwenEventSelfTest;
    // One received message, or the end of the connection's input.
    struct Inbound {
        QByteArray message;
        bool end = false;
        std::optional<int64_t> transportError;
    };

    // The self-tests' provider: the callbacks are installed at once, nothing is connected.
    AlibabaLiveTranslateProvider(QString modelID, RealtimeProviderCallbacks callbacksForTesting);

    // QwenEventHandler::Owner
    const RealtimeProviderCallbacks* callbacks() const override;
    void confirmSession() override;
    void reportFailure(const QString& message) override;
    void markClosed() override;
    void closeNormally() override;
    int64_t sentBytes() const override { return m_queue.sentBytes(); }
    double uptime() const override;

    void enqueueAudio(const QByteArray& data);
    void receive(Inbound inbound);
    // Hands received messages to the handler, one at a time, until one needs a reply sent.
    void pumpReceived();
    void endReceiving(std::optional<int64_t> transportError);
    void reportQueueStatus();

    // Sends one JSON text message and waits until it has been handed to the network; false when there
    // is no open socket, the write is refused or the connection ends meanwhile.
    static QCoro::Task<bool> sendJSON(QPointer<AlibabaLiveTranslateProvider> self, QJsonObject object);
    // Sends one chunk of the upload; false ends the upload.
    static QCoro::Task<bool> uploadChunk(QPointer<AlibabaLiveTranslateProvider> self, QByteArray chunk);

    QString m_selectedModelID;
    Options m_options;
    QwenEventHandler m_handler;

    WebSocketTransport* m_transport;
    // Raised by every connect; a connect that finds it changed has been superseded.
    uint64_t m_connectAttempts = 0;
    TaskHandle m_receiveTask;
    std::optional<RealtimeProviderCallbacks> m_callbacks;
    AudioQueueMonitor m_queue;

    QString m_sourceLanguage;
    QString m_targetLanguage;
    std::deque<Inbound> m_received;
    bool m_receiveBusy = false;
    bool m_receiveEnded = false;

    bool m_closed = false;
    bool m_finishing = false;
    // The service finished the session: a send that fails afterwards is no failure of the connection.
    bool m_finishedByService = false;
    std::optional<int64_t> m_lastTransportErrorCode;
};

} // namespace sonvela
