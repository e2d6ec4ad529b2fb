#include "platform/desktop/GnomeReducedMotion.h"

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

GnomeReducedMotion::GnomeReducedMotion()
{
    // g_settings_new aborts the process on a missing schema: look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE);
    if (schema == nullptr)
        return;
    const bool hasKey = g_settings_schema_has_key(schema, animationsKey);
    g_settings_schema_unref(schema);
    if (hasKey)
        m_settings = g_settings_new(schemaID);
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
    return !g_settings_get_boolean(m_settings, animationsKey);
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
