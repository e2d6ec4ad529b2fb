#pragma once

#include <memory>

namespace sonvela {

// Whether the user asked the desktop to reduce motion. Read each time an animation is about to run.
class ReducedMotionSetting {
public:
    virtual ~ReducedMotionSetting() = default;
    virtual bool reduceMotion() const = 0;

    // The desktop's own setting: GNOME's "enable-animations" where its schema is installed, else motion on.
    static std::shared_ptr<ReducedMotionSetting> desktop();
    // A fixed answer, for tests and for hosts without a desktop setting.
    static std::shared_ptr<ReducedMotionSetting> fixed(bool reduceMotion);
};

} // namespace sonvela
