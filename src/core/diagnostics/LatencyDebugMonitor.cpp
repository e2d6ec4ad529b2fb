/*
 * Collects per-sentence timings from provider observations and, when a sentence's subtitle is
 * submitted, turns them into a text report and a field map. received() creates or updates a Row
 * keyed by sentence id, keeping the first value seen for capture-side timings and the latest for
 * running figures, and evicts the oldest id once more than maximumRows are held. submitted()
 * reports each sentence at most once, adds its capture-to-submit time to a bounded window of
 * recent totals and refreshes the shared snapshot with the latest intervals and window statistics.
 * reset() empties rows, order, window and snapshot together.
 */
#include "core/diagnostics/LatencyDebugMonitor.h"

#include "core/diagnostics/DiagnosticMilliseconds.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace sonvela {

namespace {

// The later point minus the earlier in milliseconds; absent when either is missing or the later one lies
// before the earlier one.
std::optional<double> interval(std::optional<double> earlier, std::optional<double> later)
{
    // Uptimes are in seconds: 12.20 and 12.75 give about 550 ms, while a later point before the
    // earlier one gives no value, never a negative span.
    if (!earlier || !later || *later < *earlier)
        return std::nullopt;
    return (*later - *earlier) * 1000.0;
}

// "%.0f ms" as the C formatter writes it, or "N/A".
QString duration(std::optional<double> milliseconds)
{
    if (!milliseconds)
        return QStringLiteral("N/A");
    char text[64];
    // %.0f rounds to whole milliseconds, so 549.6 prints as "550 ms".
    std::snprintf(text, sizeof text, "%.0f ms", *milliseconds);
    return QString::fromLatin1(text);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An absent value leaves the key out instead of storing a null.
void insertPresent(QVariantMap& fields, const char* key, std::optional<double> value)
{
    if (value)
        fields.insert(QString::fromLatin1(key), *value);
}

// Uptime seconds to milliseconds, unrounded.
std::optional<double> timesThousand(std::optional<double> seconds)
{
    if (!seconds)
        return std::nullopt;
    return *seconds * 1000.0;
}

} // namespace

void LatencyDebugMonitor::reset()
{
    m_rows.clear();
    m_rowOrder.clear();
    m_recentTotals.clear();
    m_snapshot = LatencyDebugSnapshot {};
}

void LatencyDebugMonitor::received(const LatencyProviderObservation& observation)
{
    auto found = m_rows.find(observation.id);
    if (found == m_rows.end()) {
        found = m_rows.insert(observation.id, Row {});
        // Ids are kept in arrival order so the oldest can be evicted once the map grows past
        // maximumRows.
        m_rowOrder.push_back(observation.id);
        if (m_rowOrder.size() > maximumRows) {
            m_rows.remove(m_rowOrder.front());
            m_rowOrder.pop_front();
            // The row is looked up again rather than keeping the iterator from insert across the
            // removal.
            found = m_rows.find(observation.id);
        }
    }
    Row& row = *found;
    // These fields keep the first value a sentence reports; later observations for the same id do
    // not overwrite them.
    if (!row.capture)
        row.capture = observation.captureUptime;
    if (!row.sent)
        row.sent = observation.sendUptime;
    if (!row.packetBytes)
        row.packetBytes = observation.capturePacketBytes;
    if (!row.packetDurationMs)
        row.packetDurationMs = observation.capturePacketDurationMs;
    if (!row.bufferMs)
        row.bufferMs = observation.audioBufferMs;
    if (!row.sendCallMs)
        row.sendCallMs = observation.webSocketSendCallMs;
    if (observation.hasSource && !row.firstASR)
        row.firstASR = observation.receivedUptime;
    // These follow the latest observation each time.
    row.meanBufferMs = observation.meanCaptureToSendMs;
    row.measuredPackets = observation.measuredCapturePackets;
    row.rttMs = observation.webSocketRTTMs;
    row.providerStartMs = observation.providerStartMs;
    row.providerEndMs = observation.providerEndMs;
    // Only the first observation carrying a target sets the translation time and its final/interim
    // flags; it also marks in the snapshot whether that result was interim and clears the
    // sentence-end wait.
    if (observation.hasTarget && !row.firstTranslation) {
        row.firstTranslation = observation.receivedUptime;
        row.firstTargetWasFinal = observation.isFinal;
        row.firstTargetWasInterim = !observation.isFinal;
        m_snapshot.interimResult = !observation.isFinal;
        m_snapshot.sentenceEndWait = false;
    }
}

std::optional<LatencyDebugMonitor::Report> LatencyDebugMonitor::submitted(
    const QString& id, const QString& model, const QString& language, double at)
{
    const auto found = m_rows.find(id);
    // No report for an unknown or evicted id, a sentence without translation yet, or one already
    // reported.
    if (found == m_rows.end() || !found->firstTranslation || found->printed)
        return std::nullopt;
    // Marked before the copy, so a second call for the same id returns no report.
    found->printed = true;
    const Row row = *found;

    const std::optional<double> t4 = at;
    const std::optional<double> captureToUpload = interval(row.capture, row.sent);
    const std::optional<double> captureToASR = interval(row.capture, row.firstASR);
    const std::optional<double> captureToTranslation = interval(row.capture, row.firstTranslation);
    const std::optional<double> asrToTranslation = interval(row.firstASR, row.firstTranslation);
    // Capture to submit; it joins the window only when the capture time is known and not after the
    // submit time.
    const std::optional<double> total = interval(row.capture, t4);
    const std::optional<double> translationToSubmit = interval(row.firstTranslation, t4);

    if (total) {
        m_recentTotals.push_back(*total);
        if (m_recentTotals.size() > maximumRecentTotals)
            m_recentTotals.pop_front();
    }

    const bool english = language == QLatin1String("en");
    m_snapshot.asrMs = captureToASR;
    m_snapshot.translationMs = captureToTranslation;
    m_snapshot.displayMs = total;
    // Display time is not measured separately, so it carries the submit total.
    m_snapshot.totalMs = total;
    m_snapshot.audioBufferMs = row.meanBufferMs;
    // A fixed note chosen only by whether the source language is "en".
    m_snapshot.vadSetting = english ? QStringLiteral("未发送；文档默认 1000 ms") : QStringLiteral("未发送；默认值未公开");
    m_snapshot.count = static_cast<int64_t>(m_recentTotals.size());
    if (!m_recentTotals.empty()) {
        std::vector<double> sorted(m_recentTotals.begin(), m_recentTotals.end());
        std::stable_sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        m_snapshot.averageMs = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n);
        // The lower median: with 4 totals, index 1.
        m_snapshot.p50Ms = sorted[(n - 1) / 2];
        // Nearest-rank 95th percentile: 10 totals give ceil(9.5)−1 = 9, the largest; 1 total gives
        // index 0. The min keeps the index inside the vector.
        const auto p95Index = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1;
        m_snapshot.p95Ms = sorted[std::min(p95Index, n - 1)];
    }

