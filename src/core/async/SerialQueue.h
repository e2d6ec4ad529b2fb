#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sonvela {

// One worker thread running submitted work in FIFO order. Results go back to the main thread with
// postToMainThread, which keeps their order. Destruction runs what is already queued, then joins.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues work; an exception leaving it is logged as critical and the queue runs on.
    void async(std::function<void()> work);
    // Queues `work` to run once `when` has come, in the one slot for delayed work: a later call replaces
    // what waits there, clearDelayed() empties it. The wait wakes nobody before it is due.
    void asyncAt(std::chrono::steady_clock::time_point when, std::function<void()> work);
    void clearDelayed();
    // Blocks until every piece of work submitted before the call has run. Never call it from the queue's
    // own work.
    void waitUntilIdle();
    QString label() const { return m_label; }
    // Whether the caller runs on this queue's thread.
    bool isCurrent() const;

private:
    void run();
    void runItem(const std::function<void()>& work);

    const QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_work;
    std::chrono::steady_clock::time_point m_delayedAt;
    std::function<void()> m_delayed;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace sonvela
