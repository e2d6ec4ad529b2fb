#include "platform/x11/X11CompositorWatch.h"

#include "support/core/EventLoop.h"
#include "support/windows/CompositingManager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <iostream>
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

// Another client changes the selection's owner in quick bursts while the application's event loop runs,
// the way a compositing manager that dies right after starting (or is restarted at once) does: it takes the
// selection with a new window, lets it go, or destroys the window that owns it, each change made by the
// server before the next (a round trip), from a thread of its own. After each burst the watch comes to
// agree with the server within two seconds, every time, and has said so through its signal.
TEST(X11CompositorWatch, AgreesWithTheServerAfterEveryBurstOfOwnerChanges)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs the test display";
    int screenNumber = 0;
    xcb_connection_t* other = xcb_connect(nullptr, &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_atom_t selection = test::CompositingManager::selection(other, screenNumber);
    ASSERT_NE(selection, xcb_atom_t(XCB_ATOM_NONE));
    ASSERT_EQ(test::CompositingManager::owner(other, selection), xcb_window_t(XCB_WINDOW_NONE))
        << "the test display runs a compositing manager";
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(other));
    for (int skipped = 0; skipped < screenNumber; ++skipped)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    X11CompositorWatch watch;
    bool signalled = watch.isComposited();
    QObject::connect(&watch, &X11CompositorWatch::compositedChanged, [&](bool composited) { signalled = composited; });
    ASSERT_FALSE(watch.isComposited());

    std::mt19937 random(68);
    std::vector<xcb_window_t> alive;
    xcb_window_t owner = XCB_WINDOW_NONE;
    // One burst of one to eight changes, made on the other connection.
    const auto burst = [&] {
        const int length = std::uniform_int_distribution<int>(1, 8)(random);
        for (int step = 0; step < length; ++step) {
            switch (owner == XCB_WINDOW_NONE ? 0 : std::uniform_int_distribution<int>(0, 2)(random)) {
            case 0:
                // A new owner, with a window of its own.
                owner = xcb_generate_id(other);
                xcb_create_window(other, XCB_COPY_FROM_PARENT, owner, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
                alive.push_back(owner);
                xcb_set_selection_owner(other, owner, selection, XCB_CURRENT_TIME);
                break;
            case 1:
                xcb_set_selection_owner(other, XCB_WINDOW_NONE, selection, XCB_CURRENT_TIME);
                owner = XCB_WINDOW_NONE;
                break;
            default:
                xcb_destroy_window(other, owner);
                std::erase(alive, owner);
                owner = XCB_WINDOW_NONE;
                break;
            }
            std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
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
        const bool owned = test::CompositingManager::owner(other, selection) != XCB_WINDOW_NONE;
        ASSERT_EQ(owned, owner != XCB_WINDOW_NONE) << "burst " << bursts;
        if (!runUntil([&] { return watch.isComposited() == owned && signalled == owned; }, 2000))
            ++disagreements;
    }
    EXPECT_EQ(bursts, kBursts) << "the bursts took longer than two minutes";
    std::cout << "bursts of owner changes: " << bursts << ", the watch disagreeing with the server two seconds after one: "
              << disagreements << "\n";
    EXPECT_EQ(disagreements, 0);

    for (const xcb_window_t window : alive)
        xcb_destroy_window(other, window);
    xcb_disconnect(other);
    EXPECT_TRUE(runUntil([&] { return !watch.isComposited(); }, 3000));
}

} // namespace
} // namespace sonvela
