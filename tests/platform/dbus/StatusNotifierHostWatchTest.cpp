#include "platform/dbus/StatusNotifierHostWatch.h"

#include "support/core/EventLoop.h"
#include "support/dbus/LoopbackStatusNotifierWatcher.h"
#include "support/dbus/PrivateSessionBus.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <optional>

namespace sonvela {
namespace {

using namespace test;

// The watchers are the test's own, on a bus of the program's own.
const auto* const sessionBusEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateSessionBusEnvironment);

// What the watch said first, and when.
struct FirstAnswer {
    bool host = false;
    bool noHost = false;
    qint64 afterMs = -1;
};

FirstAnswer firstAnswer(StatusNotifierHostWatch& watch, int timeoutMs)
{
    QSignalSpy host(&watch, &StatusNotifierHostWatch::hostAppeared);
    QSignalSpy noHost(&watch, &StatusNotifierHostWatch::noHost);
    QElapsedTimer clock;
    clock.start();
    watch.ask();
    runUntil([&] { return host.count() + noHost.count() > 0; }, timeoutMs);
    return {host.count() > 0, noHost.count() > 0, clock.elapsed()};
}

// A definite answer comes as soon as the bus has it; a watcher that does not answer yet is no answer: the
// watch asks again until it answers, however long it is busy, and only then says whether a host is there.
TEST(StatusNotifierHostWatchTest, SaysWhatTheWatcherAnswersAndWaitsForABusyOne)
{
    ASSERT_TRUE(PrivateSessionBusEnvironment::isRunning());
    struct Row {
        const char* name;
        std::optional<bool> watcherWithHost; // unset: no watcher on the bus
        int busyMs;
        bool host;
    };
    const Row rows[] = {
        {"no watcher", std::nullopt, 0, false},
        {"a watcher without a host", false, 0, false},
        {"a watcher with its host", true, 0, true},
        {"a watcher without a host, busy for longer than a question may take", false, 3000, false},
        {"a watcher with its host, busy for longer than a question may take", true, 3000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<LoopbackStatusNotifierWatcher> watcher;
        if (row.watcherWithHost) {
            watcher.emplace(*row.watcherWithHost);
            ASSERT_TRUE(watcher->isServing());
            if (row.busyMs > 0) {
                ASSERT_TRUE(watcher->beBusyFor(row.busyMs));
            }
        }
        StatusNotifierHostWatch watch(QDBusConnection::sessionBus());
        const FirstAnswer answer = firstAnswer(watch, row.busyMs + 5000);
        EXPECT_EQ(answer.host, row.host);
        EXPECT_EQ(answer.noHost, !row.host);
        if (row.busyMs > 0) {
            EXPECT_GE(answer.afterMs, row.busyMs - 100) << "answered before the watcher did";
        } else {
            EXPECT_LT(answer.afterMs, StatusNotifierHostWatch::answerTimeoutMs) << "a definite answer was taken for none";
        }
    }
}

TEST(StatusNotifierHostWatchTest, WithoutABusThereIsNoHost)
{
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    ASSERT_FALSE(none.isConnected());
    StatusNotifierHostWatch watch(none);
    const FirstAnswer answer = firstAnswer(watch, 1000);
    EXPECT_TRUE(answer.noHost);
    EXPECT_FALSE(answer.host);
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

// A watcher still coming up has its name on the bus before its object: that is no answer yet, and the
// watch asks again until the object answers (no signal tells it: the name's owner does not change).
TEST(StatusNotifierHostWatchTest, AWatcherWhoseObjectComesAfterItsNameIsAskedAgain)
{
    ASSERT_TRUE(PrivateSessionBusEnvironment::isRunning());
    LoopbackStatusNotifierWatcher watcher(true, LoopbackStatusNotifierWatcher::Start::nameBeforeObject);
    ASSERT_TRUE(watcher.isServing());
    StatusNotifierHostWatch watch(QDBusConnection::sessionBus());
    QSignalSpy host(&watch, &StatusNotifierHostWatch::hostAppeared);
    QSignalSpy noHost(&watch, &StatusNotifierHostWatch::noHost);
    watch.ask();
    // The same question after the watch's, on the same connection: its answer comes after the watch's.
    ASSERT_FALSE(watcher.answers()) << "the object is there already";
    ASSERT_TRUE(watcher.exportObject());
    EXPECT_TRUE(runUntil([&] { return host.count() > 0; }, StatusNotifierHostWatch::askAgainMs + 5000));
    EXPECT_EQ(noHost.count(), 0);
}

} // namespace
} // namespace sonvela
