/*
 * Exercises the async toolkit on the main thread. It covers sleeps on the uptime and boot clocks,
 * AsyncEvent waits with bounds and cancellation, and when spawnTask starts a task and what its
 * owner means. It also checks that awaitReply aborts network replies, and SerialQueue's ordering,
 * delayed slot, draining on destruction and handling of throwing items. Tasks advance only while
 * the test spins the event loop with runFor or runUntil, so each test starts tasks, pumps the loop
 * until a flag is set, then checks outcomes and timings. Death tests run the failing cases in a
 * child process and match the logged message.
 */
#include "core/async/AsyncWait.h"
#include "core/net/ReplyWait.h"
#include "core/base/GenerationCounter.h"
#include "core/async/MainThread.h"
#include "core/async/SerialQueue.h"
#include "core/async/TaskSpawner.h"
#include "core/base/Uptime.h"
#include "support/core/EventLoop.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace sonvela;
using sonvela::test::runUntil;

namespace {

// Filled in by a task when its wait ends. done tells the test the other fields are valid, and
// resumedAt is the clock reading right after resuming.
struct Outcome {
    bool done = false;
    WaitOutcome outcome = WaitOutcome::completed;
    double resumedAt = 0;
};

} // namespace

// The 10 s sleep is cancelled after 20 ms, and the task must then end with cancelled.
TEST(AsyncToolkit, CancellingALongSleepResumesAtOnceWithCancelled)
{
    QObject owner;
    Outcome result;
    // The handle's cancel reaches the token passed into the body, and through it sleepFor.
    TaskHandle handle = spawnTask(&owner, [&result](CancellationToken token) -> QCoro::Task<void> {
        result.outcome = co_await sleepFor(10.0, token);
        result.resumedAt = systemUptime();
        result.done = true;
    });
    // Lets the task start and suspend in its sleep before the cancel, since it starts only from
    // the event loop.
    sonvela::test::runFor(20);
    ASSERT_FALSE(result.done);
    const double cancelledAt = systemUptime();
    handle.cancel();
    ASSERT_TRUE(runUntil([&] { return result.done; }, 2000));
    EXPECT_EQ(result.outcome, WaitOutcome::cancelled);
    // Woken by the cancellation, not by the 10 s clock (generous bound for a loaded machine).
    EXPECT_LT(result.resumedAt - cancelledAt, 0.25);
}

TEST(AsyncToolkit, SleepCompletesAfterItsDurationOnTheMonotonicClock)
{
    QObject owner;
    Outcome result;
    const double start = systemUptime();
    spawnTask(&owner, [&result](CancellationToken token) -> QCoro::Task<void> {
        result.outcome = co_await sleepFor(0.05, token);
        result.resumedAt = systemUptime();
        result.done = true;
    });
    ASSERT_TRUE(runUntil([&] { return result.done; }, 2000));
    EXPECT_EQ(result.outcome, WaitOutcome::completed);
    // Allows 5 ms below the requested 0.05 s.
    EXPECT_GE(result.resumedAt - start, 0.045);
}

// A 0.05 s and a 10 s sleep on the boot clock run side by side. The short one must complete while
// the long one is still pending, and the long one must then end through cancel.
TEST(AsyncToolkit, BootClockSleepCompletesAndIsCancellable)
{
    QObject owner;
    Outcome slept, cancelled;
    const double start = bootUptime();
    spawnTask(&owner, [&slept](CancellationToken token) -> QCoro::Task<void> {
        slept.outcome = co_await sleepFor(0.05, token, WaitClock::boot);
        slept.resumedAt = bootUptime();
        slept.done = true;
    });
    TaskHandle handle = spawnTask(&owner, [&cancelled](CancellationToken token) -> QCoro::Task<void> {
        cancelled.outcome = co_await sleepFor(10.0, token, WaitClock::boot);
        cancelled.done = true;
    });
    ASSERT_TRUE(runUntil([&] { return slept.done; }, 2000));
    EXPECT_EQ(slept.outcome, WaitOutcome::completed);
    EXPECT_GE(slept.resumedAt - start, 0.045);
    EXPECT_FALSE(cancelled.done);
    handle.cancel();
    ASSERT_TRUE(runUntil([&] { return cancelled.done; }, 2000));
    EXPECT_EQ(cancelled.outcome, WaitOutcome::cancelled);
}

