#include "platform/desktop/GnomeReducedMotion.h"

#define QT_NO_KEYWORDS
#include <gio/gio.h>

#include <QByteArray>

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

// One connection to the key's change signal; holds its own reference to the settings object.
class GSettingsSubscription final : public ReducedMotionSetting::Subscription {
public:
    GSettingsSubscription(GSettings* settings, std::function<void()> changed)
        : m_settings(G_SETTINGS(g_object_ref(settings)))
        , m_changed(std::move(changed))
    {
        const QByteArray signal = QByteArray("changed::") + animationsKey;
        m_handler = g_signal_connect(m_settings, signal.constData(), G_CALLBACK(&GSettingsSubscription::deliver), this);
        // GSettings signals a change only of a key read at least once while a handler was connected.
        (void)g_settings_get_boolean(m_settings, animationsKey);
    }
    ~GSettingsSubscription() override
    {
        g_signal_handler_disconnect(m_settings, m_handler);
        g_object_unref(m_settings);
    }
    GSettingsSubscription(const GSettingsSubscription&) = delete;
    GSettingsSubscription& operator=(const GSettingsSubscription&) = delete;

private:
    static void deliver(GSettings*, const char*, gpointer self)
    {
        const auto* subscription = static_cast<GSettingsSubscription*>(self);
        if (subscription->m_changed)
            subscription->m_changed();
    }

    GSettings* m_settings;
    std::function<void()> m_changed;
    gulong m_handler = 0;
};

} // namespace

std::unique_ptr<ReducedMotionSetting::Subscription> ReducedMotionSetting::subscribe(std::function<void()>) const
{
    return nullptr;
}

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

std::unique_ptr<ReducedMotionSetting::Subscription> GnomeReducedMotion::subscribe(std::function<void()> changed) const
{
    if (m_settings == nullptr)
        return nullptr;
    return std::make_unique<GSettingsSubscription>(m_settings, std::move(changed));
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
