/*
 * Reads the desktop portal's color-scheme over the session bus. The constructor subscribes to
 * SettingChanged and sends one asynchronous Read. Both answers arrive on this thread's GLib main
 * context and pass through take, which stores a 32-bit value and calls every listener. Listeners
 * live in a map keyed by increasing ids; each subscription keeps the owner alive and erases its
 * own id when destroyed.
 */
#include "platform/desktop/PortalColorScheme.h"

#define QT_NO_KEYWORDS
#include <gio/gio.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <vector>

namespace sonvela {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

// Whether the session bus can be reached without launching one: its address is given, or the
// per-user bus socket exists.
bool sessionBusKnown()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(QString::fromLocal8Bit(runtime)).filePath(QStringLiteral("bus")));
}

} // namespace

class PortalColorScheme::Listener final : public DesktopSettingSubscription {
public:
    Listener(std::shared_ptr<PortalColorScheme> owner, int id)
        : m_owner(std::move(owner))
        , m_id(id)
    {
    }
    // Holding m_owner keeps the map alive for this erase, whatever else has released the watch.
    ~Listener() override { m_owner->m_listeners.erase(m_id); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    std::shared_ptr<PortalColorScheme> m_owner;
    int m_id;
};

PortalColorScheme::PortalColorScheme()
{
    if (!sessionBusKnown())
        return;
    // With no error out-parameter, a failed connect just leaves m_bus null, and the watch never
    // gets a value.
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (m_bus == nullptr)
        return;
    // A session bus that goes away ends the following of the portal, not the application.
    g_dbus_connection_set_exit_on_close(m_bus, FALSE);
    m_cancellable = g_cancellable_new();
    // The subscription is made before the Read is sent, so a change made while the Read is under
    // way is still seen. The arg0 match filters by namespace only, and settingChanged checks the
    // key.
    m_signal = g_dbus_connection_signal_subscribe(m_bus, portalName, settingsInterface, "SettingChanged", portalPath,
        appearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
        &PortalColorScheme::settingChanged, this, nullptr);
    g_dbus_connection_call(m_bus, portalName, portalPath, settingsInterface, "Read",
        g_variant_new("(ss)", appearanceNamespace, colorSchemeKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        readTimeoutMilliseconds, m_cancellable, &PortalColorScheme::readDone, this);
}

PortalColorScheme::~PortalColorScheme()
{
    // Nothing else was made without a bus.
    if (m_bus == nullptr)
        return;
    // A read still under way ends with "cancelled" and no longer touches this object.
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
    // Unsubscribing before the unref stops settingChanged from being called with a destroyed this.
    g_dbus_connection_signal_unsubscribe(m_bus, m_signal);
    g_object_unref(m_bus);
}

std::unique_ptr<DesktopSettingSubscription> PortalColorScheme::subscribe(std::function<void()> changed)
{
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(changed));
    // shared_from_this needs this watch to be owned by a std::shared_ptr already.
    return std::make_unique<Listener>(shared_from_this(), id);
}

void PortalColorScheme::readDone(GObject* source, GAsyncResult* result, void* self)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        // No portal, no such setting, no answer in time, or the watch is gone (cancelled).
        g_error_free(error);
        return;
    }
    // The reply was checked against "(v)", so child 0 exists and is a variant, which take unwraps.
    GVariant* value = g_variant_get_child_value(reply, 0);
    static_cast<PortalColorScheme*>(self)->take(value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void PortalColorScheme::settingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
    GVariant* parameters, void* self)
{
    // Checked first because g_variant_get needs parameters to match its format string.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const char* nameSpace = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The strings are borrowed from parameters; value is a new reference, released below.
    g_variant_get(parameters, "(&s&sv)", &nameSpace, &key, &value);
    if (g_strcmp0(nameSpace, appearanceNamespace) == 0 && g_strcmp0(key, colorSchemeKey) == 0)
        static_cast<PortalColorScheme*>(self)->take(value);
    g_variant_unref(value);
}

void PortalColorScheme::take(GVariant* value)
{
    // "Read" wraps the value in one more variant than "SettingChanged" does.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    const bool valid = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32);
    // Example: uint32 1 under any number of variant wrappers yields scheme 1. A string or a
    // boolean leaves m_value unchanged and calls no one.
    const unsigned scheme = valid ? g_variant_get_uint32(inner) : 0;
    g_variant_unref(inner);
    if (!valid)
        return;
    m_value = scheme;
    // The new value is stored before any callback runs, so value() already reports it, and
    // callbacks run even when the value is unchanged. They are copied first because a callback may
    // destroy a subscription or add one, changing m_listeners during the loop.
    std::vector<std::function<void()>> callbacks;
    for (const auto& [id, callback] : m_listeners)
        callbacks.push_back(callback);
    for (const std::function<void()>& callback : callbacks) {
        if (callback)
            callback();
    }
}

} // namespace sonvela
