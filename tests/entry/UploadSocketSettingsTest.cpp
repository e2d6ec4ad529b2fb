#include "entry/UploadSocketSettings.h"

#include "core/net/WebSocketTransport.h"
#include "core/net/WebSocketUplink.h"
#include "platform/sockets/TcpOutstandingBytes.h"
#include "support/core/EventLoop.h"
#include "support/tencent/TencentClientHarness.h"
#include "support/websocket/LoopbackSocketOptions.h"
#include "support/websocket/NonReadingWebSocketPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QUrl>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// The start-up's install, once per process. This program installs nothing of its own (it does not link
// the test programs' installer), so before it the process has neither the limiter, the counter, the
// round trip's reader nor the confirmer, and what its connections get is what the start-up installs.
void startAsTheApplicationDoes()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    EXPECT_EQ(installUnsentLimiter(nullptr), nullptr);
    EXPECT_EQ(installOutstandingCounter(nullptr), nullptr);
    EXPECT_EQ(installMinimumRoundTripReader(nullptr), nullptr);
    EXPECT_EQ(installConnectionConfirmer(nullptr), nullptr);
    UploadSocketSettings::install();
}

// The descriptor of this process's TCP connection to 127.0.0.1:port, as `ss` finds it; -1 when none.
qintptr connectionTo(quint16 port)
{
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : descriptors) {
        bool number = false;
        const qintptr descriptor = name.toLongLong(&number);
        if (number && TcpOutstandingBytes::count(descriptor) >= 0 && tcpSocketState(descriptor).peerPort == port)
            return descriptor;
    }
    return -1;
}

// Sends 200 ms frames of 16 kHz mono PCM16 one after another, each once the one before has gone, until
// one does not go.
QCoro::Task<void> sendFrames(WebSocketTransport* transport, std::shared_ptr<qint64> sentBytes,
    std::shared_ptr<std::optional<WebSocketSender::Result>> failure)
{
    const QByteArray frame(6400, '\x11');
    for (;;) {
        const WebSocketSender::Result result = co_await transport->send(frame, true);
        if (result != WebSocketSender::Result::completed) {
            *failure = result;
            co_return;
        }
        *sentBytes += frame.size();
    }
}

// The process's limiter set aside for as long as it lives, and then put back.
class LimiterSetAside {
public:
    LimiterSetAside()
        : m_installed(installUnsentLimiter(nullptr))
    {
    }
    ~LimiterSetAside() { installUnsentLimiter(m_installed); }
    LimiterSetAside(const LimiterSetAside&) = delete;
    LimiterSetAside& operator=(const LimiterSetAside&) = delete;

private:
    UnsentLimiter m_installed;
};

} // namespace

// A connection the application makes through the providers' transport, with no limit of its own on what
// the kernel holds (the Qwen and relay clients'), to a peer that stops reading: its socket carries the
// unsent share, and once the sends wait the kernel holds at most that share (and the segment it was
// filling) unsent; its least round trip can be read. Without the start-up's limiter the kernel goes on taking hundreds of kilobytes.
TEST(UploadSocketSettingsTest, AConnectionToAPeerThatStopsReadingKeepsLittleOfItsUploadUnsent)
{
    // The largest segment the kernel fills before it looks at the threshold again (loopback's).
    constexpr qint64 segmentBytes = 65536;
    startAsTheApplicationDoes();
    NonReadingWebSocketPeer peer;
    ASSERT_NE(peer.port(), 0);
    WebSocketTransport::Options options;
    options.sendTimeoutSeconds = 1.0;
    WebSocketTransport transport(options);
    bool ended = false;
    WebSocketTransport::Handlers handlers;
    handlers.connected = [&transport] { transport.confirmOpened(); };
    handlers.ended = [&ended](const WebSocketTransport::Diagnostic&) { ended = true; };
    transport.open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(peer.port()))), handlers, 10.0,
        QStringLiteral("timed out"));
    ASSERT_TRUE(runUntil([&] { return ended || (transport.isConnected() && !transport.isOpening()); }, 10000));
    ASSERT_FALSE(ended);
    const qintptr descriptor = connectionTo(peer.port());
    ASSERT_NE(descriptor, -1);
    // The start-up's reader tells the connection's least round trip: a loopback's, well under a second.
    const double leastRoundTrip = transport.minimumRoundTripSeconds();
    EXPECT_GT(leastRoundTrip, 0.0);
    EXPECT_LT(leastRoundTrip, 0.5);

    auto sent = std::make_shared<qint64>(0);
    auto failure = std::make_shared<std::optional<WebSocketSender::Result>>();
    sendFrames(&transport, sent, failure);
    ASSERT_TRUE(runUntil([&] { return failure->has_value(); }, 15000)) << "sent " << *sent;
    const TcpSocketState state = tcpSocketState(descriptor);
    std::cout << "[ figures  ] sent " << *sent << " bytes before a send timed out; " << state.unsentBytes
              << " unsent in the kernel, unsent threshold " << state.unsentThreshold << "\n";
    EXPECT_EQ(*failure, WebSocketSender::Result::timedOut);
    EXPECT_EQ(state.unsentThreshold, kWebSocketUnsentBytes);
    EXPECT_GE(state.unsentBytes, 0);
    EXPECT_LE(state.unsentBytes, kWebSocketUnsentBytes + segmentBytes);
    transport.release();
    drainEventLoop();
}

