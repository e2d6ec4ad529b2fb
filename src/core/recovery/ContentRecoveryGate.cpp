/*
 * Filters captured 16 kHz PCM16 audio after a content-check recovery. begin records the incident,
 * sets a cutoff at its time and a deadline 3 s later. filter drops every packet that starts before
 * the cutoff; while waiting it buffers audio, examines it in 20 ms frames and releases it after
 * nine quiet frames in a row (9 × 20 = 180 ms). If the deadline passes first, releaseByTimeOut
 * moves the cutoff to the deadline and drops the buffer. Callers use begin, then filter for each
 * packet, and may call releaseIfTimedOut when no audio arrives.
 */
#include "core/recovery/ContentRecoveryGate.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

// 16 000 samples of 2 bytes per second; turns a packet's length into its duration.
constexpr double kBytesPerSecond = 32000.0;
constexpr double kFullScale = 32768.0;

double rmsOfSamples(const char* bytes, qsizetype sampleCount)
{
    if (sampleCount <= 0)
        return 0;
    double sumOfSquares = 0;
    for (qsizetype i = 0; i < sampleCount; ++i) {
        // Sample i sits at byte i × 2; dividing by 32768 maps −32768 to −1.0.
        const double sample = qFromLittleEndian<qint16>(bytes + i * 2) / kFullScale;
        sumOfSquares += sample * sample;
    }
    return std::sqrt(sumOfSquares / static_cast<double>(sampleCount));
}

} // namespace

bool ContentRecoveryGate::begin(double now)
{
    // Incidents 60 s old or older expire. Example: incidents at 10, 30 and 50, then begin(70),
    // drops 10 and leaves two, so the call succeeds.
    m_incidents.erase(std::remove_if(m_incidents.begin(), m_incidents.end(),
                          [now](double incident) { return now - incident >= recoveryWindow; }),
        m_incidents.end());
    if (m_incidents.size() >= static_cast<size_t>(maximumRecoveries))
        return false;

    m_incidents.push_back(now);
    m_cutoffUptime = now;
    m_boundaryDeadline = now + maximumBoundaryWait;
    m_pending.clear();
    m_quietFrames = 0;
    m_waitingForBoundary = true;
    m_boundaryReason.reset();
    return true;
}

QByteArray ContentRecoveryGate::filter(const QByteArray& data, double capturedAt, double quietThreshold)
{
    // Checked first, so a late packet ends the wait before it is judged. Example: begin(100) sets
    // the deadline to 103. A 3200-byte packet captured at 103.1 starts at 103.0, which is not
    // before the new cutoff of 103, so it passes whole.
    if (m_waitingForBoundary && m_boundaryDeadline && capturedAt >= *m_boundaryDeadline)
        releaseByTimeOut();

    if (data.isEmpty())
        return {};

    const double packetStart = capturedAt - static_cast<double>(data.size()) / kBytesPerSecond;
    // A packet that starts before the cutoff is dropped whole, never split.
    if (m_cutoffUptime && *m_cutoffUptime > packetStart) {
        m_discardedBytes += data.size();
        return {};
    }

    if (!m_waitingForBoundary)
        return data;

    m_pending.append(data);
    qsizetype offset = 0;
    // Every examined frame counts as discarded, including the quiet frames that form the boundary.
    // A partial frame waits for the next call.
    while (m_pending.size() - offset >= frameBytes) {
        const double frameRMS = rmsOfSamples(m_pending.constData() + offset, frameBytes / 2);
        offset += frameBytes;
        m_discardedBytes += frameBytes;
        if (frameRMS < quietThreshold)
            ++m_quietFrames;
        else
            m_quietFrames = 0;

        if (m_quietFrames * frameMs >= quietBoundaryMs) {
            m_waitingForBoundary = false;
            m_boundaryReason = BoundaryReason::quiet;
            m_boundaryDeadline.reset();
            // Only the audio after the boundary frame passes on, unexamined.
            const QByteArray rest = m_pending.sliced(offset);
            m_pending.clear();
            return rest;
        }
    }
    m_pending.remove(0, offset);
    return {};
}

bool ContentRecoveryGate::releaseIfTimedOut(double now)
{
    if (!m_waitingForBoundary || !m_boundaryDeadline || now < *m_boundaryDeadline)
        return false;
    releaseByTimeOut();
    return true;
}

// Also clears the incidents and discardedBytes, so the recovery limit starts over.
void ContentRecoveryGate::reset()
{
    *this = ContentRecoveryGate();
}

double ContentRecoveryGate::rms(const QByteArray& data)
{
    return rmsOfSamples(data.constData(), data.size() / 2);
}

void ContentRecoveryGate::releaseByTimeOut()
{
    // Pending audio is dropped. Later packets that start before the deadline fall to the cutoff
    // check.
    m_cutoffUptime = m_boundaryDeadline;
    m_discardedBytes += m_pending.size();
    m_pending.clear();
    m_quietFrames = 0;
    m_waitingForBoundary = false;
    m_boundaryReason = BoundaryReason::maximumWait;
    m_boundaryDeadline.reset();
}

template <>
const RawValueTable<ContentRecoveryGate::BoundaryReason>& rawValueTable<ContentRecoveryGate::BoundaryReason>()
{
    static const RawValueTable<ContentRecoveryGate::BoundaryReason> table {
        { ContentRecoveryGate::BoundaryReason::quiet, "quiet" },
        { ContentRecoveryGate::BoundaryReason::maximumWait, "maximum_wait" },
    };
    return table;
}

} // namespace sonvela
