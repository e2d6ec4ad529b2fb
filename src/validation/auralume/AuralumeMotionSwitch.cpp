/*
 * Applies a view's session and mode rules to an AuralumeMotion, and steps its time, for
 * validations that drive a motion directly.
 */
#include "validation/auralume/AuralumeMotionSwitch.h"

#include "ui/lighteffectmotion/AuralumeMotion.h"

#include <limits>

namespace sonvela {

void AuralumeMotionSwitch::session(AuralumeMotion& motion, const QString& session)
{
    if (session == motion.session)
        return;
    motion.session = session;
    motion.lastSequence = -1;
    motion.lastText.clear();
    // Negative infinity puts the last fresh time before every receipt time.
    motion.lastFresh = -std::numeric_limits<double>::infinity();
}

void AuralumeMotionSwitch::mode(AuralumeMotion& motion, AuralumeMode mode)
{
    if (mode == motion.mode)
        return;
    motion.mode = mode;
    motion.lastFresh = -std::numeric_limits<double>::infinity();
    // Receipts count from the switch instant onward.
    motion.eligibleSince = motion.time;
}

void AuralumeMotionSwitch::advance(AuralumeMotion& motion, double step, int times, bool reduced)
{
    for (int i = 0; i < times; ++i) {
        // Time moves first, so integrate() sees the new time.
        motion.time += step;
        motion.integrate(step, reduced);
    }
}

} // namespace sonvela
