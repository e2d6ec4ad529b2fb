/*
 * Tests LatencyDebugMonitor, which gathers provider observations per sentence id through
 * received(). On submitted() it turns one sentence into a readable report and a field map, and
 * adds that sentence's total to running statistics exposed by snapshot(). Each id is reported at
 * most once, an unknown or untranslated id gives no report, and the number of remembered sentences
 * is bounded. Uptimes go in as seconds, and stages are reported in milliseconds from the capture.
 */
#include "core/diagnostics/LatencyDebugMonitor.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace sonvela;

namespace {

// Sets only the id, the receive uptime in seconds and the source, target and final flags; every
// other figure keeps its default.
LatencyProviderObservation observation(const QString& id, double received, bool hasSource, bool hasTarget,
    bool isFinal = false)
{
    LatencyProviderObservation o;
    o.id = id;
    o.receivedUptime = received;
    o.hasSource = hasSource;
    o.hasTarget = hasTarget;
    o.isFinal = isFinal;
    return o;
}

} // namespace

TEST(LatencyDebugMonitorTest, ReportsEachSentenceOnceWithTheFullText)
{
    LatencyDebugMonitor monitor;
    // The first source text arrives at 10.25 s, 250 ms after the capture at 10.0 s.
    LatencyProviderObservation first = observation("s1", 10.25, true, false);
    first.providerStartMs = 1200;
    first.providerEndMs = 2400;
    first.captureUptime = 10.0;
    first.sendUptime = 10.0625;
    first.capturePacketBytes = 640;
    first.capturePacketDurationMs = 20;
    first.audioBufferMs = 62.5;
    first.meanCaptureToSendMs = 45;
    first.measuredCapturePackets = 12;
    first.webSocketSendCallMs = 1.25;
    first.webSocketRTTMs = 29;
    monitor.received(first);

    // Fills only what is still missing; the running figures follow the latest observation.
    LatencyProviderObservation second = observation("s1", 10.5, true, true, false);
    second.providerStartMs = 1200;
    second.providerEndMs = 2600;
    // A different capture time is ignored, because the capture point is already known.
    second.captureUptime = 9.0;
    second.audioBufferMs = 99;
    second.meanCaptureToSendMs = 47.5;
    second.measuredCapturePackets = 13;
    second.webSocketRTTMs = 30.5;
    // The report's provider range ends at 2600, so the provider end follows this later
    // observation.
    monitor.received(second);
    // A repeated target text, final this time, moves nothing of the first translation.
    LatencyProviderObservation third = second;
    third.receivedUptime = 10.625;
    third.isFinal = true;
    // The first target arrived at 10.5 s and stays the translation point; sentence_end stays false
    // and interim stays true, both taken from that first target.
    monitor.received(third);

    // An id that was never observed gives no report.
    EXPECT_EQ(monitor.submitted("other", "m", "en", 11), std::nullopt);
    const std::optional<LatencyDebugMonitor::Report> report = monitor.submitted("s1", "speech-model", "en", 10.75);
    ASSERT_TRUE(report);
    // From capture at 10.0 s: send at 10.0625 s is +62 ms, ASR at 10.25 s is +250, translation at
    // 10.5 s is +500 and submit at 10.75 s is +750. Halves round to the even neighbour in the
    // text: 62.5 → 62, 47.5 → 48, 30.5 → 30, and 1.25 → 1.
    const QStringList expected {
        "[Latency] sentence_id=s1 provider_media=1200-2600 ms",
        "Audio captured         0 ms (RMS speech proxy; capture packet resolution)",
        "Audio sent           +62 ms (WebSocket send completion)",
        "First ASR result     +250 ms",
        "First translation    +500 ms (ASR and translation in same provider packet: 250 ms; provider internal "
        "time unknown)",
        "Subtitle UI submit   +750 ms (translation → submit 250 ms)",
        "Subtitle rendered      N/A (pixel presentation cannot be observed reliably)",
        "TOTAL                +750 ms (T0 → T4; T5 unavailable)",
        "audio chunk size: 640 bytes capture / 6400 bytes WebSocket",
        "audio chunk duration: 20 ms capture / 200 ms WebSocket",
        "capture → send: 62 ms; running mean 48 ms across 13 packets; WebSocket send call: 1 ms",
        "sentence_end: false; interim result: true",
        "VAD: vad_silence_time not sent (documented default 1000 ms)",
        "engine/model: Tencent speech_translate / speech-model (source en)",
        "WebSocket RTT: 30 ms (WebSocket ping; transport proxy)",
    };
    EXPECT_EQ(report->text, expected.join('\n'));

    // Uptimes appear in milliseconds, the submit time as an integer and the rest as doubles.
    const QVariantMap fields {
        { "sentence_id", "s1" },
        { "provider_start_time", qint64(1200) },
        { "provider_end_time", qint64(2600) },
        { "is_first_target_final", false },
        { "is_first_target_interim", true },
        { "model", "speech-model" },
        { "source_language", "en" },
        { "ui_submit_uptime_ms", qint64(10750) },
        { "capture_uptime_ms", 10000.0 },
        { "send_uptime_ms", 10062.5 },
        { "asr_uptime_ms", 10250.0 },
        { "translation_uptime_ms", 10500.0 },
        { "capture_to_send_ms", 62.5 },
        { "capture_to_asr_ms", 250.0 },
        { "mean_capture_to_send_ms", 47.5 },
        { "websocket_rtt_ms", 30.5 },
        { "capture_to_translation_ms", 500.0 },
        { "capture_to_ui_submit_ms", 750.0 },
        { "translation_to_ui_submit_ms", 250.0 },
    };
    EXPECT_EQ(report->fields, fields);

    // The snapshot carries the last sentence's stage times, the statistics over its single total,
    // and the VAD setting as display text.
    LatencyDebugSnapshot snapshot;
    snapshot.asrMs = 250;
    snapshot.translationMs = 500;
    snapshot.displayMs = 750;
    snapshot.totalMs = 750;
    snapshot.audioBufferMs = 47.5;
    snapshot.vadSetting = QStringLiteral("未发送；文档默认 1000 ms");
    snapshot.interimResult = true;
    snapshot.count = 1;
    snapshot.averageMs = 750;
    snapshot.p50Ms = 750;
    snapshot.p95Ms = 750;
    EXPECT_EQ(monitor.snapshot(), snapshot);

    // A second submission of the same id gives nothing and leaves the count at 1.
    EXPECT_EQ(monitor.submitted("s1", "speech-model", "en", 11), std::nullopt);
    EXPECT_EQ(monitor.snapshot().count, 1);
}

