/*
 * Helpers that queue work onto an object's thread and check whether the caller is on the
 * application's thread.
 */
#include "core/async/MainThread.h"
#include "core/base/Checks.h"

#include <QCoreApplication>
#include <QThread>

namespace sonvela {

void postToMainThread(QObject* context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

bool isMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    // False before the application object exists and after it is gone.
    return application != nullptr && QThread::currentThread() == application->thread();
}

void assertMainThread()
{
    SONVELA_CHECK(isMainThread(), "called off the main thread");
}

} // namespace sonvela
