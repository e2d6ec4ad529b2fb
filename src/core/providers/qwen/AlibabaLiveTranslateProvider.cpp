#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"

#include "core/async/AsyncChannel.h"
#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/base/Uptime.h"
#include "core/net/HeaderSafety.h"
#include "core/net/WebSocketRelease.h"
#include "core/providers/qwen/QwenEventSelfTest.h"
#include "core/session/ProviderFailureMessages.h"
#include "core/session/RealtimeProviderError.h"
#include "core/session/TargetLanguage.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

namespace Messages = ProviderFailureMessages;

[[noreturn]] void fail(QStringView message)
{
    throw RealtimeProviderError::unsupportedConfiguration(message.toString());
}

QwenEventHandler::Tier tierOf(const QString& modelID)
{
    return modelID == QwenWireProtocol::model38ID ? QwenEventHandler::Tier::speakerDetection
                                                   : QwenEventHandler::Tier::standard;
}

} // namespace

struct AlibabaLiveTranslateProvider::PendingConnect {
    AsyncEvent event;
    // Set when the wait ends with a failure.
    std::optional<QString> error;
};

const QString& AlibabaLiveTranslateProvider::backlogOverflowMessage()
{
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
    if (!m_options.uptime)
        m_options.uptime = systemUptime;
}

AlibabaLiveTranslateProvider::AlibabaLiveTranslateProvider(QString modelID, RealtimeProviderCallbacks callbacksForTesting)
    : AlibabaLiveTranslateProvider(std::move(modelID), Options {}, nullptr)
{
    m_callbacks = std::move(callbacksForTesting);
}

AlibabaLiveTranslateProvider::~AlibabaLiveTranslateProvider()
{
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
    if (!fromRawValue<TargetLanguage>(configuration.targetLanguage) || configuration.modelID != m_selectedModelID
        || !knownModel
        || (m_selectedModelID == QwenWireProtocol::model38ID && configuration.sourceLanguage != SourceLanguage::automatic))
        fail(configurationInvalidMessage);
    const RealtimeProviderAuthentication::Alibaba* credentials = configuration.authentication.alibaba();
    if (credentials == nullptr || credentials->apiKey.isEmpty() || !isHeaderSafe(credentials->apiKey))
        fail(apiKeyMissingMessage);
    const QUrl url = QwenWireProtocol::endpoint(credentials->workspaceID, credentials->region, m_selectedModelID,
        m_options.hosts);

    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QwenWireProtocol::authorizationValue(credentials->apiKey));
    request.setTransferTimeout(openingRequestTimeoutMs);

    // One connection at a time: whatever is left of an earlier one is closed before the state is reset.
    if (m_socket || m_sendTask.isValid() || m_pendingConnect)
        cancel();
    const uint64_t attempt = ++m_connectAttempts;
    m_sendTask = TaskHandle();
    m_receiveTask = TaskHandle();
    m_sendFinished.reset();
    m_stream.reset();

    m_callbacks = std::move(callbacks);
    m_queue = AudioQueueMonitor();
    m_handler.reset();
    m_closed = false;
    m_finishing = false;
    m_reportedFailure = false;
    m_finishedByService = false;
    m_lastTransportErrorCode.reset();
    m_sourceLanguage = rawValue(configuration.sourceLanguage);
    m_targetLanguage = configuration.targetLanguage;
    m_received.clear();
    m_receiveBusy = false;
    m_receiveEnded = false;

    // The pending completion exists before the socket opens, so that even an immediate socket failure
    // completes it.
    auto pending = std::make_shared<PendingConnect>();
    m_pendingConnect = pending;

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_options.extraCaCertificates.isEmpty())
        tls.addCaCertificates(m_options.extraCaCertificates);
    socket->setSslConfiguration(tls);
    // A backstop for memory; messages above the provider's own limit end the connection in order.
    socket->setMaxAllowedIncomingMessageSize(4 * maximumIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(4 * maximumIncomingMessageBytes);
    attachSocket(socket);
    socket->open(request);

    QPointer<AlibabaLiveTranslateProvider> self(this);
    const double timeout = m_options.handshakeTimeoutSeconds;
    m_connectTimer = spawnTask(this, [self, pending, timeout](CancellationToken token) -> QCoro::Task<void> {
        co_await sleepFor(timeout, token, WaitClock::boot);
        if (!self || self->m_pendingConnect != pending)
            co_return;
        self->m_pendingConnect.reset();
        pending->error = handshakeTimedOutMessage.toString();
        pending->event.fire();
        self->cancel();
    });

    // Ended by the session confirmation, a failure report, the timer or cancel(), whichever comes first.
    co_await pending->event.wait(CancellationToken(), std::nullopt);
    if (!self)
        fail(Messages::alibabaConnectionCancelled);
    if (pending->error)
        fail(*pending->error);
    // A later connect on this provider has taken over.
    if (attempt != m_connectAttempts)
        fail(Messages::alibabaConnectionCancelled);
    // A failure right after the confirmation was reported through onFailure; there is nothing to send.
    if (m_closed)
        co_return;

    // Bounded by the bytes waiting (enqueueAudio); no chunk is shorter than a byte.
    auto stream = std::make_shared<AudioChannel>(maximumWaitingBytes);
    auto finished = std::make_shared<AsyncEvent>();
    m_stream = stream;
    m_sendFinished = finished;
    m_sendTask = spawnTask(this, [self, stream, finished](CancellationToken token) {
        return runSendLoop(self, stream, finished, token);
    });
}

