#pragma once

#include "platform/desktop/ColorSchemeSetting.h"

#include <memory>

typedef struct _GSettings GSettings;

namespace sonvela {

class PortalColorScheme;

// The desktop's colour scheme: the freedesktop appearance setting once a desktop portal has given it
// (1 is dark, any other value light), else GNOME's interface setting "color-scheme" (schema
// "org.gnome.desktop.interface"; "prefer-dark" is dark), else light.
class DesktopColorScheme final : public ColorSchemeSetting {
public:
    DesktopColorScheme();
    ~DesktopColorScheme() override;
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

    bool prefersDark() const override;
    // Follows both the GNOME key and the portal's signal, from the GLib main context of the thread that
    // made this setting (Qt's event loop on the main thread).
    std::unique_ptr<Subscription> subscribe(std::function<void()> changed) const override;
    // GNOME's schema and its key are installed.
    bool gnomeAvailable() const { return m_settings != nullptr; }
    // The portal has given its value.
    bool portalAnswered() const;

private:
    GSettings* m_settings = nullptr;
    std::shared_ptr<PortalColorScheme> m_portal;
};

} // namespace sonvela
