#include "core/net/WebSocketTransport.h"

#include "core/async/AsyncWait.h"
#include "core/net/WebSocketRelease.h"
#include "core/net/WebSocketUplink.h"

#include <QAbstractSocket>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringEncoder>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <utility>

namespace sonvela {

namespace {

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

} // namespace

struct WebSocketTransport::PendingOpen {
    AsyncEvent event;
    // Set when the wait ends with a failure.
    std::optional<QString> error;
};

struct WebSocketTransport::Upload {
    Upload(qsizetype capacity, IdleStep idleStep)
        : channel(capacity,
            idleStep == IdleStep::withinOffer ? AsyncChannel<QByteArray>::HandOver::withinSend
                                              : AsyncChannel<QByteArray>::HandOver::fromEventLoop)
    {
    }
    AsyncChannel<QByteArray> channel;
    // Fired when the upload task has ended (or was ended before it could start).
    AsyncEvent finished;
    TaskHandle task;
};

WebSocketTransport::WebSocketTransport(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_sender.setMaximumOutstandingBytes(m_options.maximumOutstandingBytes);
}

WebSocketTransport::~WebSocketTransport()
{
    discardUpload();
    m_handshakeTimer.cancel();
    m_stopWatchdog.cancel();
    failOpening(QString());
    release();
}

// MARK: Connection

void WebSocketTransport::open(const QNetworkRequest& request, Handlers handlers, double handshakeTimeoutSeconds,
    QString handshakeTimedOutText)
{
    release();
    discardUpload();
    disarmStopWatchdog();
    m_handshakeTimer.cancel();
    failOpening(QString());

    m_handlers = std::move(handlers);
    m_ended = false;
    m_closeHandshake = false;
    m_failureReported = false;
    m_lastDiagnostic.reset();
    // The pending opening exists before the socket opens, so that even an immediate failure ends it.
    auto pending = std::make_shared<PendingOpen>();
    m_opening = pending;

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    if (!m_options.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_options.extraCaCertificates);
        socket->setSslConfiguration(tls);
    }
    const auto cap = static_cast<quint64>(std::max<qint64>(m_options.maximumIncomingMessageBytes, 1));
    socket->setMaxAllowedIncomingMessageSize(cap);
    socket->setMaxAllowedIncomingFrameSize(cap);
    attach(socket);
    socket->open(request);
    attachNetworkSocket(socket);

    QPointer<WebSocketTransport> self(this);
    m_handshakeTimer = spawnTask(this,
        [self, pending, handshakeTimeoutSeconds, text = std::move(handshakeTimedOutText)](
            CancellationToken token) -> QCoro::Task<void> {
            const WaitOutcome slept = co_await sleepFor(handshakeTimeoutSeconds, token, WaitClock::boot);
            if (slept != WaitOutcome::completed || !self || self->m_opening != pending)
                co_return;
            self->failOpening(text);
            if (self->m_handlers.handshakeTimedOut) {
                auto timedOut = self->m_handlers.handshakeTimedOut;
                timedOut();
            }
        });
}

