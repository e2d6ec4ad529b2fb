/*
 * Runs queued work on one worker thread started in the constructor. async, asyncAt and the
 * destructor change the shared members under m_mutex and wake run() through m_wake; run() takes
 * one item at a time and executes it with the lock released. The single delayed item moves into
 * the queue once it is due and no other work is waiting. waitUntilIdle blocks on m_idle, which is
 * signalled when the queue is empty after an item.
 */
#include "core/async/SerialQueue.h"

#include "core/async/AsyncLog.h"
#include "core/base/Checks.h"

#include <exception>

#include <pthread.h>

namespace sonvela {

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes; keep the end of the label, its most specific part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // join returns only after run() has emptied m_work, because stopping is honoured only when no
    // work is queued. A pending delayed item is dropped, not run.
    m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::asyncAt(std::chrono::steady_clock::time_point when, std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_delayedAt = when;
        m_delayed = std::move(work);
    }
    m_wake.notify_one();
}

void SerialQueue::clearDelayed()
{
    std::lock_guard lock(m_mutex);
    m_delayed = nullptr;
}

void SerialQueue::waitUntilIdle()
{
    // The queue's own thread would wait for the work it is running: a deadlock.
    SONVELA_CHECK(!isCurrent(), "waitUntilIdle called on the queue's own thread");
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_work.empty() && !m_busy; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::runItem(const std::function<void()>& work)
{
    // An exception must not leave the thread (that would end the program): the item is given up.
    try {
        work();
    } catch (const std::exception& error) {
        qCCritical(asyncLog).noquote() << "work on queue" << m_label << "ended with an exception:" << error.what();
    } catch (...) {
        qCCritical(asyncLog).noquote() << "work on queue" << m_label << "ended with an exception of unknown type";
    }
}

void SerialQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Delayed work is taken only when the queue is empty. For example, with two items queued
        // and a delayed item already due, the delayed item runs third.
        if (m_work.empty() && !m_stopping && m_delayed) {
            if (std::chrono::steady_clock::now() >= m_delayedAt) {
                m_work.push_back(std::move(m_delayed));
                m_delayed = nullptr;
            } else {
                // Wakes early on any notify (new work, a replaced delayed item or stop), and the
                // loop then checks again.
                m_wake.wait_until(lock, m_delayedAt);
                continue;
            }
        }
        m_wake.wait(lock, [this] { return m_stopping || !m_work.empty() || m_delayed; });
        if (m_work.empty()) {
            if (m_stopping)
                return;
            continue;
        }
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        m_busy = true;
        lock.unlock();
        runItem(work);
        lock.lock();
        m_busy = false;
        if (m_work.empty())
            m_idle.notify_all();
    }
}

} // namespace sonvela
