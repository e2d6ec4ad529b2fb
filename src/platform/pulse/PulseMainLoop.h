#pragma once

#include <atomic>
#include <thread>

#include <pulse/thread-mainloop.h>

namespace sonvela {

// libpulse's threaded main loop: one thread of its own, named `threadName`, that runs every callback of
// the contexts and streams made on it, with the loop's lock held.
class PulseMainLoop {
public:
    explicit PulseMainLoop(const char* threadName);
    // Stops the thread (joins it) and frees the loop. Never call it on the loop's own thread.
    ~PulseMainLoop();

    PulseMainLoop(const PulseMainLoop&) = delete;
    PulseMainLoop& operator=(const PulseMainLoop&) = delete;

    bool isValid() const { return m_loop != nullptr; }
    // Starts the thread; false when it cannot be started.
    bool start();
    // Stops and joins the thread; does nothing when it is not running.
    void stop();
    bool isRunning() const { return m_running; }
    bool isLoopThread() const;
    // Whether the caller may touch what the loop thread owns: it is the loop thread, holds a Lock, or
    // the thread is not running.
    bool isHeldByCaller() const;

    pa_mainloop_api* api() const;

    // Holds the loop's lock; does nothing on the loop thread, which already holds it in every callback.
    class Lock {
    public:
        explicit Lock(PulseMainLoop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseMainLoop* m_owner;
    };

private:
    pa_threaded_mainloop* m_loop = nullptr;
    bool m_running = false;
    // The thread holding a Lock, and how many it holds (the loop's lock is recursive).
    std::atomic<std::thread::id> m_holder;
    int m_holdDepth = 0;
};

} // namespace sonvela
