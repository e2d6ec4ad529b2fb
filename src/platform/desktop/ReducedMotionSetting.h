#pragma once

#include "platform/desktop/DesktopSettingSubscription.h"

#include <functional>
#include <memory>

namespace sonvela {

// Whether the user asked the desktop to reduce motion. Read each time an animation is about to run.
class ReducedMotionSetting {
public:
    using Subscription = DesktopSettingSubscription;

    virtual ~ReducedMotionSetting() = default;
    virtual bool reduceMotion() const = 0;

    // Calls `changed` on the calling thread's event loop whenever the setting may have changed, until the
    // returned subscription is destroyed. A setting that never changes returns none.
    virtual std::unique_ptr<Subscription> subscribe(std::function<void()> changed) const;

    // The desktop's own setting: GNOME's "enable-animations" where its schema is installed, else motion on.
    static std::shared_ptr<ReducedMotionSetting> desktop();
    // A fixed answer, for tests and for hosts without a desktop setting.
    static std::shared_ptr<ReducedMotionSetting> fixed(bool reduceMotion);
};

} // namespace sonvela
