/*
 * Steps a fixed seven-event script through the ring and bubble motions, one frame at a time.
 * next() advances the ring by one frame, applies every event whose time has been reached, and then
 * derives the rows, the bubble size and the glint for the current text group. Calls must come in
 * sequence, because both motions keep their state from frame to frame.
 */
#include "validation/finalui/SubtitleFinalUIMotionScript.h"

#include "validation/finalui/SubtitleFinalUIBoard.h"

#include <array>
#include <optional>

namespace sonvela {

namespace {

using State = TranslationActivityState;

struct Event {
    double time;
    State state;
    std::optional<int> group;
};

// Sorted by time, which the single forward cursor m_nextEvent relies on; each receipt carries the
// text group it shows.
const std::array<Event, 7> kScript {{
    {1.3, State::receiving, 2},
    {3.2, State::waiting, std::nullopt},
    {4.4, State::receiving, 1},
    {6.3, State::waiting, std::nullopt},
    {7.5, State::receiving, 0},
    {9.3, State::waiting, std::nullopt},
    {10.5, State::receiving, 3},
}};

} // namespace

SubtitleFinalUIMotionScript::SubtitleFinalUIMotionScript()
    : m_ring(State::waiting, 17)
{
}

SubtitleFinalUIMotionScript::Frame SubtitleFinalUIMotionScript::next()
{
    ++m_number;
    // Frame 0 samples the ring as constructed; every later frame advances it by 1/30 s.
    if (m_number > 0)
        m_ring.advance(1.0 / framesPerSecond);
    const double t = double(m_number) / framesPerSecond;
    // The 1e-6 slack lets the frame at 39/30 s fire the 1.3 s event despite rounding in the
    // division.
    while (m_nextEvent < kScript.size() && t + 0.000001 >= kScript[m_nextEvent].time) {
        const Event& event = kScript[m_nextEvent];
        if (event.group) {
            m_group = *event.group;
            m_receiptTime = t;
        }
        m_ring.retarget(event.state);
        ++m_nextEvent;
    }
    Frame frame;
    frame.number = m_number;
    frame.time = t;
    frame.group = m_group;
    frame.rows = SubtitleFinalUIBoard::rows(m_group);
    m_bubble.retarget(SubtitleFinalUIBoard::size(frame.rows), t, false);
    frame.sample = m_ring.sample();
    // The glint shows only while receiving, aged from the latest receipt; before any receipt the
    // age is at least 100 s.
    frame.glint = frame.sample.state == State::receiving ? SubtitleFinalUIBoard::glint(t - m_receiptTime) : 0;
    frame.bubble = m_bubble.sample(t, false);
    return frame;
}

} // namespace sonvela
