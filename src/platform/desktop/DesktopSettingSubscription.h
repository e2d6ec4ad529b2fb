#pragma once

namespace sonvela {

// A registered change callback of a desktop setting; destroying it removes the callback. It may outlive
// the setting it came from.
class DesktopSettingSubscription {
public:
    virtual ~DesktopSettingSubscription() = default;
};

} // namespace sonvela
