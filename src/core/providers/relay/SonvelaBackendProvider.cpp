#include "core/providers/relay/SonvelaBackendProvider.h"

#include "core/async/AsyncChannel.h"
#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/session/ProviderFailureMessages.h"
#include "core/session/RealtimeProviderError.h"
#include "core/providers/relay/RelayEndpoint.h"
#include "core/providers/relay/RelayServerMessage.h"
#include "core/providers/relay/RelayWireProtocol.h"
#include "core/net/HeaderSafety.h"
#include "core/net/WebSocketRelease.h"
#include "core/base/Uptime.h"

#include <QNetworkRequest>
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

// Whole milliseconds of an uptime difference, truncated toward zero. The difference is first taken to
// whole microseconds so that binary noise in the two uptimes (2.6 s read as 2.5999999999 s) does not
// cost a millisecond.
int64_t elapsedMilliseconds(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    const double microseconds = std::round(seconds * 1.0e6);
    return static_cast<int64_t>(std::trunc(microseconds / 1000.0));
}

} // namespace

struct SonvelaBackendProvider::PendingReady {
    AsyncEvent event;
    // Set when the wait ends with a failure.
    std::optional<QString> error;
};

SonvelaBackendProvider::SonvelaBackendProvider(QObject* parent)
    : SonvelaBackendProvider(Options {}, parent)
{
}

SonvelaBackendProvider::SonvelaBackendProvider(Options options, QObject* parent)
    : RealtimeTranslationProvider(parent)
    , m_options(std::move(options))
{
    if (!m_options.uptime)
        m_options.uptime = systemUptime;
    m_timelineOrigin = uptime();
}

SonvelaBackendProvider::~SonvelaBackendProvider()
{
    cancel();
}

double SonvelaBackendProvider::uptime() const
{
    return m_options.uptime();
}

// MARK: Connect

QCoro::Task<void> SonvelaBackendProvider::connect(RealtimeProviderConfiguration configuration,
    RealtimeProviderCallbacks callbacks)
{
    assertMainThread();
    const RealtimeProviderAuthentication::Sonvela* credentials = configuration.authentication.sonvela();
    const QString& model = configuration.modelID;
    const bool knownModel = model == RelayWireProtocol::standardModel || model == RelayWireProtocol::advancedModel;
    if (credentials == nullptr || credentials->accessToken.isEmpty() || !isHeaderSafe(credentials->accessToken)
        || !knownModel
        || (model == RelayWireProtocol::advancedModel && configuration.sourceLanguage != SourceLanguage::automatic))
        fail(invalidConfigurationMessage);

    const RelayEndpoint endpoint = RelayEndpoint::derive(credentials->serverURL);
    if (endpoint.status == RelayEndpoint::Status::rejected)
        fail(RelayWireProtocol::endpointRejectedMessage);
    if (endpoint.status == RelayEndpoint::Status::invalid)
        fail(RelayWireProtocol::endpointInvalidMessage);

    QNetworkRequest request(endpoint.url);
    request.setRawHeader(QByteArrayLiteral("Authorization"),
        RelayWireProtocol::authorizationValue(credentials->accessToken));
    request.setTransferTimeout(RelayWireProtocol::openingRequestTimeoutMs);

    // One connection at a time: whatever is left of an earlier one (its socket, tasks or a pending
    // connect) is closed before the state is reset.
    if (m_socket || m_sendTask.isValid() || m_ready)
        cancel();
    const uint64_t attempt = ++m_connectAttempts;

    m_callbacks = std::move(callbacks);
    m_queue = AudioQueueMonitor();
    m_closed = false;
    m_stopping = false;
    m_sentenceStart.clear();
    m_nextSentenceStart = 0;
    m_framer.reset();
    m_timelineOrigin = uptime();
    m_startMessage = RelayWireProtocol::startMessage(rawValue(configuration.sourceLanguage),
        configuration.targetLanguage, model);

    // The pending completion exists before the socket opens, so that even an immediate socket failure
    // completes it.
    auto ready = std::make_shared<PendingReady>();
    m_ready = ready;

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    attachSocket(socket);
    socket->open(request);

    QPointer<SonvelaBackendProvider> self(this);
    const double readyTimeout = m_options.readyTimeoutSeconds;
    TaskHandle readyTimer = spawnTask(this, [self, ready, readyTimeout](CancellationToken token) -> QCoro::Task<void> {
        const WaitOutcome slept = co_await sleepFor(readyTimeout, token, WaitClock::boot);
        if (slept != WaitOutcome::completed || !self)
            co_return;
        if (self->m_ready != ready)
            co_return;
        self->m_ready.reset();
        ready->error = Messages::relayConnectTimedOut.toString();
        ready->event.fire();
        self->cancel();
    });
    m_readyTimer = readyTimer;

    // Ended by "ready", a failure, cancel() or the ready timer, whichever comes first.
    co_await ready->event.wait(CancellationToken(), std::nullopt);
    readyTimer.cancel();
    if (!self)
        fail(Messages::relayConnectionCancelled);
    // A later connect on this provider has taken over: then this one only throws.
    const bool current = attempt == m_connectAttempts;
    if (ready->error) {
        if (current)
            cancel();
        fail(*ready->error);
    }
    if (m_closed || !current)
        fail(Messages::relayConnectionCancelled);

    auto stream = std::make_shared<AsyncChannel<QByteArray>>(maximumWaitingFrames);
    auto finished = std::make_shared<AsyncEvent>();
    m_stream = stream;
    m_sendFinished = finished;
    m_sendTask = spawnTask(this, [self, stream, finished](CancellationToken token) {
        return runSendLoop(self, stream, finished, token);
    });
}

