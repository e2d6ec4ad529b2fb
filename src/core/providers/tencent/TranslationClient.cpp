#include "core/providers/tencent/TranslationClient.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/base/Uptime.h"
#include "core/net/JsonFields.h"
#include "core/net/WebSocketSender.h"
#include "core/net/WebSocketRelease.h"
#include "core/providers/tencent/AudioSendPacer.h"
#include "core/providers/tencent/TencentSpeechMessageParser.h"
#include "core/session/ProviderFailureMessages.h"
#include "core/session/TranslationFailure.h"

#include <QDateTime>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>

namespace sonvela {

namespace {

constexpr double kBytesPerMs = 32.0;
// A queue report is due at least this often, and at once when the pending audio falls below it.
constexpr double kQueueReportIntervalSeconds = 1.0;
constexpr double kQueueDrainedBelowMs = 1000.0;
// The error code recorded for a message that is not JSON (QJsonParseError's general syntax error).
constexpr int64_t kUnreadableMessageError = QJsonParseError::IllegalValue;

[[noreturn]] void fail(QStringView message)
{
    throw TranslationFailure(message.toString());
}

// The HTTP status of a refused upgrade, as the socket's error text carries it.
std::optional<int64_t> httpStatusOf(const QString& errorText)
{
    static const QRegularExpression pattern(QStringLiteral("http status code: (\\d{3})\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(errorText);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

int64_t randomNonce()
{
    return static_cast<int64_t>(QRandomGenerator::system()->bounded(1, 1000000000));
}

QString randomVoiceID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

struct TranslationClient::PendingStart {
    AsyncEvent event;
    // Set when the wait ends with a failure.
    std::optional<QString> error;
};

TranslationClient::TranslationClient(QObject* parent)
    : TranslationClient(Options {}, parent)
{
}

TranslationClient::TranslationClient(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.uptime)
        m_options.uptime = systemUptime;
    if (!m_options.wallClockSeconds)
        m_options.wallClockSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    if (!m_options.nonce)
        m_options.nonce = randomNonce;
    if (!m_options.voiceID)
        m_options.voiceID = randomVoiceID;
}

TranslationClient::~TranslationClient()
{
    m_closing = true;
    m_forceCancelled = true;
    if (m_stream)
        m_stream->close();
    m_sendTask.cancel();
    m_connectionTimer.cancel();
    m_closeTimer.cancel();
    if (m_sendFinished)
        m_sendFinished->fire();
    m_sender.abandon();
    // A start still waiting ends now rather than never; it sees the client gone and throws.
    if (std::shared_ptr<PendingStart> wait = std::move(m_startWait)) {
        wait->error = connectionTimedOutMessage.toString();
        wait->event.fire();
    }
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        releaseWebSocket(m_socket);
        m_socket = nullptr;
    }
}

double TranslationClient::uptime() const
{
    return m_options.uptime();
}

QString TranslationClient::readableError(int64_t code, const QString& message)
{
    switch (code) {
    case 6002:
        return QStringLiteral("腾讯云鉴权失败，请核对 AppID、SecretID、SecretKey 和系统时间");
    case 6003:
        return QStringLiteral("腾讯云账号尚未开通实时语音翻译服务");
    case 6004:
        return QStringLiteral("腾讯云资源包已用尽，请购买资源包或开通后付费");
    case 6005:
        return QStringLiteral("腾讯云账号欠费，请检查账户余额");
    default:
        return ProviderFailureMessages::tencentServiceError(code, message);
    }
}

// MARK: Start

QCoro::Task<void> TranslationClient::start(QString appID, QString secretID, QString secretKey,
    SourceLanguage sourceLanguage, TranslationModel model, RealtimeProviderCallbacks callbacks, std::optional<QString> hotwordList,
    std::optional<int64_t> vadSilenceTime)
{
    assertMainThread();
    // Throws the validation failures before anything else happens. The address is never logged: it can
    // be replayed until it expires.
    const QUrl address = TencentSpeechTranslateURL::make(appID, secretID, secretKey, sourceLanguage, model,
        m_options.wallClockSeconds(), m_options.nonce(), m_options.voiceID(), hotwordList, vadSilenceTime,
        m_options.endpoint);

    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        releaseWebSocket(m_socket);
        m_socket = nullptr;
    }
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    if (!m_options.extraCACertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_options.extraCACertificates);
        socket->setSslConfiguration(tls);
    }
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(maximumIncomingMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(maximumIncomingMessageBytes));
    attachSocket(socket);

