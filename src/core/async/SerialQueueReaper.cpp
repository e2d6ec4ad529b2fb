#include "core/async/SerialQueueReaper.h"

#include "core/async/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace sonvela {

namespace {

// Runs when the process exits, before the exit handlers registered earlier: those include the
// destructors of libraries a queue's step has loaded (a runtime and its model), which that step may
// still be using. The process ends at once, with its exit status, when a queue is still busy after
// exitLimit (counted from the first of these handlers to run); none of the rest of the teardown runs
// under it.
void endProcessIfAQueueIsStuck(int status, void*)
{
    using namespace std::chrono;
    static const steady_clock::time_point deadline = steady_clock::now() + SerialQueueReaper::exitLimit;
    const auto left = std::max(duration_cast<milliseconds>(deadline - steady_clock::now()), milliseconds(0));
    if (SerialQueueReaper::instance().waitUntilEmpty(left))
        return;
    std::fflush(nullptr);
    _exit(status);
}

// Handlers run in the reverse order of registration: registered again whenever a queue is handed over
// and when the application object goes, it runs before what has been loaded until then is torn down.
void watchProcessExit()
{
    on_exit(endProcessIfAQueueIsStuck, nullptr);
}

} // namespace

// Shared with the reaper's thread, which keeps it alive when it is left running at exit.
struct SerialQueueReaper::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable empty;
    std::deque<std::unique_ptr<SerialQueue>> pending;
    bool busy = false;
    bool stopping = false;
    std::thread thread;

    bool isEmpty() const { return pending.empty() && !busy; }

    static void run(const std::shared_ptr<State>& state)
    {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
            if (state->pending.empty())
                return;
            std::unique_ptr<SerialQueue> queue = std::move(state->pending.front());
            state->pending.pop_front();
            state->busy = true;
            lock.unlock();
            queue.reset();
            lock.lock();
            state->busy = false;
            if (state->isEmpty())
                state->empty.notify_all();
        }
    }
};

SerialQueueReaper& SerialQueueReaper::instance()
{
    // Destroyed at exit, after the event loop and the application object are gone.
    static SerialQueueReaper reaper;
    return reaper;
}

SerialQueueReaper::SerialQueueReaper()
    : m_state(std::make_shared<State>())
{
    // Started here, not when the first queue comes: a thread cannot be started while another thread
    // holds the dynamic loader's lock, as a queue loading a library may.
    m_state->thread = std::thread([state = m_state] { State::run(state); });
    pthread_setname_np(m_state->thread.native_handle(), "queue-reaper");
}

SerialQueueReaper::~SerialQueueReaper()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->wake.notify_one();
    const bool done = m_state->empty.wait_for(lock, exitLimit, [this] { return m_state->isEmpty(); });
    std::thread thread = std::move(m_state->thread);
    lock.unlock();
    if (done) {
        thread.join();
    } else {
        // A queue is stuck in its step (a load that does not end): the process ends around it. The
        // thread holds the state it uses.
        thread.detach();
    }
}

void SerialQueueReaper::retire(std::unique_ptr<SerialQueue> queue)
{
    if (!queue)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending.push_back(std::move(queue));
        m_state->wake.notify_one();
    }
    watchProcessExit();
    // The application object goes before exit, and a step still running may load more meanwhile.
    static bool watchingApplication = false; // touched on the application's thread only
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()
        && !watchingApplication) {
        watchingApplication = true;
        qAddPostRoutine(watchProcessExit);
    }
}

bool SerialQueueReaper::waitUntilEmpty(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->empty.wait_for(lock, limit, [this] { return m_state->isEmpty(); });
}

} // namespace sonvela