TEST(LatencyDebugMonitorTest, MissingPointsReadNotAvailable)
{
    LatencyDebugMonitor monitor;
    // Neither source nor target yet, so there is nothing to report.
    monitor.received(observation("s2", 5.0, false, false));
    // Not reportable before its first translation, and still reportable afterwards.
    EXPECT_EQ(monitor.submitted("s2", "m", "auto", 5.1), std::nullopt);
    // The target arrives final, so sentence_end reads true and interim reads false below.
    monitor.received(observation("s2", 5.0, false, true, true));
    const std::optional<LatencyDebugMonitor::Report> report = monitor.submitted("s2", "m", "auto", 5.25);
    ASSERT_TRUE(report);
    const QStringList lines = report->text.split('\n');
    ASSERT_EQ(lines.size(), 15);
    // Without a capture point every stage measured from it reads N/A, while translation to submit
    // is still 5.25 − 5.0 = 250 ms.
    EXPECT_EQ(lines[1], "Audio captured         N/A (RMS speech proxy; capture packet resolution)");
    EXPECT_EQ(lines[2], "Audio sent           +N/A (WebSocket send completion)");
    EXPECT_EQ(lines[3], "First ASR result     +N/A");
    EXPECT_EQ(lines[4],
        "First translation    +N/A (ASR and translation in same provider packet: N/A; provider internal time unknown)");
    EXPECT_EQ(lines[5], "Subtitle UI submit   +N/A (translation → submit 250 ms)");
    EXPECT_EQ(lines[7], "TOTAL                +N/A (T0 → T4; T5 unavailable)");
    EXPECT_EQ(lines[8], "audio chunk size: N/A bytes capture / 6400 bytes WebSocket");
    EXPECT_EQ(lines[10], "capture → send: N/A; running mean N/A across 0 packets; WebSocket send call: N/A");
    EXPECT_EQ(lines[11], "sentence_end: true; interim result: false");
    // With source language auto the VAD wording differs from the documented default shown for en.
    EXPECT_EQ(lines[12], "VAD: vad_silence_time not sent (effective default for this language not documented)");
    EXPECT_EQ(lines[14], "WebSocket RTT: N/A (WebSocket ping; transport proxy)");
    // Only fields that have a value appear, in key order, since QVariantMap sorts its keys.
    EXPECT_EQ(report->fields.keys(),
        QStringList({ "is_first_target_final", "is_first_target_interim", "model", "provider_end_time",
            "provider_start_time", "sentence_id", "source_language", "translation_to_ui_submit_ms",
            "translation_uptime_ms", "ui_submit_uptime_ms" }));
    EXPECT_EQ(monitor.snapshot().vadSetting, QStringLiteral("未发送；默认值未公开"));
    // A report without a total adds nothing to the statistics.
    EXPECT_EQ(monitor.snapshot().count, 0);
    EXPECT_EQ(monitor.snapshot().averageMs, std::nullopt);
    EXPECT_FALSE(monitor.snapshot().interimResult);

    // A submission that precedes the translation has no translation-to-submit interval.
    monitor.received(observation("s3", 7.0, true, true));
    // The submit at 6.5 s precedes the translation at 7.0 s, so the would-be negative interval is
    // shown as N/A.
    EXPECT_TRUE(monitor.submitted("s3", "m", "en", 6.5)->text.contains("(translation → submit N/A)"));
}

