#pragma once

#include "app/model/AuralumeMode.h"

#include <QString>

namespace sonvela {

struct AuralumeMotion;

// The light-effect view's rule for a new session and a new mode, for validations that drive a motion of
// their own: a different session forgets the last accepted sequence, text and fresh time; a different
// mode forgets the fresh time and makes receipts eligible from the motion's current time. The same
// session or mode changes nothing.
class AuralumeMotionSwitch {
public:
    static void session(AuralumeMotion& motion, const QString& session);
    static void mode(AuralumeMotion& motion, AuralumeMode mode);
    // `times` steps of `step` seconds: the time advances, then the motion integrates.
    static void advance(AuralumeMotion& motion, double step, int times, bool reduced);
};

} // namespace sonvela
