#include "core/audio/AudioActivityDetector.h"
#include "core/recovery/ContentRecoveryGate.h"
#include "core/session/ProviderFailureMessages.h"

#include <QByteArray>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

using namespace sonvela;

namespace {

constexpr double kQuiet = AudioActivityDetector::contentQuietThreshold;
using Reason = ContentRecoveryGate::BoundaryReason;

// A 20 ms frame (640 bytes) of one repeated sample; its RMS is |value| / 32768.
QByteArray frames(int16_t value, int count = 1)
{
    QByteArray data(count * 640, Qt::Uninitialized);
    for (int index = 0; index < count * 320; ++index)
        qToLittleEndian<qint16>(value, data.data() + index * 2);
    return data;
}

QByteArray quietFrames(int count) { return frames(5, count); } // RMS ≈ 0.00015
QByteArray loudFrames(int count) { return frames(3000, count); } // RMS ≈ 0.09

QByteArray marker(int bytes) { return QByteArray(bytes, '\x11'); }

} // namespace

TEST(ContentRecoveryGate, AllowsThreeRecoveriesPerSixtySeconds)
{
    ContentRecoveryGate gate;
    EXPECT_TRUE(gate.begin(0));
    EXPECT_TRUE(gate.begin(10));
    EXPECT_TRUE(gate.begin(20));
    EXPECT_FALSE(gate.begin(59));
    EXPECT_TRUE(gate.begin(60.0)); // the incident at 0 s is exactly 60 s old
    EXPECT_FALSE(gate.begin(69.9)); // 10, 20 and 60 are still inside the window
    EXPECT_TRUE(gate.begin(70));

    // The history survives recoveries and is cleared only by reset.
    EXPECT_FALSE(gate.begin(71));
    gate.reset();
    EXPECT_TRUE(gate.begin(71));
}

TEST(ContentRecoveryGate, RefusedBeginChangesNothing)
{
    ContentRecoveryGate gate;
    gate.begin(0);
    gate.begin(1);
    gate.begin(2);
    // Release the third wait at a quiet boundary; a refused begin must not start waiting again.
    EXPECT_TRUE(gate.filter(quietFrames(9), 3.0, kQuiet).isEmpty());
    ASSERT_FALSE(gate.waitingForBoundary());
    EXPECT_FALSE(gate.begin(5));
    EXPECT_FALSE(gate.waitingForBoundary());
    EXPECT_EQ(gate.boundaryReason(), Reason::quiet);
    const QByteArray later = loudFrames(1);
    EXPECT_EQ(gate.filter(later, 5.5, kQuiet), later);
}

TEST(ContentRecoveryGate, DropsWholePacketsThatBeganBeforeTheCutoff)
{
    ContentRecoveryGate gate;
    ASSERT_TRUE(gate.begin(100));

    struct Case {
        int bytes;
        double capturedAt;
        bool dropped;
    };
    const Case cases[] = {
        { 3200, 100.05, true }, // began at 99.95: straddles the cut-off, dropped whole
        { 3200, 99.0, true },
        { 16000, 100.5, false }, // began exactly at the cut-off
        { 3200, 100.15, false }, // began at 100.05: held while waiting
    };
    int64_t expectedDiscarded = 0;
    for (const Case& c : cases) {
        const QByteArray packet = frames(3000, c.bytes / 640);
        const int64_t before = gate.discardedBytes();
        EXPECT_TRUE(gate.filter(packet, c.capturedAt, kQuiet).isEmpty()) << c.capturedAt;
        // Held audio is examined frame by frame and discarded too; dropped audio is counted whole.
        expectedDiscarded += c.bytes;
        EXPECT_EQ(gate.discardedBytes() - before, c.bytes) << c.capturedAt;
        EXPECT_TRUE(gate.waitingForBoundary()) << c.capturedAt;
    }
    EXPECT_EQ(gate.discardedBytes(), expectedDiscarded);
}