void SonvelaBackendProvider::attachSocket(QWebSocket* socket)
{
    m_socket = socket;
    const uint64_t generation = ++m_socketGeneration;
    // Socket signals are queued, so no handler runs inside a call of this provider, and each checks that
    // it still belongs to the socket in use.
    auto isCurrent = [this, generation] { return generation == m_socketGeneration && m_socket != nullptr; };
    QObject::connect(socket, &QWebSocket::connected, this, [this, isCurrent] {
        if (isCurrent())
            handleSocketConnected();
    }, Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, isCurrent](const QString& text) {
        if (isCurrent())
            handleText(text);
    }, Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::bytesWritten, this, [this, isCurrent] {
        if (isCurrent())
            m_sender.handleBytesWritten(m_socket);
    }, Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, isCurrent] {
        if (isCurrent())
            handleTransportFailure();
    }, Qt::QueuedConnection);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, isCurrent] {
        if (isCurrent())
            handleTransportFailure();
    }, Qt::QueuedConnection);
}

void SonvelaBackendProvider::handleSocketConnected()
{
    // The start sender: "start" goes out as soon as the connection is open.
    if (!writeText(m_startMessage))
        failReady(Messages::relayConnectFailed);
}

// MARK: Receiving

void SonvelaBackendProvider::handleText(const QString& text)
{
    const std::optional<RelayServerMessage> message = RelayServerMessage::parse(text);
    if (!message) {
        handleTransportFailure();
        return;
    }
    switch (message->kind) {
    case RelayServerMessage::Kind::ready:
        if (m_ready) {
            std::shared_ptr<PendingReady> ready = std::move(m_ready);
            m_ready.reset();
            ready->event.fire();
            emitEvent(TranslationEvent::connected());
        }
        break;
    case RelayServerMessage::Kind::caption:
        deliverCaption(*message);
        break;
    case RelayServerMessage::Kind::relayProgress:
        if (m_callbacks && m_callbacks->onRelayProgress) {
            auto onRelayProgress = m_callbacks->onRelayProgress;
            onRelayProgress(message->forwardedAudioMs);
        }
        break;
    case RelayServerMessage::Kind::stopped:
        cancel();
        emitEvent(TranslationEvent::closed());
        break;
    case RelayServerMessage::Kind::quotaExhausted:
        cancel();
        reportFailure(RelayWireProtocol::quotaExhaustedMessage.toString());
        break;
    case RelayServerMessage::Kind::error: {
        const QString errorText = RelayWireProtocol::errorText(message->errorCode);
        failReady(errorText);
        cancel();
        reportFailure(errorText);
        break;
    }
    case RelayServerMessage::Kind::ignored:
        break;
    }
}

