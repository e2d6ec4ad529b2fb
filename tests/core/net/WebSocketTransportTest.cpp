#include "core/net/WebSocketTransport.h"

#include "core/net/WebSocketUplink.h"
#include "platform/sockets/TcpUnsentLimit.h"
#include "support/core/BootClockAction.h"
#include "support/core/EventLoop.h"
#include "support/websocket/LoopbackRecords.h"
#include "support/websocket/LoopbackSocketOptions.h"
#include "support/websocket/LoopbackWebSocketServer.h"
#include "support/websocket/ScriptedOutstandingCounter.h"
#include "support/websocket/SilentLoopbackHandler.h"
#include "support/websocket/ThrottledTcpRelay.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

using namespace sonvela;
using namespace sonvela::test;

namespace {

LoopbackWebSocketServer::Options serverOptions(bool secure, bool smallReceiveWindow = false)
{
    LoopbackWebSocketServer::Options options;
    options.name = QStringLiteral("uplink-test");
    options.smallReceiveWindow = smallReceiveWindow;
    if (secure) {
        options.tls = LoopbackWebSocketServer::Tls {
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/server.pem")),
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/server-key.pem")) };
    }
    return options;
}

WebSocketTransport::Options transportOptions(bool secure)
{
    WebSocketTransport::Options options;
    if (secure)
        options.extraCaCertificates = QSslCertificate::fromData(
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/ca.pem")), QSsl::Pem);
    return options;
}

QNetworkRequest loopbackRequest(bool secure, quint16 port)
{
    return QNetworkRequest(QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(secure ? "wss" : "ws").arg(port)));
}

// What the transport handed the limiter, with what the kernel said of the descriptor at that moment.
struct LimiterCall {
    qintptr descriptor = -1;
    int bytes = 0;
    TcpSocketState state;
};

std::vector<LimiterCall> limiterCalls;

bool recordingLimiter(qintptr descriptor, int bytes)
{
    const bool limited = TcpUnsentLimit::apply(descriptor, bytes);
    limiterCalls.push_back({ descriptor, bytes, tcpSocketState(descriptor) });
    return limited;
}

// The platform's limiter, its calls recorded, for as long as it lives.
class RecordedLimiter {
public:
    RecordedLimiter()
        : m_previous(installUnsentLimiter(&recordingLimiter))
    {
        limiterCalls.clear();
    }
    ~RecordedLimiter() { installUnsentLimiter(m_previous); }
    RecordedLimiter(const RecordedLimiter&) = delete;
    RecordedLimiter& operator=(const RecordedLimiter&) = delete;

private:
    UnsentLimiter m_previous;
};

// Opens the connection and waits for it to be open, or (refused) to end.
bool openAndWait(WebSocketTransport& transport, const QNetworkRequest& request, bool& ended)
{
    WebSocketTransport::Handlers handlers;
    handlers.connected = [&transport] { transport.confirmOpened(); };
    handlers.ended = [&ended](const WebSocketTransport::Diagnostic&) { ended = true; };
    transport.open(request, handlers, 10.0, QStringLiteral("timed out"));
    return runUntil([&] { return ended || (transport.isConnected() && !transport.isOpening()); }, 10000);
}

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
// yet, at most, and what was sent in all; and, from the end of the first second of sending (the kernel
// and the relay hold all they take within moments) to the end of the run, what was sent and how long
// that was. The run lasts until the link has carried six seconds' worth, at most 12 s.
struct UplinkRun {
    qint64 largestBacklog = 0;
    qint64 sent = 0;
    qint64 sentAfterFirstSecond = 0;
    double secondsAfterFirstSecond = 0;
    std::optional<WebSocketSender::Result> failure;
};

UplinkRun runSlowUplink(bool secure, double linkBytesPerSecond)
{
    UplinkRun run;
    LoopbackWebSocketServer server(serverOptions(secure), std::make_unique<SilentLoopbackHandler>());
    ThrottledTcpRelay relay(server.port(), linkBytesPerSecond);
    EXPECT_NE(server.port(), 0);
    EXPECT_NE(relay.port(), 0);

    WebSocketTransport transport(transportOptions(secure));
    bool ended = false;
    if (!openAndWait(transport, loopbackRequest(secure, relay.port()), ended) || ended) {
        ADD_FAILURE() << "not connected";
        return run;
    }

    auto sent = std::make_shared<qint64>(0);
    auto stopped = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::optional<WebSocketSender::Result>>();
    sendFrames(&transport, sent, stopped, failure);
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<qint64> sentAtFirstSecond;
    runUntil([&] {
        run.largestBacklog = std::max(run.largestBacklog, *sent - relay.forwardedBytes());
        if (!sentAtFirstSecond && elapsed.elapsed() >= 1000)
            sentAtFirstSecond = *sent;
        return failure->has_value() || relay.forwardedBytes() >= static_cast<qint64>(linkBytesPerSecond * 6);
    }, 12000);
    *stopped = true;
    run.sent = *sent;
    run.sentAfterFirstSecond = *sent - sentAtFirstSecond.value_or(*sent);
    run.secondsAfterFirstSecond = std::max(elapsed.elapsed() - 1000, qint64(0)) / 1000.0;
    run.failure = *failure;
    transport.release();
    drainEventLoop();
    return run;
}

// What the peer received on one connection: the size of every binary message, in order, and once the
// connection has ended, the code of the client's close frame (none when none came).
struct ReceivedRecord {
    QList<qsizetype> binarySizes;
    bool ended = false;
    std::optional<int> closeCode;
};

// A loopback service that reads everything, answers nothing and keeps what it received.
class RecordingLoopbackHandler : public LoopbackWebSocketServer::Handler {
public:
    explicit RecordingLoopbackHandler(std::shared_ptr<LoopbackRecords<ReceivedRecord>> records)
        : m_records(std::move(records))
    {
    }

    void opened(QWebSocket*, int index) override
    {
        QMutexLocker lock(&m_records->mutex);
        recordOf(index);
    }
    void textReceived(QWebSocket*, int, const QString&) override { }
    void binaryReceived(QWebSocket*, int index, const QByteArray& data) override
    {
        QMutexLocker lock(&m_records->mutex);
        recordOf(index).binarySizes.append(data.size());
    }
    void closed(QWebSocket*, int index, std::optional<int> closeCode, const QString&) override
    {
        QMutexLocker lock(&m_records->mutex);
        ReceivedRecord& record = recordOf(index);
        record.ended = true;
        record.closeCode = closeCode;
    }

private:
    // Call with the mutex held.
    ReceivedRecord& recordOf(int index)
    {
        while (m_records->list.size() <= index)
            m_records->list.append(ReceivedRecord {});
        return m_records->list[index];
    }

    std::shared_ptr<LoopbackRecords<ReceivedRecord>> m_records;
};

struct SendOutcome {
    std::optional<WebSocketSender::Result> result;
    WebSocketSender::Receipt receipt;
};

// Sends one binary message through the transport; the outcome is filled in when the send ends.
QCoro::Task<void> sendWithReceipt(WebSocketTransport* transport, QByteArray payload,
    std::shared_ptr<SendOutcome> outcome)
{
    WebSocketSender::Receipt receipt;
    const WebSocketSender::Result result
        = co_await transport->send(std::move(payload), true, CancellationToken(), &receipt);
    outcome->receipt = receipt;
    outcome->result = result;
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
        std::cout << (secure ? "tls" : "plain") << ": sent " << run.sent << " bytes, " << run.sentAfterFirstSecond
                  << " of them in the " << run.secondsAfterFirstSecond << " s after the first second; at most "
                  << run.largestBacklog << " taken for sent and not through the link\n";
        EXPECT_FALSE(run.failure.has_value());
        // About two seconds of audio in the kernel (its bookkeeping included); without the cap it takes
        // megabytes.
        EXPECT_LT(run.largestBacklog, 4 * 32000);
        // The link is used: once the kernel and the relay hold all they take (within moments), a send
        // completes as the link takes its bytes, so after the first second at least half of what the link
        // carries in the time is sent (the rest at most is what the kernel and the relay held at the first
        // second, and more of it goes on the next wake-up). A stalled link sends nothing after the first
        // second: they are full.
        EXPECT_GT(run.sentAfterFirstSecond, static_cast<qint64>(0.5 * linkBytesPerSecond * run.secondsAfterFirstSecond));
        EXPECT_GE(run.secondsAfterFirstSecond, 4.0);
    }
}

// Each connection's TCP socket is handed to the platform's limiter once, when it has connected, over TLS
// as over a plain connection: the descriptor is the TCP connection to the server, and the kernel keeps at
// most the WebSocket's unsent share of its upload. A connection that fails before connecting has no
// descriptor and is not handed over.
TEST(WebSocketTransportTest, TheConnectedTcpSocketKeepsLittleOfItsUploadUnsent)
{
    struct Case {
        const char* name;
        bool secure;
        bool listening;
    };
    const Case cases[] = {
        { "plain", false, true },
        { "tls", true, true },
        { "plain, refused", false, false },
        { "tls, refused", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedLimiter limiter;
        std::optional<LoopbackWebSocketServer> server;
        quint16 port = 0;
        if (c.listening) {
            server.emplace(serverOptions(c.secure), std::make_unique<SilentLoopbackHandler>());
            port = server->port();
        } else {
            // A port that nothing listens on any more.
            const int listener = listenOnLoopback(port, [](qintptr) { return true; });
            ASSERT_GE(listener, 0);
            ::close(listener);
        }
        ASSERT_NE(port, 0);

        WebSocketTransport transport(transportOptions(c.secure));
        bool ended = false;
        ASSERT_TRUE(openAndWait(transport, loopbackRequest(c.secure, port), ended));
        EXPECT_EQ(ended, !c.listening);
        if (!c.listening) {
            EXPECT_TRUE(limiterCalls.empty());
            continue;
        }
        ASSERT_EQ(limiterCalls.size(), 1u);
        const LimiterCall call = limiterCalls.front();
        EXPECT_EQ(call.bytes, kWebSocketUnsentBytes);
        EXPECT_EQ(call.state.peerPort, port);
        // The connection, open, has the threshold on its socket.
        const TcpSocketState state = tcpSocketState(call.descriptor);
        EXPECT_EQ(state.peerPort, port);
        EXPECT_EQ(state.unsentThreshold, kWebSocketUnsentBytes);
        transport.release();
        drainEventLoop();
        EXPECT_EQ(limiterCalls.size(), 1u);
    }
}

// Against a peer that stops reading (its receive window small), over TLS as over a plain connection: the
// sends soon wait and the one that cannot go times out, while the kernel holds at most the unsent share
// (and the segment it was filling) unsent. What may be in flight is left to the kernel: its send buffer is
// not held to twice the unsent share.
TEST(WebSocketTransportTest, AgainstAPeerThatStopsReadingTheKernelHoldsLittleUnsent)
{
    // The largest segment the kernel fills before it looks at the threshold again (loopback's).
    constexpr qint64 segmentBytes = 65536;
    for (const bool secure : { false, true }) {
        SCOPED_TRACE(secure ? "tls" : "plain");
        RecordedLimiter limiter;
        LoopbackWebSocketServer server(serverOptions(secure, true), std::make_unique<SilentLoopbackHandler>());
        ASSERT_NE(server.port(), 0);
        WebSocketTransport::Options options = transportOptions(secure);
        options.sendTimeoutSeconds = 1.0;
        WebSocketTransport transport(options);
        bool ended = false;
        ASSERT_TRUE(openAndWait(transport, loopbackRequest(secure, server.port()), ended));
        ASSERT_FALSE(ended);
        ASSERT_EQ(limiterCalls.size(), 1u);
        const qintptr descriptor = limiterCalls.front().descriptor;

        server.stallReading();
        auto sent = std::make_shared<qint64>(0);
        auto stopped = std::make_shared<bool>(false);
        auto failure = std::make_shared<std::optional<WebSocketSender::Result>>();
        sendFrames(&transport, sent, stopped, failure);
        // A few megabytes would go before the kernel stopped taking them on its own.
        ASSERT_TRUE(runUntil([&] { return failure->has_value(); }, 15000)) << "sent " << *sent;
        const TcpSocketState state = tcpSocketState(descriptor);
        std::cout << (secure ? "tls" : "plain") << ": sent " << *sent << " bytes before a send timed out; "
                  << state.unsentBytes << " unsent in the kernel, send buffer " << state.sendBufferBytes << "\n";
        EXPECT_EQ(*failure, WebSocketSender::Result::timedOut);
        EXPECT_GE(state.unsentBytes, 0);
        EXPECT_LE(state.unsentBytes, kWebSocketUnsentBytes + segmentBytes);
        EXPECT_GT(state.sendBufferBytes, 2 * kWebSocketUnsentBytes);
        *stopped = true;
        transport.release();
        drainEventLoop();
    }
}

// With a limit on what the kernel holds of the upload, a send the kernel has taken is done only once the
// kernel holds no more than the limit, which it is asked again and again (acknowledgements come without a
// report), and times out when it never does; where the kernel cannot tell, or without a limit, the send is
// done once taken. Plain and TLS alike.
TEST(WebSocketTransportTest, ASendWithAnOutstandingLimitWaitsUntilTheKernelHoldsLittle)
{
    constexpr qint64 limit = 48000;
    const struct {
        const char* name;
        std::optional<qint64> limit;
        qint64 outstanding;
        // The count once the send has waited a moment; none: left as it is.
        std::optional<qint64> later;
        WebSocketSender::Result result;
    } cases[] = {
        { "within the limit", limit, limit, std::nullopt, WebSocketSender::Result::completed },
        { "over the limit, then within", limit, limit + 1, limit - 6400, WebSocketSender::Result::completed },
        { "over the limit for good", limit, 200000, std::nullopt, WebSocketSender::Result::timedOut },
        { "the kernel cannot tell", limit, -1, std::nullopt, WebSocketSender::Result::completed },
        { "no limit", std::nullopt, 200000, std::nullopt, WebSocketSender::Result::completed },
    };
    for (const bool secure : { false, true }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(secure ? "tls, " : "plain, ") + c.name);
            LoopbackWebSocketServer server(serverOptions(secure), std::make_unique<SilentLoopbackHandler>());
            ASSERT_NE(server.port(), 0);
            WebSocketTransport::Options options = transportOptions(secure);
            options.sendTimeoutSeconds = 1.0;
            options.maximumOutstandingBytes = c.limit;
            WebSocketTransport transport(options);
            bool ended = false;
            ASSERT_TRUE(openAndWait(transport, loopbackRequest(secure, server.port()), ended));
            ASSERT_FALSE(ended);

            ScriptedOutstandingCounter counter(c.outstanding);
            std::optional<WebSocketSender::Result> result;
            [](WebSocketTransport* transport, std::optional<WebSocketSender::Result>* result) -> QCoro::Task<void> {
                *result = co_await transport->send(QByteArray(6400, '\x11'), true);
            }(&transport, &result);
            if (c.later) {
                // Still waiting a while later; done soon after the kernel holds less.
                EXPECT_FALSE(runUntil([&] { return result.has_value(); }, 300));
                counter.setOutstanding(*c.later);
            }
            ASSERT_TRUE(runUntil([&] { return result.has_value(); }, 5000));
            EXPECT_EQ(*result, c.result);
            transport.release();
            drainEventLoop();
        }
    }
}