// A Tencent client as the provider factory makes it (its own defaults; only its address is the loopback
// peer's), uploading into a peer that stops reading: a frame goes only once the kernel holds at most the
// client's limit of the upload, so the upload stops with a frame waiting and the kernel holding no more
// than the limit and that frame. On loopback what the peer has not read is acknowledged at once, and the
// unsent share alone would stop the upload below the limit, so the limiter is set aside here: what stops
// the upload is the start-up's counter. Without it the frames all go.
TEST(UploadSocketSettingsTest, ATencentClientMadeAsTheApplicationMakesItWaitsOnWhatTheKernelHolds)
{
    // Fewer frames than the client lets wait, and more than the limit and the peer's window take.
    constexpr qsizetype offeredFrames = 24;
    // Besides the waiting frame: its header, and the pongs that answer the peer's pings meanwhile.
    constexpr qint64 slackBytes = 1024;
    startAsTheApplicationDoes();
    const LimiterSetAside limiterSetAside;
    NonReadingWebSocketPeer peer({ R"({"code":0,"message":"success","voice_id":"loopback"})" });
    ASSERT_NE(peer.port(), 0);
    TranslationClient::Options options;
    options.endpoint.scheme = QStringLiteral("ws");
    options.endpoint.host = QStringLiteral("127.0.0.1");
    options.endpoint.port = peer.port();
    TranslationClient client(options);
    TencentRecorder recorder;
    ASSERT_EQ(startNow(client, recorder), std::nullopt);
    const qintptr descriptor = connectionTo(peer.port());
    ASSERT_NE(descriptor, -1);

    // Audio from before the connection, as the application hands over its pre-roll: the frames go one
    // after another, 0.12 s apart.
    const qint64 offered = offeredFrames * TranslationClient::frameBytes;
    client.appendInitialAudio(patternPCM(offered));
    // The upload has stopped once nothing more has gone for a second.
    int64_t sent = -1;
    QElapsedTimer still;
    ASSERT_TRUE(runUntil([&] {
        const int64_t now = client.queueSnapshot().sentBytes;
        if (now != sent) {
            sent = now;
            still.start();
        }
        return still.elapsed() >= 1000;
    }, 15000));
    const qint64 held = TcpOutstandingBytes::count(descriptor);
    std::cout << "[ figures  ] sent " << sent << " of " << offered << " bytes of audio; the kernel holds " << held
              << " of the upload, the client's limit " << TranslationClient::maximumOutstandingBytes << "\n";
    EXPECT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
    EXPECT_LT(sent, offered);
    EXPECT_GT(held, TranslationClient::maximumOutstandingBytes);
    EXPECT_LE(held, TranslationClient::maximumOutstandingBytes + TranslationClient::frameBytes + slackBytes);
    client.cancel();
    drainEventLoop();
}
