/*
 * Runs one Qwen live-translation WebSocket per connect. connect checks the configuration and API
 * key, opens the transport and waits until the event handler confirms the session, then starts the
 * chunked upload. enqueueAudio queues audio under a byte cap, and uploadChunk sends each chunk as
 * one append message. Received messages pass through a deque, so each one is handled, and its
 * reply sent, before the next is read. stop drains the upload and sends the finish message, while
 * cancel tears everything down; the m_closed, m_finishing and m_receiveEnded flags are shared by
 * all these paths.
 */
#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/base/Uptime.h"
#include "core/net/HeaderSafety.h"
#include "core/providers/qwen/QwenEventSelfTest.h"
#include "core/session/ProviderFailureMessages.h"
#include "core/session/RealtimeProviderError.h"
#include "core/session/TargetLanguage.h"

#include <QJsonDocument>
#include <QNetworkRequest>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

namespace Messages = ProviderFailureMessages;

// Every validation failure in connect becomes an unsupported-configuration error, thrown out of
// the connect task.
[[noreturn]] void fail(QStringView message)
{
    throw RealtimeProviderError::unsupportedConfiguration(message.toString());
}

// Only model38ID selects the speaker-detection handler. Any other identifier gets the standard
// one, including unknown identifiers, which connect refuses later.
QwenEventHandler::Tier tierOf(const QString& modelID)
{
    return modelID == QwenWireProtocol::model38ID ? QwenEventHandler::Tier::speakerDetection
                                                   : QwenEventHandler::Tier::standard;
}

} // namespace

const QString& AlibabaLiveTranslateProvider::backlogOverflowMessage()
{
    // Built once on first use. It begins with the audio-send-failed text, so the retry policy
    // treats a backlog overflow like a failed send.
    static const QString message = Messages::alibabaAudioSendFailed.toString() + QStringLiteral("：网络过慢，音频积压过多");
    return message;
}

AlibabaLiveTranslateProvider::AlibabaLiveTranslateProvider(QString modelID, QObject* parent)
    : AlibabaLiveTranslateProvider(std::move(modelID), Options {}, parent)
{
}

AlibabaLiveTranslateProvider::AlibabaLiveTranslateProvider(QString modelID, Options options, QObject* parent)
    : RealtimeTranslationProvider(parent)
    , m_selectedModelID(std::move(modelID))
    , m_options(std::move(options))
    , m_handler(tierOf(m_selectedModelID), m_selectedModelID, *this)
{
    // A missing uptime source falls back to system uptime, so uptime() always has something to
    // call.
    if (!m_options.uptime)
        m_options.uptime = systemUptime;
    WebSocketTransport::Options transport;
    transport.extraCaCertificates = m_options.extraCaCertificates;
    transport.maximumIncomingMessageBytes = maximumIncomingMessageBytes;
    transport.sendTimeoutSeconds = m_options.sendTimeoutSeconds;
    // The input ends when the connection starts to close (a close frame of the service, or a protocol
    // violation such as an oversized message) or drops; later frames are not read.
    transport.endOnClosing = true;
    // Parented to the provider, so Qt destroys the transport together with it.
    m_transport = new WebSocketTransport(std::move(transport), this);
}

AlibabaLiveTranslateProvider::AlibabaLiveTranslateProvider(QString modelID, RealtimeProviderCallbacks callbacksForTesting)
    : AlibabaLiveTranslateProvider(std::move(modelID), Options {}, nullptr)
{
    // Set directly because the self-tests drive the handler without connect, which is where
    // callbacks normally arrive.
    m_callbacks = std::move(callbacksForTesting);
}

AlibabaLiveTranslateProvider::~AlibabaLiveTranslateProvider()
{
    // Releases any socket and fails a pending open, so nothing keeps running for a destroyed
    // provider.
    cancel();
}

double AlibabaLiveTranslateProvider::uptime() const
{
    return m_options.uptime();
}

const RealtimeProviderCallbacks* AlibabaLiveTranslateProvider::callbacks() const
{
    return m_callbacks ? &*m_callbacks : nullptr;
}

// MARK: Connect