    m_callbacks = std::move(callbacks);
    m_callbacks.onDiagnostic = nullptr;
    m_callbacks.onRelayProgress = nullptr;

    m_latency.reset();
    m_acceptedAudioBytes = 0;
    m_sentAudioBytes = 0;
    m_queueMonitor = AudioQueueMonitor();
    m_lastQueueReportUptime.reset();
    m_lastReportedQueuePendingMs.reset();
    m_primedOriginUptime.reset();
    m_hasReceivedAudio = false;
    m_closing = false;
    m_forceCancelled = false;
    m_lastTransportDiagnostic.reset();

    auto wait = std::make_shared<PendingStart>();
    m_startWait = wait;
    socket->open(address);

    // The connection timer: never cancelled; when the wait has already ended it does nothing.
    QPointer<TranslationClient> self(this);
    const double timeout = m_options.connectionTimeoutSeconds;
    m_connectionTimer = spawnTask(this, [self, wait, timeout](CancellationToken token) -> QCoro::Task<void> {
        co_await sleepFor(timeout, token, WaitClock::boot);
        if (!self || self->m_startWait != wait)
            co_return;
        self->m_startWait.reset();
        self->m_failureReported = true;
        wait->error = connectionTimedOutMessage.toString();
        wait->event.fire();
        self->closeSocket(QWebSocketProtocol::CloseCodeGoingAway);
    });

    co_await wait->event.wait(CancellationToken(), std::nullopt);
    if (!self)
        fail(connectionTimedOutMessage);
    if (wait->error)
        throw TranslationFailure(*wait->error);

    // Closed or failed while this coroutine was on its way back: there is nothing to upload to.
    if (m_closing || m_failureReported)
        co_return;
    if (m_callbacks.onLatencyResult)
        sendPing();

    auto stream = std::make_shared<AsyncChannel<QByteArray>>(maximumWaitingFrames);
    auto finished = std::make_shared<AsyncEvent>();
    m_stream = stream;
    m_sendFinished = finished;
    m_sendTask = spawnTask(this, [self, stream, finished](CancellationToken token) {
        return runSendLoop(self, stream, finished, token);
    });
}

void TranslationClient::attachSocket(QWebSocket* socket)
{
    m_socket = socket;
    m_receiveEnded = false;
    m_closeHandshake = false;
    const uint64_t generation = ++m_socketGeneration;
    // Socket signals are queued, so no handler runs inside a call of this client, and each checks that
    // it still belongs to the socket in use.
    auto isCurrent = [this, generation] { return generation == m_socketGeneration && m_socket != nullptr; };
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, isCurrent](const QString& text) {
        if (isCurrent())
            handleText(text);
    }, Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::bytesWritten, this, [this, isCurrent] {
        if (isCurrent())
            m_sender.handleBytesWritten(m_socket);
    }, Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, isCurrent] {
        if (isCurrent())
            m_closeHandshake = true;
    });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, isCurrent, socket] {
        if (isCurrent())
            handleReceiveFailure(static_cast<int64_t>(socket->error()), socket->errorString());
    }, Qt::QueuedConnection);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, isCurrent, socket](QAbstractSocket::SocketError error) {
            if (isCurrent())
                handleReceiveFailure(static_cast<int64_t>(error), socket->errorString());
        }, Qt::QueuedConnection);
}

