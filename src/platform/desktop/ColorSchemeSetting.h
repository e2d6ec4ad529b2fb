#pragma once

#include "platform/desktop/DesktopSettingSubscription.h"

#include <functional>
#include <memory>

namespace sonvela {

// Whether the desktop asks applications for a dark appearance. Read each time the appearance is chosen.
class ColorSchemeSetting {
public:
    using Subscription = DesktopSettingSubscription;

    virtual ~ColorSchemeSetting() = default;
    virtual bool prefersDark() const = 0;

    // Calls `changed` on the calling thread's event loop whenever the setting may have changed, until the
    // returned subscription is destroyed. A setting that never changes returns none.
    virtual std::unique_ptr<Subscription> subscribe(std::function<void()> changed) const;

    // The desktop's own colour scheme: the freedesktop appearance setting where a desktop portal offers
    // it, else GNOME's "color-scheme" where its schema is installed, else light.
    static std::shared_ptr<ColorSchemeSetting> desktop();
    // A fixed answer, for tests and for hosts without a desktop setting.
    static std::shared_ptr<ColorSchemeSetting> fixed(bool prefersDark);
};

} // namespace sonvela