void SonvelaBackendProvider::deliverCaption(const RelayServerMessage& message)
{
    const RelayServerMessage::Caption& caption = message.caption;
    const int64_t start = m_sentenceStart.value(caption.sentenceID, m_nextSentenceStart);
    m_sentenceStart.insert(caption.sentenceID, start);
    const int64_t elapsed = elapsedMilliseconds(uptime() - m_timelineOrigin);
    const int64_t end = std::max(start + 1, elapsed);

    TranslationSentence sentence;
    sentence.id = caption.sentenceID;
    sentence.sourceText = caption.sourceText;
    sentence.targetText = caption.text;
    sentence.startTime = start;
    sentence.endTime = end;
    sentence.isFinal = caption.isFinal;
    sentence.speakerID = caption.speakerID;
    sentence.receivedUptime = uptime();

    if (caption.isFinal) {
        m_nextSentenceStart = end + 1;
        m_sentenceStart.remove(caption.sentenceID);
    }
    emitEvent(TranslationEvent::makeSentence(std::move(sentence)));
}

void SonvelaBackendProvider::handleTransportFailure()
{
    const bool reporting = !m_closed && !m_stopping;
    // A send in progress fails with the connection; when the connection's failure is reported below,
    // the send is given up instead, so that its own failure is not reported as well.
    if (reporting)
        m_sender.abandon();
    else
        m_sender.handleConnectionFailure();
    failReady(Messages::relayConnectionInterrupted);
    if (reporting) {
        QPointer<SonvelaBackendProvider> self(this);
        reportFailure(Messages::relayConnectionInterruptedRetry.toString());
        if (!self)
            return;
    }
    cancel();
}

// MARK: Upload

void SonvelaBackendProvider::sendAudio(const QByteArray& data, std::optional<double> capturedAtUptime,
    std::optional<double> rms)
{
    Q_UNUSED(capturedAtUptime);
    Q_UNUSED(rms);
    enqueueAudio(data);
}

void SonvelaBackendProvider::sendInitialAudio(const QByteArray& data)
{
    enqueueAudio(data);
}

void SonvelaBackendProvider::enqueueAudio(const QByteArray& data)
{
    assertMainThread();
    if (m_closed || m_stopping || data.isEmpty() || !m_stream)
        return;
    m_framer.append(data);
    while (std::optional<QByteArray> frame = m_framer.nextFrame()) {
        const qsizetype length = frame->size();
        if (!m_stream->trySend(std::move(*frame))) {
            QPointer<SonvelaBackendProvider> self(this);
            reportFailure(Messages::relayAudioBacklogOverflow.toString());
            if (self)
                cancel();
            return;
        }
        m_queue.accept(length);
    }
    reportQueueStatus();
}

QCoro::Task<void> SonvelaBackendProvider::runSendLoop(QPointer<SonvelaBackendProvider> self,
    std::shared_ptr<AsyncChannel<QByteArray>> stream, std::shared_ptr<AsyncEvent> finished, CancellationToken token)
{
    for (;;) {
        std::optional<QByteArray> frame = co_await stream->receive(token);
        if (!frame || !self || token.isCancelled())
            break;
        const double began = self->uptime();
        const WebSocketSender::Result result = co_await self->m_sender.send(self->m_socket, *frame, true, token);
        if (!self)
            break;
        if (result == WebSocketSender::Result::failed) {
            // Reported even while stopping or after the connection has closed.
            self->reportFailure(Messages::relayAudioSendFailed.toString());
            if (self)
                self->cancel();
            break;
        }
        if (result == WebSocketSender::Result::abandoned || self->m_closed || token.isCancelled())
            break;
        self->m_queue.didSend(frame->size(), (self->uptime() - began) * 1000.0);
        if (self->m_callbacks && self->m_callbacks->onAudioSent) {
            auto onAudioSent = self->m_callbacks->onAudioSent;
            onAudioSent(self->m_queue.sentBytes());
        }
        if (!self)
            break;
        self->reportQueueStatus();
    }
    finished->fire();
}