QCoro::Task<void> AlibabaLiveTranslateProvider::connect(RealtimeProviderConfiguration configuration,
    RealtimeProviderCallbacks callbacks)
{
    assertMainThread();
    const bool knownModel = m_selectedModelID == QwenWireProtocol::modelID || m_selectedModelID == QwenWireProtocol::model38ID;
    // Four checks apply. The target must parse as a TargetLanguage. The configured model must
    // equal the one this provider was built for. That model must be one of the two known ones.
    // model38ID accepts only automatic source detection.
    if (!fromRawValue<TargetLanguage>(configuration.targetLanguage) || configuration.modelID != m_selectedModelID
        || !knownModel
        || (m_selectedModelID == QwenWireProtocol::model38ID && configuration.sourceLanguage != SourceLanguage::automatic))
        fail(configurationInvalidMessage);
    const RealtimeProviderAuthentication::Alibaba* credentials = configuration.authentication.alibaba();
    // An empty key, or one unsafe as an HTTP header value, is refused before any request is built.
    if (credentials == nullptr || credentials->apiKey.isEmpty() || !isHeaderSafe(credentials->apiKey))
        fail(apiKeyMissingMessage);
    const QUrl url = QwenWireProtocol::endpoint(credentials->workspaceID, credentials->region, m_selectedModelID,
        m_options.hosts);

    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QwenWireProtocol::authorizationValue(credentials->apiKey));
    request.setTransferTimeout(openingRequestTimeoutMs);

    // One connection at a time: whatever is left of an earlier one is closed before the state is reset.
    if (m_transport->hasSocket() || m_transport->hasUpload() || m_transport->isOpening())
        cancel();
    // Raised before the await so that a newer connect can be recognised afterwards. For example,
    // attempt 1 is waiting, attempt 2 raises the counter to 2, and attempt 1 then fails as
    // cancelled.
    const uint64_t attempt = ++m_connectAttempts;
    // The previous connection's receive task must not resume and touch the state reset below.
    m_receiveTask.cancel();
    m_receiveTask = TaskHandle();

    m_callbacks = std::move(callbacks);
    m_queue = AudioQueueMonitor();
    // The handler forgets the items and responses of the earlier session.
    m_handler.reset();
    m_closed = false;
    m_finishing = false;
    m_finishedByService = false;
    m_lastTransportErrorCode.reset();
    m_sourceLanguage = rawValue(configuration.sourceLanguage);
    m_targetLanguage = configuration.targetLanguage;
    m_received.clear();
    m_receiveBusy = false;
    m_receiveEnded = false;

    WebSocketTransport::Handlers handlers;
    // Messages and the end of input go through the same queue, so the end is handled only after
    // every message received before it.
    handlers.received = [this](QByteArray message, bool) { receive(Inbound { std::move(message), false, std::nullopt }); };
    handlers.ended = [this](const WebSocketTransport::Diagnostic& diagnostic) {
        receive(Inbound { QByteArray(), true,
            diagnostic.socketError ? std::optional<int64_t>(diagnostic.errorCode) : std::nullopt });
    };
    // Both time-outs cancel the provider. The cancel fails the pending open, which ends the wait
    // below.
    handlers.handshakeTimedOut = [this] { cancel(); };
    handlers.stopExpired = [this] { cancel(); };
    m_transport->open(request, std::move(handlers), m_options.handshakeTimeoutSeconds,
        handshakeTimedOutMessage.toString());

    // Ended by the session confirmation, a failure report, the timer or cancel(), whichever comes first.
    QPointer<AlibabaLiveTranslateProvider> self(this);
    // Yields an error text on failure, or nothing once confirmSession has marked the transport
    // opened.
    const std::optional<QString> error = co_await m_transport->waitOpened();
    // The provider was destroyed while connect waited, so no member may be touched.
    if (!self)
        fail(Messages::alibabaConnectionCancelled);
    if (error)
        fail(*error);
    // A later connect on this provider has taken over.
    if (attempt != m_connectAttempts)
        fail(Messages::alibabaConnectionCancelled);
    // A failure right after the confirmation was reported through onFailure; there is nothing to send.
    if (m_closed)
        co_return;

    // Bounded by the bytes waiting (enqueueAudio); no chunk is shorter than a byte.
    m_transport->startUpload(maximumWaitingBytes, [self](QByteArray chunk, CancellationToken) {
        return uploadChunk(self, std::move(chunk));
    });
}

// MARK: Receiving

void AlibabaLiveTranslateProvider::receive(Inbound inbound)
{
    // Input that arrives after receiving has ended, through cancel or a malformed message, is
    // dropped.
    if (m_receiveEnded)
        return;
    // A failing send ends with the connection.
    if (inbound.end)
        m_transport->failSends();
    m_received.push_back(std::move(inbound));
    pumpReceived();
}

