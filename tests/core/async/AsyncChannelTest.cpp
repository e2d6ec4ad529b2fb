#include "core/async/AsyncChannel.h"
#include "support/core/EventLoop.h"

#include <QByteArray>
#include <QList>
#include <gtest/gtest.h>

#include <memory>

using namespace sonvela;
using sonvela::test::runUntil;

namespace {

QCoro::Task<void> drain(std::shared_ptr<AsyncChannel<QByteArray>> channel, CancellationToken token,
    QList<QByteArray>* taken, bool* ended)
{
    while (std::optional<QByteArray> item = co_await channel->receive(token))
        taken->append(*item);
    *ended = true;
}

// Takes items until the channel ends; "slow" makes it wait a little before the next receive, and "last"
// makes it let go of the channel and end.
QCoro::Task<void> consume(std::shared_ptr<AsyncChannel<QByteArray>> channel, QList<QByteArray>* taken, bool* ended)
{
    const CancellationToken token;
    while (std::optional<QByteArray> item = co_await channel->receive(token)) {
        taken->append(*item);
        if (*item == "slow") {
            const WaitOutcome slept = co_await sleepFor(0.02, token);
            Q_UNUSED(slept);
        }
        if (*item == "last") {
            channel.reset();
            break;
        }
    }
    *ended = true;
}

} // namespace

TEST(AsyncChannelTest, HandedOverWithinSendTheConsumerRunsBeforeTrySendReturns)
{
    auto channel = std::make_shared<AsyncChannel<QByteArray>>(2, AsyncChannel<QByteArray>::HandOver::withinSend);
    QList<QByteArray> taken;
    bool ended = false;
    consume(channel, &taken, &ended);

    // The consumer is suspended: it takes each item within the call.
    EXPECT_TRUE(channel->trySend("a"));
    EXPECT_EQ(taken, (QList<QByteArray> { "a" }));
    EXPECT_TRUE(channel->trySend("slow"));
    EXPECT_EQ(taken, (QList<QByteArray> { "a", "slow" }));

    // While it waits elsewhere, items wait in order (and count against the capacity) and are taken
    // from the event loop.
    EXPECT_TRUE(channel->trySend("b"));
    EXPECT_TRUE(channel->trySend("c"));
    EXPECT_FALSE(channel->trySend("d"));
    EXPECT_EQ(taken.size(), 2);
    ASSERT_TRUE(runUntil([&] { return taken.size() == 4; }));
    EXPECT_EQ(taken, (QList<QByteArray> { "a", "slow", "b", "c" }));

    // A consumer that lets go of the channel within the hand-over may destroy it: trySend touches
    // nothing of it afterwards.
    AsyncChannel<QByteArray>* raw = channel.get();
    channel.reset();
    EXPECT_TRUE(raw->trySend("last"));
    EXPECT_TRUE(ended);
    EXPECT_EQ(taken.back(), "last");
}

TEST(AsyncChannelTest, HoldsAtMostCapacityWaitingItemsAndRefusesTheNewest)
{
    auto channel = std::make_shared<AsyncChannel<QByteArray>>(2);
    QList<QByteArray> taken;
    bool ended = false;
    // The consumer is suspended: the first item goes straight to it and does not count as waiting.
    drain(channel, CancellationToken(), &taken, &ended);
    EXPECT_TRUE(channel->trySend("a"));
    EXPECT_EQ(channel->waitingCount(), 0);
    EXPECT_TRUE(channel->trySend("b"));
    EXPECT_TRUE(channel->trySend("c"));
    EXPECT_EQ(channel->waitingCount(), 2);
    EXPECT_FALSE(channel->trySend("d"));
    channel->close();
    EXPECT_TRUE(channel->isClosed());
    EXPECT_FALSE(channel->trySend("e"));
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(taken, (QList<QByteArray> { "a", "b", "c" }));
}

TEST(AsyncChannelTest, ItemsSentBeforeTheConsumerArrivesAreReceivedInOrderAfterClose)
{
    auto channel = std::make_shared<AsyncChannel<QByteArray>>(3);
    EXPECT_TRUE(channel->trySend("1"));
    EXPECT_TRUE(channel->trySend("2"));
    channel->close();
    QList<QByteArray> taken;
    bool ended = false;
    drain(channel, CancellationToken(), &taken, &ended);
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(taken, (QList<QByteArray> { "1", "2" }));
}

TEST(AsyncChannelTest, CancellingTheConsumerOrDiscardingEndsIt)
{
    auto channel = std::make_shared<AsyncChannel<QByteArray>>(80);
    QList<QByteArray> taken;
    bool ended = false;
    CancellationToken token;
    drain(channel, token, &taken, &ended);
    token.cancel();
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_TRUE(taken.isEmpty());

    auto discarded = std::make_shared<AsyncChannel<QByteArray>>(80);
    EXPECT_TRUE(discarded->trySend("x"));
    discarded->closeAndDiscard();
    bool discardedEnded = false;
    drain(discarded, CancellationToken(), &taken, &discardedEnded);
    ASSERT_TRUE(runUntil([&] { return discardedEnded; }));
    EXPECT_TRUE(taken.isEmpty());
}

TEST(AsyncChannelTest, CarriesMoveOnlyItems)
{
    auto channel = std::make_shared<AsyncChannel<std::unique_ptr<int>>>(1);
    EXPECT_TRUE(channel->trySend(std::make_unique<int>(7)));
    EXPECT_FALSE(channel->trySend(std::make_unique<int>(8)));
    int received = 0;
    bool ended = false;
    [](std::shared_ptr<AsyncChannel<std::unique_ptr<int>>> channel, int* received, bool* ended) -> QCoro::Task<void> {
        std::optional<std::unique_ptr<int>> item = co_await channel->receive(CancellationToken());
        *received = item && *item ? **item : -1;
        *ended = true;
    }(channel, &received, &ended);
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(received, 7);
}
