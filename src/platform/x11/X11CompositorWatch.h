#pragma once

#include <QObject>

class QSocketNotifier;
struct _XDisplay;

namespace sonvela {

// Follows whether a compositing manager runs on the application's X screen: one runs while the selection
// _NET_WM_CM_S<screen> has an owner. It hears of every change of that owner (a manager starting, quitting or
// dying) through XFixes selection notifications on an X connection of its own, so Qt never sees those
// events, and reads the owner again from the server when one comes. Windows off X11 (Wayland, the offscreen
// platform) are always composited, and so are they on a server without XFixes, where the watch cannot tell.
// Main thread only.
class X11CompositorWatch : public QObject {
    Q_OBJECT
public:
    explicit X11CompositorWatch(QObject* parent = nullptr);
    ~X11CompositorWatch() override;

    // Whether translucent windows are blended with what lies beneath them now.
    bool isComposited() const { return m_composited; }

signals:
    // A manager started or stopped; emitted from the event loop.
    void compositedChanged(bool composited);

private:
    // One pass: reads the events there are now and, when one announced a change of the owner, asks the owner.
    void readEvents();
    // Another pass from the event loop, for events left in Xlib's queue; one at a time.
    void readEventsLater();
    // Reads the events waiting for the watch when it is called; whether one announced a change of the
    // selection's owner.
    bool readOwnerChanges();

    _XDisplay* m_display = nullptr;
    unsigned long m_selection = 0;
    int m_eventBase = 0;
    QSocketNotifier* m_notifier = nullptr;
    bool m_readingLater = false;
    bool m_composited = true;
};

} // namespace sonvela