void AlibabaLiveTranslateProvider::pumpReceived()
{
    // The handler and its callbacks may destroy the provider; self shows whether it still exists.
    QPointer<AlibabaLiveTranslateProvider> self(this);
    // m_receiveBusy halts the loop while a reply is in flight; the reply task resumes pumping once
    // the send completes.
    while (!m_receiveBusy && !m_receiveEnded && !m_received.empty()) {
        Inbound inbound = std::move(m_received.front());
        m_received.pop_front();
        if (inbound.end) {
            // The connection's input ended, so any messages still queued behind the end are
            // discarded.
            endReceiving(inbound.transportError);
            return;
        }
        QJsonObject event;
        const QwenEventHandler::Reading reading = QwenEventHandler::read(inbound.message, event);
        // Read: a large message is not kept beside what was read from it.
        inbound.message = QByteArray();
        // A message that cannot be parsed ends receiving. An interruption is reported unless the
        // connection is already closed.
        if (reading == QwenEventHandler::Reading::malformed) {
            endReceiving(std::nullopt);
            return;
        }
        if (reading == QwenEventHandler::Reading::ignored)
            continue;

        // The handler may call back into confirmSession, reportFailure, markClosed or
        // closeNormally before this returns.
        std::optional<QJsonObject> reply = m_handler.handle(event, m_sourceLanguage, m_targetLanguage);
        if (!self)
            return;
        // The handler closed or failed the connection, so the messages still queued are of no use.
        if (m_closed) {
            m_receiveEnded = true;
            m_received.clear();
            return;
        }
        if (reply) {
            // The next message is read once the reply has gone out.
            m_receiveBusy = true;
            // Kept in m_receiveTask so that cancel and the next connect can cancel the reply in
            // flight.
            m_receiveTask = spawnTask(this, [self, reply = std::move(*reply)](CancellationToken token) -> QCoro::Task<void> {
                const bool sent = co_await sendJSON(self, reply);
                // Cancelled with its connection: the send failed because the socket was let go of, and
                // the provider may already serve a later connect, whose receiving is not this task's.
                if (!self || token.isCancelled())
                    co_return;
                self->m_receiveBusy = false;
                if (!sent) {
                    self->endReceiving(std::nullopt);
                    co_return;
                }
                self->pumpReceived();
            });
            return;
        }
    }
}

// Idempotent. It keeps the socket error, if there is one, and reports an interruption only when no
// close, failure or cancel came first.
void AlibabaLiveTranslateProvider::endReceiving(std::optional<int64_t> transportError)
{
    if (m_receiveEnded)
        return;
    m_receiveEnded = true;
    m_received.clear();
    if (transportError)
        m_lastTransportErrorCode = transportError;
    if (!m_closed)
        reportFailure(Messages::alibabaConnectionInterrupted.toString());
}

// MARK: Upload

void AlibabaLiveTranslateProvider::sendAudio(const QByteArray& data, std::optional<double> capturedAtUptime,
    std::optional<double> rms)
{
    Q_UNUSED(capturedAtUptime);
    Q_UNUSED(rms);
    enqueueAudio(data);
}

void AlibabaLiveTranslateProvider::sendInitialAudio(const QByteArray& data)
{
    enqueueAudio(data);
}

void AlibabaLiveTranslateProvider::enqueueAudio(const QByteArray& data)
{
    assertMainThread();
    // Audio is dropped silently after stop or close, when empty, or while no upload exists, that
    // is, before the session is confirmed.
    if (m_finishing || m_closed || data.isEmpty() || !m_transport->hasUpload())
        return;
    // Counts bytes accepted but not yet sent. For example, 900000 waiting plus a 64000-byte buffer
    // makes 964000, which is over the 960000 cap, so the connection fails as too slow.
    const int64_t waiting = m_queue.acceptedBytes() - m_queue.sentBytes();
    if (waiting + data.size() > maximumWaitingBytes
        || m_transport->offer(data) != WebSocketTransport::Offer::accepted) {
        reportFailure(backlogOverflowMessage());
        return;
    }
    // Counted only after the transport has taken the data, so accepted bytes match what is queued
    // for upload.
    m_queue.accept(data.size());
    reportQueueStatus();
}

QCoro::Task<bool> AlibabaLiveTranslateProvider::uploadChunk(QPointer<AlibabaLiveTranslateProvider> self,
    QByteArray chunk)
{
    if (!self)
        co_return false;
    // Times the send for the queue's statistics; the duration is in milliseconds and is clamped so
    // it is never negative.
    const double began = self->uptime();
    const bool sent = co_await sendJSON(self, QwenWireProtocol::audioAppend(chunk));
    if (!self)
        co_return false;
    if (!sent) {
        // Reported also when the connection was being cancelled, unless a failure was reported.
        if (!self->m_finishedByService)
            self->reportFailure(Messages::alibabaAudioSendFailed.toString());
        co_return false;
    }
    self->m_queue.didSend(chunk.size(), std::max(0.0, (self->uptime() - began) * 1000.0));
    // The callback is copied before the call, so it stays valid even if the callbacks are replaced
    // during it.
    if (self->m_callbacks && self->m_callbacks->onAudioSent) {
        auto onAudioSent = self->m_callbacks->onAudioSent;
        onAudioSent(self->m_queue.sentBytes());
    }
    // The onAudioSent callback may have destroyed the provider.
    if (!self)
        co_return false;
    self->reportQueueStatus();
    // True while the provider exists; a false result ends the upload.
    co_return static_cast<bool>(self);
}

