#include "core/net/WebSocketSender.h"

#include "core/net/WebSocketUplink.h"
#include "support/core/BootClockAction.h"
#include "support/core/EventLoop.h"
#include "support/websocket/ScriptedOutstandingCounter.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// A client socket connected to an in-process server on 127.0.0.1, wired to a sender.
struct Connection {
    QWebSocketServer server { QStringLiteral("sender-test"), QWebSocketServer::NonSecureMode };
    QWebSocket* peer = nullptr;
    QWebSocket client;
    WebSocketSender sender;
    QList<QByteArray> received;

    // queuedReports: the socket's reports reach the sender as they reach it in the transport: the written
    // bytes noted at once and handled on a later pass of the event loop, the disconnection on a later pass.
    explicit Connection(bool queuedReports = false)
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            peer->setParent(&server); // the server hands over an orphan
            QObject::connect(peer, &QWebSocket::binaryMessageReceived, [this](const QByteArray& data) {
                received.append(data);
            });
        });
        if (queuedReports) {
            QObject::connect(&client, &QWebSocket::bytesWritten, &server, [this] {
                sender.noteWritten(&client);
                QMetaObject::invokeMethod(&server, [this] { sender.handleBytesWritten(&client); }, Qt::QueuedConnection);
            });
            QObject::connect(&client, &QWebSocket::disconnected, &server, [this] { sender.handleConnectionFailure(); },
                Qt::QueuedConnection);
        } else {
            QObject::connect(&client, &QWebSocket::bytesWritten, [this] { sender.handleBytesWritten(&client); });
            QObject::connect(&client, &QWebSocket::disconnected, [this] { sender.handleConnectionFailure(); });
        }
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
        runUntil([this] { return peer != nullptr && client.state() == QAbstractSocket::ConnectedState; });
    }
};

QCoro::Task<void> sendOne(WebSocketSender* sender, QWebSocket* socket, QByteArray payload, CancellationToken token,
    std::shared_ptr<std::optional<WebSocketSender::Result>> result)
{
    *result = co_await sender->send(socket, std::move(payload), true, token);
}

struct ReceiptedOutcome {
    std::optional<WebSocketSender::Result> result;
    WebSocketSender::Receipt receipt;
};

QCoro::Task<void> sendWithReceipt(WebSocketSender* sender, QWebSocket* socket, QByteArray payload,
    double timeoutSeconds, std::shared_ptr<ReceiptedOutcome> outcome)
{
    WebSocketSender::Receipt receipt;
    const WebSocketSender::Result result
        = co_await sender->send(socket, std::move(payload), true, CancellationToken(), timeoutSeconds, &receipt);
    outcome->receipt = receipt;
    outcome->result = result;
}

} // namespace

TEST(WebSocketSenderTest, CompletesOnceTheMessageIsHandedToTheNetwork)
{
    Connection connection;
    auto result = std::make_shared<std::optional<WebSocketSender::Result>>();
    // Connected after the fixture's report: sees whether the report that emptied the buffer has
    // already resumed the send (within its own pass of the event loop, not on a later one).
    std::optional<bool> resumedWithinReport;
    QObject::connect(&connection.client, &QWebSocket::bytesWritten, [&] {
        if (connection.client.bytesToWrite() == 0 && !resumedWithinReport)
            resumedWithinReport = result->has_value();
    });
    sendOne(&connection.sender, &connection.client, QByteArray(200000, 'a'), CancellationToken(), result);
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, WebSocketSender::Result::completed);
    EXPECT_EQ(connection.client.bytesToWrite(), 0);
    EXPECT_EQ(resumedWithinReport, std::optional<bool>(true));
    ASSERT_TRUE(runUntil([&] { return connection.received.size() == 1; }));
}

TEST(WebSocketSenderTest, FailsOnAClosedSocketAndResumesAbandonedWhenGivenUp)
{
    Connection connection;
    auto abandoned = std::make_shared<std::optional<WebSocketSender::Result>>();
    sendOne(&connection.sender, &connection.client, QByteArray(200000, 'b'), CancellationToken(), abandoned);
    connection.sender.abandon();
    // Given up inside the caller's own call: the send resumes only on a later pass of the event loop.
    EXPECT_FALSE(abandoned->has_value());
    ASSERT_TRUE(runUntil([&] { return abandoned->has_value(); }));
    // The socket flushes its buffer from the event loop, so the send was still waiting.
    EXPECT_EQ(**abandoned, WebSocketSender::Result::abandoned);

    CancellationToken token;
    auto cancelled = std::make_shared<std::optional<WebSocketSender::Result>>();
    sendOne(&connection.sender, &connection.client, QByteArray(200000, 'c'), token, cancelled);
    token.cancel();
    ASSERT_TRUE(runUntil([&] { return cancelled->has_value(); }));
    EXPECT_EQ(**cancelled, WebSocketSender::Result::abandoned);

    connection.client.abort();
    auto refused = std::make_shared<std::optional<WebSocketSender::Result>>();
    sendOne(&connection.sender, &connection.client, QByteArray(10, 'd'), CancellationToken(), refused);
    ASSERT_TRUE(refused->has_value());
    EXPECT_EQ(**refused, WebSocketSender::Result::failed);
}

