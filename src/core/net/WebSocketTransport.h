#pragma once

#include "core/async/AsyncChannel.h"
#include "core/async/TaskSpawner.h"
#include "core/net/WebSocketSender.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringView>
#include <QWebSocketProtocol>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QWebSocket;

namespace sonvela {

class AsyncEvent;

// One client WebSocket connection as the realtime providers use it: opens the connection with TLS as
// the provider needs it, caps incoming frames and messages, bounds the opening handshake, every send,
// every stop and every close with a time limit, runs the bounded upload channel with back-pressure,
// reports the connection's end once and keeps its diagnostics. The provider keeps only its wire format
// and its texts. Every report is queued (never inside a call of the owner) and comes only from the
// current connection. Main thread only.
class WebSocketTransport : public QObject {
    Q_OBJECT
public:
    // The stop limit when the caller gives none.
    static constexpr double defaultStopSeconds = 8.0;

    struct Options {
        // Certificate authorities trusted besides the system's (a loopback test server's CA); verification
        // stays on.
        QList<QSslCertificate> extraCaCertificates;
        // The largest incoming frame and message, in bytes received (a text message's UTF-8 bytes, counted
        // over all its frames); a larger one ends the connection (close code 1009).
        qint64 maximumIncomingMessageBytes = 1024 * 1024;
        // How long one send may wait to be handed to the network.
        double sendTimeoutSeconds = WebSocketSender::defaultTimeoutSeconds;
        // With a limit, a send is done only once the kernel holds at most this many bytes of the upload,
        // in flight or unsent (WebSocketSender::setMaximumOutstandingBytes): for a peer that must not
        // receive much at once, even after a lost segment held the rest back. None: no such limit.
        std::optional<qint64> maximumOutstandingBytes;
        // Whether the input ends already when the connection starts to close (a close frame of the peer
        // or a protocol violation), before the disconnection.
        bool endOnClosing = false;
    };

    // How the connection ended, for diagnostics only.
    struct Diagnostic {
        // The socket error's numeric code (QAbstractSocket::SocketError; -1 when none).
        int64_t errorCode = 0;
        // The WebSocket close code at that moment; 0 when no close handshake took place.
        int64_t closeCode = 0;
        // The HTTP status of a refused upgrade, when the error carries one.
        std::optional<int64_t> httpStatus;
        // Whether the end came from the socket's error report (not a plain disconnection or close).
        bool socketError = false;
        bool operator==(const Diagnostic&) const = default;
    };

    // What the current connection reports; every member is optional.
    struct Handlers {
        std::function<void()> connected;
        // A received message, handed over: a handler that lets go of it once read keeps no copy alive.
        std::function<void(QByteArray message, bool binary)> received;
        // The connection ended (error, disconnection or, with endOnClosing, its closing); once per
        // connection. A send still waiting after it fails.
        std::function<void(const Diagnostic& diagnostic)> ended;
        // The opening handshake's time limit passed; the opening wait has ended with its text.
        std::function<void()> handshakeTimedOut;
        // The stop's limit passed before the stop was done: the provider cancels itself.
        std::function<void()> stopExpired;
    };

    enum class Offer { accepted, full, closed, notReady };
    // Sends one upload item; false ends the upload.
    using UploadStep = std::function<QCoro::Task<bool>(QByteArray item, CancellationToken token)>;

    explicit WebSocketTransport(Options options, QObject* parent = nullptr);
    ~WebSocketTransport() override;

    // MARK: Connection

    // Lets go of an earlier connection and opens a new one. The opening wait (waitOpened) ends with
    // confirmOpened, failOpening or the handshake time limit, whose text it then carries.
    void open(const QNetworkRequest& request, Handlers handlers, double handshakeTimeoutSeconds,
        QString handshakeTimedOutText);
    // The provider's protocol has confirmed the connection; false when no opening wait was pending.
    bool confirmOpened();
    // Ends a pending opening wait with the failure text; false when none was pending.
    bool failOpening(const QString& text);
    bool isOpening() const { return m_opening != nullptr; }
    // Waits for the opening to end: nothing when confirmed, else the failure text. The transport may be
    // gone when it returns.
    QCoro::Task<std::optional<QString>> waitOpened();

    bool hasSocket() const { return m_socket != nullptr; }
    bool isConnected() const;
    // Closes the connection with the code (aborts one still opening) and keeps listening for its end;
    // a connection that has not closed within the closing grace is aborted (its peer stopped reading).
    void close(QWebSocketProtocol::CloseCode code);
    // Lets go of the connection: no further report comes from it; a send waiting fails.
    void release(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway);

    // The one failure report of the connection: true the first time after open, false afterwards.
    bool claimFailureReport();
    bool failureReported() const { return m_failureReported; }
    // Marks the connection's failure as reported without reporting it.
    void suppressFailureReports() { m_failureReported = true; }

