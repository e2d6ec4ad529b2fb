#pragma once

#include "app/model/AuralumeMode.h"

#include <QtGlobal>
#include <optional>

namespace sonvela {

class AppModel;

// The script of the light-effect states video: idle for the first second, then connecting, three seconds
// of waiting with a new receipt on every frame (sequence 700 + trunc(100 t)), then mute, recovering and
// error for a second each, and idle from 8 s on.
class AuralumeStatesTimeline {
public:
    struct Step {
        AuralumeMode mode = AuralumeMode::idle;
        std::optional<qint64> sequence;
        friend bool operator==(const Step&, const Step&) = default;
    };

    // The step for t seconds since the recording began.
    static Step at(double elapsed);
    // Sets the model's light-effect fixture to the step for t.
    static void apply(AppModel& model, double elapsed);
};

} // namespace sonvela
