#pragma once

#include "platform/dbus/ReopenChannel.h"

#include <QObject>
#include <memory>

namespace sonvela {

class PreferenceStore;

// The application's answers to the desktop: reopen requests from a second copy, a click on the
// application's icon, quitting after the last window and termination. Main thread only.
class ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    static inline const QString quitOnWindowCloseKey = QStringLiteral("Sonvela.quitOnWindowClose");

    explicit ApplicationDelegate(std::shared_ptr<PreferenceStore> preferences, QObject* parent = nullptr);

    // Starts hearing the reopen requests addressed to this process.
    void applicationDidFinishLaunching();
    // A second copy asked this one to come forward.
    void reopenExistingInstance();
    // True leaves the click to the platform's own handling (the shell activates the application, which
    // brings its windows to the front); with no window visible the main window is asked for on the next
    // turn of the event loop, and false.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The stored "Sonvela.quitOnWindowClose" when it is a Boolean, else false.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // Stops hearing reopen requests; a running session is left alone.
    void applicationWillTerminate();

    ReopenChannel& reopenChannel() { return m_reopenChannel; }

Q_SIGNALS:
    // Asks for the main window to be shown again.
    void reopenMainWindow();

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    ReopenChannel m_reopenChannel;
};

} // namespace sonvela
