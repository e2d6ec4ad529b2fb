#include "platform/x11/X11CompositorWatch.h"

#include "support/core/EventLoop.h"
#include "support/windows/CompositingManager.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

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

} // namespace
} // namespace sonvela
