#pragma once

#include <QRect>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace sonvela::test {

// Another program's window that keeps itself on top, as some programs do: on an X connection of its own
// (a client of its own to the server) and in a thread of its own, it maps an ordinary window at `geometry`
// and, for `fightMs`, raises that window again after every ConfigureNotify or MapNotify of another top-level
// window. After the fight it leaves its window where it is until it is destroyed. It counts the
// ConfigureNotify events of every other top-level window it saw during the fight (each restack or move of
// that window). Every wait is bounded; the destructor stops the thread within a tenth of a second.
class StackingFighter {
public:
    StackingFighter(QRect geometry, int fightMs)
        : m_fightMs(fightMs)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, int16_t(geometry.x()), int16_t(geometry.y()),
            uint16_t(geometry.width()), uint16_t(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootMask);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { fight(); });
    }

    ~StackingFighter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection) {
            if (m_window != XCB_WINDOW_NONE)
                xcb_destroy_window(m_connection, m_window);
            xcb_flush(m_connection);
            xcb_disconnect(m_connection);
        }
    }

    StackingFighter(const StackingFighter&) = delete;
    StackingFighter& operator=(const StackingFighter&) = delete;

    bool isConnected() const { return m_connection && !xcb_connection_has_error(m_connection); }
    xcb_window_t window() const { return m_window; }

    // Waits until the fight is over (at most `timeoutMs`).
    bool waitUntilFought(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_fought; });
    }

    // What the fight saw; read after waitUntilFought.
    int raises() const
    {
        std::lock_guard lock(m_mutex);
        return m_raises;
    }
    int configuresOf(xcb_window_t window) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_configures.find(window);
        return found == m_configures.end() ? 0 : found->second;
    }
    // The CPU time the fighter's thread used, in seconds.
    double cpuSeconds() const
    {
        std::lock_guard lock(m_mutex);
        return m_cpuSeconds;
    }

private:
    void fight()
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(m_fightMs);
        xcb_window_t frame = XCB_WINDOW_NONE;
        int raises = 0;
        std::map<xcb_window_t, int> configures;
        pollfd descriptor {xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!m_stop && Clock::now() < end && !xcb_connection_has_error(m_connection)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            poll(&descriptor, 1, int(std::clamp<long long>(left, 0, 100)));
            bool raise = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const uint8_t type = event->response_type & ~0x80;
                if (type == XCB_REPARENT_NOTIFY) {
                    // A window manager's frame round the window: its restacks are the window's own.
                    const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                    if (reparent->window == m_window)
                        frame = reparent->parent;
                } else if (type == XCB_CONFIGURE_NOTIFY) {
                    const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                    if (configure->event == m_root && configure->window != m_window && configure->window != frame) {
                        ++configures[configure->window];
                        raise = true;
                    }
                } else if (type == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    raise = raise || (map->event == m_root && map->window != m_window && map->window != frame);
                }
                std::free(event);
            }
            if (raise) {
                const uint32_t above = XCB_STACK_MODE_ABOVE;
                xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
                xcb_flush(m_connection);
                ++raises;
            }
        }
        timespec used {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        {
            std::lock_guard lock(m_mutex);
            m_raises = raises;
            m_configures = std::move(configures);
            m_cpuSeconds = double(used.tv_sec) + double(used.tv_nsec) / 1e9;
            m_fought = true;
        }
        m_done.notify_all();
    }

    const int m_fightMs;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_fought = false;
    int m_raises = 0;
    std::map<xcb_window_t, int> m_configures;
    double m_cpuSeconds = 0;
};

} // namespace sonvela::test
