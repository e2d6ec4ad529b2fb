/*
 * Checks how the recorder links each captured packet with the frame that sent it and with the
 * result message that later names its audio. Each test feeds recordPacket calls in byte order, and
 * sometimes markSent calls. It then reads markers() or measuredCapturePackets() directly, or calls
 * observe() with a result message and the uptime when it was received. Callers must record packets
 * before they can observe them.
 */
#include "core/providers/tencent/TencentLatencyRecorder.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace sonvela;

namespace {

// A successful final result whose audio spans startMs to startMs + 500 ms. An empty target gives
// no observation (see the first test).
QJsonObject resultAt(int64_t startMs, const char* target = "译文")
{
    return QJsonObject { { "code", 0 }, { "sentence_id", "s" },
        { "result", QJsonObject { { "start_time", qint64(startMs) }, { "end_time", qint64(startMs + 500) },
                        { "target_text", target }, { "sentence_end", true } } } };
}

} // namespace

TEST(TencentLatencyRecorderTest, ChoosesTheFirstAudiblePacketNearTheResultStart)
{
    TencentLatencyRecorder recorder;
    // 100 ms packets (3200 bytes) from byte 0; packet k spans k*100 … (k+1)*100 ms.
    for (int k = 0; k < 20; ++k) {
        // At 3200 bytes per 100 ms, result start 1000 ms is byte 32,000, and the window reaches
        // 9,600 bytes (300 ms) either side of it. Packet 5 has no level but lies outside that
        // window. Packet 6 lies inside it but is too quiet.
        const std::optional<double> level = k == 6 ? 0.0079 : (k == 5 ? std::nullopt : std::optional<double>(0.5));
        recorder.recordPacket(k * 3200, 3200, 10.0 + k * 0.1, level);
    }
    // Window for 1000 ms: bytes 22,400 … 41,600. Packets 6 (too quiet) and 7 meet it; 7 is the first audible.
    std::optional<LatencyProviderObservation> observation = recorder.observe(resultAt(1000), 20.0);
    ASSERT_TRUE(observation);
    // This is packet 7's uptime: 10.0 + 7 × 0.1.
    EXPECT_EQ(observation->captureUptime, 10.7);
    EXPECT_EQ(observation->capturePacketBytes, 3200);
    EXPECT_EQ(observation->capturePacketDurationMs, 100.0);
    // No markSent was made, so every send-side figure stays empty and no packet counts as
    // measured.
    EXPECT_FALSE(observation->sendUptime);
    EXPECT_FALSE(observation->audioBufferMs);
    EXPECT_FALSE(observation->webSocketSendCallMs);
    EXPECT_FALSE(observation->meanCaptureToSendMs);
    EXPECT_EQ(observation->measuredCapturePackets, 0);
    EXPECT_EQ(observation->receivedUptime, 20.0);
    EXPECT_EQ(observation->id, "s");
    EXPECT_TRUE(observation->isFinal);
    EXPECT_TRUE(observation->hasTarget);
    // resultAt gives no source_text, so hasSource is false.
    EXPECT_FALSE(observation->hasSource);

    // Near the start the window begins at byte 0, and packet 0 (audible) is chosen.
    observation = recorder.observe(resultAt(100), 20.0);
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->captureUptime, 10.0);

    // No observation comes from an empty target, a message without a result, or an empty object.
    EXPECT_FALSE(recorder.observe(resultAt(1000, ""), 20.0));
    EXPECT_FALSE(recorder.observe(QJsonObject { { "code", 0 } }, 20.0));
    EXPECT_FALSE(recorder.observe(QJsonObject(), 20.0));
}

TEST(TencentLatencyRecorderTest, MarksPacketsByTheFrameThatCarriesTheirFirstBytes)
{
    TencentLatencyRecorder recorder;
    // The packets span bytes 0–4000 and 4000–8000.
    recorder.recordPacket(0, 4000, 1.0, 0.5);
    recorder.recordPacket(4000, 4000, 1.1, 0.5);
    // The first argument is the frame's end byte. The frame covers 0–6400, so both packets start
    // inside it; the second frame (6400–8000) starts neither.
    recorder.markSent(6400, 6400, 1.5, 1.52);
    recorder.markSent(8000, 1600, 2.0, 2.01);
    ASSERT_EQ(recorder.markers().size(), 2u);
    EXPECT_EQ(recorder.markers()[0].sentAt, 1.52);
    EXPECT_EQ(recorder.markers()[1].sentAt, 1.52); // spans both frames: the first one marks it
    // The send call took 1.52 − 1.5 = 0.02 s, which is 20 ms.
    EXPECT_NEAR(*recorder.markers()[1].sendCallMs, 20.0, 1e-9);
    EXPECT_EQ(recorder.measuredCapturePackets(), 2);
    recorder.setWebSocketRTTMs(12.5);

    const std::optional<LatencyProviderObservation> observation = recorder.observe(resultAt(0), 3.0);
    ASSERT_TRUE(observation);
    // A result at 0 ms picks packet 0, so the buffer is (1.52 − 1.0) × 1000 = 520 ms. Packet 1
    // waited (1.52 − 1.1) × 1000 = 420 ms.
    EXPECT_NEAR(*observation->audioBufferMs, 520.0, 1e-6);
    EXPECT_NEAR(*observation->meanCaptureToSendMs, (520.0 + 420.0) / 2, 1e-6);
    EXPECT_EQ(observation->webSocketRTTMs, 12.5);
}

// After 6000 markers the next packet trims the oldest 1000. That leaves 5001, starting at byte
// 1000 × 2 = 2000.
TEST(TencentLatencyRecorderTest, TrimsTheOldestThousandMarkersAtTheCap)
{
    TencentLatencyRecorder recorder;
    for (int i = 0; i < 6000; ++i)
        recorder.recordPacket(i * 2, 2, i, 0.5);
    EXPECT_EQ(recorder.markers().size(), 6000u);
    recorder.recordPacket(12000, 2, 6000, 0.5);
    EXPECT_EQ(recorder.markers().size(), 5001u);
    EXPECT_EQ(recorder.markers().front().startByte, 2000);
}

TEST(TencentLatencyRecorderTest, SurvivesExtremeMediaTimes)
{
    TencentLatencyRecorder recorder;
    recorder.recordPacket(0, 3200, 1.0, 0.5);
    // 9.2e18 ms times 32 bytes per ms goes past the int64 range, and so does its negative. Those
    // starts still give an observation, but without a capture. −5 ms maps to byte 0, the one
    // packet.
    for (double start : { 9.2e18, -9.2e18, -5.0 }) {
        const QJsonObject message { { "code", 0 },
            { "result", QJsonObject { { "start_time", start }, { "source_text", "x" } } } };
        const std::optional<LatencyProviderObservation> observation = recorder.observe(message, 1.0);
        ASSERT_TRUE(observation);
        EXPECT_EQ(observation->captureUptime.has_value(), start == -5.0) << start;
    }
}
