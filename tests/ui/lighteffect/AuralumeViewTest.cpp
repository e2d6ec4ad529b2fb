#include "ui/lighteffect/AuralumeGPU.h"
#include "ui/lighteffect/AuralumeGPUCache.h"
#include "ui/lighteffect/AuralumeView.h"

#include "core/base/Uptime.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "support/core/EventLoop.h"
#include "support/core/MainThreadStallMeter.h"

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace sonvela {
namespace {

// A desktop reduce-motion setting the test switches; it counts the callbacks registered with it.
class SwitchedReducedMotion final : public ReducedMotionSetting {
public:
    bool reduceMotion() const override { return m_reduce; }

    std::unique_ptr<Subscription> subscribe(std::function<void()> changed) const override
    {
        return std::make_unique<Watch>(const_cast<SwitchedReducedMotion&>(*this), std::move(changed));
    }

    void set(bool reduce)
    {
        m_reduce = reduce;
        const std::vector<std::function<void()>*> callbacks = m_callbacks;
        for (std::function<void()>* callback : callbacks)
            (*callback)();
    }
    int watchers() const { return int(m_callbacks.size()); }

private:
    struct Watch final : Subscription {
        Watch(SwitchedReducedMotion& owner, std::function<void()> changed)
            : owner(owner)
            , changed(std::move(changed))
        {
            owner.m_callbacks.push_back(&this->changed);
        }
        ~Watch() override { std::erase(owner.m_callbacks, &changed); }
        SwitchedReducedMotion& owner;
        std::function<void()> changed;
    };

    bool m_reduce = false;
    std::vector<std::function<void()>*> m_callbacks;
};

// A window holding one light effect, shown and exposed, with the GPU objects arrived and its first
// frame taken.
struct Host {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    AuralumeView* view = nullptr;

    explicit Host(std::shared_ptr<const ReducedMotionSetting> desktopMotion = nullptr)
    {
        window->resize(160, 80);
        view = new AuralumeView(std::move(desktopMotion), window.get());
        view->move(20, 20);
        window->show();
        // The shader build on a software renderer takes a few seconds, far longer on a loaded machine.
        const bool ready = test::runUntil([this] {
            return window->windowHandle() && window->windowHandle()->isExposed() && AuralumeGPUCache::resolved();
        }, 120000);
        EXPECT_TRUE(ready);
        test::runFor(50);
        EXPECT_TRUE(view->waitForFrame(5000));
    }
};

double presentedAmplitude(const AuralumeView& view)
{
    return view.validationGeometry().value(QStringLiteral("presented_amplitude")).toDouble();
}

AuralumeInput inputFor(AuralumeMode mode, bool reduced = false)
{
    AuralumeInput input;
    input.mode = mode;
    input.modeSince = systemUptime();
    input.session = QStringLiteral("s1");
    input.reduced = reduced;
    return input;
}

TEST(AuralumeViewTest, TheFramePresetIs44By20TimesTheSize)
{
    EXPECT_EQ(AuralumeView::framePreset(AuralumeSize::percent100), QSizeF(44, 20));
    EXPECT_EQ(AuralumeView::framePreset(AuralumeSize::percent125), QSizeF(55, 25));
    EXPECT_EQ(AuralumeView::framePreset(AuralumeSize::percent150), QSizeF(66, 30));
}

// A settled idle effect draws one frame and schedules nothing; any other mode runs the timer while
// visible, hiding the window stops it, showing it again restarts it, and a return to idle lets it stop
// by itself once the wordmark has fully appeared.
TEST(AuralumeViewTest, TheTimerRunsOnlyWhileVisibleAnimatingAndNotAtRest)
{
    const int timersBefore = AuralumeView::activeTimers();
    Host host;
    ASSERT_TRUE(host.view->hasGpu());
    EXPECT_FALSE(host.view->timerActive());
    EXPECT_FALSE(host.view->lightFrame().isNull());

    host.view->configure(inputFor(AuralumeMode::waiting));
    EXPECT_TRUE(host.view->timerActive());
    EXPECT_EQ(AuralumeView::activeTimers(), timersBefore + 1);
    // At most 30 frames a second, however fast the machine draws; and it goes on drawing, however slowly.
    const qint64 frames = AuralumeView::renderedFrames();
    test::runFor(400);
    EXPECT_LE(AuralumeView::renderedFrames() - frames, 14);
    EXPECT_TRUE(test::runUntil([&] { return AuralumeView::renderedFrames() - frames >= 6; }, 10000))
        << AuralumeView::renderedFrames() - frames << " frames drawn";
    EXPECT_TRUE(host.view->timerActive());
    // Close to 30 frames a second where the machine keeps time: a second in which the main thread waited
    // little for a processor and no thread of the process was left unrun (a witness that naps a millisecond
    // woke at most a few late) draws at least two thirds of them. On a machine that did not keep time the
    // rate says nothing about the view, and is not judged.
    {
        const test::MainThreadStallMeter clock;
        const qint64 from = AuralumeView::renderedFrames();
        test::runFor(1000);
        const qint64 drawn = AuralumeView::renderedFrames() - from;
        const qint64 waitedMs = clock.waitedForProcessorMs();
        const qint64 lateWakeMs = clock.longestLateWakeMs();
        if (waitedMs <= 50 && lateWakeMs <= 10) {
            std::printf("frame rate judged: %lld frames drawn in a second (the main thread waited %lld ms for a processor, "
                        "no thread was left unrun more than %lld ms)\n",
                static_cast<long long>(drawn), static_cast<long long>(waitedMs), static_cast<long long>(lateWakeMs));
            EXPECT_GE(drawn, 20) << "frames drawn in a second on a machine that kept time (the main thread waited "
                                 << waitedMs << " ms for a processor, no thread was left unrun more than " << lateWakeMs << " ms)";
        } else {
            std::printf("frame rate not judged: the machine did not keep time (the main thread waited %lld ms for a "
                        "processor in the second, a thread was left unrun %lld ms); %lld frames drawn\n",
                static_cast<long long>(waitedMs), static_cast<long long>(lateWakeMs), static_cast<long long>(drawn));
        }
    }
    host.window->hide();
    EXPECT_TRUE(test::runUntil([&] { return !host.view->timerActive(); }, 2000));
    EXPECT_EQ(AuralumeView::activeTimers(), timersBefore);
    const qint64 hiddenFrames = AuralumeView::renderedFrames();
    test::runFor(200);
    EXPECT_EQ(AuralumeView::renderedFrames(), hiddenFrames);

    host.window->show();
    EXPECT_TRUE(test::runUntil([&] { return host.view->timerActive(); }, 5000));

    host.view->configure(inputFor(AuralumeMode::idle));
    EXPECT_TRUE(test::runUntil([&] { return !host.view->timerActive(); }, 8000));
    EXPECT_TRUE(host.view->motion().settled());
    EXPECT_EQ(AuralumeView::activeTimers(), timersBefore);
    EXPECT_NEAR(host.view->wordmarkOpacity(), 1.0, 1e-4);
}

TEST(AuralumeViewTest, ReducedMotionDrawsStillFramesOnlyWhenTheModeChanges)
{
    Host host;
    const int timersBefore = AuralumeView::activeTimers();
    const qint64 frames = AuralumeView::renderedFrames();
    host.view->configure(inputFor(AuralumeMode::waiting, true));
    EXPECT_FALSE(host.view->timerActive());
    EXPECT_EQ(AuralumeView::renderedFrames(), frames + 1);
    host.view->configure(inputFor(AuralumeMode::waiting, true));
    test::runFor(200);
    EXPECT_EQ(AuralumeView::renderedFrames(), frames + 1);
    host.view->configure(inputFor(AuralumeMode::stalled, true));
    EXPECT_EQ(AuralumeView::renderedFrames(), frames + 2);
    EXPECT_EQ(AuralumeView::activeTimers(), timersBefore);
    EXPECT_EQ(host.view->validationGeometry().value(QStringLiteral("presented_amplitude")).toDouble(),
        AuralumeSample::preset(AuralumeMode::stalled).amp);
}

TEST(AuralumeViewTest, RemovingARunningViewReturnsTheCountersAndOffersAReceiptOnce)
{
    const int timersBefore = AuralumeView::activeTimers();
    {
        Host host;
        AuralumeInput input = inputFor(AuralumeMode::waiting);
        host.view->configure(input);
        EXPECT_EQ(AuralumeView::activeTimers(), timersBefore + 1);
        input.receipt = AuralumeReceipt { QStringLiteral("s1"), 1, QStringLiteral("你好"), systemUptime(), false };
        host.view->configure(input);
        host.view->configure(input);
        EXPECT_EQ(host.view->motion().received + host.view->motion().rejected, 1);
        EXPECT_EQ(host.view->motion().received, 1);
    }
    EXPECT_EQ(AuralumeView::activeTimers(), timersBefore);
}

// Frames are submitted without waiting and taken on the main thread once done. While one is in flight a
// further draw only sets the wordmark's opacity; the still frame it could not submit follows when the
// one in flight completes.
TEST(AuralumeViewTest, AFrameInFlightHoldsBackTheNextAndTheLastAskedForFollows)
{
    Host host;
    ASSERT_FALSE(host.view->frameInFlight());
    const qint64 frames = AuralumeView::renderedFrames();
    host.view->configure(inputFor(AuralumeMode::stalled, true));
    EXPECT_TRUE(host.view->frameInFlight());
    EXPECT_EQ(AuralumeView::renderedFrames(), frames + 1);
    EXPECT_EQ(host.view->wordmarkOpacity(), 0);
    EXPECT_DOUBLE_EQ(presentedAmplitude(*host.view), AuralumeSample::preset(AuralumeMode::stalled).amp);

    host.view->configure(inputFor(AuralumeMode::idle, true));
    EXPECT_EQ(AuralumeView::renderedFrames(), frames + 1);
    EXPECT_EQ(host.view->wordmarkOpacity(), 1);
    EXPECT_DOUBLE_EQ(presentedAmplitude(*host.view), AuralumeSample::preset(AuralumeMode::stalled).amp);

    // Completion arrives through the event loop alone, and brings the idle still frame after it.
    EXPECT_TRUE(test::runUntil([&] { return AuralumeView::renderedFrames() == frames + 2 && !host.view->frameInFlight(); }, 5000));
    EXPECT_DOUBLE_EQ(presentedAmplitude(*host.view), AuralumeSample::preset(AuralumeMode::idle).amp);
    test::runFor(150);
    EXPECT_EQ(AuralumeView::renderedFrames(), frames + 2);
    EXPECT_FALSE(host.view->timerActive());

    // A validation sample waits for the frame in flight instead of being dropped.
    AuralumeSample sample = AuralumeSample::preset(AuralumeMode::recovering);
    sample.phase = 3.25;
    host.view->configure(inputFor(AuralumeMode::waiting, true));
    ASSERT_TRUE(host.view->frameInFlight());
    host.view->setSampleForValidation(sample);
    EXPECT_DOUBLE_EQ(presentedAmplitude(*host.view), sample.amp);
    ASSERT_TRUE(host.view->waitForFrame(5000));
    EXPECT_FALSE(host.view->frameInFlight());
    EXPECT_EQ(host.view->lightFrame().size(), QSize(44, 20) * host.view->devicePixelRatioF());
}

TEST(AuralumeViewTest, DestroyingAViewWithAFrameInFlightFreesItsGpuObjects)
{
    const int before = AuralumeGPU::liveTargetObjects();
    {
        Host host;
        EXPECT_GT(AuralumeGPU::liveTargetObjects(), before);
        host.view->configure(inputFor(AuralumeMode::waiting));
        ASSERT_TRUE(host.view->frameInFlight());
    }
    EXPECT_EQ(AuralumeGPU::liveTargetObjects(), before);
    test::runFor(50); // no completion is delivered to the view that has gone
}

// The desktop's setting reduces motion like the input's flag, and a change of it is followed at once:
// the timer stops and one still frame is drawn; switched back, the timer runs again. The view watches the
// setting only until it is stopped.
TEST(AuralumeViewTest, TheDesktopReduceMotionSettingIsFollowedAsItChanges)
{
    const int timersBefore = AuralumeView::activeTimers();
    const auto desktop = std::make_shared<SwitchedReducedMotion>();
    Host host(desktop);
    EXPECT_EQ(desktop->watchers(), 1);
    host.view->configure(inputFor(AuralumeMode::waiting));
    ASSERT_TRUE(host.view->timerActive());
    test::runFor(100);

    desktop->set(true);
    EXPECT_FALSE(host.view->timerActive());
    EXPECT_EQ(AuralumeView::activeTimers(), timersBefore);
    EXPECT_TRUE(test::runUntil([&] {
        return !host.view->frameInFlight()
            && presentedAmplitude(*host.view) == AuralumeSample::preset(AuralumeMode::waiting).amp;
    }, 5000));
    const qint64 still = AuralumeView::renderedFrames();
    test::runFor(200);
    EXPECT_EQ(AuralumeView::renderedFrames(), still);
    EXPECT_FALSE(host.view->lightFrame().isNull());

    desktop->set(false);
    EXPECT_TRUE(host.view->timerActive());
    EXPECT_EQ(AuralumeView::activeTimers(), timersBefore + 1);
    EXPECT_TRUE(test::runUntil([&] { return AuralumeView::renderedFrames() >= still + 3; }, 2000));

    host.view->stop();
    EXPECT_EQ(desktop->watchers(), 0);
    EXPECT_EQ(AuralumeView::activeTimers(), timersBefore);

    // A view that goes without being stopped drops its watch too.
    auto other = std::make_unique<Host>(desktop);
    EXPECT_EQ(desktop->watchers(), 1);
    other.reset();
    EXPECT_EQ(desktop->watchers(), 0);
}

// At 2× the drawable covers the view in device pixels; the light is drawn and the wordmark sits centred
// within 73.68 % of the width and 60 % of the height.
TEST(AuralumeViewTest, AssistiveTechnologySeesAnImageNamedAfterTheEffectWithTheModeAsDescription)
{
    Host host;
    host.view->configure(inputFor(AuralumeMode::waiting));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(host.view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Graphic);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Auralume 字幕状态"));
    EXPECT_EQ(accessible->text(QAccessible::Description), rawValue(AuralumeMode::waiting));
    // Other widgets keep their own roles.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(host.window.get());
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window->role(), QAccessible::Graphic);
}

TEST(AuralumeViewTest, GeometryAndWordmark)
{
    Host host;
    host.view->resize(AuralumeView::framePreset(AuralumeSize::percent150).toSize());
    test::runFor(50);
    const QVariantMap geometry = host.view->validationGeometry();
    const double scale = geometry.value(QStringLiteral("backing_scale")).toDouble();
    EXPECT_EQ(geometry.value(QStringLiteral("drawable_width_px")).toInt(), int(std::ceil(66 * scale)));
    EXPECT_EQ(geometry.value(QStringLiteral("drawable_height_px")).toInt(), int(std::ceil(30 * scale)));
    EXPECT_EQ(geometry.value(QStringLiteral("actual_texture_width_px")), geometry.value(QStringLiteral("drawable_width_px")));
    EXPECT_EQ(geometry.size(), 22);
    const QRectF mark = host.view->wordmarkRect();
    EXPECT_GT(mark.width(), 10);
    EXPECT_LE(mark.width(), 0.7368 * 66 + 0.01);
    EXPECT_LE(mark.height(), 0.6 * 30 + 0.01);
    EXPECT_NEAR(mark.center().x(), 33, 0.6);

    const QImage shot = host.view->grab().toImage();
    if (!qEnvironmentVariableIsEmpty("SONVELA_SAVE_IMAGES")) {
        QImage onDark(shot.size(), QImage::Format_ARGB32_Premultiplied);
        onDark.fill(QColor(40, 60, 90));
        QPainter(&onDark).drawImage(0, 0, shot);
        onDark.scaled(shot.size() * 4).save(QDir(qEnvironmentVariable("SONVELA_SAVE_IMAGES")).filePath("view-idle.png"));
    }
    // The idle wordmark is near-white over the glass at the middle of the view somewhere.
    int bright = 0;
    for (int x = 0; x < shot.width(); ++x)
        bright += qGray(shot.pixel(x, shot.height() / 2)) > 200 && qAlpha(shot.pixel(x, shot.height() / 2)) > 200 ? 1 : 0;
    EXPECT_GT(bright, 3);
}

} // namespace
} // namespace sonvela
