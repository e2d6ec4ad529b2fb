#pragma once

#include <QtGlobal>

#include <deque>

namespace sonvela {

// What the Tencent upload may let reach the service within any one second. The service ends a session
// that receives more than 3 s of audio within a second, and the network decides when what was handed to it
// arrives: after a dead spell, or behind a lost segment, all that the kernel held comes at once. So
// whatever reaches the service within a second that begins at a moment a is at most what the kernel still
// held of the upload at a (sent and not acknowledged, or unsent) plus what went out from then on, and a
// frame goes only when that sum, with the frame, stays within the budget for every moment a of the second
// before it. The kernel's count is known only at the moments it was asked (noteHeld); between two of them
// it can only have fallen, but for what went out, so each moment is covered by the last count at or before
// it, together with everything that went out after that count. Put otherwise: the frame, what went out
// since a and what was not acknowledged at a.
//
// A round trip shortens that second. What was acknowledged at a moment a reached the service at least the
// way back earlier, and a frame that goes now reaches it at least the way there later; the two ways take
// at least the least round trip the kernel has measured, so what was acknowledged by now − (1 s − that
// round trip) cannot arrive within a second of the frame. Only the moments since then count; with a round
// trip of a second or more, only now: what the kernel holds and the frame. (A path that turns faster than
// its fastest round trip so far shows it with the first acknowledgement that comes across it, which is
// what makes room for a frame.)
//
// In frames: every frame on the connection takes at least its WebSocket size (6408 bytes), and every frame
// is charged at least that much when it goes, so a budget under 14 of them lets at most 13 whole frames be
// held or go out within a second; with the one frame the service may have had part of before the second
// began, at most 14 frames (2.8 s of audio) complete at the service within any second.
//
// Times are seconds on one monotonic clock, never earlier than the last one given. Main thread only.
class AudioArrivalBudget {
public:
    // 2.8 s of 16 kHz mono PCM16, in bytes on the connection: under 14 full frames with their headers.
    static constexpr qint64 defaultBudgetBytes = 89600;
    static constexpr double windowSeconds = 1.0;
    // A full upload frame and its WebSocket header (client frames are masked: 2 + 2 + 4 bytes).
    static constexpr qint64 fullFrameWireBytes = 6400 + 8;

    explicit AudioArrivalBudget(qint64 budgetBytes = defaultBudgetBytes)
        : m_budgetBytes(budgetBytes)
    {
    }

    // What a frame of this many bytes is charged when it goes: its size on the connection, never less
    // than a full frame's (so the short last frame leaves no room for more than a full one would).
    static qint64 charge(qint64 payloadBytes);

    // The kernel held this many bytes of the upload (in flight or unsent, and what the socket had not
    // handed to it yet) at this moment.
    void noteHeld(double uptime, qint64 heldBytes);
    // A frame went out with this charge. Note what is held before the first frame of a connection.
    void noteSent(qint64 chargeBytes);
    // Whether a frame of this charge may go now, on a connection whose least round trip is this (0 or
    // less: unknown); always without a count (where the kernel cannot tell, the budget is not applied).
    bool admits(double uptime, qint64 chargeBytes, double minimumRoundTripSeconds = 0) const;
    // The most that could reach the service within a second with a frame that goes now, besides that
    // frame; -1 without a count.
    qint64 reachableBytes(double uptime, double minimumRoundTripSeconds = 0) const;

    qint64 budgetBytes() const { return m_budgetBytes; }
    // Forgets every count: a new connection.
    void reset();

private:
    struct Count {
        double uptime = 0;
        qint64 held = 0;
        // What had gone out by the count.
        qint64 sentBefore = 0;
    };

    qint64 m_budgetBytes;
    // The counts from the last one at or before a second ago on, oldest first (kept for a whole second
    // whatever the round trip: it may fall).
    std::deque<Count> m_counts;
    qint64 m_sentBytes = 0;
};

} // namespace sonvela