TEST(AsyncToolkit, BootClockSleepsEndInDeadlineOrderWhateverOrderTheyStartIn)
{
    // The latest first: each shorter sleep made afterwards must still end at its own time, and a
    // cancelled one must not hold up or end the others.
    QObject owner;
    // Started in the order 0.30, 0.05, 0.20, 0.10, so ending by deadline gives slots 1 (0.05), 3
    // (0.10), 2 (0.20), 0 (0.30).
    const std::vector<double> seconds { 0.30, 0.05, 0.20, 0.10 };
    std::vector<Outcome> sleeps(seconds.size());
    std::vector<int> endOrder;
    const double start = bootUptime();
    for (size_t slot = 0; slot < seconds.size(); ++slot) {
        spawnTask(&owner, [&sleeps, &endOrder, &seconds, slot](CancellationToken token) -> QCoro::Task<void> {
            sleeps[slot].outcome = co_await sleepFor(seconds[slot], token, WaitClock::boot);
            sleeps[slot].resumedAt = bootUptime();
            sleeps[slot].done = true;
            endOrder.push_back(static_cast<int>(slot));
        });
    }
    Outcome cancelled;
    bool cancelledStarted = false;
    // A 0.02 s sleep that would have the earliest deadline of all, cancelled once it has started.
    TaskHandle handle = spawnTask(&owner, [&cancelled, &cancelledStarted](CancellationToken token) -> QCoro::Task<void> {
        cancelledStarted = true;
        cancelled.outcome = co_await sleepFor(0.02, token, WaitClock::boot);
        cancelled.done = true;
    });
    // Waiting for the start makes the cancel hit a suspended sleep rather than a task cancelled
    // before it begins.
    ASSERT_TRUE(runUntil([&] { return cancelledStarted; }, 2000));
    handle.cancel();
    ASSERT_TRUE(runUntil([&] { return endOrder.size() == seconds.size(); }, 3000));
    EXPECT_EQ(endOrder, (std::vector<int> { 1, 3, 2, 0 }));
    // The shortest ended at its own time, not with the longest one made before it.
    EXPECT_LT(sleeps[1].resumedAt, sleeps[0].resumedAt - 0.1);
    for (size_t slot = 0; slot < seconds.size(); ++slot) {
        EXPECT_EQ(sleeps[slot].outcome, WaitOutcome::completed);
        // Each sleep may end at most 5 ms before its own duration.
        EXPECT_GE(sleeps[slot].resumedAt - start, seconds[slot] - 0.005) << slot;
    }
    ASSERT_TRUE(cancelled.done);
    EXPECT_EQ(cancelled.outcome, WaitOutcome::cancelled);

    // Once every bound has ended, a new one still wakes.
    Outcome later;
    // After every sleep has ended, a fresh one must still be woken.
    spawnTask(&owner, [&later](CancellationToken token) -> QCoro::Task<void> {
        later.outcome = co_await sleepFor(0.03, token, WaitClock::boot);
        later.done = true;
    });
    ASSERT_TRUE(runUntil([&] { return later.done; }, 2000));
    EXPECT_EQ(later.outcome, WaitOutcome::completed);
}

// Twenty waiters alternate between the uptime and boot clocks by slot parity, each with a 5 s
// bound. One fire from another task after 10 ms must complete all of them.
TEST(AsyncToolkit, EventFiredByAnotherTaskResumesItsWaiter)
{
    QObject owner;
    AsyncEvent event;
    std::vector<std::optional<WaitOutcome>> outcomes(20);
    for (size_t slot = 0; slot < outcomes.size(); ++slot) {
        spawnTask(&owner, [&event, &outcomes, slot](CancellationToken token) -> QCoro::Task<void> {
            outcomes[slot] = co_await event.wait(token, 5.0, slot % 2 ? WaitClock::boot : WaitClock::uptime);
        });
    }
    spawnTask(&owner, [&event](CancellationToken token) -> QCoro::Task<void> {
        co_await sleepFor(0.01, token);
        event.fire();
    });
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& outcome) { return outcome.has_value(); });
    }, 3000));
    for (const auto& outcome : outcomes)
        EXPECT_EQ(*outcome, WaitOutcome::completed);
}

