#include "core/providers/tencent/AudioSendPacer.h"
#include "core/providers/tencent/TencentAudioStream.h"

#include "support/core/EventLoop.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace sonvela;

TEST(AudioSendPacerTest, DatesFramesFromTheOriginAndSpacesThem)
{
    const struct {
        double origin;
        int64_t sent;
        std::optional<double> previousStart;
        double expected;
    } cases[] = {
        { 100.0, 64000, 101.95, 102.07 },
        { 100.0, 64000, std::nullopt, 102.0 },
        { 100.0, 64000, 101.0, 102.0 },
        { 100.0, 0, std::nullopt, 100.0 },
        // Pre-roll 2 s in the past: the spacing alone governs until real time is reached.
        { 98.0, 6400, 100.0, 100.12 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(AudioSendPacer::deadline(c.origin, c.sent, c.previousStart), c.expected, 1e-9) << c.sent;
    EXPECT_DOUBLE_EQ(AudioSendPacer::initialOriginUptime(50.0, -10), 50.0);
    EXPECT_DOUBLE_EQ(AudioSendPacer::initialOriginUptime(50.0, 64000), 48.0);
}

namespace {

QByteArray frame(int tag)
{
    return QByteArray(4, static_cast<char>(tag));
}

QCoro::Task<void> takeAll(std::shared_ptr<TencentAudioStream> stream, QList<QByteArray>* taken, bool* ended)
{
    while (std::optional<QByteArray> next = co_await stream->next(CancellationToken()))
        taken->append(*next);
    *ended = true;
}

} // namespace

TEST(AudioSendPacerTest, StreamKeepsTheNewestFramesAndSaysWhenItDropsOne)
{
    auto stream = std::make_shared<TencentAudioStream>(3);
    EXPECT_EQ(stream->yield(frame(1)), TencentAudioStream::YieldResult::enqueued);
    EXPECT_EQ(stream->yield(frame(2)), TencentAudioStream::YieldResult::enqueued);
    EXPECT_EQ(stream->yield(frame(3)), TencentAudioStream::YieldResult::enqueued);
    EXPECT_EQ(stream->yield(frame(4)), TencentAudioStream::YieldResult::dropped);
    stream->finish();
    EXPECT_EQ(stream->yield(frame(5)), TencentAudioStream::YieldResult::terminated);

    QList<QByteArray> taken;
    bool ended = false;
    takeAll(stream, &taken, &ended);
    ASSERT_TRUE(test::runUntil([&] { return ended; }));
    EXPECT_EQ(taken, QList<QByteArray>({ frame(2), frame(3), frame(4) }));
}

TEST(AudioSendPacerTest, StreamHandsAFrameStraightToAWaitingConsumer)
{
    auto stream = std::make_shared<TencentAudioStream>(1);
    QList<QByteArray> taken;
    bool ended = false;
    takeAll(stream, &taken, &ended);
    // The consumer is suspended: the first frame goes to it and does not count as waiting.
    EXPECT_EQ(stream->yield(frame(1)), TencentAudioStream::YieldResult::enqueued);
    EXPECT_EQ(stream->yield(frame(2)), TencentAudioStream::YieldResult::enqueued);
    EXPECT_EQ(stream->waitingFrames(), 1);
    stream->finish();
    ASSERT_TRUE(test::runUntil([&] { return ended; }));
    EXPECT_EQ(taken, QList<QByteArray>({ frame(1), frame(2) }));
}
