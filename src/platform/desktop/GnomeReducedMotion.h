#pragma once

#include "platform/desktop/ReducedMotionSetting.h"

typedef struct _GSettings GSettings;

namespace sonvela {

// GNOME's interface setting "enable-animations" (schema "org.gnome.desktop.interface"): motion is
// reduced while it is false. Without the schema motion is never reduced.
class GnomeReducedMotion final : public ReducedMotionSetting {
public:
    GnomeReducedMotion();
    ~GnomeReducedMotion() override;
    GnomeReducedMotion(const GnomeReducedMotion&) = delete;
    GnomeReducedMotion& operator=(const GnomeReducedMotion&) = delete;

    bool reduceMotion() const override;
    // Follows the key's "changed" signal, delivered by the GLib main context of the thread that made this
    // setting (Qt's event loop on the main thread).
    std::unique_ptr<Subscription> subscribe(std::function<void()> changed) const override;
    // The schema and its key are installed.
    bool available() const { return m_settings != nullptr; }

private:
    GSettings* m_settings = nullptr;
};

} // namespace sonvela
