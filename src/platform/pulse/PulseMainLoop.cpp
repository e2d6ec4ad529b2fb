/*
 * Wraps libpulse's threaded main loop so that a failed allocation leaves a harmless object,
 * because every method checks for a null loop first. Lock takes the loop's lock only from other
 * threads and records the holding thread, which isHeldByCaller reads.
 */
#include "platform/pulse/PulseMainLoop.h"
#include "core/base/Checks.h"

#include <QtGlobal>

namespace sonvela {

PulseMainLoop::PulseMainLoop(const char* threadName)
    : m_loop(pa_threaded_mainloop_new())
{
    if (m_loop != nullptr)
        pa_threaded_mainloop_set_name(m_loop, threadName);
}

PulseMainLoop::~PulseMainLoop()
{
    stop();
    if (m_loop != nullptr)
        pa_threaded_mainloop_free(m_loop);
}

bool PulseMainLoop::start()
{
    if (m_loop == nullptr)
        return false;
    // A second start while the loop is running returns true without starting another thread.
    if (!m_running)
        m_running = pa_threaded_mainloop_start(m_loop) >= 0;
    return m_running;
}

void PulseMainLoop::stop()
{
    if (m_loop == nullptr || !m_running)
        return;
    // Stopping joins the loop thread, so calling it from that thread would wait on itself.
    SONVELA_CHECK(!isLoopThread(), "PulseMainLoop::stop called on the loop's own thread");
    pa_threaded_mainloop_stop(m_loop);
    m_running = false;
}

bool PulseMainLoop::isLoopThread() const
{
    return m_loop != nullptr && pa_threaded_mainloop_in_thread(m_loop);
}

pa_mainloop_api* PulseMainLoop::api() const
{
    return m_loop != nullptr ? pa_threaded_mainloop_get_api(m_loop) : nullptr;
}

bool PulseMainLoop::isHeldByCaller() const
{
    return !m_running || isLoopThread() || m_holder.load() == std::this_thread::get_id();
}

PulseMainLoop::Lock::Lock(PulseMainLoop& loop)
    : m_owner(loop.m_loop != nullptr && loop.m_running && !loop.isLoopThread() ? &loop : nullptr)
{
    if (m_owner == nullptr)
        return;
    pa_threaded_mainloop_lock(m_owner->m_loop);
    // Only the outermost Lock records the holder; nested Locks on the same thread just add to the
    // count.
    if (m_owner->m_holdDepth++ == 0)
        m_owner->m_holder.store(std::this_thread::get_id());
}

PulseMainLoop::Lock::~Lock()
{
    if (m_owner == nullptr)
        return;
    if (--m_owner->m_holdDepth == 0)
        m_owner->m_holder.store(std::thread::id());
    pa_threaded_mainloop_unlock(m_owner->m_loop);
}

} // namespace sonvela
