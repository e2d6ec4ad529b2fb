#pragma once

#include "core/health/TranslationActivityState.h"
#include "ui/statusmotion/SubtitleRingMotion.h"
#include "ui/statusmotion/SubtitleRingSample.h"

#include <functional>
#include <optional>

namespace sonvela {

// Clocks the ring motion against system uptime: sampled once per displayed frame, it advances the
// motion by the time since the previous sample (never a negative step), then takes the state to show.
// A frame's step still runs towards the targets in force before it; a new state moves the springs from
// the next frame on. The first sample only records the time. Main thread only.
class SubtitleRingAnimator {
public:
    // Seconds of system uptime.
    using Clock = std::function<double()>;
    static constexpr double initialPhase = 17;

    // The motion at rest on idle at phase 17; `clock` defaults to the system uptime.
    explicit SubtitleRingAnimator(Clock clock = {});

    SubtitleRingSample sample(TranslationActivityState state, bool reduced);

    const SubtitleRingMotion& motion() const { return m_motion; }
    std::optional<double> last() const { return m_last; }

private:
    Clock m_clock;
    SubtitleRingMotion m_motion;
    std::optional<double> m_last;
};

} // namespace sonvela
