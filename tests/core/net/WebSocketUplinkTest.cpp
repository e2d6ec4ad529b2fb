#include "core/net/WebSocketUplink.h"

#include "support/core/EventLoop.h"
#include "support/websocket/LoopbackSocketOptions.h"
#include "support/websocket/LoopbackSocksProxy.h"
#include "support/websocket/LoopbackWebSocketServer.h"
#include "support/websocket/SilentLoopbackHandler.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// The descriptors the platform's counter, reader and limiter are handed while it lives (each call then goes
// on to the platform's own).
class RecordedPlatform {
public:
    RecordedPlatform()
    {
        handed().clear();
        s_counter = installOutstandingCounter(&count);
        s_reader = installMinimumRoundTripReader(&read);
        s_limiter = installUnsentLimiter(&limit);
    }
    ~RecordedPlatform()
    {
        installOutstandingCounter(s_counter);
        installMinimumRoundTripReader(s_reader);
        installUnsentLimiter(s_limiter);
    }
    RecordedPlatform(const RecordedPlatform&) = delete;
    RecordedPlatform& operator=(const RecordedPlatform&) = delete;

    static std::vector<qintptr>& handed()
    {
        static std::vector<qintptr> descriptors;
        return descriptors;
    }

private:
    static qint64 count(qintptr descriptor)
    {
        handed().push_back(descriptor);
        return s_counter != nullptr ? s_counter(descriptor) : -1;
    }
    static double read(qintptr descriptor)
    {
        handed().push_back(descriptor);
        return s_reader != nullptr ? s_reader(descriptor) : -1;
    }
    static bool limit(qintptr descriptor, int bytes)
    {
        handed().push_back(descriptor);
        return s_limiter != nullptr && s_limiter(descriptor, bytes);
    }

    static inline OutstandingCounter s_counter = nullptr;
    static inline MinimumRoundTripReader s_reader = nullptr;
    static inline UnsentLimiter s_limiter = nullptr;
};

// The "sonvela.net" log lines written while it lives.
class NetLogLines {
public:
    NetLogLines()
    {
        lines().clear();
        s_previous = qInstallMessageHandler(&handle);
    }
    ~NetLogLines() { qInstallMessageHandler(s_previous); }
    NetLogLines(const NetLogLines&) = delete;
    NetLogLines& operator=(const NetLogLines&) = delete;

    static QStringList& lines()
    {
        static QStringList written;
        return written;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (context.category != nullptr && qstrcmp(context.category, "sonvela.net") == 0)
            lines().append(message);
        else if (s_previous != nullptr)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

LoopbackWebSocketServer::Options uplinkServerOptions(bool secure)
{
    LoopbackWebSocketServer::Options options;
    options.name = QStringLiteral("uplink-descriptor-test");
    if (secure) {
        options.tls = LoopbackWebSocketServer::Tls {
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/server.pem")),
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/server-key.pem")) };
    }
    return options;
}

QNetworkProxy socksProxy(const LoopbackSocksProxy& proxy)
{
    return QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxy.port());
}

// Opens the WebSocket as the transport does (the upload limited once the network socket has connected) and
// waits for it to be open; false when it does not open in time.
bool openAsTheTransportDoes(QWebSocket& socket, bool secure, quint16 port)
{
    if (secure) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(
            QSslCertificate::fromData(LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/ca.pem")), QSsl::Pem));
        socket.setSslConfiguration(tls);
    }
    socket.open(QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(secure ? "wss" : "ws").arg(port)));
    QAbstractSocket* network = networkSocketOf(&socket);
    if (network == nullptr)
        return false;
    QObject::connect(network, &QAbstractSocket::connected, network, [network] { limitUnsentUpload(network); });
    return runUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000);
}

} // namespace

// A connection the process makes by itself, plain or over TLS: the descriptor its socket reports is the
// kernel's connection, and the count, the least round trip and the limit all go to it.
TEST(WebSocketUplinkTest, ADirectConnectionGivesItsOwnDescriptor)
{
    for (const bool secure : { false, true }) {
        SCOPED_TRACE(secure ? "over TLS" : "plain");
        LoopbackWebSocketServer server(uplinkServerOptions(secure), std::make_unique<SilentLoopbackHandler>());
        ASSERT_NE(server.port(), 0);
        RecordedPlatform platform;
        NetLogLines log;
        QWebSocket socket;
        ASSERT_TRUE(openAsTheTransportDoes(socket, secure, server.port()));
        const QAbstractSocket* network = networkSocketOf(&socket);
        const qintptr descriptor = kernelDescriptorOf(network);
        ASSERT_NE(descriptor, -1);
        EXPECT_EQ(descriptor, network->socketDescriptor());
        EXPECT_EQ(tcpSocketState(descriptor).peerPort, server.port());
        EXPECT_EQ(tcpSocketState(descriptor).unsentThreshold, kWebSocketUnsentBytes);
        EXPECT_GE(kernelOutstandingBytes(&socket), 0);
        EXPECT_GT(kernelMinimumRoundTripSeconds(&socket), 0.0);
        EXPECT_EQ(RecordedPlatform::handed(), (std::vector<qintptr> { descriptor, descriptor, descriptor }));
        EXPECT_TRUE(NetLogLines::lines().isEmpty()) << NetLogLines::lines().join('\n').toStdString();
        socket.abort();
        EXPECT_EQ(kernelDescriptorOf(network), -1);
        drainEventLoop();
    }
}

