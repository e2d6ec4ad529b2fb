#pragma once

namespace sonvela {

class ValidationChecks;

// The light-effect motion's rules, checked on a motion of its own with no window and no clock: 600 fresh
// receipts at 120 Hz (each accepted, none resetting the phase, the envelope bounded), seven invalid
// receipts refused, the decay after 10 s without receipts, no phase reset on any mode switch, and a still
// phase under reduced motion.
class AuralumeMotionChecks {
public:
    static void run(ValidationChecks& checks);
};

} // namespace sonvela
