#include "ui/lighteffect/AuralumeGPUCache.h"
#include "ui/lighteffect/AuralumeView.h"

#include "core/base/Uptime.h"
#include "support/core/EventLoop.h"

#include <QImage>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace sonvela {
namespace {

// A program that does not compile makes the build fail for good: every view, waiting or later, shows the
// wordmark alone and never runs a timer.
TEST(AuralumeShaderFailureTest, AFailedBuildLeavesTheWordmarkAndNoTimer)
{
    // The light effect is built once per process: after another case of the same run has built it, the
    // sources below are never compiled.
    if (AuralumeGPUCache::resolved())
        GTEST_SKIP() << "the light effect was already built in this process; run the case alone";
    AuralumeGPUCache::setFragmentSourcesForTesting("#version 330 core\nnot a program", "#version 330 core\nnor this");
    QWidget window;
    window.resize(120, 60);
    auto* first = new AuralumeView(&window);
    auto* second = new AuralumeView(&window);
    second->move(0, 30);
    window.show();
    ASSERT_TRUE(test::runUntil([&] { return AuralumeGPUCache::resolved() && window.windowHandle()->isExposed(); }, 30000));
    EXPECT_FALSE(first->hasGpu());
    EXPECT_FALSE(second->hasGpu());

    AuralumeInput input;
    input.mode = AuralumeMode::waiting;
    input.modeSince = systemUptime();
    first->configure(input);
    test::runFor(100);
    EXPECT_FALSE(first->timerActive());
    EXPECT_EQ(AuralumeView::activeTimers(), 0);
    EXPECT_EQ(AuralumeView::renderedFrames(), 0);
    EXPECT_TRUE(first->lightFrame().isNull());

    AuralumeView late(&window);
    EXPECT_FALSE(late.hasGpu()); // answered at once, with none

    // The wordmark alone: near-white pixels on an otherwise transparent view.
    const QImage shot = first->grab().toImage();
    int bright = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            bright += qAlpha(shot.pixel(x, y)) > 200 ? 1 : 0;
    EXPECT_GT(bright, 5);
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
}

} // namespace
} // namespace sonvela