    const std::optional<Diagnostic>& lastDiagnostic() const { return m_lastDiagnostic; }

    // MARK: Sending

    // Writes one text message at once without waiting; false when not connected or refused.
    bool writeText(const QByteArray& utf8);
    // Sends one message and waits until it is handed to the network, at most the send time limit.
    // The receipt, when given, tells whether the kernel took the whole message (WebSocketSender::send).
    QCoro::Task<WebSocketSender::Result> send(QByteArray payload, bool binary,
        CancellationToken token = CancellationToken(), WebSocketSender::Receipt* receipt = nullptr);
    // The bytes of the upload the kernel still holds, sent and unacknowledged or unsent, with those the
    // socket has not handed to it yet; -1 when the kernel cannot tell (no counter, not connected).
    qint64 heldUploadBytes() const;
    // The least round trip the kernel has measured on the connection, in seconds; -1 when it cannot tell.
    double minimumRoundTripSeconds() const;
    // The waiting sends resume as abandoned, or fail.
    void abandonSends() { m_sender.abandon(); }
    void failSends() { m_sender.handleConnectionFailure(); }
    // One ping; pong runs once when its answer arrives.
    void ping(std::function<void()> pong);

    // MARK: Upload

    // When an item offered to an idle upload (nothing waiting, no step under way) goes out: on a later
    // pass of the event loop, or within offer(), which then returns after the step has run as far as
    // its first wait; the step's reports come within the offer, and it may end the upload or destroy
    // the transport's owner meanwhile.
    enum class IdleStep { fromEventLoop, withinOffer };

    // Starts the upload: offered items go out one at a time through step, in order; at most capacity
    // items wait. Ends an earlier upload.
    void startUpload(qsizetype capacity, UploadStep step, IdleStep idleStep = IdleStep::fromEventLoop);
    Offer offer(QByteArray item);
    bool hasUpload() const { return m_upload != nullptr; }
    // No more items: those waiting still go out.
    void closeUpload();
    // Ends the upload now, dropping what waits.
    void discardUpload();
    // Waits for the upload task to end; at once when there is none. The transport may be gone after.
    QCoro::Task<void> waitUploadFinished();

    // MARK: Stop

    // The stop rule shared by the providers: the given limit (at least minimumSeconds), or the default
    // when none or no finite one is given.
    static double stopLimitSeconds(std::optional<double> given, double minimumSeconds = 0.0,
        double defaultSeconds = defaultStopSeconds);
    // The first half of every provider's stop: closes the upload and starts the stop watchdog with the
    // stop rule's limit; the provider then waits with waitUploadFinished until what was accepted has
    // gone out. When the limit passes before disarmStopWatchdog (or a new open), the stopExpired handler
    // runs: the provider cancels itself and the connection is dropped.
    void beginStop(std::optional<double> given, double minimumSeconds, double defaultSeconds);
    void disarmStopWatchdog();

private:
    struct PendingOpen;
    struct Upload;

    void attach(QWebSocket* socket);
    // Listens to the TCP or TLS socket under an opened WebSocket: keeps the upload's unsent share in the
    // kernel small once connected (WebSocketUplink).
    void attachNetworkSocket(QWebSocket* socket);
    // A waiting send learns on a later pass whether the socket has written everything.
    void handleBytesWrittenLater();
    void end(std::optional<int64_t> socketError, const QString& errorText);
    // The bytes a text frame arrived as.
    static qint64 utf8Size(QStringView text);
    // Adds a frame to its message's size; a message over the cap closes the connection with 1009.
    void countIncomingFrame(qint64 bytes, bool last);
    // Hands a received message (text, or binary data) to the current connection's handler on a later
    // pass of the event loop.
    void deliverLater(std::variant<QString, QByteArray> message);
    // The text's UTF-8 bytes in a block of their exact size; the text is let go of first.
    static QByteArray toUtf8(QString text);
    static QCoro::Task<std::optional<QString>> waitFor(std::shared_ptr<PendingOpen> pending);
    static QCoro::Task<void> runUpload(std::shared_ptr<Upload> upload, UploadStep step, CancellationToken token);

    Options m_options;
    Handlers m_handlers;
    QWebSocket* m_socket = nullptr;
    // Raised whenever a socket is attached or let go; queued signals of an older socket are stale.
    uint64_t m_generation = 0;
    bool m_ended = false;
    bool m_closeHandshake = false;
    bool m_failureReported = false;
    // The bytes of the incoming message so far, and whether the connection refused its input for a
    // message over the cap.
    qint64 m_incomingMessageBytes = 0;
    bool m_inputRefused = false;
    std::optional<Diagnostic> m_lastDiagnostic;
    std::shared_ptr<PendingOpen> m_opening;
    TaskHandle m_handshakeTimer;
    TaskHandle m_stopWatchdog;
    std::shared_ptr<Upload> m_upload;
    WebSocketSender m_sender;
};

} // namespace sonvela
