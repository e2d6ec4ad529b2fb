/*
 * Ties one callback to changes of one GSettings key. The constructor takes a reference to the
 * settings object, connects a handler to that key's detailed "changed" signal and reads the key
 * once. The destructor undoes both, so the callback never outlives the watch.
 */
#include "platform/desktop/GSettingsKeyWatch.h"

#define QT_NO_KEYWORDS
#include <gio/gio.h>

namespace sonvela {

GSettingsKeyWatch::GSettingsKeyWatch(GSettings* settings, std::string key, std::function<void()> changed)
    : m_settings(G_SETTINGS(g_object_ref(settings)))
    , m_key(std::move(key))
    , m_changed(std::move(changed))
{
    const std::string signal = "changed::" + m_key;
    // The detailed signal name limits delivery to this key. `this` is the user data, which is why
    // the destructor must disconnect first.
    m_handler = g_signal_connect(m_settings, signal.c_str(), G_CALLBACK(&GSettingsKeyWatch::deliver), this);
    // GSettings signals a change only of a key read at least once while a handler was connected.
    GVariant* value = g_settings_get_value(m_settings, m_key.c_str());
    g_variant_unref(value);
}

GSettingsKeyWatch::~GSettingsKeyWatch()
{
    // Disconnecting before the unref keeps deliver from running with a destroyed watch.
    g_signal_handler_disconnect(m_settings, m_handler);
    g_object_unref(m_settings);
}

GSettings* GSettingsKeyWatch::openWithKey(const char* schemaID, const char* key)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE);
    if (schema == nullptr)
        return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return hasKey ? g_settings_new(schemaID) : nullptr;
}

void GSettingsKeyWatch::deliver(GSettings*, const char*, void* self)
{
    const auto* watch = static_cast<GSettingsKeyWatch*>(self);
    if (watch->m_changed)
        watch->m_changed();
}

} // namespace sonvela
