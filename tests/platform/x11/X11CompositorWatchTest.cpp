#include "platform/x11/X11CompositorWatch.h"

#include "support/core/EventLoop.h"
#include "support/core/MainThreadStallMeter.h"
#include "support/windows/CompositingManager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace sonvela {
namespace {

using test::runUntil;

TEST(X11CompositorWatch, FollowsACompositingManagerThatStartsAndStopsAfterIt)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs the test display";
    X11CompositorWatch watch;
    std::vector<bool> changes;
    QObject::connect(&watch, &X11CompositorWatch::compositedChanged, [&](bool composited) { changes.push_back(composited); });
    EXPECT_FALSE(watch.isComposited()) << "the test display runs no compositing manager";
    {
        test::CompositingManager compositor;
        ASSERT_TRUE(compositor.isRunning());
        EXPECT_TRUE(runUntil([&] { return watch.isComposited(); }, 3000)) << "the manager's start was missed";

        // A watch made while a manager runs knows it from the start.
        const X11CompositorWatch later;
        EXPECT_TRUE(later.isComposited());
    }
    EXPECT_TRUE(runUntil([&] { return !watch.isComposited(); }, 3000)) << "the manager's end was missed";
    EXPECT_EQ(changes, std::vector<bool>({true, false}));
}

// Another client, on a connection of its own, that changes the owner of the selection _NET_WM_CM_S<screen> the
// way a compositing manager that dies right after starting (or is restarted at once) does: it takes the
// selection with a new window, lets it go, or destroys the window that owns it. The windows it made go with it.
// Used from one thread at a time.
class OwnerChanger {
public:
    OwnerChanger()
        : m_connection(xcb_connect(nullptr, &m_screenNumber))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_selection = test::CompositingManager::selection(m_connection, m_screenNumber);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int skipped = 0; skipped < m_screenNumber; ++skipped)
            xcb_screen_next(&screens);
        m_root = screens.data->root;
    }

    ~OwnerChanger()
    {
        for (const xcb_window_t window : m_alive)
            xcb_destroy_window(m_connection, window);
        xcb_disconnect(m_connection);
    }

    OwnerChanger(const OwnerChanger&) = delete;
    OwnerChanger& operator=(const OwnerChanger&) = delete;

    bool isReady() const { return !xcb_connection_has_error(m_connection) && m_selection != XCB_ATOM_NONE; }

    // Whether the selection has an owner as the server has it now.
    bool ownedOnServer() const { return test::CompositingManager::owner(m_connection, m_selection) != XCB_WINDOW_NONE; }

    // Whether the last change left the selection with an owner.
    bool owned() const { return m_owner != XCB_WINDOW_NONE; }

    int random(int least, int most) { return std::uniform_int_distribution<int>(least, most)(m_random); }

    // One change, sent to the server.
    void change()
    {
        switch (m_owner == XCB_WINDOW_NONE ? 0 : random(0, 2)) {
        case 0:
            // A new owner, with a window of its own.
            m_owner = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_owner, m_root, -1, -1, 1, 1, 0,
                XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            m_alive.push_back(m_owner);
            xcb_set_selection_owner(m_connection, m_owner, m_selection, XCB_CURRENT_TIME);
            break;
        case 1:
            xcb_set_selection_owner(m_connection, XCB_WINDOW_NONE, m_selection, XCB_CURRENT_TIME);
            m_owner = XCB_WINDOW_NONE;
            break;
        default:
            xcb_destroy_window(m_connection, m_owner);
            std::erase(m_alive, m_owner);
            m_owner = XCB_WINDOW_NONE;
            break;
        }
    }

    // Returns once the server has made every change sent so far (a round trip).
    void waitForTheServer()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    int m_screenNumber = 0;
    xcb_connection_t* m_connection;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    std::mt19937 m_random{68};
    std::vector<xcb_window_t> m_alive;
    xcb_window_t m_owner = XCB_WINDOW_NONE;
};

// The other client changes the selection's owner in quick bursts while the application's event loop runs, each
// change made by the server before the next (a round trip), from a thread of its own. After each burst the watch
// comes to agree with the server within two seconds, every time, and has said so through its signal.
TEST(X11CompositorWatch, AgreesWithTheServerAfterEveryBurstOfOwnerChanges)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs the test display";
    std::optional<OwnerChanger> other(std::in_place);
    ASSERT_TRUE(other->isReady());
    ASSERT_FALSE(other->ownedOnServer()) << "the test display runs a compositing manager";

    X11CompositorWatch watch;
    bool signalled = watch.isComposited();
    QObject::connect(&watch, &X11CompositorWatch::compositedChanged, [&](bool composited) { signalled = composited; });
    ASSERT_FALSE(watch.isComposited());

    // One burst of one to eight changes, made on the other connection.
    const auto burst = [&] {
        const int length = other->random(1, 8);
        for (int step = 0; step < length; ++step) {
            other->change();
            other->waitForTheServer();
        }
    };

    constexpr int kBursts = 200;
    int bursts = 0;
    int disagreements = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (; bursts < kBursts && elapsed.elapsed() < 120000; ++bursts) {
        std::atomic<bool> made = false;
        std::thread changes([&] {
            burst();
            made = true;
        });
        const bool inTime = runUntil([&] { return made.load(); }, 10000);
        changes.join();
        ASSERT_TRUE(inTime) << "burst " << bursts;
        const bool owned = other->ownedOnServer();
        ASSERT_EQ(owned, other->owned()) << "burst " << bursts;
        if (!runUntil([&] { return watch.isComposited() == owned && signalled == owned; }, 2000))
            ++disagreements;
    }
    EXPECT_EQ(bursts, kBursts) << "the bursts took longer than two minutes";
    std::cout << "bursts of owner changes: " << bursts << ", the watch disagreeing with the server two seconds after one: "
              << disagreements << "\n";
    EXPECT_EQ(disagreements, 0);

    other.reset();
    EXPECT_TRUE(runUntil([&] { return !watch.isComposited(); }, 3000));
}

