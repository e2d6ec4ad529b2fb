#include "ui/statusmotion/SubtitleRingAnimator.h"

#include "core/base/Uptime.h"

#include <algorithm>
#include <cmath>

namespace sonvela {

SubtitleRingAnimator::SubtitleRingAnimator(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&systemUptime))
    , m_motion(TranslationActivityState::idle, initialPhase)
{
}

SubtitleRingSample SubtitleRingAnimator::sample(TranslationActivityState state, bool reduced)
{
    const double now = m_clock();
    if (m_last) {
        const double step = now - *m_last;
        // A difference that is not a number counts as no time; there is no upper cap.
        m_motion.advance(std::isnan(step) ? 0.0 : std::max(0.0, step));
    }
    m_last = now;
    m_motion.reduced = reduced;
    if (reduced)
        m_motion.snap();
    m_motion.retarget(state);
    return m_motion.sample();
}

} // namespace sonvela