void AlibabaLiveTranslateProvider::attachSocket(QWebSocket* socket)
{
    m_socket = socket;
    const uint64_t generation = ++m_socketGeneration;
    // Socket signals are queued, so no handler runs inside a call of this provider, and each checks that
    // it still belongs to the socket in use.
    auto isCurrent = [this, generation] { return generation == m_socketGeneration && m_socket != nullptr; };
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, isCurrent](const QString& text) {
        if (isCurrent())
            receive(Inbound { text.toUtf8(), false, std::nullopt });
    }, Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, isCurrent](const QByteArray& data) {
        if (isCurrent())
            receive(Inbound { data, false, std::nullopt });
    }, Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::bytesWritten, this, [this, isCurrent] {
        if (isCurrent())
            m_sender.handleBytesWritten(m_socket);
    }, Qt::QueuedConnection);
    // The input ends when the connection starts to close (a close frame of the service, or a protocol
    // violation such as an oversized message) or drops; later frames are not read.
    QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, isCurrent] {
        if (isCurrent())
            receive(Inbound { QByteArray(), true, std::nullopt });
    }, Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, isCurrent] {
        if (isCurrent())
            receive(Inbound { QByteArray(), true, std::nullopt });
    }, Qt::QueuedConnection);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, isCurrent](QAbstractSocket::SocketError error) {
            if (isCurrent())
                receive(Inbound { QByteArray(), true, static_cast<int64_t>(error) });
        },
        Qt::QueuedConnection);
}

// MARK: Receiving

void AlibabaLiveTranslateProvider::receive(Inbound inbound)
{
    if (m_receiveEnded)
        return;
    // A failing send ends with the connection.
    if (inbound.end)
        m_sender.handleConnectionFailure();
    m_received.push_back(std::move(inbound));
    pumpReceived();
}

