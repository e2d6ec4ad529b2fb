#include "core/providers/relay/SonvelaBackendProvider.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/session/ProviderFailureMessages.h"
#include "core/session/RealtimeProviderError.h"
#include "core/providers/relay/RelayEndpoint.h"
#include "core/providers/relay/RelayServerMessage.h"
#include "core/providers/relay/RelayWireProtocol.h"
#include "core/net/HeaderSafety.h"
#include "core/base/Uptime.h"

#include <QNetworkRequest>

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

// A text cut to at most the given UTF-16 length without splitting a surrogate pair.
QString capped(const QString& text, qsizetype maximumLength)
{
    if (text.size() <= maximumLength)
        return text;
    qsizetype length = maximumLength;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

} // namespace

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
    WebSocketTransport::Options transport;
    transport.maximumIncomingMessageBytes = maximumIncomingMessageBytes;
    transport.sendTimeoutSeconds = m_options.sendTimeoutSeconds;
    m_transport = new WebSocketTransport(std::move(transport), this);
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
    if (m_transport->hasSocket() || m_transport->hasUpload() || m_transport->isOpening())
        cancel();
    const uint64_t attempt = ++m_connectAttempts;

    m_callbacks = std::move(callbacks);
    m_queue = AudioQueueMonitor();
    m_closed = false;
    m_stopping = false;
    m_sentenceStart.clear();
    m_sentenceOrder.clear();
    m_nextSentenceStart = 0;
    m_framer.reset();
    m_timelineOrigin = uptime();
    m_startMessage = RelayWireProtocol::startMessage(rawValue(configuration.sourceLanguage),
        configuration.targetLanguage, model);

    QPointer<SonvelaBackendProvider> self(this);
    WebSocketTransport::Handlers handlers;
    handlers.connected = [this] { handleSocketConnected(); };
    handlers.received = [this](QByteArray message, bool binary) {
        if (!binary)
            handleText(std::move(message));
    };
    handlers.ended = [this](const WebSocketTransport::Diagnostic&) { handleTransportFailure(); };
    handlers.handshakeTimedOut = [this] { cancel(); };
    handlers.stopExpired = [this] { cancel(); };
    m_transport->open(request, std::move(handlers), m_options.readyTimeoutSeconds,
        Messages::relayConnectTimedOut.toString());

    // Ended by "ready", a failure, cancel() or the ready timer, whichever comes first.
    const std::optional<QString> error = co_await m_transport->waitOpened();
    if (!self)
        fail(Messages::relayConnectionCancelled);
    // A later connect on this provider has taken over: then this one only throws.
    const bool current = attempt == m_connectAttempts;
    if (error) {
        if (current)
            cancel();
        fail(*error);
    }
    if (m_closed || !current)
        fail(Messages::relayConnectionCancelled);

    // A frame offered while the upload is idle is written to the socket within the offer: no pass of the
    // event loop between the packet and its send.
    m_transport->startUpload(
        maximumWaitingFrames,
        [self](QByteArray frame, CancellationToken token) { return uploadFrame(self, std::move(frame), std::move(token)); },
        WebSocketTransport::IdleStep::withinOffer);
}

void SonvelaBackendProvider::handleSocketConnected()
{
    // The start sender: "start" goes out as soon as the connection is open.
    if (!m_transport->writeText(m_startMessage))
        failReady(Messages::relayConnectFailed);
}

// MARK: Receiving

