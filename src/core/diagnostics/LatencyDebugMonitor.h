#pragma once

#include "core/diagnostics/LatencyDebugSnapshot.h"
#include "core/session/LatencyProviderObservation.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <optional>

namespace sonvela {

// Measures, per subtitle sentence, the time from captured audio (T0) through upload (T1), the first
// recognised text (T2) and the first translation (T3) to the subtitle's submission to the interface (T4),
// and reports each sentence once. Statistics cover the totals of the last 20 reported sentences. Main
// thread only; no lock.
class LatencyDebugMonitor {
public:
    static constexpr size_t maximumRecentTotals = 20;
    // Sentences remembered at once; the oldest is forgotten first. Rows are collected even while nothing
    // is reported, so without a bound they would grow for the life of the process.
    static constexpr size_t maximumRows = 256;

    struct Report {
        // Fifteen lines, no final line feed.
        QString text;
        // The fields of the "latency_subtitle" trace row.
        QVariantMap fields;
    };

    // Forgets every sentence and total and puts back the initial snapshot.
    void reset();
    // Merges one provider observation into its sentence's row.
    void received(const LatencyProviderObservation& observation);
    // The report of a sentence submitted at uptime `at` (T4, seconds): once per sentence, and only after
    // its first translation arrived.
    std::optional<Report> submitted(const QString& id, const QString& model, const QString& language, double at);

    const LatencyDebugSnapshot& snapshot() const { return m_snapshot; }
    size_t rowCount() const { return static_cast<size_t>(m_rows.size()); }

private:
    struct Row {
        std::optional<double> capture;
        std::optional<double> sent;
        std::optional<double> firstASR;
        std::optional<double> firstTranslation;
        bool firstTargetWasInterim = false;
        bool firstTargetWasFinal = false;
        int64_t providerStartMs = 0;
        int64_t providerEndMs = 0;
        std::optional<int64_t> packetBytes;
        std::optional<double> packetDurationMs;
        std::optional<double> bufferMs;
        std::optional<double> meanBufferMs;
        int64_t measuredPackets = 0;
        std::optional<double> sendCallMs;
        std::optional<double> rttMs;
        bool printed = false;
    };

    QHash<QString, Row> m_rows;
    // Sentence identifiers in the order their rows were made, oldest first.
    std::deque<QString> m_rowOrder;
    std::deque<double> m_recentTotals;
    LatencyDebugSnapshot m_snapshot;
};

} // namespace sonvela