    // Capture is the report's origin, so its line shows 0 ms when known and each later step is an
    // offset from it.
    const QStringList lines = {
        QStringLiteral("[Latency] sentence_id=") + id + QStringLiteral(" provider_media=")
            + QString::number(row.providerStartMs) + QLatin1Char('-') + QString::number(row.providerEndMs)
            + QStringLiteral(" ms"),
        QStringLiteral("Audio captured         %1 (RMS speech proxy; capture packet resolution)")
            .arg(row.capture ? QStringLiteral("0 ms") : QStringLiteral("N/A")),
        QStringLiteral("Audio sent           +%1 (WebSocket send completion)").arg(duration(captureToUpload)),
        QStringLiteral("First ASR result     +%1").arg(duration(captureToASR)),
        QStringLiteral("First translation    +%1 (ASR and translation in same provider packet: %2; provider "
                       "internal time unknown)")
            .arg(duration(captureToTranslation), duration(asrToTranslation)),
        QStringLiteral("Subtitle UI submit   +%1 (translation → submit %2)")
            .arg(duration(total), duration(translationToSubmit)),
        QStringLiteral("Subtitle rendered      N/A (pixel presentation cannot be observed reliably)"),
        QStringLiteral("TOTAL                +%1 (T0 → T4; T5 unavailable)").arg(duration(total)),
        QStringLiteral("audio chunk size: %1 bytes capture / 6400 bytes WebSocket")
            .arg(row.packetBytes ? QString::number(*row.packetBytes) : QStringLiteral("N/A")),
        QStringLiteral("audio chunk duration: %1 capture / 200 ms WebSocket").arg(duration(row.packetDurationMs)),
        QStringLiteral("capture → send: %1; running mean %2 across %3 packets; WebSocket send call: %4")
            .arg(duration(row.bufferMs), duration(row.meanBufferMs), QString::number(row.measuredPackets),
                duration(row.sendCallMs)),
        QStringLiteral("sentence_end: %1; interim result: %2")
            .arg(boolText(row.firstTargetWasFinal), boolText(row.firstTargetWasInterim)),
        QStringLiteral("VAD: vad_silence_time not sent (%1)")
            .arg(english ? QStringLiteral("documented default 1000 ms")
                         : QStringLiteral("effective default for this language not documented")),
        QStringLiteral("engine/model: Tencent speech_translate / %1 (source %2)").arg(model, language),
        QStringLiteral("WebSocket RTT: %1 (WebSocket ping; transport proxy)").arg(duration(row.rttMs)),
    };

    QVariantMap fields;
    fields.insert(QStringLiteral("sentence_id"), id);
    fields.insert(QStringLiteral("provider_start_time"), static_cast<qint64>(row.providerStartMs));
    fields.insert(QStringLiteral("provider_end_time"), static_cast<qint64>(row.providerEndMs));
    fields.insert(QStringLiteral("is_first_target_final"), row.firstTargetWasFinal);
    fields.insert(QStringLiteral("is_first_target_interim"), row.firstTargetWasInterim);
    fields.insert(QStringLiteral("model"), model);
    fields.insert(QStringLiteral("source_language"), language);
    // Rounded to milliseconds, with 0 written when rounding gives no value.
    fields.insert(QStringLiteral("ui_submit_uptime_ms"), static_cast<qint64>(roundedMilliseconds(at).value_or(0)));
    insertPresent(fields, "capture_uptime_ms", timesThousand(row.capture));
    insertPresent(fields, "send_uptime_ms", timesThousand(row.sent));
    insertPresent(fields, "asr_uptime_ms", timesThousand(row.firstASR));
    insertPresent(fields, "translation_uptime_ms", timesThousand(row.firstTranslation));
    insertPresent(fields, "capture_to_send_ms", row.bufferMs);
    insertPresent(fields, "capture_to_asr_ms", captureToASR);
    insertPresent(fields, "mean_capture_to_send_ms", row.meanBufferMs);
    insertPresent(fields, "websocket_rtt_ms", row.rttMs);
    insertPresent(fields, "capture_to_translation_ms", captureToTranslation);
    insertPresent(fields, "capture_to_ui_submit_ms", total);
    insertPresent(fields, "translation_to_ui_submit_ms", translationToSubmit);

    // Lines are joined with line feeds into one block; the fields carry the same figures keyed by
    // name.
    return Report { lines.join(QLatin1Char('\n')), fields };
}

} // namespace sonvela