void AlibabaLiveTranslateProvider::pumpReceived()
{
    QPointer<AlibabaLiveTranslateProvider> self(this);
    while (!m_receiveBusy && !m_receiveEnded && !m_received.empty()) {
        Inbound inbound = std::move(m_received.front());
        m_received.pop_front();
        if (inbound.end) {
            endReceiving(inbound.transportError);
            return;
        }
        QJsonObject event;
        const QwenEventHandler::Reading reading = inbound.message.size() > maximumIncomingMessageBytes
            ? QwenEventHandler::Reading::malformed
            : QwenEventHandler::read(inbound.message, event);
        if (reading == QwenEventHandler::Reading::malformed) {
            endReceiving(std::nullopt);
            return;
        }
        if (reading == QwenEventHandler::Reading::ignored)
            continue;

        std::optional<QJsonObject> reply = m_handler.handle(event, m_sourceLanguage, m_targetLanguage);
        if (!self)
            return;
        if (m_closed) {
            m_receiveEnded = true;
            m_received.clear();
            return;
        }
        if (reply) {
            // The next message is read once the reply has gone out.
            m_receiveBusy = true;
            m_receiveTask = spawnTask(this, [self, reply = std::move(*reply)](CancellationToken) -> QCoro::Task<void> {
                const bool sent = co_await sendJSON(self, reply);
                if (!self)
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
    if (m_finishing || m_closed || data.isEmpty() || !m_stream)
        return;
    const int64_t waiting = m_queue.acceptedBytes() - m_queue.sentBytes();
    if (waiting + data.size() > maximumWaitingBytes || !m_stream->trySend(data)) {
        reportFailure(backlogOverflowMessage());
        return;
    }
    m_queue.accept(data.size());
    reportQueueStatus();
}

QCoro::Task<void> AlibabaLiveTranslateProvider::runSendLoop(QPointer<AlibabaLiveTranslateProvider> self,
    std::shared_ptr<AudioChannel> stream, std::shared_ptr<AsyncEvent> finished, CancellationToken token)
{
    for (;;) {
        std::optional<QByteArray> chunk = co_await stream->receive(token);
        if (!chunk || !self || token.isCancelled())
            break;
        const double began = self->uptime();
        const bool sent = co_await sendJSON(self, QwenWireProtocol::audioAppend(*chunk));
        if (!self)
            break;
        if (!sent) {
            // Reported also when the connection was being cancelled, unless a failure was reported.
            if (!self->m_finishedByService)
                self->reportFailure(Messages::alibabaAudioSendFailed.toString());
            break;
        }
        self->m_queue.didSend(chunk->size(), std::max(0.0, (self->uptime() - began) * 1000.0));
        if (self->m_callbacks && self->m_callbacks->onAudioSent) {
            auto onAudioSent = self->m_callbacks->onAudioSent;
            onAudioSent(self->m_queue.sentBytes());
        }
        if (!self)
            break;
        self->reportQueueStatus();
        if (!self)
            break;
    }
    finished->fire();
}

QCoro::Task<bool> AlibabaLiveTranslateProvider::sendJSON(QPointer<AlibabaLiveTranslateProvider> self, QJsonObject object)
{
    if (!self)
        co_return false;
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const WebSocketSender::Result result = co_await self->m_sender.send(self->m_socket, json, false,
        CancellationToken());
    co_return result == WebSocketSender::Result::completed;
}

// MARK: Stop and cancel

QCoro::Task<bool> AlibabaLiveTranslateProvider::stop(std::optional<double> maximumDrainSeconds)
{
    assertMainThread();
    if (m_finishing || m_closed)
        co_return false;
    m_finishing = true;
    if (m_stream)
        m_stream->close();

    QPointer<AlibabaLiveTranslateProvider> self(this);
    TaskHandle watchdog;
    if (maximumDrainSeconds && !std::isinf(*maximumDrainSeconds)) {
        const double limit = std::isnan(*maximumDrainSeconds) ? 0.0 : std::max(0.0, *maximumDrainSeconds);
        watchdog = spawnTask(this, [self, limit](CancellationToken token) -> QCoro::Task<void> {
            const WaitOutcome slept = co_await sleepFor(limit, token, WaitClock::boot);
            if (slept == WaitOutcome::completed && self)
                self->cancel();
        });
    }

    if (std::shared_ptr<AsyncEvent> finished = m_sendFinished) {
        co_await finished->wait(CancellationToken(), std::nullopt);
        if (!self)
            co_return false;
    }
    if (m_closed || m_reportedFailure) {
        watchdog.cancel();
        co_return false;
    }
    const bool sent = co_await sendJSON(self, QwenWireProtocol::sessionFinish());
    if (!self)
        co_return false;
    watchdog.cancel();
    if (!sent) {
        reportFailure(finishFailedMessage.toString());
        co_return false;
    }
    co_return m_queue.snapshot().pendingMs() == 0;
}

void AlibabaLiveTranslateProvider::cancel()
{
    m_finishing = true;
    m_closed = true;
    if (m_stream)
        m_stream->closeAndDiscard();
    m_sendTask.cancel();
    m_receiveTask.cancel();
    m_connectTimer.cancel();
    m_receiveEnded = true;
    m_received.clear();
    m_receiveBusy = false;
    // A send task cancelled before it started never fires this itself.
    if (m_sendFinished)
        m_sendFinished->fire();
    releaseSocket(QWebSocketProtocol::CloseCodeGoingAway);
    if (m_pendingConnect) {
        std::shared_ptr<PendingConnect> pending = std::move(m_pendingConnect);
        m_pendingConnect.reset();
        pending->error = Messages::alibabaConnectionCancelled.toString();
        pending->event.fire();
    }
}

void AlibabaLiveTranslateProvider::releaseSocket(QWebSocketProtocol::CloseCode closeCode)
{
    if (!m_socket)
        return;
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    ++m_socketGeneration;
    // A send in progress fails with the connection.
    m_sender.handleConnectionFailure();
    QObject::disconnect(socket, nullptr, this, nullptr);
    releaseWebSocket(socket, closeCode);
}

// MARK: Owner of the event handler

void AlibabaLiveTranslateProvider::confirmSession()
{
    if (!m_pendingConnect)
        return;
    std::shared_ptr<PendingConnect> pending = std::move(m_pendingConnect);
    m_pendingConnect.reset();
    pending->event.fire();
}

void AlibabaLiveTranslateProvider::reportFailure(const QString& message)
{
    if (m_reportedFailure)
        return;
    m_reportedFailure = true;
    if (m_pendingConnect) {
        std::shared_ptr<PendingConnect> pending = std::move(m_pendingConnect);
        m_pendingConnect.reset();
        pending->error = message;
        pending->event.fire();
    } else if (m_callbacks && m_callbacks->onFailure) {
        QPointer<AlibabaLiveTranslateProvider> self(this);
        auto onFailure = m_callbacks->onFailure;
        onFailure(message);
        if (!self)
            return;
    }
    cancel();
}

void AlibabaLiveTranslateProvider::markClosed()
{
    m_closed = true;
    m_finishedByService = true;
}

void AlibabaLiveTranslateProvider::closeNormally()
{
    // Nothing more goes out on a finished session.
    if (m_stream)
        m_stream->closeAndDiscard();
    m_sendTask.cancel();
    releaseSocket(QWebSocketProtocol::CloseCodeNormal);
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

void AlibabaLiveTranslateProvider::reportQueueStatus()
{
    if (m_callbacks && m_callbacks->onQueueStatus) {
        auto onQueueStatus = m_callbacks->onQueueStatus;
        onQueueStatus(m_queue.snapshot());
    }
}

} // namespace sonvela
