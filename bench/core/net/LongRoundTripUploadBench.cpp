// Bulk upload through the providers' WebSocket transport across an emulated long round trip: two network
// namespaces joined by TUN devices through a relay that holds every packet half the round trip each way
// (tests/support/network; needs root, and skips with the reason without). One sender puts 16 KiB binary
// messages through WebSocketTransport::send back to back, each once the one before has been handed to the
// network, over a plain and a TLS connection, with the platform's limit on the unsent upload installed as the
// application installs it; the server counts what arrives. After the connection has had
// eight round trips (at least 2 s) to open its window, the rate over the next six round trips (at least
// 3 s) is reported as kB_per_s (1 kB = 1000 bytes of WebSocket payload). The iteration time is that window.

#include "core/net/WebSocketTransport.h"

#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/network/LongRoundTripLink.h"
#include "support/network/PrivateNetwork.h"
#include "support/websocket/LoopbackWebSocketServer.h"

#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QUrl>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Before main, while the program has one thread: every later thread and socket is in its own network.
const bool kOwnNetwork = PrivateNetwork::enterBeforeMain();

// Counts the payload that arrives and answers nothing.
class CountingHandler : public LoopbackWebSocketServer::Handler {
public:
    explicit CountingHandler(std::shared_ptr<std::atomic<qint64>> received)
        : m_received(std::move(received))
    {
    }
    void opened(QWebSocket*, int) override { }
    void textReceived(QWebSocket*, int, const QString&) override { }
    void binaryReceived(QWebSocket*, int, const QByteArray& data) override { *m_received += data.size(); }
    void closed(QWebSocket*, int, std::optional<int>, const QString&) override { }

private:
    std::shared_ptr<std::atomic<qint64>> m_received;
};

struct Sending {
    bool stopped = false;
    bool finished = false;
    std::optional<WebSocketSender::Result> failure;
};

QCoro::Task<void> sendUntilStopped(WebSocketTransport* transport, std::shared_ptr<Sending> sending)
{
    const QByteArray message(16384, '\x5a');
    while (!sending->stopped) {
        const WebSocketSender::Result result = co_await transport->send(message, true);
        if (result != WebSocketSender::Result::completed) {
            if (!sending->stopped)
                sending->failure = result;
            break;
        }
    }
    sending->finished = true;
}

void BM_BulkUploadAcrossRoundTrip(benchmark::State& state)
{
    ensureApplication();
    const double roundTrip = static_cast<double>(state.range(0)) / 1000.0;
    const bool secure = state.range(1) != 0;
    state.SetLabel(secure ? "tls" : "plain");
    LongRoundTripLink link(roundTrip);
    if (!link.available()) {
        const QString reason = QStringLiteral("needs a network namespace with TUN devices: ") + link.unavailableReason();
        state.SkipWithError(reason.toStdString().c_str());
        for (auto _ : state) { }
        return;
    }
    Q_UNUSED(kOwnNetwork);

    auto received = std::make_shared<std::atomic<qint64>>(0);
    std::unique_ptr<LoopbackWebSocketServer> server;
    link.inServerNetwork([&] {
        LoopbackWebSocketServer::Options options;
        options.name = QStringLiteral("upload-sink");
        options.address = link.serverAddress();
        if (secure)
            options.tls = LongRoundTripLink::serverTls();
        server = std::make_unique<LoopbackWebSocketServer>(options, std::make_unique<CountingHandler>(received));
    });

    WebSocketTransport::Options options;
    if (secure)
        options.extraCaCertificates = LongRoundTripLink::testCA();
    // A send may wait for several round trips while the window opens.
    options.sendTimeoutSeconds = 30;
    WebSocketTransport transport(options);
    WebSocketTransport::Handlers handlers;
    handlers.connected = [&transport] { transport.confirmOpened(); };
    const QUrl url(QStringLiteral("%1://%2:%3/")
                       .arg(secure ? "wss" : "ws", link.serverAddress().toString())
                       .arg(server->port()));
    transport.open(QNetworkRequest(url), handlers, 30.0, QStringLiteral("timed out"));
    if (!runUntil([&] { return transport.isConnected() && !transport.isOpening(); }, 30000)) {
        state.SkipWithError("the connection across the link did not open");
        for (auto _ : state) { }
        return;
    }

    const int warmUpMs = int(std::max(2.0, 8 * roundTrip) * 1000);
    const int windowMs = int(std::max(3.0, 6 * roundTrip) * 1000);
    double rate = 0;
    for (auto _ : state) {
        auto sending = std::make_shared<Sending>();
        sendUntilStopped(&transport, sending);
        runFor(warmUpMs);
        const qint64 before = *received;
        QElapsedTimer window;
        window.start();
        runFor(windowMs);
        const double seconds = double(window.nsecsElapsed()) / 1e9;
        rate = double(*received - before) / seconds / 1000.0;
        state.SetIterationTime(seconds);
        sending->stopped = true;
        transport.abandonSends();
        runUntil([&] { return sending->finished; }, 5000);
        if (sending->failure)
            state.SkipWithError("a send failed");
    }
    state.counters["kB_per_s"] = rate;
    state.counters["round_trip_ms"] = double(state.range(0));
    transport.release();
    drainEventLoop();
    server.reset();
}

} // namespace

BENCHMARK(BM_BulkUploadAcrossRoundTrip)
    ->ArgNames({ "round_trip_ms", "tls" })
    ->ArgsProduct({ { 100, 300, 1000, 1500 }, { 0, 1 } })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
