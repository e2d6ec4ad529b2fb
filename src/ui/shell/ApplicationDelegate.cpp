/*
 * Relays the desktop's application events. Reopen requests heard on the channel and tray clicks
 * with no window visible both end in the reopenMainWindow signal. Listening runs from launch until
 * termination.
 */
#include "ui/shell/ApplicationDelegate.h"

#include "core/base/PreferenceStore.h"

#include <QCoreApplication>
#include <unistd.h>

namespace sonvela {

ApplicationDelegate::ApplicationDelegate(std::shared_ptr<PreferenceStore> preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
{
    connect(&m_reopenChannel, &ReopenChannel::reopenRequested, this, &ApplicationDelegate::reopenExistingInstance);
}

void ApplicationDelegate::applicationDidFinishLaunching()
{
    // Listens under this process's id.
    m_reopenChannel.listen(::getpid());
}

void ApplicationDelegate::reopenExistingInstance()
{
    Q_EMIT reopenMainWindow();
}

bool ApplicationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return true;
    // Queued, so the window is asked for after the caller has taken the false answer.
    QMetaObject::invokeMethod(this, &ApplicationDelegate::reopenMainWindow, Qt::QueuedConnection);
    return false;
}

bool ApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    // No store, or no Boolean stored, gives false.
    return m_preferences && m_preferences->boolValue(quitOnWindowCloseKey).value_or(false);
}

void ApplicationDelegate::applicationWillTerminate()
{
    m_reopenChannel.stopListening();
}

} // namespace sonvela