void WebSocketTransport::attach(QWebSocket* socket)
{
    m_socket = socket;
    m_incomingMessageBytes = 0;
    m_inputRefused = false;
    const uint64_t generation = ++m_generation;
    auto isCurrent = [this, generation] { return generation == m_generation && m_socket != nullptr; };
    QObject::connect(socket, &QWebSocket::connected, this, [this, isCurrent] {
        if (isCurrent() && m_handlers.connected) {
            auto connected = m_handlers.connected;
            connected();
        }
    }, Qt::QueuedConnection);
    // Direct: every frame counts towards its message's cap as it arrives.
    QObject::connect(socket, &QWebSocket::textFrameReceived, this, [this, isCurrent](const QString& frame, bool last) {
        if (isCurrent())
            countIncomingFrame(utf8Size(frame), last);
    });
    QObject::connect(socket, &QWebSocket::binaryFrameReceived, this, [this, isCurrent](const QByteArray& frame, bool last) {
        if (isCurrent())
            countIncomingFrame(frame.size(), last);
    });
    // Direct, then queued: a message that completes after its connection refused the input is dropped.
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, isCurrent](const QString& text) {
        if (isCurrent() && !m_inputRefused)
            deliverLater(text);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, isCurrent](const QByteArray& data) {
        if (isCurrent() && !m_inputRefused)
            deliverLater(data);
    });
    // Only a send that waits needs to hear of written bytes: without one nothing is queued (most sends
    // are handed to the network within the call).
    QObject::connect(socket, &QWebSocket::bytesWritten, this, [this, isCurrent] {
        if (isCurrent())
            handleBytesWrittenLater();
    });
    // Direct: the close code of the handshake is read when the end is reported.
    QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, isCurrent] {
        if (isCurrent())
            m_closeHandshake = true;
    });
    if (m_options.endOnClosing) {
        QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, isCurrent] {
            if (isCurrent())
                end(std::nullopt, QString());
        }, Qt::QueuedConnection);
    }
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, isCurrent, socket] {
        if (isCurrent())
            end(std::nullopt, socket->errorString());
    }, Qt::QueuedConnection);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, isCurrent, socket](QAbstractSocket::SocketError error) {
            if (isCurrent())
                end(static_cast<int64_t>(error), socket->errorString());
        }, Qt::QueuedConnection);
}

void WebSocketTransport::attachNetworkSocket(QWebSocket* socket)
{
    // Direct: the connection's upload is limited before the WebSocket writes its first message. Over TLS
    // nothing else is needed here: the WebSocket reports the encrypted bytes written as its bytesWritten.
    if (QAbstractSocket* network = networkSocketOf(socket))
        QObject::connect(network, &QAbstractSocket::connected, this, [network] { limitUnsentUpload(network); });
}

void WebSocketTransport::handleBytesWrittenLater()
{
    if (!m_sender.hasPending())
        return;
    // Written now, while the socket holds its connection: counted as handed over even when the connection
    // ends before the pass below.
    m_sender.noteWritten(m_socket);
    const uint64_t generation = m_generation;
    QMetaObject::invokeMethod(this, [this, generation] {
        if (generation == m_generation && m_socket != nullptr)
            m_sender.handleBytesWritten(m_socket);
    }, Qt::QueuedConnection);
}

qint64 WebSocketTransport::utf8Size(QStringView text)
{
    qint64 bytes = 0;
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        // Each half of a surrogate pair stands for two of the four bytes of its character.
        bytes += code < 0x80 ? 1 : (code < 0x800 || character.isSurrogate()) ? 2 : 3;
    }
    return bytes;
}

void WebSocketTransport::countIncomingFrame(qint64 bytes, bool last)
{
    if (m_inputRefused)
        return;
    m_incomingMessageBytes += bytes;
    if (m_incomingMessageBytes > std::max<qint64>(m_options.maximumIncomingMessageBytes, 1)) {
        // Refused as the socket refuses a binary message over its cap: close code 1009, and the
        // connection's end is reported once, as for any close.
        m_inputRefused = true;
        m_socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QString());
        return;
    }
    if (last)
        m_incomingMessageBytes = 0;
}

QByteArray WebSocketTransport::toUtf8(QString text)
{
    // Exactly as large as needed (a plain conversion reserves three bytes for every UTF-16 unit), and
    // the text is let go of before the bytes are handed on.
    QByteArray utf8(utf8Size(text), Qt::Uninitialized);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* end = encoder.appendToBuffer(utf8.data(), text);
    utf8.truncate(end - utf8.constData());
    text = QString();
    return utf8;
}

