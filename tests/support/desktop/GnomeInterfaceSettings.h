#pragma once

typedef struct _GSettings GSettings;

namespace sonvela::test {

// GNOME's interface settings (schema "org.gnome.desktop.interface") as a test flips them while the
// application runs. It switches this process to GSettings' in-memory backend when made (before any other
// use of GSettings in the process), so nothing of the desktop's own settings is read or written; the keys
// it changed are reset when it goes.
class GnomeInterfaceSettings {
public:
    GnomeInterfaceSettings();
    ~GnomeInterfaceSettings();
    GnomeInterfaceSettings(const GnomeInterfaceSettings&) = delete;
    GnomeInterfaceSettings& operator=(const GnomeInterfaceSettings&) = delete;

    // The schema is installed with both keys.
    bool available() const { return m_settings != nullptr; }
    // "default", "prefer-dark" or "prefer-light".
    void setColorScheme(const char* scheme);
    void setAnimations(bool enabled);

private:
    GSettings* m_settings = nullptr;
};

} // namespace sonvela::test
