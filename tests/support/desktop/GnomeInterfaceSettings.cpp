/*
 * Switches GSettings to its in-memory backend, then opens the interface schema only when it is
 * installed with both keys; otherwise the setters do nothing. Destruction resets both keys and
 * releases the object.
 */
#include "support/desktop/GnomeInterfaceSettings.h"

#include <gio/gio.h>

#include <cstdlib>

namespace sonvela::test {

namespace {

constexpr const char* schemaID = "org.gnome.desktop.interface";

} // namespace

GnomeInterfaceSettings::GnomeInterfaceSettings()
{
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // The schema is looked up first because g_settings_new aborts the process on a schema that is
    // not installed.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schemaID, TRUE) : nullptr;
    if (schema == nullptr)
        return;
    const bool keys = g_settings_schema_has_key(schema, "color-scheme") && g_settings_schema_has_key(schema, "enable-animations");
    g_settings_schema_unref(schema);
    if (keys)
        m_settings = g_settings_new(schemaID);
}

GnomeInterfaceSettings::~GnomeInterfaceSettings()
{
    if (m_settings == nullptr)
        return;
    // Resetting returns the keys to their defaults in the memory backend.
    g_settings_reset(m_settings, "color-scheme");
    g_settings_reset(m_settings, "enable-animations");
    g_object_unref(m_settings);
}

void GnomeInterfaceSettings::setColorScheme(const char* scheme)
{
    if (m_settings != nullptr)
        g_settings_set_string(m_settings, "color-scheme", scheme);
}

void GnomeInterfaceSettings::setAnimations(bool enabled)
{
    if (m_settings != nullptr)
        g_settings_set_boolean(m_settings, "enable-animations", enabled);
}

} // namespace sonvela::test
