/*
 * Holds the latest latency figures as a plain value: each timing is optional, so an unmeasured
 * stage stays absent rather than reading as zero, and the defaulted equality compares every field.
 */
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace sonvela {

// The latest figures of the latency report, in milliseconds.
struct LatencyDebugSnapshot {
    std::optional<double> asrMs;
    std::optional<double> translationMs;
    std::optional<double> displayMs;
    std::optional<double> totalMs;
    std::optional<double> audioBufferMs;
    QString vadSetting = QStringLiteral("未设置");
    bool interimResult = false;
    bool sentenceEndWait = false;
    int64_t count = 0;
    std::optional<double> averageMs;
    std::optional<double> p50Ms;
    std::optional<double> p95Ms;

    bool operator==(const LatencyDebugSnapshot&) const = default;
};

} // namespace sonvela
