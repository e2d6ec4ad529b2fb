#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
struct xcb_connection_t;

namespace sonvela {

// Tells when a top-level window of the screen is mapped or restacked, whoever did it (a window manager
// putting a new or activated window on top, a program raising its own): it listens to the root window's
// substructure on an X connection of its own, so Qt never sees those events, and calls `changed` from the
// event loop, once for a burst of them. Nothing happens off X11. Main thread only.
class X11StackingWatch : public QObject {
    Q_OBJECT
public:
    explicit X11StackingWatch(std::function<void()> changed, QObject* parent = nullptr);
    ~X11StackingWatch() override;

private:
    void readEvents();

    std::function<void()> m_changed;
    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    bool m_pending = false;
};

} // namespace sonvela
