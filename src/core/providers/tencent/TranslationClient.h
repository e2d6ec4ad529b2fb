#pragma once

#include "core/async/TaskSpawner.h"
#include "core/net/WebSocketTransport.h"
#include "core/providers/tencent/AudioArrivalBudget.h"
#include "core/providers/tencent/TencentLatencyRecorder.h"
#include "core/providers/tencent/TencentSpeechTranslateURL.h"
#include "core/session/AudioQueueMonitor.h"
#include "core/session/AudioQueueSnapshot.h"
#include "core/session/LatencyProviderObservation.h"
#include "core/session/RealtimeProviderCallbacks.h"
#include "core/session/SourceLanguage.h"
#include "core/session/SourceTranscriptUpdate.h"
#include "core/session/TranslationEvent.h"
#include "core/session/TranslationModel.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

// One WebSocket connection to Tencent Cloud's real-time speech-translation service: opens the signed
// address, waits at most 12 s for the service's first success message, hands on results, uploads the
// captured audio in paced 200 ms frames, records latency when asked, ends the session with the end
// message and reports exactly one failure per connection (thrown from start while it waits, afterwards
// through onFailure). One client serves one connection. Main thread only.
class TranslationClient : public QObject {
    Q_OBJECT
public:
    static constexpr double connectionTimeoutSeconds = 12.0;
    static constexpr double closeTimerSeconds = 5.0;
    // 200 ms of 16 kHz mono PCM16.
    static constexpr qsizetype frameBytes = 6400;
    static constexpr qsizetype maximumWaitingFrames = 25;
    // The most of the upload the kernel may hold, in flight or unsent, before the next frame goes: 2 s
    // of audio. The service ends a session that receives more than 3 s of audio within a second, and what
    // the network held back (behind a lost segment, or while the link was dead) comes at once. So besides
    // this limit a frame goes only within the arrival budget (AudioArrivalBudget): what the kernel held of
    // the upload at every moment of the second before the frame that the frame may share at the service
    // (the least round trip shortens that second) and what went out since, with the frame, stays within
    // 2.8 s of audio. Measured across an emulated link (TencentDeadSpellSurvivalBench: sessions of 30 s,
    // 2 s from before the connection, the link dead 10 s into live audio, every packet both ways lost, BBR;
    // round trips of 0.05, 0.1, 0.2, 0.3, 0.45 and 0.6 s, each cell repeated 8 to 68 times), no second
    // carried more than 2.8 s. What held in every repetition at every round trip of its range: a dead spell
    // of up to 3 s up to a round trip of 0.6 s, 3.5 s up to 0.45 s and 4 s from 0.1 s to 0.3 s; two spells
    // eight seconds apart of 2 s up to 0.45 s and of 2.5 s up to 0.3 s; a spell on a link that also loses
    // 1 % of its packets of 2 s up to 0.6 s and of 2.5 s up to 0.45 s. Longer spells can end in the queue's
    // overload (4 s at 0.05 s and 0.45 s every time, 4.5 s at 0.2 s one time in four, 3.5 s at 0.6 s more
    // often than not): the kernel's retransmission timer backs off while the link is dead, so the link
    // stays idle for up to one more back-off after it has come back, and the kernel then starts again from
    // one segment per round trip, longer than the frames can wait; whether a resend falls early enough
    // after the spell, not the round trip alone, decides. Behind a proxy the kernel's count cannot be read
    // (WebSocketUplink): neither this limit nor the budget applies, and a dead link can still end a session. From a round trip of a second on the
    // budget is what the kernel holds, within this limit; in sessions of 150 s the upload kept up with
    // real-time audio across round trips of up to 1.4 s without loss (the longest measured) and of up to
    // 1.2 s with 1 % of its packets lost; at 1.4 s with that loss the waiting frames mostly piled up until
    // the session stopped overloaded (after 16–54 s).
    static constexpr qint64 maximumOutstandingBytes = 64000;
    // The largest service message accepted; a larger one fails the receive.
    static constexpr qint64 maximumIncomingMessageBytes = 1024 * 1024;
    static constexpr QStringView endMessage = u"{\"type\":\"end\"}";

    static constexpr QStringView connectionTimedOutMessage = u"腾讯云连接超时，请检查网络";
    static constexpr QStringView connectionInterruptedMessage = u"腾讯云连接中断，请检查网络或账户状态";
    static constexpr QStringView queueNotReadyMessage = u"本机音频发送队列尚未就绪";
    static constexpr QStringView queueOverloadedMessage = u"本机音频发送队列过载，已停止以避免漏句";
    static constexpr QStringView queueClosedMessage = u"本机音频发送队列意外关闭";
    static constexpr QStringView audioSendFailedMessage = u"音频发送失败，请检查网络";

    // Transport details of the last receive failure, for diagnostics only (the JSON parser's error code
    // for an unreadable message).
    using TransportDiagnostic = WebSocketTransport::Diagnostic;

