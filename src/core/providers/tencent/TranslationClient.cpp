/*
 * Runs one Tencent connection over a WebSocketTransport. start builds the signed address, opens
 * the socket and, once it is open, starts the upload loop. appendAudio cuts incoming audio into
 * fixed-size frames and offers them to the transport's queue. uploadFrame paces each frame and
 * waits for the arrival budget before writing it, and handleText turns replies into events, source
 * updates and latency observations. The flags m_closing, m_forceCancelled and m_receiveEnded are
 * shared by all these paths and decide what is still reported.
 */
#include "core/providers/tencent/TranslationClient.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/base/Uptime.h"
#include "core/net/JsonFields.h"
#include "core/providers/tencent/AudioSendPacer.h"
#include "core/providers/tencent/TencentSpeechMessageParser.h"
#include "core/session/ProviderFailureMessages.h"
#include "core/session/TranslationFailure.h"

#include <QDateTime>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>

namespace sonvela {

namespace {

// Turns unsent bytes into pending milliseconds; for example, 32000 unsent bytes are 1000 ms.
constexpr double kUploadBytesPerMs = 32.0;
// How often a frame that waits for the arrival budget asks the kernel again: it says nothing when the
// service acknowledges.
constexpr double kArrivalBudgetPollSeconds = WebSocketSender::outstandingPollSeconds;
// A queue report is due at least this often, and at once when the pending audio falls below it.
constexpr double kQueueReportIntervalSeconds = 1.0;
constexpr double kQueueDrainedBelowMs = 1000.0;
// The error code recorded for a message that is not JSON (QJsonParseError's general syntax error).
constexpr int64_t kUnreadableMessageError = QJsonParseError::IllegalValue;

int64_t randomNonce()
{
    // bounded excludes its upper limit, so the nonce is between 1 and 999999999 and is never zero.
    return static_cast<int64_t>(QRandomGenerator::system()->bounded(1, 1000000000));
}

QString randomVoiceID()
{
    // A fresh lower-case UUID without braces for every connection.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

TranslationClient::TranslationClient(QObject* parent)
    : TranslationClient(Options {}, parent)
{
}

TranslationClient::TranslationClient(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Each clock or generator left empty in Options gets its real default, so callers may supply
    // only some of them.
    if (!m_options.uptime)
        m_options.uptime = systemUptime;
    if (!m_options.wallClockSeconds)
        m_options.wallClockSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    if (!m_options.nonce)
        m_options.nonce = randomNonce;
    if (!m_options.voiceID)
        m_options.voiceID = randomVoiceID;
    WebSocketTransport::Options transport;
    transport.extraCaCertificates = m_options.extraCACertificates;
    transport.maximumIncomingMessageBytes = maximumIncomingMessageBytes;
    transport.sendTimeoutSeconds = m_options.sendTimeoutSeconds;
    transport.maximumOutstandingBytes = m_options.maximumOutstandingBytes;
    // The transport is a QObject child of the client and is deleted with it.
    m_transport = new WebSocketTransport(std::move(transport), this);
}

TranslationClient::~TranslationClient()
{
    // Both flags are raised before the transport is torn down, so the paths that check them stop
    // reporting during the teardown.
    m_closing = true;
    m_forceCancelled = true;
    m_closeTimer.cancel();
    m_transport->discardUpload();
    m_transport->abandonSends();
    // A start still waiting ends now rather than never; it sees the client gone and throws.
    m_transport->failOpening(connectionTimedOutMessage.toString());
    m_transport->release();
}

double TranslationClient::uptime() const
{
    return m_options.uptime();
}

QString TranslationClient::readableError(int64_t code, const QString& message)
{
    // A few known codes get their own sentence; any other code, with the service's message, goes
    // to the shared Tencent error formatter.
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

    // The diagnostic and relay-progress callbacks are cleared, so this client can never call them.
    m_callbacks = std::move(callbacks);
    m_callbacks.onDiagnostic = nullptr;
    m_callbacks.onRelayProgress = nullptr;

    // Every per-connection count and flag is reset, including the flags set by an earlier stop or
    // cancel, so nothing from an earlier connection carries over.
    m_latency.reset();
    m_acceptedAudioBytes = 0;
    m_sentAudioBytes = 0;
    m_queueMonitor = AudioQueueMonitor();
    m_lastQueueReportUptime.reset();
    m_lastReportedQueuePendingMs.reset();
    m_primedOriginUptime.reset();
    m_uploadOrigin.reset();
    m_lastSendStarted.reset();
    m_arrivalBudget.reset();
    m_hasReceivedAudio = false;
    m_closing = false;
    m_forceCancelled = false;
    m_receiveEnded = false;
    m_lastTransportDiagnostic.reset();

    WebSocketTransport::Handlers handlers;
    // Binary frames from the service are ignored; only text is parsed.
    handlers.received = [this](QByteArray message, bool binary) {
        if (!binary)
            handleText(std::move(message));
    };
    handlers.ended = [this](const TransportDiagnostic& diagnostic) { handleConnectionEnd(diagnostic); };
    // When the transport reports that a stop ran out of time, the client cancels.
    handlers.stopExpired = [this] { cancel(); };
    // The wait has ended with the time-out's text: nothing more is reported for this connection.
    handlers.handshakeTimedOut = [this] {
        m_transport->suppressFailureReports();
        m_transport->close(QWebSocketProtocol::CloseCodeGoingAway);
    };
    m_transport->open(QNetworkRequest(address), std::move(handlers), m_options.connectionTimeoutSeconds,
        connectionTimedOutMessage.toString());

    // The client may be deleted while waitOpened is suspended; the guard turns that case into the
    // time-out failure.
    QPointer<TranslationClient> self(this);
    const std::optional<QString> error = co_await m_transport->waitOpened();
    if (!self)
        TranslationFailure::raise(connectionTimedOutMessage);
    // An error text from the transport is thrown unchanged; for example, the time-out text that
    // was passed to open.
    if (error)
        throw TranslationFailure(*error);

    // Closed or failed while this coroutine was on its way back: there is nothing to upload to.
    if (m_closing || m_transport->failureReported())
        co_return;
    // The RTT ping is only sent when a latency listener exists.
    if (m_callbacks.onLatencyResult)
        sendPing();

    // The lambda captures the guard and not this, so uploadFrame returns false for a frame that
    // arrives after the client is gone.
    m_transport->startUpload(maximumWaitingFrames, [self](QByteArray frame, CancellationToken token) {
        return uploadFrame(self, std::move(frame), std::move(token));
    });
}

void TranslationClient::sendPing()
{
    // Measured on the uptime clock in seconds and stored in milliseconds; for example, a pong
    // 0.045 s later records 45.
    const double pingUptime = uptime();
    m_transport->ping([this, pingUptime] { m_latency.setWebSocketRTTMs((uptime() - pingUptime) * 1000.0); });
}

// MARK: Receiving

void TranslationClient::handleText(QByteArray utf8)
{
    // After a last message, a service error or a connection end, any further text is dropped.
    if (m_receiveEnded)
        return;
    const double receivedUptime = uptime();
    const std::optional<QJsonValue> value = parseJsonValue(utf8);
    // Read: a large message is not kept beside what was read from it.
    utf8 = QByteArray();
    // Text that is not JSON ends the connection like a transport end with its own error code, so
    // it is reported as an interruption unless the client is closing.
    if (!value) {
        TransportDiagnostic unreadable;
        unreadable.errorCode = kUnreadableMessageError;
        handleConnectionEnd(unreadable);
        return;
    }
    // Valid JSON that is not an object is ignored and ends nothing.
    if (!value->isObject())
        return;
    handleMessage(value->toObject(), receivedUptime);
}

void TranslationClient::handleMessage(const QJsonObject& message, double receivedUptime)
{
    const int64_t code = TencentSpeechMessageParser::code(message);
    if (code != 0) {
        // Set before the report, so messages that arrive during or after it are dropped.
        m_receiveEnded = true;
        reportFailure(readableError(code, TencentSpeechMessageParser::errorMessage(message)));
        return;
    }

    QPointer<TranslationClient> self(this);
    // The first good message confirms the connection; the connected event goes out only when
    // confirmOpened returns true.
    if (m_transport->confirmOpened()) {
        emitEvent(TranslationEvent::connected());
        // Any callback may delete the client, so every call is followed by a guard check before
        // any member is touched.
        if (!self)
            return;
    }
    if (m_callbacks.onLatencyResult) {
        if (std::optional<LatencyProviderObservation> observation = m_latency.observe(message, receivedUptime)) {
            // The callback is copied before the call, so it stays alive even if the call replaces
            // or clears m_callbacks.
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
    // The sentence goes out as an event; there is no separate sentence callback here.
    if (parsed.sentence) {
        emitEvent(TranslationEvent::makeSentence(*parsed.sentence));
        if (!self)
            return;
    }
    // The service's last message ends the stream: later text is dropped, listeners get the closed
    // event, and the socket closes normally if the client still exists.
    if (TencentSpeechMessageParser::isLastMessage(message)) {
        m_receiveEnded = true;
        emitEvent(TranslationEvent::closed());
        if (self)
            m_transport->close(QWebSocketProtocol::CloseCodeNormal);
    }
}

void TranslationClient::handleConnectionEnd(const TransportDiagnostic& diagnostic)
{
    // A send in progress fails with the connection.
    m_transport->failSends();
    // Only the first end is recorded; a later one, for example the socket closing after a last
    // message, changes nothing.
    if (m_receiveEnded)
        return;
    m_receiveEnded = true;
    m_lastTransportDiagnostic = diagnostic;
    // An end during stop or cancel is expected and reports no failure.
    if (!m_closing)
        reportFailure(connectionInterruptedMessage.toString());
}

// MARK: Reporting

void TranslationClient::reportFailure(const QString& message)
{
    // Only the first failure of a connection is reported; every later one returns here.
    if (!m_transport->claimFailureReport())
        return;
    QPointer<TranslationClient> self(this);
    // When failOpening takes the message, because start is still waiting for the socket, onFailure
    // is not called.
    if (!m_transport->failOpening(message) && m_callbacks.onFailure) {
        auto onFailure = m_callbacks.onFailure;
        onFailure(message);
        if (!self)
            return;
    }
    // The upload and the socket close even when there is no failure callback.
    m_transport->closeUpload();
    m_transport->close(QWebSocketProtocol::CloseCodeGoingAway);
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
    if (m_closing || m_transport->failureReported())
        return;
    // Only non-empty data marks live audio as begun, which keeps appendInitialAudio from priming
    // the pacing origin afterwards.
    if (!data.isEmpty())
        m_hasReceivedAudio = true;
    // A marker needs a capture time and a latency listener. Its start is the accepted byte count
    // before this packet; for example, with 6400 bytes accepted, a 3200-byte packet spans 6400 to
    // 9600.
    if (m_callbacks.onLatencyResult && capturedAtUptime && !data.isEmpty())
        m_latency.recordPacket(m_acceptedAudioBytes, data.size(), *capturedAtUptime, rms);
    m_acceptedAudioBytes += data.size();
    m_queueMonitor.accept(data.size());
    m_bufferedAudio.append(data);

    QPointer<TranslationClient> self(this);
    // Only whole frames are offered. A remainder shorter than frameBytes waits for more audio or
    // for stop. A frame is removed only after its offer succeeds.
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
    // The origin is primed only before any live audio, any sent byte or an earlier priming, and
    // only while the connection is usable. The pacer then takes its origin from this initial
    // audio's size and not from the first send time.
    if (!m_hasReceivedAudio && m_sentAudioBytes == 0 && !m_primedOriginUptime && !m_closing && !m_transport->failureReported())
        m_primedOriginUptime = AudioSendPacer::initialOriginUptime(uptime(), data.size());
    // Initial audio then takes the normal path without a capture time, so it records no latency
    // marker.
    appendAudio(data, std::nullopt, std::nullopt);
}

bool TranslationClient::enqueueAudioFrame(const QByteArray& frame)
{
    const WebSocketTransport::Offer offer = m_transport->offer(frame);
    if (offer == WebSocketTransport::Offer::accepted)
        return true;
    // notReady, closed and full all fail the connection, except a closed queue while stop or
    // cancel is under way.
    if (offer == WebSocketTransport::Offer::notReady) {
        reportFailure(queueNotReadyMessage.toString());
        return false;
    }
    if (offer == WebSocketTransport::Offer::closed) {
        if (!m_closing)
            reportFailure(queueClosedMessage.toString());
        return false;
    }
    // Full: more than 25 frames would wait. Failing the connection is better than losing speech silently.
    QPointer<TranslationClient> self(this);
    // A last queue report before the failure shows listeners how far behind the upload was.
    reportQueueStatus();
    if (self)
        reportFailure(queueOverloadedMessage.toString());
    return false;
}

void TranslationClient::reportQueueStatusIfDue()
{
    const double now = uptime();
    const AudioQueueSnapshot snapshot = m_queueMonitor.snapshot();
    // For example, 48000 accepted and 16000 sent bytes give (48000 − 16000) / 32 = 1000 ms; a
    // negative difference counts as 0.
    const double pendingMs
        = static_cast<double>(std::max<int64_t>(snapshot.acceptedBytes - snapshot.sentBytes, 0)) / kUploadBytesPerMs;
    // A fall from at least 1000 ms at the last report to below 1000 ms forces a report at once, so
    // listeners see the drain without waiting for the interval.
    const bool drainedBelowOneSecond = m_lastReportedQueuePendingMs
        && *m_lastReportedQueuePendingMs >= kQueueDrainedBelowMs && pendingMs < kQueueDrainedBelowMs;
    // The first report is always due; after that, one is due once a second has passed since the
    // last.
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

QCoro::Task<bool> TranslationClient::uploadFrame(QPointer<TranslationClient> self, QByteArray frame,
    CancellationToken token)
{
    if (!self)
        co_return false;
    const double now = self->uptime();
    // The pacing origin is fixed at the first frame: the primed origin from initial audio if there
    // is one, otherwise now. The primed value is used only once.
    if (!self->m_uploadOrigin) {
        self->m_uploadOrigin = self->m_primedOriginUptime.value_or(now);
        self->m_primedOriginUptime.reset();
    }
    // The pacer's deadline comes from the origin, the bytes sent so far and the previous send
    // start; a deadline already past sends at once.
    const double deadline = AudioSendPacer::deadline(*self->m_uploadOrigin, self->m_sentAudioBytes,
        self->m_lastSendStarted);
    if (deadline - now > 0) {
        co_await sleepFor(deadline - now, token, WaitClock::uptime);
        if (!self)
            co_return false;
    }
    if (token.isCancelled())
        co_return false;

    const int64_t size = frame.size();
    // The frame's charge must be admitted by the arrival budget before the write, which can hold
    // the frame until the kernel holds fewer bytes.
    const qint64 charge = AudioArrivalBudget::charge(size);
    if (!co_await waitForArrivalBudget(self, charge, token))
        co_return false;

    const double sendStarted = self->uptime();
    // Booked before the write, which may hand the frame to the network at once.
    self->m_arrivalBudget.noteSent(charge);
    WebSocketSender::Receipt receipt;
    const WebSocketSender::Result result = co_await self->m_transport->send(std::move(frame), true, token, &receipt);
    if (!self)
        co_return false;
    // A frame the kernel has taken goes out ahead of any close, also when the wait for the kernel's
    // outstanding bytes ended in a failure or was given up: it is sent.
    if (result == WebSocketSender::Result::completed || receipt.handedOver) {
        if (!self->countSentFrame(size, sendStarted))
            co_return false;
    }
    // A failure or time-out fails the connection unless the client is already closing; either way
    // false tells the upload loop to stop.
    if (result == WebSocketSender::Result::failed || result == WebSocketSender::Result::timedOut) {
        if (!self->m_closing)
            self->reportFailure(audioSendFailedMessage.toString());
        co_return false;
    }
    // An abandoned send or a cancelled token ends quietly, without a failure report.
    if (result == WebSocketSender::Result::abandoned || token.isCancelled())
        co_return false;

    // A negative count means the kernel cannot tell, so nothing is noted.
    const qint64 held = self->m_transport->heldUploadBytes();
    if (held >= 0)
        self->m_arrivalBudget.noteHeld(bootUptime(), held);
    // Recorded only after a send succeeds, so the next deadline is computed from it.
    self->m_lastSendStarted = sendStarted;
    co_return true;
}

QCoro::Task<bool> TranslationClient::waitForArrivalBudget(QPointer<TranslationClient> self, qint64 charge,
    CancellationToken token)
{
    // A negative send time-out counts as zero: the budget is then checked once and, if it does not
    // admit the frame, the send fails.
    const double deadline = bootUptime() + std::max(self->m_options.sendTimeoutSeconds, 0.0);
    for (;;) {
        // The count first, then its time: the count holds at any later moment (only this thread adds to it),
        // not at an earlier one, when acknowledgements still on their way may have left the kernel holding more.
        const qint64 held = self->m_transport->heldUploadBytes();
        const double now = bootUptime();
        // Where the kernel cannot tell (no count, a connection no longer connected), the budget is not
        // applied: the send itself then goes or fails.
        if (held < 0)
            co_return true;
        self->m_arrivalBudget.noteHeld(now, held);
        if (self->m_arrivalBudget.admits(now, charge, self->m_transport->minimumRoundTripSeconds()))
            co_return true;
        if (now >= deadline) {
            if (!self->m_closing)
                self->reportFailure(audioSendFailedMessage.toString());
            co_return false;
        }
        // Sleeps for the poll interval, or less when the deadline is nearer, on the boot clock the
        // deadline is measured in.
        co_await sleepFor(std::min(kArrivalBudgetPollSeconds, deadline - now), token, WaitClock::boot);
        if (!self || token.isCancelled())
            co_return false;
    }
}

bool TranslationClient::countSentFrame(int64_t size, double sendStarted)
{
    QPointer<TranslationClient> self(this);
    // The sent count grows first, so markSent and onAudioSent both see the byte offset where this
    // frame ends.
    m_sentAudioBytes += size;
    const double sendEnded = uptime();
    if (m_callbacks.onLatencyResult)
        m_latency.markSent(m_sentAudioBytes, size, sendStarted, sendEnded);
    // The send's duration, in milliseconds, goes to the queue monitor.
    m_queueMonitor.didSend(size, (sendEnded - sendStarted) * 1000.0);
    // A cancelled client reports nothing more; its counts stay true.
    if (m_forceCancelled)
        return true;
    if (m_callbacks.onAudioSent) {
        auto onAudioSent = m_callbacks.onAudioSent;
        onAudioSent(m_sentAudioBytes);
        if (!self)
            return false;
    }
    reportQueueStatusIfDue();
    // false tells uploadFrame that the client is gone.
    return self != nullptr;
}

// MARK: Stop and cancel

QCoro::Task<bool> TranslationClient::stop(std::optional<double> maximumDrainSeconds)
{
    assertMainThread();
    // A second stop, or a stop after cancel, returns false at once.
    if (m_closing)
        co_return false;
    m_closing = true;
    QPointer<TranslationClient> self(this);
    // The leftover partial frame is offered as a short last frame. If the queue is closed,
    // enqueueAudioFrame reports nothing because m_closing is already set.
    if (!m_bufferedAudio.isEmpty()) {
        const QByteArray last = m_bufferedAudio;
        m_bufferedAudio.clear();
        enqueueAudioFrame(last);
        if (!self)
            co_return false;
    }
    m_bufferedAudio.clear();
    // Hands the transport the caller's drain limit and the default stop time; if that runs out,
    // stopExpired cancels the client.
    m_transport->beginStop(maximumDrainSeconds, 0.0, m_options.defaultStopSeconds);
    co_await m_transport->waitUploadFinished();
    if (!self)
        co_return false;
    // A cancel during the drain skips the end message.
    if (m_forceCancelled) {
        m_transport->disarmStopWatchdog();
        co_return false;
    }
    // The end message is written as text, and only when a socket still exists.
    if (m_transport->hasSocket()) {
        const QByteArray end = endMessage.toString().toUtf8();
        co_await m_transport->send(end, false);
        if (!self)
            co_return false;
    }
    m_transport->disarmStopWatchdog();
    if (m_forceCancelled)
        co_return false;

    // The close timer: never cancelled; the service's last message normally closes the socket first.
    const double closeAfter = m_options.closeTimerSeconds;
    m_closeTimer = spawnTask(this, [self, closeAfter](CancellationToken token) -> QCoro::Task<void> {
        co_await sleepFor(closeAfter, token, WaitClock::boot);
        if (self)
            self->m_transport->close(QWebSocketProtocol::CloseCodeNormal);
    });
    // true only when the monitor shows no pending milliseconds, that is, every accepted byte was
    // sent.
    co_return m_queueMonitor.snapshot().pendingMs() == 0;
}

void TranslationClient::cancel()
{
    // Unlike stop, nothing buffered is flushed: the queue and in-flight sends are dropped, and the
    // socket closes at once with going-away.
    m_closing = true;
    m_forceCancelled = true;
    m_transport->discardUpload();
    m_transport->abandonSends();
    m_transport->close(QWebSocketProtocol::CloseCodeGoingAway);
}

} // namespace sonvela