void WebSocketTransport::deliverLater(std::variant<QString, QByteArray> message)
{
    // The text becomes UTF-8 on the later pass, once the socket has let go of its buffers and its copy of
    // the message, so that the two forms are the only large blocks alive together.
    const uint64_t generation = m_generation;
    QMetaObject::invokeMethod(this, [this, generation, message = std::move(message)]() mutable {
        if (generation != m_generation || m_socket == nullptr || m_ended || !m_handlers.received)
            return;
        auto received = m_handlers.received;
        if (auto* text = std::get_if<QString>(&message)) {
            QByteArray utf8 = toUtf8(std::exchange(*text, QString()));
            received(std::move(utf8), false);
        } else {
            received(std::move(std::get<QByteArray>(message)), true);
        }
    }, Qt::QueuedConnection);
}

void WebSocketTransport::end(std::optional<int64_t> socketError, const QString& errorText)
{
    if (m_ended) {
        m_sender.handleConnectionFailure();
        return;
    }
    m_ended = true;
    Diagnostic diagnostic;
    diagnostic.errorCode = socketError.value_or(m_socket ? static_cast<int64_t>(m_socket->error()) : -1);
    diagnostic.closeCode = m_closeHandshake && m_socket ? static_cast<int64_t>(m_socket->closeCode()) : 0;
    diagnostic.httpStatus = httpStatusOf(errorText);
    diagnostic.socketError = socketError.has_value();
    m_lastDiagnostic = diagnostic;
    QPointer<WebSocketTransport> self(this);
    // The owner decides first whether a send in progress fails or is given up; what is left fails.
    if (m_handlers.ended) {
        auto ended = m_handlers.ended;
        ended(diagnostic);
    }
    if (self)
        m_sender.handleConnectionFailure();
}

bool WebSocketTransport::confirmOpened()
{
    if (!m_opening)
        return false;
    std::shared_ptr<PendingOpen> pending = std::move(m_opening);
    m_opening.reset();
    m_handshakeTimer.cancel();
    pending->event.fire();
    return true;
}

bool WebSocketTransport::failOpening(const QString& text)
{
    if (!m_opening)
        return false;
    std::shared_ptr<PendingOpen> pending = std::move(m_opening);
    m_opening.reset();
    m_handshakeTimer.cancel();
    pending->error = text;
    pending->event.fire();
    return true;
}

QCoro::Task<std::optional<QString>> WebSocketTransport::waitOpened()
{
    return waitFor(m_opening);
}

QCoro::Task<std::optional<QString>> WebSocketTransport::waitFor(std::shared_ptr<PendingOpen> pending)
{
    if (!pending)
        co_return QString();
    // Bounded by the handshake timer, which ends the wait when nothing else has.
    co_await pending->event.wait(CancellationToken(), std::nullopt);
    co_return pending->error;
}

bool WebSocketTransport::isConnected() const
{
    return m_socket != nullptr && m_socket->state() == QAbstractSocket::ConnectedState;
}

void WebSocketTransport::close(QWebSocketProtocol::CloseCode code)
{
    if (m_socket)
        closeWebSocket(m_socket, code);
}

void WebSocketTransport::release(QWebSocketProtocol::CloseCode code)
{
    if (!m_socket)
        return;
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    ++m_generation;
    m_sender.handleConnectionFailure();
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (QAbstractSocket* network = networkSocketOf(socket))
        QObject::disconnect(network, nullptr, this, nullptr);
    releaseWebSocket(socket, code);
}

bool WebSocketTransport::claimFailureReport()
{
    if (m_failureReported)
        return false;
    m_failureReported = true;
    return true;
}

// MARK: Sending

bool WebSocketTransport::writeText(const QByteArray& utf8)
{
    if (!isConnected())
        return false;
    return m_socket->sendTextMessage(QString::fromUtf8(utf8)) == utf8.size();
}

QCoro::Task<WebSocketSender::Result> WebSocketTransport::send(QByteArray payload, bool binary,
    CancellationToken token, WebSocketSender::Receipt* receipt)
{
    return m_sender.send(m_socket, std::move(payload), binary, std::move(token), m_options.sendTimeoutSeconds,
        receipt);
}

qint64 WebSocketTransport::heldUploadBytes() const
{
    const qint64 outstanding = kernelOutstandingBytes(m_socket);
    if (outstanding < 0)
        return -1;
    return outstanding + unwrittenBytes(m_socket);
}