    // Seams for tests; the defaults are production and nothing outside the program reaches them.
    struct Options {
        // Seconds of system uptime: message receipt, pacing and latency times.
        std::function<double()> uptime;
        // Whole seconds since 1970: the signed time stamp.
        std::function<int64_t()> wallClockSeconds;
        // Uniform in 1…999,999,999.
        std::function<int64_t()> nonce;
        // A new random UUID, canonical and lower-case.
        std::function<QString()> voiceID;
        TencentSpeechTranslateURL::Endpoint endpoint;
        // Certificate authorities trusted besides the system's (a loopback test server's CA).
        QList<QSslCertificate> extraCACertificates;
        double connectionTimeoutSeconds = TranslationClient::connectionTimeoutSeconds;
        double closeTimerSeconds = TranslationClient::closeTimerSeconds;
        // How long one send may wait to be handed to the network.
        double sendTimeoutSeconds = WebSocketSender::defaultTimeoutSeconds;
        // The stop limit when the caller gives none.
        double defaultStopSeconds = WebSocketTransport::defaultStopSeconds;
        // The most of the upload the kernel may hold before the next frame goes (besides the arrival
        // budget).
        qint64 maximumOutstandingBytes = TranslationClient::maximumOutstandingBytes;
    };

    explicit TranslationClient(QObject* parent = nullptr);
    explicit TranslationClient(Options options, QObject* parent = nullptr);
    ~TranslationClient() override;

    // Reports go through onEvent and onFailure (required), onAudioSent, onQueueStatus, onSourceUpdate and
    // onLatencyResult (optional; without it no latency books are kept); the other two are never called.
    // Returns once the service has answered with its first success message and the upload path is
    // ready; throws TranslationFailure otherwise.
    QCoro::Task<void> start(QString appID, QString secretID, QString secretKey, SourceLanguage sourceLanguage,
        TranslationModel model, RealtimeProviderCallbacks callbacks, std::optional<QString> hotwordList = std::nullopt,
        std::optional<int64_t> vadSilenceTime = std::nullopt);

    void appendAudio(const QByteArray& data, std::optional<double> capturedAtUptime, std::optional<double> rms);
    // The pre-roll: dates the start of the upload back by its duration when nothing was accepted yet.
    void appendInitialAudio(const QByteArray& data);

    // Sends what is buffered, waits for the upload to drain (cancelling itself when the limit, or the
    // transport's default stop limit when none is given, passes first), sends the end message and
    // returns whether every accepted byte was sent.
    QCoro::Task<bool> stop(std::optional<double> maximumDrainSeconds);
    void cancel();

    AudioQueueSnapshot queueSnapshot() const { return m_queueMonitor.snapshot(); }
    const std::optional<TransportDiagnostic>& lastTransportDiagnostic() const { return m_lastTransportDiagnostic; }
    // Audio accepted but not yet cut into a frame.
    qsizetype bufferedAudioBytes() const { return m_bufferedAudio.size(); }
    // The socket's round-trip time, once the pong of the one ping has arrived.
    std::optional<double> webSocketRTTMs() const { return m_latency.webSocketRTTMs(); }

    // The text shown for a service error code.
    static QString readableError(int64_t code, const QString& message);

private:
    double uptime() const;
    // One text message, as its UTF-8 bytes.
    void handleText(QByteArray utf8);
    void handleMessage(const QJsonObject& message, double receivedUptime);
    void handleConnectionEnd(const TransportDiagnostic& diagnostic);
    void reportFailure(const QString& message);
    void emitEvent(const TranslationEvent& event);
    void sendPing();

    bool enqueueAudioFrame(const QByteArray& frame);
    void reportQueueStatusIfDue();
    void reportQueueStatus();

    // Sends one paced frame of the upload; false ends the upload.
    static QCoro::Task<bool> uploadFrame(QPointer<TranslationClient> self, QByteArray frame, CancellationToken token);
    // Waits until a frame of this charge may go within the arrival budget, asking the kernel again every
    // poll, for at most a send's time limit (then the send fails); false ends the upload.
    static QCoro::Task<bool> waitForArrivalBudget(QPointer<TranslationClient> self, qint64 charge,
        CancellationToken token);
    // Books a frame the kernel has taken as sent; false when the client went away meanwhile.
    bool countSentFrame(int64_t size, double sendStarted);

    Options m_options;
    WebSocketTransport* m_transport;
    // Set once the receive side has ended (service error, last message, receive failure).
    bool m_receiveEnded = false;
    // The close timer runs on while the client lives; a client that goes away ends it.
    TaskHandle m_closeTimer;
    RealtimeProviderCallbacks m_callbacks;

    TencentLatencyRecorder m_latency;
    int64_t m_acceptedAudioBytes = 0;
    int64_t m_sentAudioBytes = 0;
    AudioQueueMonitor m_queueMonitor;
    std::optional<double> m_lastQueueReportUptime;
    std::optional<double> m_lastReportedQueuePendingMs;
    QByteArray m_bufferedAudio;
    std::optional<double> m_primedOriginUptime;
    // The pacing of the upload: its origin, set by the first frame, and when the last send started.
    std::optional<double> m_uploadOrigin;
    std::optional<double> m_lastSendStarted;
    // What the upload may let reach the service within a second (boot clock).
    AudioArrivalBudget m_arrivalBudget;
    bool m_hasReceivedAudio = false;
    bool m_closing = false;
    bool m_forceCancelled = false;
    std::optional<TransportDiagnostic> m_lastTransportDiagnostic;
};

} // namespace sonvela