// A send waiting on the kernel's count that the transport's destruction ends between the expiry of its
// poll and its resumption fails, and asks nothing more of the transport's sender or of the kernel.
TEST(WebSocketTransportTest, ASendResumedAfterTheTransportWasDestroyedFailsAndAsksNothingMore)
{
    constexpr qint64 limit = 48000;
    LoopbackWebSocketServer server(serverOptions(false), std::make_unique<SilentLoopbackHandler>());
    ASSERT_NE(server.port(), 0);
    WebSocketTransport::Options options = transportOptions(false);
    options.maximumOutstandingBytes = limit;
    auto transport = std::make_unique<WebSocketTransport>(options);
    bool ended = false;
    ASSERT_TRUE(openAndWait(*transport, loopbackRequest(false, server.port()), ended));
    ASSERT_FALSE(ended);

    // Over the limit for good: the send waits, asking the kernel again at every poll.
    ScriptedOutstandingCounter counter(limit + 1);
    std::optional<WebSocketSender::Result> result;
    [](WebSocketTransport* transport, std::optional<WebSocketSender::Result>* result) -> QCoro::Task<void> {
        *result = co_await transport->send(QByteArray(6400, '\x11'), true);
    }(transport.get(), &result);
    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(counter.calls(), 1);

    int callsAtDestruction = -1;
    BootClockAction action(WebSocketSender::outstandingPollSeconds, [&] {
        callsAtDestruction = counter.calls();
        transport.reset();
    });
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(action.hasRun());
    EXPECT_EQ(*result, WebSocketSender::Result::failed);
    EXPECT_EQ(counter.calls(), callsAtDestruction);
}