TEST(ContentRecoveryGate, NineConsecutiveQuietFramesReleaseTheAudioAfterThem)
{
    ContentRecoveryGate gate;
    ASSERT_TRUE(gate.begin(10));

    // Eight quiet frames and a loud one: the count starts over.
    EXPECT_TRUE(gate.filter(quietFrames(8) + loudFrames(1), 10.5, kQuiet).isEmpty());
    EXPECT_TRUE(gate.waitingForBoundary());

    // Nine quiet frames, then 100 bytes in the same packet: those 100 bytes go on.
    const QByteArray tail = marker(100);
    const QByteArray released = gate.filter(quietFrames(9) + tail, 11.0, kQuiet);
    EXPECT_EQ(released, tail);
    EXPECT_FALSE(gate.waitingForBoundary());
    EXPECT_EQ(gate.boundaryReason(), Reason::quiet);
    EXPECT_EQ(gate.discardedBytes(), 18 * 640);

    // Afterwards every packet passes unchanged, quiet or not, and the deadline no longer applies.
    const QByteArray next = loudFrames(2);
    EXPECT_EQ(gate.filter(next, 11.1, kQuiet), next);
    EXPECT_FALSE(gate.releaseIfTimedOut(20));
    EXPECT_EQ(gate.boundaryReason(), Reason::quiet);
    EXPECT_EQ(gate.filter(quietFrames(1), 20, kQuiet), quietFrames(1));
}

TEST(ContentRecoveryGate, FramesAreAssembledAcrossPackets)
{
    ContentRecoveryGate gate;
    ASSERT_TRUE(gate.begin(10));

    // Nine quiet frames plus 40 bytes, delivered in 300-byte packets: the boundary is found in the
    // packet that completes the ninth frame, and only the bytes after it go on.
    const QByteArray stream = quietFrames(9) + marker(40);
    QByteArray passed;
    int releasingPacket = -1;
    int packet = 0;
    for (qsizetype offset = 0; offset < stream.size(); offset += 300, ++packet) {
        const QByteArray out = gate.filter(stream.mid(offset, 300), 10.5 + packet * 0.01, kQuiet);
        if (!out.isEmpty() && releasingPacket < 0)
            releasingPacket = packet;
        passed += out;
    }
    EXPECT_EQ(releasingPacket, 19); // bytes 5700…5999 hold the end of the ninth frame (5760)
    EXPECT_EQ(passed, stream.mid(9 * 640));
    EXPECT_EQ(gate.boundaryReason(), Reason::quiet);
}

TEST(ContentRecoveryGate, FrameAtExactlyTheThresholdIsNotQuiet)
{
    ContentRecoveryGate gate;
    ASSERT_TRUE(gate.begin(10));
    const QByteArray frame = frames(100);
    const double threshold = ContentRecoveryGate::rms(frame);
    EXPECT_TRUE(gate.filter(frames(100, 12), 10.5, threshold).isEmpty());
    EXPECT_TRUE(gate.waitingForBoundary());
    // Just above the level they are quiet.
    EXPECT_TRUE(gate.filter(frames(100, 9), 10.6, std::nextafter(threshold, 1.0)).isEmpty());
    EXPECT_FALSE(gate.waitingForBoundary());
}

TEST(ContentRecoveryGate, WithoutQuietTheWaitEndsAfterThreeSeconds)
{
    ContentRecoveryGate gate;
    ASSERT_TRUE(gate.begin(10));
    EXPECT_TRUE(gate.filter(loudFrames(1) + marker(360), 11, kQuiet).isEmpty()); // 360 bytes pending
    EXPECT_EQ(gate.discardedBytes(), 640);

    EXPECT_FALSE(gate.releaseIfTimedOut(12.99));
    EXPECT_TRUE(gate.waitingForBoundary());
    EXPECT_TRUE(gate.releaseIfTimedOut(13.0));
    EXPECT_FALSE(gate.waitingForBoundary());
    EXPECT_EQ(gate.boundaryReason(), Reason::maximumWait);
    EXPECT_EQ(gate.discardedBytes(), 1000); // the pending bytes were dropped
    EXPECT_FALSE(gate.releaseIfTimedOut(14)); // nothing left to release

    // The cut-off moved to the deadline: audio that began before 13 s is still dropped.
    const QByteArray packet = loudFrames(1);
    EXPECT_TRUE(gate.filter(packet, 13.01, kQuiet).isEmpty());
    EXPECT_EQ(gate.discardedBytes(), 1640);
    EXPECT_EQ(gate.filter(packet, 13.03, kQuiet), packet);
}

