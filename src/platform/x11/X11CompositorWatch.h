#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

class QSocketNotifier;
struct xcb_connection_t;

namespace sonvela {

// Follows whether a compositing manager runs on the application's X screen: one runs while the selection
// _NET_WM_CM_S<screen> has an owner. It asks the owner once, when made, and from then on hears of every
// change of that owner (a manager starting, quitting or dying) through XFixes selection notifications on an
// X connection of its own, so Qt never sees those events; each tells the owner the change left, in the
// order the server made them. Windows off X11 (Wayland, the offscreen platform) are always composited, and
// so are they on a server without XFixes, where the watch cannot tell.
// The work of one pass is bounded whatever piled up meanwhile: it reads at most kMostEventsPerPass events
// and never waits for the server, and leaves the rest to a later pass of the event loop, so a client that
// changes the owner without pause cannot hold the main thread.
// Main thread only.
class X11CompositorWatch : public QObject {
    Q_OBJECT
public:
    // The most events one pass reads.
    static constexpr int kMostEventsPerPass = 64;

    explicit X11CompositorWatch(QObject* parent = nullptr);
    ~X11CompositorWatch() override;

    // Whether translucent windows are blended with what lies beneath them now.
    bool isComposited() const { return m_composited; }

    // Called at the end of every pass with the number of events it read (tests).
    void setPassObserverForTesting(std::function<void(int eventsRead)> observer) { m_passObserver = std::move(observer); }

signals:
    // A manager started or stopped; emitted from the event loop.
    void compositedChanged(bool composited);

private:
    // One pass: reads at most kMostEventsPerPass of the events there are.
    void readEvents();
    // Another pass from the event loop, for events left in the connection's queue; one at a time.
    void readEventsLater();

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_selection = 0;
    uint8_t m_selectionNotify = 0;
    // The sequence number of the question for the owner: events from before it are in its answer.
    uint32_t m_askedAt = 0;
    QSocketNotifier* m_notifier = nullptr;
    bool m_readingLater = false;
    bool m_composited = true;
    std::function<void(int)> m_passObserver;
};

} // namespace sonvela