TEST(WebSocketSenderTest, EverySendWaitingAtOnceHearsTheOutcome)
{
    Connection connection;
    auto first = std::make_shared<std::optional<WebSocketSender::Result>>();
    auto second = std::make_shared<std::optional<WebSocketSender::Result>>();
    sendOne(&connection.sender, &connection.client, QByteArray(200000, 'e'), CancellationToken(), first);
    sendOne(&connection.sender, &connection.client, QByteArray(200000, 'f'), CancellationToken(), second);
    ASSERT_TRUE(runUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ(**first, WebSocketSender::Result::completed);
    EXPECT_EQ(**second, WebSocketSender::Result::completed);
    ASSERT_TRUE(runUntil([&] { return connection.received.size() == 2; }));

    first->reset();
    second->reset();
    sendOne(&connection.sender, &connection.client, QByteArray(200000, 'g'), CancellationToken(), first);
    sendOne(&connection.sender, &connection.client, QByteArray(200000, 'h'), CancellationToken(), second);
    connection.sender.handleConnectionFailure();
    ASSERT_TRUE(runUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ(**first, WebSocketSender::Result::failed);
    EXPECT_EQ(**second, WebSocketSender::Result::failed);
}

// With a limit on what the kernel holds, a send asks the kernel again when each short bound runs out, and
// the bound's end only queues its resumption: the sender may go away, or the connection fail, before it
// runs. A send the sender has ended meanwhile takes that result and asks neither the sender nor the
// kernel; one still pending is never done on a connection that is no longer connected.
TEST(WebSocketSenderTest, ASendResumedAfterItsPollRanOutTakesWhatTheSenderSaidMeanwhile)
{
    constexpr qint64 limit = 48000;
    using Result = WebSocketSender::Result;
    const struct {
        const char* name;
        // What happens between the poll's expiry and the send's resumption.
        bool destroySender;
        bool abortSocket;
        bool reportFailure;
        Result result;
    } cases[] = {
        { "the sender is destroyed", true, false, false, Result::abandoned },
        { "the connection fails and is reported", false, true, true, Result::failed },
        // The failure is reported only after the send has resumed and asked again.
        { "the connection fails, reported later", false, true, false, Result::failed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        // Destroyed in place: what a resumed send would read of it is still there, so a send that asks the
        // destroyed sender shows as a call of the counter.
        std::optional<WebSocketSender> sender;
        sender.emplace();
        sender->setMaximumOutstandingBytes(limit);
        // The kernel holds more than the limit for good: only the sender's own reports end the send.
        ScriptedOutstandingCounter counter(limit + 1);
        auto result = std::make_shared<std::optional<Result>>();
        // Within the flush's size on a plain connection: the kernel has taken it when the send starts to
        // wait, so the poll asks the kernel.
        sendOne(&*sender, &connection.client, QByteArray(6400, 'p'), CancellationToken(), result);
        ASSERT_FALSE(result->has_value());
        ASSERT_EQ(counter.calls(), 1);

        int callsAtAction = -1;
        BootClockAction action(WebSocketSender::outstandingPollSeconds, [&] {
            callsAtAction = counter.calls();
            if (c.abortSocket)
                connection.client.abort();
            if (c.reportFailure)
                sender->handleConnectionFailure();
            if (c.destroySender)
                sender.reset();
        });
        // The send has resumed, as its poll's expiry queued it.
        ASSERT_TRUE(runUntil([&] { return action.queuedHasRun(); }));
        if (!c.destroySender && !c.reportFailure) {
            EXPECT_FALSE(result->has_value());
            sender->handleConnectionFailure();
        }
        ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
        EXPECT_EQ(**result, c.result);
        EXPECT_EQ(counter.calls(), callsAtAction);
    }
}

// The receipt tells whether the kernel took the whole message, whatever became of the wait for its
// outstanding bytes afterwards: a message the kernel took goes out ahead of a close, so its sender counts
// it as sent also when the send fails, is given up or times out while the kernel holds more than the limit.
// One the socket refused never was.
TEST(WebSocketSenderTest, TheReceiptTellsWhetherTheKernelTookTheMessage)
{
    constexpr qint64 limit = 48000;
    using Result = WebSocketSender::Result;
    enum class Then { nothing, fail, abandon };
    const struct {
        const char* name;
        qint64 outstanding;
        bool closedFirst;
        Then then;
        Result result;
        bool handedOver;
    } cases[] = {
        { "within the limit", 0, false, Then::nothing, Result::completed, true },
        { "over the limit, the connection fails", limit + 1, false, Then::fail, Result::failed, true },
        { "over the limit, given up", limit + 1, false, Then::abandon, Result::abandoned, true },
        { "over the limit until the time limit", limit + 1, false, Then::nothing, Result::timedOut, true },
        { "on a closed socket", 0, true, Then::nothing, Result::failed, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        connection.sender.setMaximumOutstandingBytes(limit);
        ScriptedOutstandingCounter counter(c.outstanding);
        if (c.closedFirst) {
            connection.client.abort();
            ASSERT_TRUE(runUntil([&] { return connection.client.state() == QAbstractSocket::UnconnectedState; }));
        }
        auto outcome = std::make_shared<ReceiptedOutcome>();
        sendWithReceipt(&connection.sender, &connection.client, QByteArray(6400, 'r'), 0.3, outcome);
        if (c.then == Then::fail)
            connection.sender.handleConnectionFailure();
        if (c.then == Then::abandon)
            connection.sender.abandon();
        ASSERT_TRUE(runUntil([&] { return outcome->result.has_value(); }));
        EXPECT_EQ(*outcome->result, c.result);
        EXPECT_EQ(outcome->receipt.handedOver, c.handedOver);
    }
}

// An abort empties the socket's buffer without writing it, and the owner hears of the disconnection only on
// a later pass of the event loop: whatever asks next in between (the poll of the kernel, or the report of
// bytes written before the abort), a message that was still in the buffer is not handed over and its send
// fails. One the kernel took in full before the connection ended stays handed over.
TEST(WebSocketSenderTest, AMessageAnAbortThrewAwayIsNotHandedOver)
{
    constexpr qint64 limit = 48000;
    using Result = WebSocketSender::Result;
    enum class Abort { beforeThePollResumes, afterAPartialWrite, onceAllIsWritten };
    const struct {
        const char* name;
        Abort abort;
        qsizetype size;
        Result result;
        bool handedOver;
    } cases[] = {
        // More than the kernel takes without a reader: most of it is still in the socket's buffer.
        { "aborted between the poll's end and its resumption", Abort::beforeThePollResumes, 16 << 20, Result::failed,
            false },
        { "aborted after part of it was written", Abort::afterAPartialWrite, 16 << 20, Result::failed, false },
        { "aborted once all of it was written", Abort::onceAllIsWritten, 100000, Result::completed, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(true);
        std::optional<ScriptedOutstandingCounter> counter;
        if (c.abort == Abort::beforeThePollResumes) {
            // The kernel holds little: the send waits only for the socket to write its buffer.
            connection.sender.setMaximumOutstandingBytes(limit);
            counter.emplace(0);
        }
        bool aborted = false;
        // After the fixture's report, so the handling it queues runs after the abort.
        QObject::connect(&connection.client, &QWebSocket::bytesWritten, &connection.server, [&] {
            if (aborted || c.abort == Abort::beforeThePollResumes)
                return;
            const bool allWritten = connection.client.bytesToWrite() == 0;
            if (allWritten == (c.abort == Abort::onceAllIsWritten)) {
                aborted = true;
                connection.client.abort();
            }
        });
        auto outcome = std::make_shared<ReceiptedOutcome>();
        sendWithReceipt(&connection.sender, &connection.client, QByteArray(c.size, 'x'), 10.0, outcome);
        ASSERT_FALSE(outcome->result.has_value());
        if (c.abort == Abort::beforeThePollResumes) {
            // Nothing has been written yet (the event loop has not run): the abort throws the message away.
            ASSERT_GT(connection.client.bytesToWrite(), 0);
            BootClockAction action(WebSocketSender::outstandingPollSeconds, [&] {
                EXPECT_GT(unwrittenBytes(&connection.client), 0);
                aborted = true;
                connection.client.abort();
            });
            ASSERT_TRUE(runUntil([&] { return outcome->result.has_value(); }));
        } else {
            ASSERT_TRUE(runUntil([&] { return outcome->result.has_value(); }));
        }
        EXPECT_TRUE(aborted);
        EXPECT_EQ(*outcome->result, c.result);
        EXPECT_EQ(outcome->receipt.handedOver, c.handedOver);
        drainEventLoop();
    }
}