QCoro::Task<bool> AlibabaLiveTranslateProvider::sendJSON(QPointer<AlibabaLiveTranslateProvider> self, QJsonObject object)
{
    if (!self)
        co_return false;
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const WebSocketSender::Result result = co_await self->m_transport->send(json, false);
    // Only a completed send counts; every other sender result is false.
    co_return result == WebSocketSender::Result::completed;
}

// MARK: Stop and cancel

QCoro::Task<bool> AlibabaLiveTranslateProvider::stop(std::optional<double> maximumDrainSeconds)
{
    assertMainThread();
    // A second stop, or a stop after close, does nothing and returns false.
    if (m_finishing || m_closed)
        co_return false;
    m_finishing = true;
    QPointer<AlibabaLiveTranslateProvider> self(this);
    // Starts the transport's stop, which arms the watchdog, then waits until the upload has
    // drained.
    m_transport->beginStop(maximumDrainSeconds, 0.0, m_options.defaultStopSeconds);
    co_await m_transport->waitUploadFinished();
    if (!self)
        co_return false;
    // After a close or a reported failure there is no session left to finish. The watchdog is
    // disarmed so that it cannot cancel later.
    if (m_closed || m_transport->failureReported()) {
        m_transport->disarmStopWatchdog();
        co_return false;
    }
    const bool sent = co_await sendJSON(self, QwenWireProtocol::sessionFinish());
    if (!self)
        co_return false;
    if (!sent) {
        m_transport->disarmStopWatchdog();
        reportFailure(finishFailedMessage.toString());
        co_return false;
    }
    // The watchdog stays armed until the service's "session.finished" closes the connection: when the
    // stop limit passes first, it cancels the provider, which closes the connection (1001) and lets go
    // of it, reporting nothing.
    co_return m_queue.snapshot().pendingMs() == 0;
}

// The flags are set before the socket is released, so any end the transport reports afterwards
// finds receiving already ended and is dropped. Failing the pending open ends a waiting connect
// with the cancelled message.
void AlibabaLiveTranslateProvider::cancel()
{
    m_finishing = true;
    m_closed = true;
    m_transport->discardUpload();
    m_receiveTask.cancel();
    m_receiveEnded = true;
    m_received.clear();
    m_receiveBusy = false;
    m_transport->release(QWebSocketProtocol::CloseCodeGoingAway);
    m_transport->failOpening(Messages::alibabaConnectionCancelled.toString());
}

// MARK: Owner of the event handler

void AlibabaLiveTranslateProvider::confirmSession()
{
    m_transport->confirmOpened();
}

// Only the first successful claim reports anything. failOpening takes the message when it can;
// otherwise the message goes to onFailure. The provider is then cancelled, unless onFailure
// destroyed it.
void AlibabaLiveTranslateProvider::reportFailure(const QString& message)
{
    if (!m_transport->claimFailureReport())
        return;
    if (!m_transport->failOpening(message) && m_callbacks && m_callbacks->onFailure) {
        QPointer<AlibabaLiveTranslateProvider> self(this);
        auto onFailure = m_callbacks->onFailure;
        onFailure(message);
        if (!self)
            return;
    }
    cancel();
}

// Called by the handler when the service has finished the session. After this, uploadChunk stops
// reporting failed sends.
void AlibabaLiveTranslateProvider::markClosed()
{
    m_closed = true;
    m_finishedByService = true;
}

// Unlike cancel, this closes with the normal close code and leaves the receiving state untouched.
void AlibabaLiveTranslateProvider::closeNormally()
{
    // Nothing more goes out on a finished session.
    m_transport->disarmStopWatchdog();
    m_transport->discardUpload();
    m_transport->release(QWebSocketProtocol::CloseCodeNormal);
}

// MARK: Self-tests

void AlibabaLiveTranslateProvider::runEventSelfTest()
{
    QwenEventSelfTest::run();
}

void AlibabaLiveTranslateProvider::run38EventSelfTest(std::shared_ptr<const SubtitleTypesetter> typesetter)
{
    QwenEventSelfTest::run38(std::move(typesetter));
}

// Sends the current queue snapshot to onQueueStatus, when set, through a copy of the callback.
void AlibabaLiveTranslateProvider::reportQueueStatus()
{
    if (m_callbacks && m_callbacks->onQueueStatus) {
        auto onQueueStatus = m_callbacks->onQueueStatus;
        onQueueStatus(m_queue.snapshot());
    }
}

} // namespace sonvela
