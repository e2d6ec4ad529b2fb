#pragma once

#include "core/async/SerialQueue.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace sonvela {

// The worker of one diagnostics writer: work runs one piece at a time, in the order queued, on a thread of
// lowered priority (background file work yields to capture, upload and the interface). Destruction runs
// what is already queued, then joins.
class DiagnosticsQueue {
public:
    explicit DiagnosticsQueue(QString label);

    DiagnosticsQueue(const DiagnosticsQueue&) = delete;
    DiagnosticsQueue& operator=(const DiagnosticsQueue&) = delete;

    void async(std::function<void()> work);

    // Resumes the calling task, on the main thread, once every piece of work queued before the call has
    // run. The caller's thread is never blocked.
    QCoro::Task<void> flush();

    // Blocks until every piece of work queued before the call has run.
    void waitUntilIdle() { m_queue.waitUntilIdle(); }
    bool isCurrent() const { return m_queue.isCurrent(); }

private:
    SerialQueue m_queue;
};

} // namespace sonvela
