#pragma once

#include "platform/desktop/DesktopSettingSubscription.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace sonvela {

// The freedesktop appearance setting "color-scheme" as a desktop portal offers it (the interface
// org.freedesktop.portal.Settings of org.freedesktop.portal.Desktop on the session bus): 0 no
// preference, 1 prefer dark, 2 prefer light. Made, it asks the portal once without waiting for the
// answer (bounded by `readTimeoutMilliseconds`) and follows the portal's SettingChanged signal; until a
// portal has answered, and where none runs, there is no value. Without a session bus address nothing is
// asked (no bus is launched for it).
//
// Main thread only: the answers arrive through the GLib main context of the thread that made it.
class PortalColorScheme final : public std::enable_shared_from_this<PortalColorScheme> {
public:
    static constexpr int readTimeoutMilliseconds = 2000;

    PortalColorScheme();
    ~PortalColorScheme();
    PortalColorScheme(const PortalColorScheme&) = delete;
    PortalColorScheme& operator=(const PortalColorScheme&) = delete;

    std::optional<unsigned> value() const { return m_value; }

    // Calls `changed` when the portal's value arrives or changes, until the subscription is destroyed;
    // the subscription keeps this watch alive.
    std::unique_ptr<DesktopSettingSubscription> subscribe(std::function<void()> changed);

private:
    class Listener;

    static void readDone(GObject* source, GAsyncResult* result, void* self);
    static void settingChanged(GDBusConnection* connection, const char* sender, const char* path,
        const char* interfaceName, const char* signalName, GVariant* parameters, void* self);
    // Takes a portal value, however deeply wrapped in variants; anything but a 32-bit unsigned is ignored.
    void take(GVariant* value);

    GDBusConnection* m_bus = nullptr;
    GCancellable* m_cancellable = nullptr;
    unsigned m_signal = 0;
    std::optional<unsigned> m_value;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 0;
};

} // namespace sonvela
