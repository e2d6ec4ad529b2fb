#pragma once

#include "core/session/ProviderFailureMessages.h"
#include "core/base/RawValueEnum.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace sonvela {

// Holds the decision after the relay refused audio in its content check: limits how often such a
// recovery may happen, drops audio captured before the recovery began, and lets audio through again
// only from a quiet boundary (180 ms of quiet 20 ms frames) or after at most 3 s.
//
// Times are system uptime in seconds, passed in by the caller.
class ContentRecoveryGate {
public:
    // Why the last wait for a boundary ended.
    enum class BoundaryReason {
        quiet,
        maximumWait,
    };

    // The relay's failure text that marks a content-check refusal.
    static constexpr QStringView blockedMessage = ProviderFailureMessages::relayContentCheckBlocked;
    static constexpr int maximumRecoveries = 3;
    // Seconds over which recoveries are counted.
    static constexpr double recoveryWindow = 60.0;
    static constexpr int quietBoundaryMs = 180;
    // Seconds after a recovery began at which audio passes anyway.
    static constexpr double maximumBoundaryWait = 3.0;
    // One examined frame: 20 ms of 16 kHz mono PCM16.
    static constexpr int frameBytes = 640;
    static constexpr int frameMs = 20;

    ContentRecoveryGate() = default;

    // Starts a recovery at uptime `now`; false (and nothing changed) once three recoveries began in the
    // last 60 s. Starting while already waiting starts the wait over.
    bool begin(double now);

    // Passes one captured packet through the gate. capturedAt is the capture uptime of the packet's end;
    // frames with an RMS below quietThreshold are quiet. Returns the audio to pass on, possibly empty.
    QByteArray filter(const QByteArray& data, double capturedAt, double quietThreshold);

    // Ends a wait whose deadline has passed at uptime `now`; true when it did.
    bool releaseIfTimedOut(double now);

    void reset();

    // RMS of the signed 16-bit little-endian samples on a 0…1 scale; 0 for data shorter than 2 bytes.
    // A trailing odd byte is ignored.
    static double rms(const QByteArray& data);

    bool waitingForBoundary() const { return m_waitingForBoundary; }
    std::optional<BoundaryReason> boundaryReason() const { return m_boundaryReason; }
    // Total bytes dropped since the last reset.
    int64_t discardedBytes() const { return m_discardedBytes; }

private:
    void releaseByTimeOut();

    std::vector<double> m_incidents;
    std::optional<double> m_cutoffUptime;
    std::optional<double> m_boundaryDeadline;
    QByteArray m_pending;
    int m_quietFrames = 0;
    bool m_waitingForBoundary = false;
    std::optional<BoundaryReason> m_boundaryReason;
    int64_t m_discardedBytes = 0;
};

// "quiet" or "maximum_wait".

template <>
const RawValueTable<ContentRecoveryGate::BoundaryReason>& rawValueTable<ContentRecoveryGate::BoundaryReason>();

} // namespace sonvela