// Spawning does not run the body inline, not even up to its first suspension; it starts from the
// event loop.
TEST(AsyncToolkit, SpawnedTaskStartsOnlyAfterTheSpawnerReturns)
{
    QObject owner;
    bool started = false;
    spawnTask(&owner, [&started](CancellationToken) -> QCoro::Task<void> {
        started = true;
        co_return;
    });
    EXPECT_FALSE(started);
    ASSERT_TRUE(runUntil([&] { return started; }, 1000));
}

// The first owner is destroyed at the end of its block and the second task is cancelled, both
// before the loop runs. runFor(50) then gives either task the chance to start.
TEST(AsyncToolkit, TaskNeverRunsWhenItsOwnerIsGoneOrItIsCancelledBeforeStart)
{
    bool ranAfterOwnerGone = false;
    bool ranAfterCancel = false;
    {
        auto owner = std::make_unique<QObject>();
        spawnTask(owner.get(), [&](CancellationToken) -> QCoro::Task<void> {
            ranAfterOwnerGone = true;
            co_return;
        });
    }
    QObject owner;
    TaskHandle handle = spawnTask(&owner, [&](CancellationToken) -> QCoro::Task<void> {
        ranAfterCancel = true;
        co_return;
    });
    handle.cancel();
    sonvela::test::runFor(50);
    EXPECT_FALSE(ranAfterOwnerGone);
    EXPECT_FALSE(ranAfterCancel);
}

// The task keeps going after its owner dies, so it reaches the owner only through a QPointer. That
// pointer turns null when the owner is deleted during the 50 ms sleep.
TEST(AsyncToolkit, TaskWhoseOwnerDiesWhileSuspendedDoesNotTouchIt)
{
    // The owner keeps a counter the task would bump after its wait; it is destroyed mid-wait.
    struct Owner : QObject {
        int touched = 0;
    };
    auto* owner = new Owner;
    bool finished = false;
    bool sawOwner = true;
    spawnTask(owner, [owner, &finished, &sawOwner](CancellationToken token) -> QCoro::Task<void> {
        QPointer<Owner> self(owner);
        co_await sleepFor(0.05, token);
        sawOwner = !self.isNull();
        if (self)
            ++self->touched;
        finished = true;
    });
    // 10 ms in, the task is suspended in its sleep when the owner is deleted.
    sonvela::test::runFor(10);
    delete owner;
    ASSERT_TRUE(runUntil([&] { return finished; }, 2000));
    EXPECT_FALSE(sawOwner);
}

// Three events cover the three ways a wait ends. Firing gives completed, and a 0.03 s bound on an
// event never fired gives timedOut. Destroying an event under an unbounded waiter gives cancelled.
TEST(AsyncToolkit, EventWakesWaitersTimesOutAndCancelsWhenDestroyed)
{
    QObject owner;
    auto fired = std::make_unique<AsyncEvent>();
    auto neverFired = std::make_unique<AsyncEvent>();
    auto destroyed = std::make_unique<AsyncEvent>();
    std::vector<std::optional<WaitOutcome>> outcomes(3);
    // Waiters hold raw event pointers; the destroyed event goes away while its waiter is
    // suspended.
    auto waitOn = [&](AsyncEvent* event, std::optional<double> bound, size_t slot) {
        spawnTask(&owner, [event, bound, slot, &outcomes](CancellationToken token) -> QCoro::Task<void> {
            outcomes[slot] = co_await event->wait(token, bound);
        });
    };
    waitOn(fired.get(), 5.0, 0);
    waitOn(neverFired.get(), 0.03, 1);
    waitOn(destroyed.get(), std::nullopt, 2);
    sonvela::test::runFor(10);
    fired->fire();
    destroyed.reset();
    ASSERT_TRUE(runUntil([&] { return outcomes[0] && outcomes[1] && outcomes[2]; }, 2000));
    EXPECT_EQ(*outcomes[0], WaitOutcome::completed);
    EXPECT_EQ(*outcomes[1], WaitOutcome::timedOut);
    EXPECT_EQ(*outcomes[2], WaitOutcome::cancelled);

    // A wait on an event that already fired completes without suspending.
    std::optional<WaitOutcome> late;
    spawnTask(&owner, [&](CancellationToken token) -> QCoro::Task<void> {
        // Even with a zero bound, an event that has already fired gives completed.
        late = co_await fired->wait(token, 0.0);
    });
    ASSERT_TRUE(runUntil([&] { return late.has_value(); }, 1000));
    EXPECT_EQ(*late, WaitOutcome::completed);
}

