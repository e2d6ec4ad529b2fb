// Cost of the light effect: the motion step alone (target under 20 µs), one frame at the 125 % size at
// scale 2 (110 × 50 pixels) drawn and read back on the software renderer (target under 4 ms; the
// process's CPU time per frame is reported beside the main thread's) for the
// colour, quiet and blended programs, the main thread's share of such a frame when it is submitted and
// taken later as the view does, and the CPU share of the whole process while a visible view runs the
// waiting effect at 30 Hz for 10 s (target under 10 % of a core with software rendering).
#include "core/base/Uptime.h"
#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "ui/lighteffect/AuralumeGPU.h"
#include "ui/lighteffect/AuralumeGPUCache.h"
#include "ui/lighteffect/AuralumeView.h"
#include "ui/lighteffectmotion/AuralumeMotion.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace sonvela {
namespace {

using test::processCpuSeconds;

std::shared_ptr<AuralumeGPU> gpu()
{
    test::ensureApplication<QApplication>();
    std::shared_ptr<AuralumeGPU> result;
    bool done = false;
    AuralumeGPUCache::load(nullptr, [&](std::shared_ptr<AuralumeGPU> built) {
        result = std::move(built);
        done = true;
    });
    test::runUntil([&] { return done; }, 30000);
    // The GPU objects go with the application object while the window system is still there: the
    // application is deleted at exit, before the static objects made before this point.
    static const bool deleteAtExit = [] {
        std::atexit([] { delete QCoreApplication::instance(); });
        return true;
    }();
    (void)deleteAtExit;
    return result;
}

void BM_MotionStep(benchmark::State& state)
{
    AuralumeMotion motion(0, AuralumeSample::preset(AuralumeMode::idle));
    motion.mode = AuralumeMode::waiting;
    for (auto _ : state) {
        motion.time += 1.0 / 30;
        motion.integrate(1.0 / 30, false);
        benchmark::DoNotOptimize(motion.sample);
    }
}
BENCHMARK(BM_MotionStep)->Unit(benchmark::kMicrosecond);

// Argument: 0 the colour program (waiting), 1 the quiet program alone (idle, wordmark shown), 2 the quiet
// program blending both images (mute's neutral look while the wordmark fades).
void BM_Frame125At2x(benchmark::State& state)
{
    const std::shared_ptr<AuralumeGPU> objects = gpu();
    if (!objects) {
        state.SkipWithError("no GPU objects");
        return;
    }
    AuralumeSample sample;
    switch (state.range(0)) {
    case 0:
        sample = AuralumeSample::preset(AuralumeMode::waiting);
        sample.logo = 0;
        break;
    case 1:
        sample = AuralumeSample::preset(AuralumeMode::idle);
        break;
    default:
        sample = AuralumeSample::preset(AuralumeMode::mute);
        sample.logo = 0;
        sample.neutral = 0.5;
        break;
    }
    const QSize drawable(110, 50);
    AuralumeFrameTarget target;
    // The renderer's own threads do most of the work: the whole process's CPU time per frame counts it.
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        sample.phase += 1.0 / 30;
        const QImage frame = objects->drawFrame(target, AuralumeUniform(sample, QSizeF(drawable), QSizeF(drawable), { 0, 0, 1, 0 }), drawable);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["process_cpu_ms_per_frame"] = (processCpuSeconds() - cpuBefore) * 1000 / double(state.iterations());
    objects->release(target);
}
// Timed by the wall clock: the main thread's own CPU time is a small part of a frame, and timing by it
// would run thousands of frames.
BENCHMARK(BM_Frame125At2x)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// The same frames submitted without waiting and taken once their fence has signalled, polled every
// 2 ms as the view does: the time reported is the main thread's own, in the submission, the polls and
// the take; the renderer's time in between is not counted.
void BM_FrameMainThread125At2x(benchmark::State& state)
{
    const std::shared_ptr<AuralumeGPU> objects = gpu();
    if (!objects) {
        state.SkipWithError("no GPU objects");
        return;
    }
    AuralumeSample sample = AuralumeSample::preset(state.range(0) == 0 ? AuralumeMode::waiting : AuralumeMode::idle);
    if (state.range(0) == 0)
        sample.logo = 0;
    const QSize drawable(110, 50);
    AuralumeFrameTarget target;
    double polls = 0;
    double submitting = 0;
    double polling = 0;
    double taking = 0;
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        sample.phase += 1.0 / 30;
        auto start = std::chrono::steady_clock::now();
        objects->submitFrame(target, AuralumeUniform(sample, QSizeF(drawable), QSizeF(drawable), { 0, 0, 1, 0 }), drawable);
        const double submit = since(start);
        double poll = 0;
        bool ready = false;
        while (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            start = std::chrono::steady_clock::now();
            ready = objects->frameReady(target);
            poll += since(start);
            ++polls;
        }
        start = std::chrono::steady_clock::now();
        const QImage frame = objects->takeFrame(target);
        benchmark::DoNotOptimize(frame.constBits());
        const double take = since(start);
        submitting += submit;
        polling += poll;
        taking += take;
        state.SetIterationTime(submit + poll + take);
    }
    const double n = double(state.iterations());
    state.counters["polls_per_frame"] = polls / n;
    state.counters["submit_ms"] = submitting * 1000 / n;
    state.counters["polls_ms"] = polling * 1000 / n;
    state.counters["take_ms"] = taking * 1000 / n;
    objects->release(target);
}
BENCHMARK(BM_FrameMainThread125At2x)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The whole process's CPU time while a visible 125 % view animates the waiting light for 10 s.
void BM_RunningEffectCpuShare(benchmark::State& state)
{
    if (!gpu()) {
        state.SkipWithError("no GPU objects");
        return;
    }
    QWidget window;
    window.resize(120, 60);
    auto* view = new AuralumeView(&window);
    view->resize(AuralumeView::framePreset(AuralumeSize::percent125).toSize());
    window.show();
    test::runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000);
    AuralumeInput input;
    input.mode = AuralumeMode::waiting;
    input.modeSince = systemUptime();
    view->configure(input);
    test::runFor(500);
    for (auto _ : state) {
        const qint64 frames = AuralumeView::renderedFrames();
        const double used = test::processCpuSecondsWhileTheLoopTurns(10000);
        state.counters["cpu_share_percent"] = used / 10.0 * 100.0;
        state.counters["frames_per_second"] = double(AuralumeView::renderedFrames() - frames) / 10.0;
    }
    state.counters["device_pixel_ratio"] = view->devicePixelRatioF();
}
BENCHMARK(BM_RunningEffectCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace sonvela