// A message the socket has not written yet when the transport closes goes out ahead of the close frame, and
// its send completes as handed over: the socket writes its last bytes while it closes and disconnects right
// after, before the transport's queued handling of that write runs, and the disconnection does not fail
// the send. Plain and TLS alike.
TEST(WebSocketTransportTest, AMessageStillBufferedWhenTheTransportClosesGoesOutWithTheClose)
{
    // Far more than the kernel takes while the peer reads nothing (its receive window and the small unsent
    // share of the upload), and little enough to go out well within the closing grace.
    constexpr qsizetype payloadBytes = 512 * 1024;
    for (const bool secure : { false, true }) {
        SCOPED_TRACE(secure ? "tls" : "plain");
        auto received = std::make_shared<LoopbackRecords<ReceivedRecord>>();
        LoopbackWebSocketServer server(serverOptions(secure), std::make_unique<RecordingLoopbackHandler>(received));
        ASSERT_NE(server.port(), 0);
        WebSocketTransport transport(transportOptions(secure));
        bool ended = false;
        ASSERT_TRUE(openAndWait(transport, loopbackRequest(secure, server.port()), ended));
        ASSERT_FALSE(ended);

        // The peer reads again only once the closing has started, so that most of the message is written
        // while the socket closes rather than before.
        server.stallReading();
        auto outcome = std::make_shared<SendOutcome>();
        sendWithReceipt(&transport, QByteArray(payloadBytes, '\x5a'), outcome);
        ASSERT_FALSE(outcome->result.has_value());
        {
            // With the kernel said to hold nothing, what the transport holds is what the socket has not
            // written yet.
            ScriptedOutstandingCounter nothingInTheKernel(0);
            ASSERT_GT(transport.heldUploadBytes(), 0);
        }
        transport.close(QWebSocketProtocol::CloseCodeNormal);
        server.resumeReading();

        ASSERT_TRUE(runUntil([&] { return outcome->result.has_value(); }, 20000));
        EXPECT_EQ(*outcome->result, WebSocketSender::Result::completed);
        EXPECT_TRUE(outcome->receipt.handedOver);
        // The connection ended with the close frame, behind the whole message.
        ASSERT_TRUE(runUntil([&] {
            return ended && received->check([](const ReceivedRecord& record) { return record.ended; }, 0);
        }, 20000));
        const ReceivedRecord record = received->copy(0);
        EXPECT_EQ(record.binarySizes, QList<qsizetype> { payloadBytes });
        EXPECT_EQ(record.closeCode, std::optional<int>(QWebSocketProtocol::CloseCodeNormal));
        transport.release();
        drainEventLoop();
    }
}
