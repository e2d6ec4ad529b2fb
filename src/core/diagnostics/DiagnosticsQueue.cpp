#include "core/diagnostics/DiagnosticsQueue.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"

#include <QCoreApplication>

#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace sonvela {

namespace {

constexpr int utilityNiceValue = 5;

void lowerThreadPriority()
{
    // On Linux the nice value belongs to the calling thread alone.
    const pid_t thread = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0 && current < utilityNiceValue)
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread), utilityNiceValue);
}

} // namespace

DiagnosticsQueue::DiagnosticsQueue(QString label)
    : m_queue(std::move(label))
{
    m_queue.async(lowerThreadPriority);
}

void DiagnosticsQueue::async(std::function<void()> work)
{
    m_queue.async(std::move(work));
}

QCoro::Task<void> DiagnosticsQueue::flush()
{
    assertMainThread();
    auto done = std::make_shared<AsyncEvent>();
    QObject* mainContext = QCoreApplication::instance();
    m_queue.async([done, mainContext] { postToMainThread(mainContext, [done] { done->fire(); }); });
    // No bound: the rows ahead of this point are written or fail on their own.
    co_await done->wait(CancellationToken(), std::nullopt);
}

} // namespace sonvela
