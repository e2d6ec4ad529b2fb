#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace sonvela {

// Which processes and sound-server clients count as the browser whose audio the "Google Chrome" source
// captures; on this system it stands for the application identity "com.google.Chrome".
//
// A client (and each of its playback streams, which carry the client's properties) is the browser when
// the basename of its real executable, `application.process.binary` (libpulse fills it in from
// /proc/self/exe), is one of `executableNames`. Only a client that reports no executable is judged by its
// `application.name` instead, because many Electron applications call themselves "Chromium" there.
// The browser is running when a process of the given user has one of `executableNames` as the basename of
// its executable (or as its command name, which the kernel cuts to 15 bytes).
struct PulseBrowserIdentity {
    QString identifier;
    QStringList executableNames;
    QStringList applicationNames;

    // Google Chrome and Chromium: the executables "chrome" (Google Chrome's real binary behind the
    // "google-chrome" launcher script, and the Snap and Flatpak builds), "google-chrome",
    // "google-chrome-stable", "google-chrome-beta", "google-chrome-unstable", "chromium" and
    // "chromium-browser"; the application names "Google Chrome" and "Chromium".
    static PulseBrowserIdentity chrome();

    // `processBinary` and `applicationName` are the client's property values, empty when absent.
    bool matchesClient(const QString& processBinary, const QString& applicationName) const;
    // Whether the process with this executable basename (or kernel command name) is the browser.
    bool matchesProcessName(const QString& name) const;
    // Scans `procRoot` (normally /proc) for a process of `user` (real user id) that is the browser.
    bool isRunning(uid_t user, const QString& procRoot = QStringLiteral("/proc")) const;

    friend bool operator==(const PulseBrowserIdentity&, const PulseBrowserIdentity&) = default;
};

} // namespace sonvela