// Through a proxy engine (SOCKS5) the socket reports a number the engine counts up itself. Here that number
// is made to name another open TCP connection of the test: nothing is counted, read or limited on it, the
// connection gives no descriptor, and the log says once that its upload cannot see what the kernel holds.
TEST(WebSocketUplinkTest, AConnectionThroughAProxyEngineGivesNoDescriptorAndLeavesTheOneItsNumberNames)
{
    LoopbackWebSocketServer server(uplinkServerOptions(false), std::make_unique<SilentLoopbackHandler>());
    LoopbackSocksProxy proxy;
    ASSERT_NE(server.port(), 0);
    ASSERT_NE(proxy.port(), 0);

    // Another connection of the test, with the kernel's defaults.
    QTcpServer decoyServer;
    ASSERT_TRUE(decoyServer.listen(QHostAddress::LocalHost, 0));
    QTcpSocket decoy;
    decoy.connectToHost(QHostAddress::LocalHost, decoyServer.serverPort());
    ASSERT_TRUE(runUntil([&] { return decoy.state() == QAbstractSocket::ConnectedState; }, 10000));
    const int decoyDescriptor = static_cast<int>(decoy.socketDescriptor());
    const int decoyThreshold = tcpSocketState(decoyDescriptor).unsentThreshold;

    // The engine numbers its sockets one after the other, across the process. A number above the one a
    // proxied connection was given is taken for the decoy first: the kernel hands it over in one step, so no
    // other thread of the process (the proxy's, the server's) can be given it meanwhile. Proxied connections
    // are then made until the engine's next number is that one.
    const auto proxiedNumber = [&](int& number) {
        QTcpSocket probe;
        probe.setProxy(socksProxy(proxy));
        probe.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        ASSERT_TRUE(runUntil([&] { return probe.state() == QAbstractSocket::ConnectedState; }, 10000));
        number = static_cast<int>(probe.socketDescriptor());
        probe.abort();
    };
    int number = -1;
    ASSERT_NO_FATAL_FAILURE(proxiedNumber(number));
    const int engineNumber = ::fcntl(decoyDescriptor, F_DUPFD_CLOEXEC, std::max(number + 1, STDERR_FILENO + 1));
    ASSERT_GT(engineNumber, number);
    while (number + 1 < engineNumber) {
        const int previous = number;
        ASSERT_NO_FATAL_FAILURE(proxiedNumber(number));
        ASSERT_EQ(number, previous + 1) << "another proxied socket was numbered meanwhile";
    }
    const int before = proxy.connectionsMade();

    RecordedPlatform platform;
    NetLogLines log;
    QWebSocket socket;
    socket.setProxy(socksProxy(proxy));
    ASSERT_TRUE(openAsTheTransportDoes(socket, false, server.port()));
    EXPECT_EQ(proxy.connectionsMade(), before + 1);
    const QAbstractSocket* network = networkSocketOf(&socket);
    ASSERT_EQ(network->socketDescriptor(), engineNumber) << "the engine did not number this connection as expected";
    ASSERT_EQ(tcpSocketState(engineNumber).peerPort, decoyServer.serverPort());

    EXPECT_EQ(kernelDescriptorOf(network), -1);
    EXPECT_EQ(kernelOutstandingBytes(&socket), -1);
    EXPECT_EQ(kernelMinimumRoundTripSeconds(&socket), -1);
    EXPECT_TRUE(RecordedPlatform::handed().empty());
    EXPECT_EQ(tcpSocketState(decoyDescriptor).unsentThreshold, decoyThreshold);
    ASSERT_EQ(NetLogLines::lines().size(), 1);
    EXPECT_TRUE(NetLogLines::lines().first().contains(QStringLiteral("cannot see what the kernel holds")))
        << NetLogLines::lines().first().toStdString();

    // The connection itself works through the proxy.
    const QByteArray message(2000, 'p');
    EXPECT_EQ(socket.sendBinaryMessage(message), message.size());
    EXPECT_TRUE(runUntil([&] { return socket.bytesToWrite() == 0; }, 5000));
    socket.abort();
    ::close(engineNumber);
    drainEventLoop();
}