TEST(ContentRecoveryGate, APacketAtOrAfterTheDeadlineReleasesTheWaitItself)
{
    struct Case {
        double capturedAt;
        bool passes;
    };
    const Case cases[] = {
        { 13.0, false }, // releases, but the packet began before the new cut-off
        { 13.5, true }, // releases and passes in the same call
    };
    for (const Case& c : cases) {
        ContentRecoveryGate gate;
        ASSERT_TRUE(gate.begin(10));
        gate.filter(marker(200), 10.5, kQuiet);
        const QByteArray packet = loudFrames(1);
        EXPECT_EQ(gate.filter(packet, c.capturedAt, kQuiet).isEmpty(), !c.passes) << c.capturedAt;
        EXPECT_FALSE(gate.waitingForBoundary());
        EXPECT_EQ(gate.boundaryReason(), Reason::maximumWait);
        EXPECT_EQ(gate.discardedBytes(), 200 + (c.passes ? 0 : 640)) << c.capturedAt;
    }

    // An empty packet still ends the wait.
    ContentRecoveryGate gate;
    ASSERT_TRUE(gate.begin(10));
    EXPECT_TRUE(gate.filter(QByteArray(), 13.2, kQuiet).isEmpty());
    EXPECT_EQ(gate.boundaryReason(), Reason::maximumWait);
}

TEST(ContentRecoveryGate, BeginWhileWaitingStartsOverWithoutCountingHeldAudio)
{
    ContentRecoveryGate gate;
    ASSERT_TRUE(gate.begin(10));
    gate.filter(quietFrames(5) + marker(100), 10.5, kQuiet);
    EXPECT_EQ(gate.discardedBytes(), 5 * 640);

    ASSERT_TRUE(gate.begin(11));
    EXPECT_EQ(gate.discardedBytes(), 5 * 640); // the 100 held bytes are dropped uncounted
    EXPECT_EQ(gate.boundaryReason(), std::nullopt);
    // The quiet count started over: four more quiet frames do not make a boundary.
    EXPECT_TRUE(gate.filter(quietFrames(4), 11.5, kQuiet).isEmpty());
    EXPECT_TRUE(gate.waitingForBoundary());
    // The deadline moved with the new begin.
    EXPECT_FALSE(gate.releaseIfTimedOut(13.5));
    EXPECT_TRUE(gate.releaseIfTimedOut(14.0));

    gate.reset();
    EXPECT_FALSE(gate.waitingForBoundary());
    EXPECT_EQ(gate.boundaryReason(), std::nullopt);
    EXPECT_EQ(gate.discardedBytes(), 0);
    const QByteArray old = loudFrames(1);
    EXPECT_EQ(gate.filter(old, 5, kQuiet), old); // no cut-off after reset
}

TEST(ContentRecoveryGate, RmsOfPcm16)
{
    struct Case {
        QByteArray data;
        double rms;
    };
    QByteArray fullScale(2, Qt::Uninitialized);
    qToLittleEndian<qint16>(-32768, fullScale.data());
    const Case cases[] = {
        { QByteArray(), 0 },
        { QByteArray(1, '\x7f'), 0 },
        { fullScale, 1.0 },
        { frames(16384), 0.5 },
        { frames(-16384) + QByteArray(1, '\x7f'), 0.5 }, // trailing odd byte ignored
        { QByteArray(640, '\0'), 0 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ContentRecoveryGate::rms(c.data), c.rms) << c.data.size();
}

TEST(ContentRecoveryGate, NamedTextsAndRawValues)
{
    EXPECT_EQ(ContentRecoveryGate::blockedMessage, QStringLiteral("翻译内容检查未通过；请切换片段后重试"));
    EXPECT_EQ(ContentRecoveryGate::blockedMessage, ProviderFailureMessages::relayContentCheckBlocked);
    EXPECT_EQ(rawValue(Reason::quiet), QStringLiteral("quiet"));
    EXPECT_EQ(rawValue(Reason::maximumWait), QStringLiteral("maximum_wait"));
    EXPECT_EQ(fromRawValue<Reason>(QStringLiteral("maximum_wait")), Reason::maximumWait);
    EXPECT_EQ(fromRawValue<Reason>(QStringLiteral("maximumWait")), std::nullopt);
    EXPECT_EQ(ContentRecoveryGate::quietBoundaryMs / ContentRecoveryGate::frameMs, 9);
}