// The other client changes the owner without pause for a few seconds, the way a compositing manager caught in a
// restart loop does, as fast as the server takes the changes: it sends them without waiting, and waits for the
// server only after every few thousand, so that it never runs far ahead of it. The watch's passes are judged by
// what they do, the same on any machine: each reads at most its share of the changes, whatever piled up
// meanwhile, and the application's event loop turns between them (a posted call that posts itself again
// counts the turns: it runs once a round of posted events, while the watch runs at most once from that
// round and once from its socket). Only a generous backstop is kept in time. Once the changes stop and the
// watch has read them all, it agrees with the server and has said so.
TEST(X11CompositorWatch, KeepsTheMainThreadGoingThroughAFloodOfOwnerChanges)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs the test display";
    std::optional<OwnerChanger> other(std::in_place);
    ASSERT_TRUE(other->isReady());
    ASSERT_FALSE(other->ownedOnServer()) << "the test display runs a compositing manager";

    X11CompositorWatch watch;
    bool signalled = watch.isComposited();
    QObject::connect(&watch, &X11CompositorWatch::compositedChanged, [&](bool composited) { signalled = composited; });
    ASSERT_FALSE(watch.isComposited());

    // The turns of the event loop, and each pass of the watch with what it read and the turn it came in.
    qint64 turns = 0;
    struct Pass {
        int read;
        qint64 turn;
    };
    std::vector<Pass> passes;
    long long eventsRead = 0;
    watch.setPassObserverForTesting([&](int read) {
        passes.push_back({read, turns});
        eventsRead += read;
    });
    std::optional<QObject> ticker(std::in_place);
    std::function<void()> turn = [&] {
        ++turns;
        QMetaObject::invokeMethod(&*ticker, turn, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(&*ticker, turn, Qt::QueuedConnection);

    constexpr std::chrono::milliseconds kFlood{3000};
    constexpr int kChangesBetweenRoundTrips = 4096;
    std::atomic<bool> stopped = false;
    int changes = 0;
    const test::MainThreadStallMeter stalls;
    const auto floodBegan = test::MainThreadStallMeter::Clock::now();
    // The other client stops on its own clock, whatever the main thread does meanwhile.
    std::thread flood([&] {
        for (const auto end = std::chrono::steady_clock::now() + kFlood; std::chrono::steady_clock::now() < end;) {
            for (int step = 0; step < kChangesBetweenRoundTrips; ++step, ++changes)
                other->change();
            other->waitForTheServer();
        }
        stopped = true;
    });
    const bool inTime = runUntil([&] { return stopped.load(); }, int(kFlood.count()) + 10000);
    flood.join();
    const qint64 longestStallMs = stalls.longestStallWithinMs(floodBegan, test::MainThreadStallMeter::Clock::now());
    const qint64 longestWallStallMs = stalls.longestStallMs();
    ASSERT_TRUE(inTime) << "the changes went on ten seconds longer than they should";
    const bool owned = other->ownedOnServer();
    ASSERT_EQ(owned, other->owned());
    // Each change sends the watch one event; the deadline is against a hang.
    const bool drained = runUntil([&] { return eventsRead >= changes; }, 60000);
    ticker.reset();

    int mostRead = 0;
    int mostPassesInOneTurn = 0;
    for (size_t first = 0, next = 0; first < passes.size(); first = next) {
        for (next = first; next < passes.size() && passes[next].turn == passes[first].turn; ++next)
            mostRead = std::max(mostRead, passes[next].read);
        mostPassesInOneTurn = std::max(mostPassesInOneTurn, int(next - first));
    }
    std::printf("[ figures  ] %d owner changes in %.1f s, read in %zu passes over %lld turns of the event loop: at most "
                "%d events in one pass, %d passes in one turn, %lld events in all; the main thread stood still at most %lld ms "
                "(%lld ms with its waits for a processor)\n",
        changes, kFlood.count() / 1000.0, passes.size(), static_cast<long long>(turns), mostRead, mostPassesInOneTurn,
        eventsRead, static_cast<long long>(longestStallMs), static_cast<long long>(longestWallStallMs));
    ASSERT_TRUE(drained) << "the watch had not read every change a minute after they stopped";
    EXPECT_LE(mostRead, X11CompositorWatch::kMostEventsPerPass) << "a pass read more than its share";
    EXPECT_LE(mostPassesInOneTurn, 2) << "passes followed one another without the event loop turning";
    // The backstop: never the flood's length.
    EXPECT_LT(longestStallMs, 2000) << "the watch held the main thread while the owner kept changing";
    EXPECT_TRUE(runUntil([&] { return watch.isComposited() == owned && signalled == owned; }, 5000))
        << "the watch disagrees with the server once it has read every change";

    other.reset();
    EXPECT_TRUE(runUntil([&] { return !watch.isComposited(); }, 3000));
}

} // namespace
} // namespace sonvela