void TranslationClient::sendPing()
{
    if (!m_socket)
        return;
    const double pingUptime = uptime();
    const uint64_t generation = m_socketGeneration;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(m_socket, &QWebSocket::pong, this, [this, pingUptime, generation, connection] {
        QObject::disconnect(*connection);
        if (generation == m_socketGeneration)
            m_latency.setWebSocketRTTMs((uptime() - pingUptime) * 1000.0);
    }, Qt::QueuedConnection);
    m_socket->ping();
}

void TranslationClient::closeSocket(QWebSocketProtocol::CloseCode code)
{
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->close(code, QString());
    else if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

// MARK: Receiving

void TranslationClient::handleText(const QString& text)
{
    if (m_receiveEnded)
        return;
    const double receivedUptime = uptime();
    const std::optional<QJsonValue> value = parseJsonValue(text.toUtf8());
    if (!value) {
        handleReceiveFailure(kUnreadableMessageError, QString());
        return;
    }
    if (!value->isObject())
        return;
    handleMessage(value->toObject(), receivedUptime);
}

void TranslationClient::handleMessage(const QJsonObject& message, double receivedUptime)
{
    const int64_t code = TencentSpeechMessageParser::code(message);
    if (code != 0) {
        m_receiveEnded = true;
        reportFailure(readableError(code, TencentSpeechMessageParser::errorMessage(message)));
        return;
    }

    QPointer<TranslationClient> self(this);
    if (std::shared_ptr<PendingStart> wait = std::move(m_startWait)) {
        m_startWait.reset();
        wait->event.fire();
        emitEvent(TranslationEvent::connected());
        if (!self)
            return;
    }
    if (m_callbacks.onLatencyResult) {
        if (std::optional<LatencyProviderObservation> observation = m_latency.observe(message, receivedUptime)) {
            auto onLatencyResult = m_callbacks.onLatencyResult;
            onLatencyResult(*observation);
            if (!self)
                return;
        }
    }
    const TencentSpeechMessageParser::Result parsed = TencentSpeechMessageParser::parseResult(message, uptime());
    if (parsed.source && m_callbacks.onSourceUpdate) {
        auto onSourceUpdate = m_callbacks.onSourceUpdate;
        onSourceUpdate(*parsed.source);
        if (!self)
            return;
    }
    if (parsed.sentence) {
        emitEvent(TranslationEvent::makeSentence(*parsed.sentence));
        if (!self)
            return;
    }
    if (TencentSpeechMessageParser::isLastMessage(message)) {
        m_receiveEnded = true;
        emitEvent(TranslationEvent::closed());
        if (self)
            closeSocket(QWebSocketProtocol::CloseCodeNormal);
    }
}

void TranslationClient::handleReceiveFailure(int64_t errorCode, const QString& errorText)
{
    // A send in progress fails with the connection.
    m_sender.handleConnectionFailure();
    if (m_receiveEnded)
        return;
    m_receiveEnded = true;
    TransportDiagnostic diagnostic;
    diagnostic.errorCode = errorCode;
    diagnostic.closeCode = m_closeHandshake && m_socket ? static_cast<int64_t>(m_socket->closeCode()) : 0;
    diagnostic.httpStatus = httpStatusOf(errorText);
    m_lastTransportDiagnostic = diagnostic;
    if (!m_closing)
        reportFailure(connectionInterruptedMessage.toString());
}

// MARK: Reporting

void TranslationClient::reportFailure(const QString& message)
{
    if (m_failureReported)
        return;
    m_failureReported = true;
    QPointer<TranslationClient> self(this);
    if (std::shared_ptr<PendingStart> wait = std::move(m_startWait)) {
        m_startWait.reset();
        wait->error = message;
        wait->event.fire();
    } else if (m_callbacks.onFailure) {
        auto onFailure = m_callbacks.onFailure;
        onFailure(message);
        if (!self)
            return;
    }
    if (m_stream)
        m_stream->close();
    closeSocket(QWebSocketProtocol::CloseCodeGoingAway);
}

void TranslationClient::emitEvent(const TranslationEvent& event)
{
    if (m_callbacks.onEvent) {
        auto onEvent = m_callbacks.onEvent;
        onEvent(event);
    }
}

// MARK: Upload

void TranslationClient::appendAudio(const QByteArray& data, std::optional<double> capturedAtUptime,
    std::optional<double> rms)
{
    assertMainThread();
    // After the connection's failure nothing can be sent any more; keeping the audio would only grow.
    if (m_closing || m_failureReported)
        return;
    if (!data.isEmpty())
        m_hasReceivedAudio = true;
    if (m_callbacks.onLatencyResult && capturedAtUptime && !data.isEmpty())
        m_latency.recordPacket(m_acceptedAudioBytes, data.size(), *capturedAtUptime, rms);
    m_acceptedAudioBytes += data.size();
    m_queueMonitor.accept(data.size());
    m_bufferedAudio.append(data);

    QPointer<TranslationClient> self(this);
    while (m_bufferedAudio.size() >= frameBytes) {
        if (!enqueueAudioFrame(m_bufferedAudio.first(frameBytes)))
            return;
        if (!self)
            return;
        m_bufferedAudio.remove(0, frameBytes);
    }
    reportQueueStatusIfDue();
}

void TranslationClient::appendInitialAudio(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    if (!m_hasReceivedAudio && m_sentAudioBytes == 0 && !m_primedOriginUptime && !m_closing && !m_failureReported)
        m_primedOriginUptime = AudioSendPacer::initialOriginUptime(uptime(), data.size());
    appendAudio(data, std::nullopt, std::nullopt);
}

bool TranslationClient::enqueueAudioFrame(const QByteArray& frame)
{
    if (!m_stream) {
        reportFailure(queueNotReadyMessage.toString());
        return false;
    }
    if (m_stream->trySend(frame))
        return true;
    if (m_stream->isClosed()) {
        if (!m_closing)
            reportFailure(queueClosedMessage.toString());
        return false;
    }
    // Full: more than 25 frames would wait. Failing the connection is better than losing speech silently.
    QPointer<TranslationClient> self(this);
    reportQueueStatus();
    if (self)
        reportFailure(queueOverloadedMessage.toString());
    return false;
}

void TranslationClient::reportQueueStatusIfDue()
{
    const double now = uptime();
    const AudioQueueSnapshot snapshot = m_queueMonitor.snapshot();
    const double pendingMs
        = static_cast<double>(std::max<int64_t>(snapshot.acceptedBytes - snapshot.sentBytes, 0)) / kBytesPerMs;
    const bool drainedBelowOneSecond = m_lastReportedQueuePendingMs
        && *m_lastReportedQueuePendingMs >= kQueueDrainedBelowMs && pendingMs < kQueueDrainedBelowMs;
    const bool due = drainedBelowOneSecond || !m_lastQueueReportUptime
        || now - *m_lastQueueReportUptime >= kQueueReportIntervalSeconds;
    if (!due)
        return;
    m_lastQueueReportUptime = now;
    m_lastReportedQueuePendingMs = pendingMs;
    reportQueueStatus();
}

void TranslationClient::reportQueueStatus()
{
    if (m_callbacks.onQueueStatus) {
        auto onQueueStatus = m_callbacks.onQueueStatus;
        onQueueStatus(m_queueMonitor.snapshot());
    }
}

QCoro::Task<void> TranslationClient::runSendLoop(QPointer<TranslationClient> self,
    std::shared_ptr<AsyncChannel<QByteArray>> stream, std::shared_ptr<AsyncEvent> finished, CancellationToken token)
{
    bool firstFrame = true;
    double origin = 0;
    std::optional<double> lastSendStarted;
    for (;;) {
        std::optional<QByteArray> frame = co_await stream->receive(token);
        if (!frame || !self || token.isCancelled())
            break;
        const double now = self->uptime();
        double deadline = 0;
        if (firstFrame) {
            origin = self->m_primedOriginUptime.value_or(now);
            self->m_primedOriginUptime.reset();
            deadline = AudioSendPacer::deadline(origin, self->m_sentAudioBytes, std::nullopt);
        } else {
            deadline = AudioSendPacer::deadline(origin, self->m_sentAudioBytes, lastSendStarted);
        }
        if (deadline - now > 0) {
            co_await sleepFor(deadline - now, token, WaitClock::uptime);
            if (!self)
                break;
        }
        if (token.isCancelled())
            break;

        const double sendStarted = self->uptime();
        const WebSocketSender::Result result = co_await self->m_sender.send(self->m_socket, *frame, true, token);
        if (!self)
            break;
        if (result == WebSocketSender::Result::failed) {
            if (!self->m_closing)
                self->reportFailure(audioSendFailedMessage.toString());
            break;
        }
        if (result == WebSocketSender::Result::abandoned || token.isCancelled())
            break;

        const int64_t size = frame->size();
        self->m_sentAudioBytes += size;
        const double sendEnded = self->uptime();
        if (self->m_callbacks.onLatencyResult)
            self->m_latency.markSent(self->m_sentAudioBytes, size, sendStarted, sendEnded);
        self->m_queueMonitor.didSend(size, (sendEnded - sendStarted) * 1000.0);
        if (self->m_callbacks.onAudioSent) {
            auto onAudioSent = self->m_callbacks.onAudioSent;
            onAudioSent(self->m_sentAudioBytes);
            if (!self)
                break;
        }
        self->reportQueueStatusIfDue();
        if (!self)
            break;
        lastSendStarted = sendStarted;
        firstFrame = false;
    }
    finished->fire();
}

// MARK: Stop and cancel

QCoro::Task<bool> TranslationClient::stop(std::optional<double> maximumDrainSeconds)
{
    assertMainThread();
    if (m_closing)
        co_return false;
    m_closing = true;
    QPointer<TranslationClient> self(this);
    if (!m_bufferedAudio.isEmpty()) {
        const QByteArray last = m_bufferedAudio;
        m_bufferedAudio.clear();
        enqueueAudioFrame(last);
        if (!self)
            co_return false;
    }
    m_bufferedAudio.clear();
    if (m_stream)
        m_stream->close();

    TaskHandle drainTimer;
    if (maximumDrainSeconds) {
        const double limit = std::max(*maximumDrainSeconds, 0.0);
        drainTimer = spawnTask(this, [self, limit](CancellationToken token) -> QCoro::Task<void> {
            const WaitOutcome slept = co_await sleepFor(limit, token, WaitClock::boot);
            if (slept != WaitOutcome::cancelled && self)
                self->cancel();
        });
    }

    if (std::shared_ptr<AsyncEvent> finished = m_sendFinished) {
        co_await finished->wait(CancellationToken(), std::nullopt);
        if (!self)
            co_return false;
    }
    if (m_forceCancelled) {
        drainTimer.cancel();
        co_return false;
    }
    if (m_socket) {
        const QByteArray end = endMessage.toString().toUtf8();
        co_await m_sender.send(m_socket, end, false, CancellationToken());
        if (!self)
            co_return false;
    }
    drainTimer.cancel();
    if (m_forceCancelled)
        co_return false;

    // The close timer: never cancelled; the service's last message normally closes the socket first.
    const double closeAfter = m_options.closeTimerSeconds;
    m_closeTimer = spawnTask(this, [self, closeAfter](CancellationToken token) -> QCoro::Task<void> {
        co_await sleepFor(closeAfter, token, WaitClock::boot);
        if (self)
            self->closeSocket(QWebSocketProtocol::CloseCodeNormal);
    });
    co_return m_queueMonitor.snapshot().pendingMs() == 0;
}

void TranslationClient::cancel()
{
    m_closing = true;
    m_forceCancelled = true;
    if (m_stream)
        m_stream->close();
    if (m_sendTask.isValid())
        m_sendTask.cancel();
    if (m_sendFinished)
        m_sendFinished->fire();
    m_sender.abandon();
    closeSocket(QWebSocketProtocol::CloseCodeGoingAway);
}

} // namespace sonvela
