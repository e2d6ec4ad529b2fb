#pragma once

#include "platform/desktop/DesktopSettingSubscription.h"

#include <functional>
#include <string>

typedef struct _GSettings GSettings;

namespace sonvela {

// One connection to the "changed" signal of one key of a GSettings object; holds its own reference to the
// object. The callback runs from the GLib main context of the thread that made the object (Qt's event
// loop on the main thread).
class GSettingsKeyWatch final : public DesktopSettingSubscription {
public:
    GSettingsKeyWatch(GSettings* settings, std::string key, std::function<void()> changed);
    ~GSettingsKeyWatch() override;

    // A new settings object of `schemaID` when that schema is installed and has `key`, else null
    // (g_settings_new ends the process on a missing schema). The caller unrefs it.
    static GSettings* openWithKey(const char* schemaID, const char* key);
    GSettingsKeyWatch(const GSettingsKeyWatch&) = delete;
    GSettingsKeyWatch& operator=(const GSettingsKeyWatch&) = delete;

private:
    static void deliver(GSettings* settings, const char* key, void* self);

    GSettings* m_settings;
    std::string m_key;
    std::function<void()> m_changed;
    unsigned long m_handler = 0;
};

} // namespace sonvela
