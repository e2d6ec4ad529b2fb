/*
 * Answers whether to reduce motion from GNOME's "enable-animations" key. The settings object is
 * opened once at construction and left null when the schema or key is missing; then motion is
 * never reduced and no subscription is made. A fixed variant answers one constant.
 */
#include "platform/desktop/GnomeReducedMotion.h"

#include "platform/desktop/GSettingsKeyWatch.h"

#define QT_NO_KEYWORDS
#include <gio/gio.h>

namespace sonvela {

namespace {

constexpr const char* schemaID = "org.gnome.desktop.interface";
constexpr const char* animationsKey = "enable-animations";

class FixedReducedMotion final : public ReducedMotionSetting {
public:
    explicit FixedReducedMotion(bool value)
        : m_value(value)
    {
    }
    bool reduceMotion() const override { return m_value; }

private:
    const bool m_value;
};

} // namespace

// The base class has nothing to follow, so a fixed setting hands back no subscription.
std::unique_ptr<ReducedMotionSetting::Subscription> ReducedMotionSetting::subscribe(std::function<void()>) const
{
    return nullptr;
}

GnomeReducedMotion::GnomeReducedMotion()
    : m_settings(GSettingsKeyWatch::openWithKey(schemaID, animationsKey))
{
}

GnomeReducedMotion::~GnomeReducedMotion()
{
    if (m_settings != nullptr)
        g_object_unref(m_settings);
}

bool GnomeReducedMotion::reduceMotion() const
{
    if (m_settings == nullptr)
        return false;
    // The key is inverted: animations enabled (true) means motion is not reduced.
    return !g_settings_get_boolean(m_settings, animationsKey);
}

std::unique_ptr<ReducedMotionSetting::Subscription> GnomeReducedMotion::subscribe(std::function<void()> changed) const
{
    if (m_settings == nullptr)
        return nullptr;
    // The watch holds its own reference to the settings object, so the subscription may outlive
    // this setting.
    return std::make_unique<GSettingsKeyWatch>(m_settings, animationsKey, std::move(changed));
}

std::shared_ptr<ReducedMotionSetting> ReducedMotionSetting::desktop()
{
    return std::make_shared<GnomeReducedMotion>();
}

std::shared_ptr<ReducedMotionSetting> ReducedMotionSetting::fixed(bool reduceMotion)
{
    return std::make_shared<FixedReducedMotion>(reduceMotion);
}

} // namespace sonvela