// Infinity must act as no bound on both clocks. After 100 ms neither wait has ended, and they end
// only through fire or cancel.
TEST(AsyncToolkit, InfiniteBoundMeansNoBound)
{
    const double endless = std::numeric_limits<double>::infinity();
    for (WaitClock clock : { WaitClock::uptime, WaitClock::boot }) {
        SCOPED_TRACE(clock == WaitClock::uptime ? "uptime clock" : "boot clock");
        QObject owner;
        AsyncEvent event;
        std::optional<WaitOutcome> onEvent;
        std::optional<WaitOutcome> slept;
        spawnTask(&owner, [&, clock](CancellationToken token) -> QCoro::Task<void> {
            onEvent = co_await event.wait(token, endless, clock);
        });
        TaskHandle sleeper = spawnTask(&owner, [&, clock](CancellationToken token) -> QCoro::Task<void> {
            slept = co_await sleepFor(endless, token, clock);
        });
        sonvela::test::runFor(100);
        EXPECT_FALSE(onEvent.has_value()) << "an unbounded wait ended by itself";
        EXPECT_FALSE(slept.has_value()) << "an endless sleep ended by itself";
        event.fire();
        sleeper.cancel();
        ASSERT_TRUE(runUntil([&] { return onEvent && slept; }, 2000));
        EXPECT_EQ(*onEvent, WaitOutcome::completed);
        EXPECT_EQ(*slept, WaitOutcome::cancelled);
    }
}

TEST(AsyncToolkit, EndedWaitsLeaveNoRecordOnTheEvent)
{
    // A poll that waits on an event with a short bound, again and again, and waits that get cancelled.
    QObject owner;
    AsyncEvent event;
    bool polled = false;
    // Forty waits of 1 ms each time out. Afterwards at most one waiter record may remain on the
    // event.
    spawnTask(&owner, [&](CancellationToken token) -> QCoro::Task<void> {
        for (int round = 0; round < 40; ++round)
            co_await event.wait(token, 0.001);
        polled = true;
    });
    ASSERT_TRUE(runUntil([&] { return polled; }, 5000));
    EXPECT_LE(event.waiterRecordCount(), 1u);

    std::vector<TaskHandle> handles;
    int cancelled = 0;
    for (int index = 0; index < 40; ++index) {
        handles.push_back(spawnTask(&owner, [&](CancellationToken token) -> QCoro::Task<void> {
            if (co_await event.wait(token, std::nullopt) == WaitOutcome::cancelled)
                ++cancelled;
        }));
    }
    sonvela::test::runFor(20);
    // All 40 unbounded waits are live here, one record each. After they are cancelled, a new wait
    // that times out must leave at most one record.
    EXPECT_EQ(event.waiterRecordCount(), 40u);
    for (TaskHandle& handle : handles)
        handle.cancel();
    ASSERT_TRUE(runUntil([&] { return cancelled == 40; }, 2000));
    std::optional<WaitOutcome> next;
    spawnTask(&owner, [&](CancellationToken token) -> QCoro::Task<void> { next = co_await event.wait(token, 0.001); });
    ASSERT_TRUE(runUntil([&] { return next.has_value(); }, 2000));
    EXPECT_EQ(*next, WaitOutcome::timedOut);
    EXPECT_LE(event.waiterRecordCount(), 1u);
}

TEST(AsyncToolkitDeathTest, ExceptionLeavingATaskBodyIsLoggedAndFailsLoudly)
{
    // The threadsafe style runs the child by re-executing the test binary, which suits a process
    // that has started threads. The body throws both before and after its first suspension.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Thrown before the first suspension and after one.
    for (bool suspendFirst : { false, true }) {
        EXPECT_DEATH(
            {
                QObject owner;
                spawnTask(&owner, [suspendFirst](CancellationToken token) -> QCoro::Task<void> {
                    if (suspendFirst)
                        co_await sleepFor(0.001, token);
                    throw std::runtime_error("the body broke");
                });
                sonvela::test::runFor(300);
            },
            "task ended with an exception: the body broke");
    }
}

