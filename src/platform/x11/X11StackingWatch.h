#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

class QSocketNotifier;
class QTimer;
class QWindow;
struct xcb_connection_t;

namespace sonvela {

// Tells when an ordinary window (a top-level window that does not bypass the window manager, such as a
// manager's frame or, without a manager, any program's window) comes to lie over one of the windows kept on
// top (`kept`: a panel and its companions), whoever put it there: a window manager putting a new or
// activated window on top, a program mapping or raising its own. It listens to the root window's
// substructure on an X connection of its own, so Qt never sees those events, and follows the stacking order,
// the geometry and the map state of the root window's children from them; the server's tree is read only at
// the start and when the events do not fit what is known. Only a stacking change (a map, a raise) of a
// mapped ordinary window that overlaps a kept window, or a move that brings one over it, counts; a change of
// a kept window sends it to look again. `covered` is then called from the event loop, never from inside the
// socket's notification. Against a program that keeps raising its own window it backs off: a few calls at
// once, then at most one a second. While events keep coming they are read together, every 50 ms. Nothing
// happens off X11. Main thread only.
class X11StackingWatch : public QObject {
    Q_OBJECT
public:
    X11StackingWatch(std::function<std::vector<QWindow*>()> kept, std::function<void()> covered, QObject* parent = nullptr);
    ~X11StackingWatch() override;

private:
    // A child of the root window as the events have told it.
    struct TopLevel {
        uint32_t id = 0;
        int x = 0;
        int y = 0;
        // The outer size, borders included.
        int width = 0;
        int height = 0;
        bool mapped = false;
        bool ordinary = false;
    };

    void synchronise();
    void readEvents();
    // Applies the events that have come; whether they may have brought a window over a kept one.
    bool takeEvents(int* read = nullptr);
    bool apply(const void* event, uint8_t type);
    int indexOf(uint32_t id) const;
    bool isKept(uint32_t id) const;
    bool covers(int index) const;
    bool covered() const;
    void scheduleCall();
    void callIfCovered();

    std::function<std::vector<QWindow*>()> m_kept;
    std::function<void()> m_covered;
    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_readTimer = nullptr;
    QTimer* m_callTimer = nullptr;
    // Bottom to top.
    std::vector<TopLevel> m_stack;
    std::vector<uint32_t> m_keptIds;
    // Events older than the last read of the tree are in it already.
    uint32_t m_treeSequence = 0;
    bool m_desynchronised = false;
    // The calls that may be made at once now; refilled over time.
    double m_allowance = 0;
    qint64 m_allowanceAt = 0;
};

} // namespace sonvela