bool SonvelaBackendProvider::writeText(const QByteArray& json)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return m_socket->sendTextMessage(QString::fromUtf8(json)) == json.size();
}

// MARK: Stop and cancel

QCoro::Task<bool> SonvelaBackendProvider::stop(std::optional<double> maximumDrainSeconds)
{
    assertMainThread();
    if (m_closed || m_stopping)
        co_return false;
    m_stopping = true;
    if (m_stream)
        m_stream->close();
    // A connect after this point starts a connection this stop must leave alone.
    const uint64_t attempt = m_connectAttempts;

    const double limit = maximumDrainSeconds && std::isfinite(*maximumDrainSeconds) ? *maximumDrainSeconds
                                                                                    : m_options.defaultDrainSeconds;
    const double watchdogSeconds = std::max(limit, minimumDrainSeconds);
    QPointer<SonvelaBackendProvider> self(this);
    TaskHandle watchdog = spawnTask(this, [self, watchdogSeconds, attempt](CancellationToken token) -> QCoro::Task<void> {
        const WaitOutcome slept = co_await sleepFor(watchdogSeconds, token, WaitClock::boot);
        if (slept == WaitOutcome::completed && self && self->m_connectAttempts == attempt)
            self->cancel();
    });

    if (std::shared_ptr<AsyncEvent> finished = m_sendFinished) {
        co_await finished->wait(CancellationToken(), std::nullopt);
        if (!self)
            co_return false;
    }
    if (m_closed || m_connectAttempts != attempt) {
        watchdog.cancel();
        co_return false;
    }
    const WebSocketSender::Result sent
        = co_await m_sender.send(m_socket, RelayWireProtocol::stopMessage(), false, CancellationToken());
    if (!self)
        co_return false;
    if (m_connectAttempts != attempt) {
        watchdog.cancel();
        co_return false;
    }
    if (sent != WebSocketSender::Result::completed || m_closed) {
        cancel();
        watchdog.cancel();
        co_return false;
    }
    watchdog.cancel();
    co_return m_queue.snapshot().pendingMs() == 0;
}

void SonvelaBackendProvider::cancel()
{
    m_closed = true;
    if (m_stream) {
        m_stream->closeAndDiscard();
        m_stream.reset();
    }
    m_framer.reset();
    if (m_sendTask.isValid()) {
        m_sendTask.cancel();
        m_sendTask = TaskHandle();
    }
    if (m_sendFinished) {
        std::shared_ptr<AsyncEvent> finished = std::move(m_sendFinished);
        m_sendFinished.reset();
        finished->fire();
    }
    m_sender.abandon();
    m_readyTimer.cancel();
    if (m_socket) {
        QWebSocket* socket = m_socket;
        m_socket = nullptr;
        ++m_socketGeneration;
        QObject::disconnect(socket, nullptr, this, nullptr);
        releaseWebSocket(socket);
    }
    failReady(Messages::relayConnectionCancelled);
}

// MARK: Reporting

void SonvelaBackendProvider::failReady(QStringView message)
{
    if (!m_ready)
        return;
    std::shared_ptr<PendingReady> ready = std::move(m_ready);
    m_ready.reset();
    ready->error = message.toString();
    ready->event.fire();
}

void SonvelaBackendProvider::emitEvent(const TranslationEvent& event)
{
    if (m_callbacks && m_callbacks->onEvent) {
        auto onEvent = m_callbacks->onEvent;
        onEvent(event);
    }
}

void SonvelaBackendProvider::reportFailure(const QString& message)
{
    if (m_callbacks && m_callbacks->onFailure) {
        auto onFailure = m_callbacks->onFailure;
        onFailure(message);
    }
}

void SonvelaBackendProvider::reportQueueStatus()
{
    if (m_callbacks && m_callbacks->onQueueStatus) {
        auto onQueueStatus = m_callbacks->onQueueStatus;
        onQueueStatus(m_queue.snapshot());
    }
}

} // namespace sonvela