// sleepFor is called on a worker thread and its task is never awaited; the process must still die
// with the off-main-thread message.
TEST(AsyncToolkitDeathTest, ArmingAWaitOffTheMainThreadFailsLoudly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread worker([] {
                CancellationToken token;
                QCoro::Task<WaitOutcome> sleep = sleepFor(0.01, token);
            });
            worker.join();
        },
        "off the main thread");
}

// The server accepts connections but never answers, so both replies stay pending until aborted.
TEST(AsyncToolkit, CancellationAndTimeOutAbortAPendingReply)
{
    // A loopback server that accepts and never answers.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> held;
    // The accepted sockets are kept open; two of them show both requests reached the server before
    // the cancel.
    QObject::connect(&server, &QTcpServer::newConnection, [&] { held.push_back(server.nextPendingConnection()); });
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/hang").arg(server.serverPort()));

    QNetworkAccessManager network;
    QObject owner;
    struct Run {
        QPointer<QNetworkReply> reply;
        std::optional<WaitOutcome> outcome;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };
    Run cancelled, timedOut;
    auto start = [&](Run& run, double bound) {
        return spawnTask(&owner, [&run, &network, url, bound](CancellationToken token) -> QCoro::Task<void> {
            QNetworkReply* reply = network.get(QNetworkRequest(url));
            run.reply = reply;
            run.outcome = co_await awaitReply(reply, token, bound);
            // Both the cancelled and the timed-out reply are expected to report
            // OperationCanceledError.
            run.error = reply->error();
            reply->deleteLater();
        });
    };
    TaskHandle handle = start(cancelled, 30.0);
    start(timedOut, 0.2);
    ASSERT_TRUE(runUntil([&] { return held.size() == 2; }, 3000));
    handle.cancel();
    // The request is aborted by the cancellation itself, before the task even resumes.
    ASSERT_TRUE(cancelled.reply);
    // Checked right after cancel() without running the loop, so the abort happens within the
    // cancel call.
    EXPECT_TRUE(cancelled.reply->isFinished());
    ASSERT_TRUE(runUntil([&] { return cancelled.outcome && timedOut.outcome; }, 3000));
    EXPECT_EQ(*cancelled.outcome, WaitOutcome::cancelled);
    EXPECT_EQ(cancelled.error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(*timedOut.outcome, WaitOutcome::timedOut);
    EXPECT_EQ(timedOut.error, QNetworkReply::OperationCanceledError);
}

// 500 items run on the queue, every fiftieth sleeping 200 µs, and each posts back to the main
// thread. The queue is destroyed after waitUntilIdle, and all results must arrive on the main
// thread in submission order.
TEST(AsyncToolkit, WorkerResultsArriveOnTheMainThreadInSubmissionOrder)
{
    QObject receiver;
    std::vector<int> received;
    bool allOnMain = true;
    {
        SerialQueue queue(QStringLiteral("ai.quillory.test-queue"));
        EXPECT_EQ(queue.label(), QStringLiteral("ai.quillory.test-queue"));
        for (int index = 0; index < 500; ++index) {
            queue.async([&, index] {
                if (index % 50 == 0)
                    QThread::usleep(200); // uneven work must not reorder results
                postToMainThread(&receiver, [&, index] {
                    allOnMain = allOnMain && isMainThread();
                    received.push_back(index);
                });
            });
        }
        queue.waitUntilIdle();
    }
    ASSERT_TRUE(runUntil([&] { return received.size() == 500; }, 3000));
    for (int index = 0; index < 500; ++index)
        ASSERT_EQ(received[index], index);
    EXPECT_TRUE(allOnMain);
}

// Destroying the queue at the end of the block runs all 20 items first, so ran reads 20 right
// after. Their posts target a receiver destroyed before the loop runs, so none is delivered.
TEST(AsyncToolkit, SerialQueueRunsQueuedWorkBeforeItIsDestroyedAndPostsAreDroppedForDeadReceivers)
{
    std::atomic<int> ran { 0 };
    int delivered = 0;
    auto receiver = std::make_unique<QObject>();
    {
        SerialQueue queue(QStringLiteral("test.drain"));
        for (int index = 0; index < 20; ++index)
            queue.async([&] {
                QThread::usleep(100);
                ++ran;
                postToMainThread(receiver.get(), [&] { ++delivered; });
            });
    }
    EXPECT_EQ(ran.load(), 20);
    receiver.reset();
    sonvela::test::runFor(20);
    EXPECT_EQ(delivered, 0);
}

// The one slot for delayed work: it runs once its time has come (not before), a later call replaces
// it, clearDelayed() empties it, and a queue destroyed first never runs it.
TEST(AsyncToolkit, SerialQueueRunsDelayedWorkWhenDueUnlessReplacedOrCleared)
{
    using Clock = std::chrono::steady_clock;
    // Polls from the test thread for up to 5 s; the queue runs on its own thread, so no event loop
    // is needed.
    const auto waitFor = [](const std::atomic<int>& value, int expected) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (value.load() != expected && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return value.load() == expected;
    };
    std::atomic<int> ran { 0 };
    std::atomic<int> replaced { 0 };
    Clock::time_point ranAt;
    SerialQueue queue(QStringLiteral("test.delayed"));
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(80);
    // Due 40 ms earlier, then replaced by the next asyncAt, so it must never run.
    queue.asyncAt(due - std::chrono::milliseconds(40), [&] { ++replaced; });
    queue.asyncAt(due, [&] {
        ranAt = Clock::now();
        ++ran;
    });
    queue.async([] {}); // ordinary work meanwhile leaves the delayed work waiting
    ASSERT_TRUE(waitFor(ran, 1));
    // Delayed work must run no earlier than its due time.
    EXPECT_GE(ranAt, due);
    EXPECT_EQ(replaced.load(), 0);

    // Set, then cleared at once. The 80 ms sleep outlasts its 30 ms due time, so a clear that had
    // no effect would show as replaced becoming 1.
    queue.asyncAt(Clock::now() + std::chrono::milliseconds(30), [&] { ++replaced; });
    queue.clearDelayed();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    queue.waitUntilIdle();
    EXPECT_EQ(replaced.load(), 0);

    std::atomic<int> afterDestruction { 0 };
    {
        // Destroyed 20 ms before its delayed item is due; waiting 50 ms shows the item never runs.
        SerialQueue shortLived(QStringLiteral("test.delayed-gone"));
        shortLived.asyncAt(Clock::now() + std::chrono::milliseconds(20), [&] { ++afterDestruction; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(afterDestruction.load(), 0);
}

TEST(AsyncToolkit, SerialQueueLogsAThrowingWorkItemAndRunsOn)
{
    std::atomic<int> ran { 0 };
    SerialQueue queue(QStringLiteral("test.throwing"));
    // A std exception and a thrown int are both caught; the third item, and one queued later,
    // still run.
    queue.async([] { throw std::runtime_error("broken item"); });
    queue.async([] { throw 42; });
    queue.async([&] { ++ran; });
    queue.waitUntilIdle();
    EXPECT_EQ(ran.load(), 1);
    queue.async([&] { ++ran; });
    queue.waitUntilIdle();
    EXPECT_EQ(ran.load(), 2);
}

TEST(AsyncToolkitDeathTest, WaitingForASerialQueueOnItsOwnThreadFailsLoudly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The item waits on its own queue from the queue's thread, a wait that could never end, so the
    // process must abort with the message.
    EXPECT_DEATH(
        {
            SerialQueue queue(QStringLiteral("test.self-wait"));
            queue.async([&queue] { queue.waitUntilIdle(); });
            queue.waitUntilIdle();
        },
        "waitUntilIdle called on the queue's own thread");
}

TEST(AsyncToolkit, GenerationCounterInvalidatesOlderGenerations)
{
    GenerationCounter counter;
    const uint64_t first = counter.current();
    EXPECT_TRUE(counter.isCurrent(first));
    // advance returns the new generation, which becomes current, and the earlier value stops being
    // current.
    const uint64_t second = counter.advance();
    EXPECT_NE(first, second);
    EXPECT_FALSE(counter.isCurrent(first));
    EXPECT_TRUE(counter.isCurrent(second));
}

TEST(AsyncToolkit, UptimeClocksAreMonotonicSeconds)
{
    // Readings are positive seconds that don't decrease between two reads. The boot clock gets 1 s
    // of slack against the uptime reading.
    const double a = systemUptime();
    const double b = systemUptime();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
    EXPECT_GE(bootUptime(), a - 1.0); // the boot clock includes time asleep, so it is never behind
}
