#include "core/net/WebSocketTransport.h"

#include "support/core/EventLoop.h"
#include "support/websocket/LoopbackWebSocketServer.h"
#include "support/websocket/ThrottledTcpRelay.h"

#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Takes what arrives and answers nothing.
class SilentHandler : public LoopbackWebSocketServer::Handler {
public:
    void opened(QWebSocket*, int) override { }
    void textReceived(QWebSocket*, int, const QString&) override { }
    void binaryReceived(QWebSocket*, int, const QByteArray&) override { }
    void closed(QWebSocket*, int, std::optional<int>, const QString&) override { }
};

// Sends 200 ms frames of 16 kHz mono PCM16 one after another, each once the one before has gone, for as
// long as the run lasts: more than the link takes.
QCoro::Task<void> sendFrames(WebSocketTransport* transport, std::shared_ptr<qint64> sentBytes,
    std::shared_ptr<bool> stopped, std::shared_ptr<std::optional<WebSocketSender::Result>> failure)
{
    const QByteArray frame(6400, '\x11');
    while (!*stopped) {
        const WebSocketSender::Result result = co_await transport->send(frame, true);
        if (result != WebSocketSender::Result::completed) {
            *failure = result;
            co_return;
        }
        *sentBytes += frame.size();
    }
}

// Against a link slower than the sender: the bytes the sends took for sent but the link has not taken
// yet, at most, and what was sent in all, over 6 s.
struct UplinkRun {
    qint64 largestBacklog = 0;
    qint64 sent = 0;
    std::optional<WebSocketSender::Result> failure;
};

UplinkRun runSlowUplink(bool secure, double linkBytesPerSecond)
{
    UplinkRun run;
    LoopbackWebSocketServer::Options serverOptions;
    serverOptions.name = QStringLiteral("uplink-test");
    if (secure) {
        serverOptions.tls = LoopbackWebSocketServer::Tls {
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/server.pem")),
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/server-key.pem")) };
    }
    LoopbackWebSocketServer server(serverOptions, std::make_unique<SilentHandler>());
    ThrottledTcpRelay relay(server.port(), linkBytesPerSecond);
    EXPECT_NE(server.port(), 0);
    EXPECT_NE(relay.port(), 0);

    WebSocketTransport::Options options;
    if (secure)
        options.extraCaCertificates = QSslCertificate::fromData(
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/ca.pem")), QSsl::Pem);
    WebSocketTransport transport(options);
    WebSocketTransport::Handlers handlers;
    handlers.connected = [&transport] { transport.confirmOpened(); };
    const QUrl url(QStringLiteral("%1://127.0.0.1:%2/").arg(secure ? "wss" : "ws").arg(relay.port()));
    transport.open(QNetworkRequest(url), handlers, 10.0, QStringLiteral("timed out"));
    if (!runUntil([&] { return transport.isConnected() && !transport.isOpening(); }, 10000)) {
        ADD_FAILURE() << "not connected";
        return run;
    }

    auto sent = std::make_shared<qint64>(0);
    auto stopped = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::optional<WebSocketSender::Result>>();
    sendFrames(&transport, sent, stopped, failure);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 6000 && !failure->has_value()) {
        waitForEvents(20);
        run.largestBacklog = std::max(run.largestBacklog, *sent - relay.forwardedBytes());
    }
    *stopped = true;
    run.sent = *sent;
    run.failure = *failure;
    transport.release();
    drainEventLoop();
    return run;
}

} // namespace

// A send is done once the kernel has the message, and the kernel keeps only a little: against a link
// slower than the sender, the bytes taken for sent but not yet through the link stay at a few seconds of
// audio, over TLS as over a plain connection, and the sends go on at the link's pace.
TEST(WebSocketTransportTest, KeepsWhatASlowLinkHasNotTakenSmall)
{
    // Three quarters of the audio's 32,000 bytes a second, framing included.
    constexpr double linkBytesPerSecond = 0.75 * 32000;
    for (const bool secure : { false, true }) {
        SCOPED_TRACE(secure ? "tls" : "plain");
        const UplinkRun run = runSlowUplink(secure, linkBytesPerSecond);
        EXPECT_FALSE(run.failure.has_value());
        // About two seconds of audio in the kernel (its bookkeeping included); without the cap it takes
        // megabytes.
        EXPECT_LT(run.largestBacklog, 4 * 32000);
        // The link is used: much of what it could carry in the run was sent.
        EXPECT_GT(run.sent, static_cast<qint64>(linkBytesPerSecond * 6 / 2));
    }
}