double WebSocketTransport::minimumRoundTripSeconds() const
{
    return kernelMinimumRoundTripSeconds(m_socket);
}

void WebSocketTransport::ping(std::function<void()> pong)
{
    if (!m_socket)
        return;
    const uint64_t generation = m_generation;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(m_socket, &QWebSocket::pong, this,
        [this, generation, connection, pong = std::move(pong)] {
            QObject::disconnect(*connection);
            if (generation == m_generation && pong)
                pong();
        },
        Qt::QueuedConnection);
    m_socket->ping();
}

// MARK: Upload

void WebSocketTransport::startUpload(qsizetype capacity, UploadStep step, IdleStep idleStep)
{
    discardUpload();
    auto upload = std::make_shared<Upload>(capacity, idleStep);
    m_upload = upload;
    upload->task = spawnTask(this, [upload, step = std::move(step)](CancellationToken token) {
        return runUpload(upload, step, std::move(token));
    });
}

QCoro::Task<void> WebSocketTransport::runUpload(std::shared_ptr<Upload> upload, UploadStep step,
    CancellationToken token)
{
    for (;;) {
        std::optional<QByteArray> item = co_await upload->channel.receive(token);
        if (!item || token.isCancelled())
            break;
        const bool more = co_await step(std::move(*item), token);
        if (!more || token.isCancelled())
            break;
    }
    upload->finished.fire();
}

WebSocketTransport::Offer WebSocketTransport::offer(QByteArray item)
{
    if (!m_upload)
        return Offer::notReady;
    // Held here: a step run within the offer may end the upload, or the transport itself.
    const std::shared_ptr<Upload> upload = m_upload;
    if (upload->channel.trySend(std::move(item)))
        return Offer::accepted;
    return upload->channel.isClosed() ? Offer::closed : Offer::full;
}

void WebSocketTransport::closeUpload()
{
    if (m_upload)
        m_upload->channel.close();
}

void WebSocketTransport::discardUpload()
{
    std::shared_ptr<Upload> upload = std::move(m_upload);
    m_upload.reset();
    if (!upload)
        return;
    upload->channel.closeAndDiscard();
    upload->task.cancel();
    // A task ended before it started never fires this itself.
    upload->finished.fire();
}

QCoro::Task<void> WebSocketTransport::waitUploadFinished()
{
    std::shared_ptr<Upload> upload = m_upload;
    if (!upload)
        return []() -> QCoro::Task<void> { co_return; }();
    return [](std::shared_ptr<Upload> upload) -> QCoro::Task<void> {
        // Bounded by the stop watchdog, whose expiry ends the upload.
        co_await upload->finished.wait(CancellationToken(), std::nullopt);
    }(std::move(upload));
}

// MARK: Stop

double WebSocketTransport::stopLimitSeconds(std::optional<double> given, double minimumSeconds,
    double defaultSeconds)
{
    if (!given || !std::isfinite(*given))
        return std::max(defaultSeconds, minimumSeconds);
    return std::max(*given, minimumSeconds);
}

void WebSocketTransport::disarmStopWatchdog()
{
    m_stopWatchdog.cancel();
}

void WebSocketTransport::beginStop(std::optional<double> given, double minimumSeconds, double defaultSeconds)
{
    closeUpload();
    m_stopWatchdog.cancel();
    const double seconds = stopLimitSeconds(given, minimumSeconds, defaultSeconds);
    QPointer<WebSocketTransport> self(this);
    m_stopWatchdog = spawnTask(this, [self, seconds](CancellationToken token) -> QCoro::Task<void> {
        const WaitOutcome slept = co_await sleepFor(seconds, token, WaitClock::boot);
        if (slept != WaitOutcome::completed || !self || token.isCancelled() || !self->m_handlers.stopExpired)
            co_return;
        auto expired = self->m_handlers.stopExpired;
        expired();
    });
}

} // namespace sonvela