TEST(LatencyDebugMonitorTest, StatisticsCoverTheLastTwentyTotals)
{
    LatencyDebugMonitor monitor;
    // Totals of k × 15.625 ms, exact in binary, for k = 1 … 21.
    auto report = [&](int k) {
        const QString id = QStringLiteral("k%1").arg(k);
        LatencyProviderObservation o = observation(id, 100.0, true, true);
        o.captureUptime = 100.0;
        monitor.received(o);
        // Capture at 100 s and submit at 100 + k/64 s give a total of exactly k × 15.625 ms.
        ASSERT_TRUE(monitor.submitted(id, "m", "en", 100.0 + k * 0.015625));
    };
    for (int k = 1; k <= 3; ++k)
        report(k);
    EXPECT_EQ(monitor.snapshot().count, 3);
    // The totals are 15.625, 31.25 and 46.875: the median is the middle one and p95 the largest.
    EXPECT_EQ(monitor.snapshot().p50Ms, 31.25);
    EXPECT_EQ(monitor.snapshot().p95Ms, 46.875);
    for (int k = 4; k <= 21; ++k)
        report(k);
    const LatencyDebugSnapshot& snapshot = monitor.snapshot();
    // Only the last 20 totals remain, k = 2 … 21, and their mean is 11.5 × 15.625.
    EXPECT_EQ(snapshot.count, 20);
    EXPECT_EQ(snapshot.averageMs, 11.5 * 15.625);
    EXPECT_EQ(snapshot.p50Ms, 11 * 15.625); // the 10th smallest of k = 2 … 21
    EXPECT_EQ(snapshot.p95Ms, 20 * 15.625); // the 19th smallest
    // totalMs is the latest sentence's total, not a statistic.
    EXPECT_EQ(snapshot.totalMs, 21 * 15.625);

    // reset empties both the statistics and the remembered sentences.
    monitor.reset();
    EXPECT_EQ(monitor.snapshot(), LatencyDebugSnapshot {});
    EXPECT_EQ(monitor.rowCount(), 0u);
}

TEST(LatencyDebugMonitorTest, RemembersABoundedNumberOfSentences)
{
    LatencyDebugMonitor monitor;
    // Ten sentences more than the bound, observed in order at uptimes 0, 1, 2 and so on.
    const int sentences = static_cast<int>(LatencyDebugMonitor::maximumRows) + 10;
    for (int i = 0; i < sentences; ++i)
        monitor.received(observation(QStringLiteral("s%1").arg(i), i, true, true));
    EXPECT_EQ(monitor.rowCount(), LatencyDebugMonitor::maximumRows);
    // The oldest are forgotten; the latest are still reported.
    EXPECT_EQ(monitor.submitted("s0", "m", "en", 1e6), std::nullopt);
    EXPECT_EQ(monitor.submitted("s9", "m", "en", 1e6), std::nullopt);
    EXPECT_TRUE(monitor.submitted("s10", "m", "en", 1e6));
    EXPECT_TRUE(monitor.submitted(QStringLiteral("s%1").arg(sentences - 1), "m", "en", 1e6));
    // More observations of a remembered sentence add no row.
    monitor.received(observation(QStringLiteral("s%1").arg(sentences - 1), 1, true, true));
    EXPECT_EQ(monitor.rowCount(), LatencyDebugMonitor::maximumRows);
}