void SonvelaBackendProvider::handleText(QByteArray utf8)
{
    const std::optional<RelayServerMessage> message = RelayServerMessage::parse(utf8);
    // Read: a large message is not kept beside what was read from it.
    utf8 = QByteArray();
    if (!message) {
        handleTransportFailure();
        return;
    }
    switch (message->kind) {
    case RelayServerMessage::Kind::ready:
        if (m_transport->confirmOpened())
            emitEvent(TranslationEvent::connected());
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
    int64_t start = m_nextSentenceStart;
    if (const auto known = m_sentenceStart.constFind(caption.sentenceID); known != m_sentenceStart.cend()) {
        start = *known;
    } else {
        // A sentence the relay never finishes is forgotten once enough newer ones have begun.
        m_sentenceStart.insert(caption.sentenceID, start);
        m_sentenceOrder.push_back(caption.sentenceID);
        while (std::ssize(m_sentenceOrder) > maximumOpenSentences) {
            m_sentenceStart.remove(m_sentenceOrder.front());
            m_sentenceOrder.pop_front();
        }
    }
    const int64_t elapsed = elapsedMilliseconds(uptime() - m_timelineOrigin);
    const int64_t end = std::max(start + 1, elapsed);

    TranslationSentence sentence;
    sentence.id = caption.sentenceID;
    sentence.sourceText = capped(caption.sourceText, maximumCaptionLength);
    sentence.targetText = capped(caption.text, maximumCaptionLength);
    sentence.startTime = start;
    sentence.endTime = end;
    sentence.isFinal = caption.isFinal;
    sentence.speakerID = caption.speakerID;
    sentence.receivedUptime = uptime();

    if (caption.isFinal) {
        m_nextSentenceStart = end + 1;
        if (m_sentenceStart.remove(caption.sentenceID) > 0)
            m_sentenceOrder.erase(std::find(m_sentenceOrder.begin(), m_sentenceOrder.end(), caption.sentenceID));
    }
    emitEvent(TranslationEvent::makeSentence(std::move(sentence)));
}

void SonvelaBackendProvider::handleTransportFailure()
{
    const bool reporting = !m_closed && !m_stopping;
    // A send in progress fails with the connection; when the connection's failure is reported below,
    // the send is given up instead, so that its own failure is not reported as well.
    if (reporting)
        m_transport->abandonSends();
    else
        m_transport->failSends();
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

void SonvelaBackendProvider::sendAudio(const QByteArray& data, std::optional<double>, std::optional<double>)
{
    enqueueAudio(data);
}

void SonvelaBackendProvider::sendInitialAudio(const QByteArray& data)
{
    enqueueAudio(data);
}

void SonvelaBackendProvider::enqueueAudio(const QByteArray& data)
{
    assertMainThread();
    if (m_closed || m_stopping || data.isEmpty() || !m_transport->hasUpload())
        return;
    const QPointer<SonvelaBackendProvider> self(this);
    m_framer.append(data);
    while (std::optional<QByteArray> frame = m_framer.nextFrame()) {
        // An idle upload sends the frame within the offer, and counts it as sent there: it is counted as
        // accepted first, and taken back when the offer is refused.
        const AudioQueueMonitor before = m_queue;
        m_queue.accept(frame->size());
        const WebSocketTransport::Offer offered = m_transport->offer(std::move(*frame));
        if (!self)
            return;
        if (offered != WebSocketTransport::Offer::accepted) {
            m_queue = before;
            reportFailure(Messages::relayAudioBacklogOverflow.toString());
            if (self)
                cancel();
            return;
        }
        // The frame's send failed within the offer and ended the connection.
        if (m_closed || !m_transport->hasUpload())
            return;
    }
    reportQueueStatus();
}

QCoro::Task<bool> SonvelaBackendProvider::uploadFrame(QPointer<SonvelaBackendProvider> self, QByteArray frame,
    CancellationToken token)
{
    if (!self)
        co_return false;
    const double began = self->uptime();
    const qsizetype length = frame.size();
    const WebSocketSender::Result result = co_await self->m_transport->send(std::move(frame), true, token);
    if (!self)
        co_return false;
    if (result == WebSocketSender::Result::failed || result == WebSocketSender::Result::timedOut) {
        // Reported even while stopping or after the connection has closed.
        self->reportFailure(Messages::relayAudioSendFailed.toString());
        if (self)
            self->cancel();
        co_return false;
    }
    if (result == WebSocketSender::Result::abandoned || self->m_closed || token.isCancelled())
        co_return false;
    self->m_queue.didSend(length, (self->uptime() - began) * 1000.0);
    if (self->m_callbacks && self->m_callbacks->onAudioSent) {
        auto onAudioSent = self->m_callbacks->onAudioSent;
        onAudioSent(self->m_queue.sentBytes());
    }
    if (!self)
        co_return false;
    self->reportQueueStatus();
    co_return static_cast<bool>(self);
}

// MARK: Stop and cancel

QCoro::Task<bool> SonvelaBackendProvider::stop(std::optional<double> maximumDrainSeconds)
{
    assertMainThread();
    if (m_closed || m_stopping)
        co_return false;
    m_stopping = true;
    // A connect after this point starts a connection this stop must leave alone (it also disarms the
    // watchdog).
    const uint64_t attempt = m_connectAttempts;
    QPointer<SonvelaBackendProvider> self(this);
    m_transport->beginStop(maximumDrainSeconds, minimumDrainSeconds, m_options.defaultDrainSeconds);
    co_await m_transport->waitUploadFinished();
    if (!self)
        co_return false;
    if (m_connectAttempts != attempt)
        co_return false;
    if (m_closed) {
        m_transport->disarmStopWatchdog();
        co_return false;
    }
    const WebSocketSender::Result sent = co_await m_transport->send(RelayWireProtocol::stopMessage(), false);
    if (!self || m_connectAttempts != attempt)
        co_return false;
    m_transport->disarmStopWatchdog();
    if (sent != WebSocketSender::Result::completed || m_closed) {
        cancel();
        co_return false;
    }
    co_return m_queue.snapshot().pendingMs() == 0;
}

void SonvelaBackendProvider::cancel()
{
    m_closed = true;
    m_transport->discardUpload();
    m_framer.reset();
    m_transport->abandonSends();
    m_transport->release();
    failReady(Messages::relayConnectionCancelled);
}

// MARK: Reporting

void SonvelaBackendProvider::failReady(QStringView message)
{
    m_transport->failOpening(message.toString());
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
    if (!m_transport->claimFailureReport())
        return;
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
