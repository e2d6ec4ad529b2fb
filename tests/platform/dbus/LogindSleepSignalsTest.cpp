#include "platform/dbus/LogindSleepSignals.h"
#include "support/core/EventLoop.h"
#include "support/dbus/PrivateSystemBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// What a LogindSleepSignals reported, in order: "sleep" or "wake".
struct Recorder {
    explicit Recorder(LogindSleepSignals& source)
    {
        QObject::connect(&source, &SystemSleepSignals::willSleep, [this] { reports.append(QStringLiteral("sleep")); });
        QObject::connect(&source, &SystemSleepSignals::didWake, [this] { reports.append(QStringLiteral("wake")); });
    }
    QStringList reports;
};

// Sends PrepareForSleep(start) from `bus` and returns once the bus daemon has handled it: messages of one
// connection are handled in order, so a later round trip to the daemon comes back after it.
void sendPrepareForSleep(QDBusConnection& bus, bool start)
{
    QDBusMessage message = QDBusMessage::createSignal(LogindSleepSignals::objectPath, LogindSleepSignals::interfaceName,
        LogindSleepSignals::signalName);
    message << start;
    ASSERT_TRUE(bus.send(message));
    ASSERT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).isValid());
}

class LogindSleepSignalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        logind = m_bus.connect(QStringLiteral("logind"));
        ASSERT_TRUE(logind.isConnected());
        ASSERT_TRUE(logind.registerService(LogindSleepSignals::serviceName)) << logind.lastError().message().toStdString();
        listener = m_bus.connect(QStringLiteral("listener"));
        ASSERT_TRUE(listener.isConnected());
    }

    PrivateSystemBus m_bus;
    QDBusConnection logind { QString() };
    QDBusConnection listener { QString() };
};

TEST_F(LogindSleepSignalsTest, PrepareForSleepFromLogindBecomesSleepAndWake)
{
    LogindSleepSignals source(listener);
    ASSERT_TRUE(source.isListening());
    Recorder recorder(source);

    const QStringList expected = { QStringLiteral("sleep"), QStringLiteral("wake"), QStringLiteral("sleep"), QStringLiteral("wake") };
    for (const QString& report : expected)
        sendPrepareForSleep(logind, report == QStringLiteral("sleep"));
    EXPECT_TRUE(runUntil([&recorder, &expected] { return recorder.reports.size() >= expected.size(); }, 5000));
    EXPECT_EQ(recorder.reports, expected);
}

TEST_F(LogindSleepSignalsTest, TheSameSignalFromAnotherSenderIsIgnored)
{
    LogindSleepSignals source(listener);
    ASSERT_TRUE(source.isListening());
    Recorder recorder(source);
    QDBusConnection impostor = m_bus.connect(QStringLiteral("impostor"));
    ASSERT_TRUE(impostor.isConnected());

    sendPrepareForSleep(impostor, true);
    // logind's own report arrives after the impostor's: once it is heard, the impostor's had its chance.
    sendPrepareForSleep(logind, false);
    EXPECT_TRUE(runUntil([&recorder] { return !recorder.reports.isEmpty(); }, 5000));
    drainEventLoop();
    EXPECT_EQ(recorder.reports, QStringList { QStringLiteral("wake") });
}

TEST(LogindSleepSignalsWithoutBusTest, NoBusReportsNothingAndLogsOneLine)
{
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { messages.append(message); });
    // The default connection of a machine without a system bus (a container).
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    {
        LogindSleepSignals source;
        EXPECT_FALSE(source.isListening());
    }
    qInstallMessageHandler(previous);
    EXPECT_LE(messages.size(), 1);
}

} // namespace
} // namespace sonvela::test
