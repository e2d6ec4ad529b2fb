/*
 * Provides the two colour-scheme settings: a fixed answer, and the desktop's. The desktop setting
 * takes the portal's value once it has one, otherwise reads GNOME's GSettings key, and otherwise
 * answers light. Its subscription joins a GSettings key watch and the portal's own subscription in
 * one object, and destroying that object removes both.
 */
#include "platform/desktop/DesktopColorScheme.h"

#include "platform/desktop/GSettingsKeyWatch.h"
#include "platform/desktop/PortalColorScheme.h"

#define QT_NO_KEYWORDS
#include <gio/gio.h>

namespace sonvela {

namespace {

constexpr const char* schemaID = "org.gnome.desktop.interface";
constexpr const char* colorSchemeKey = "color-scheme";
// The portal value taken as dark; every other value reads as light.
constexpr unsigned portalPrefersDark = 1;

class FixedColorScheme final : public ColorSchemeSetting {
public:
    explicit FixedColorScheme(bool dark)
        : m_dark(dark)
    {
    }
    bool prefersDark() const override { return m_dark; }

private:
    const bool m_dark;
};

// Both sources' callbacks, removed together.
class BothSources final : public DesktopSettingSubscription {
public:
    BothSources(std::unique_ptr<DesktopSettingSubscription> gnome, std::unique_ptr<DesktopSettingSubscription> portal)
        : m_gnome(std::move(gnome))
        , m_portal(std::move(portal))
    {
    }

private:
    std::unique_ptr<DesktopSettingSubscription> m_gnome;
    std::unique_ptr<DesktopSettingSubscription> m_portal;
};

} // namespace

// The base answer for settings that never change, such as FixedColorScheme: no subscription and no
// callbacks.
std::unique_ptr<ColorSchemeSetting::Subscription> ColorSchemeSetting::subscribe(std::function<void()>) const
{
    return nullptr;
}

// m_settings is null when openWithKey finds no GNOME schema or key, and every GNOME path checks
// for that.
DesktopColorScheme::DesktopColorScheme()
    : m_settings(GSettingsKeyWatch::openWithKey(schemaID, colorSchemeKey))
    , m_portal(std::make_shared<PortalColorScheme>())
{
}

DesktopColorScheme::~DesktopColorScheme()
{
    // The GSettings reference is owned here and released once; copying is deleted, so it cannot be
    // released twice.
    if (m_settings != nullptr)
        g_object_unref(m_settings);
}

bool DesktopColorScheme::portalAnswered() const
{
    return m_portal->value().has_value();
}

bool DesktopColorScheme::prefersDark() const
{
    // Once the portal has answered, its value wins over GNOME's key: a portal value of 0 with
    // GNOME set to "prefer-dark" still gives light.
    if (const std::optional<unsigned> portal = m_portal->value())
        return *portal == portalPrefersDark;
    if (m_settings == nullptr)
        return false;
    gchar* scheme = g_settings_get_string(m_settings, colorSchemeKey);
    // g_strcmp0 also accepts a null string, which then reads as light.
    const bool dark = g_strcmp0(scheme, "prefer-dark") == 0;
    g_free(scheme);
    return dark;
}

std::unique_ptr<ColorSchemeSetting::Subscription> DesktopColorScheme::subscribe(std::function<void()> changed) const
{
    std::unique_ptr<DesktopSettingSubscription> gnome;
    // Without GNOME's schema this stays null, and BothSources holds only the portal's
    // subscription.
    if (m_settings != nullptr)
        gnome = std::make_unique<GSettingsKeyWatch>(m_settings, colorSchemeKey, changed);
    // changed is copied into the GNOME watch above before it is moved to the portal here, so both
    // sources call the same function; moving it first would leave the GNOME watch with an empty
    // one.
    return std::make_unique<BothSources>(std::move(gnome), m_portal->subscribe(std::move(changed)));
}

std::shared_ptr<ColorSchemeSetting> ColorSchemeSetting::desktop()
{
    return std::make_shared<DesktopColorScheme>();
}

std::shared_ptr<ColorSchemeSetting> ColorSchemeSetting::fixed(bool prefersDark)
{
    return std::make_shared<FixedColorScheme>(prefersDark);
}

} // namespace sonvela
