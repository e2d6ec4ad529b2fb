// What keeping the subtitle panel above other windows costs on a display without a window manager, where
// the panel restacks itself:
// - the whole process's CPU time while another program moves a window clear of the panel 1,000 times, one
//   move a millisecond, less the process's idle CPU time over as long (counter cpu_ms_per_1000_moves, the
//   median of five rounds; target under 20 ms: such moves ask for nothing);
// - against another program that raises its window over the panel again whenever another window moves,
//   for 2 s, how often the panel restacks (counter panel_raises_per_second; target at most a few) and the
//   process's share of a core meanwhile (cpu_percent_of_core, the other program's thread left out).
#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/gui/BenchmarkPanel.h"
#include "support/windows/StackingFighter.h"
#include "ui/overlay/SubtitlePanel.h"

#include <QWindow>

#include <xcb/xcb.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace sonvela {
namespace {

using test::processCpuSeconds;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A shown 900 × 160 panel, settled.
struct StackingFixture : test::BenchmarkPanel {
    StackingFixture()
    {
        panel->setPanelFrame(QRectF(100, 100, 900, 160));
        panel->orderFront();
        test::runUntil([this] { return panel->windowHandle() && panel->windowHandle()->isExposed(); });
        test::runFor(300);
    }
};

// Another program's ordinary window clear of the panel, on an X connection of its own, moved back and
// forth from a thread of its own.
class WindowMover {
public:
    explicit WindowMover(QRect geometry)
        : m_geometry(geometry)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t background = screen->white_pixel;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(geometry.x()),
            int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
        xcb_map_window(m_connection, m_window);
        sync();
    }

    ~WindowMover()
    {
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }

    bool isConnected() const { return !xcb_connection_has_error(m_connection); }

    // Starts `count` moves, one every millisecond; done() tells when the server has handled them all.
    void start(int count)
    {
        m_done = false;
        m_thread = std::thread([this, count] {
            const double before = threadCpuSeconds();
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                std::this_thread::sleep_until(begin + std::chrono::milliseconds(i));
                const uint32_t position[] = {uint32_t(m_geometry.x() + (i % 2) * 10), uint32_t(m_geometry.y())};
                xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
                xcb_flush(m_connection);
            }
            sync();
            m_cpuSeconds = threadCpuSeconds() - before;
            m_done = true;
        });
    }

    bool done() const { return m_done; }

    // The mover thread's CPU time for the last run, once done.
    double finish()
    {
        m_thread.join();
        return m_cpuSeconds;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    QRect m_geometry;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    std::thread m_thread;
    std::atomic<bool> m_done {false};
    double m_cpuSeconds = 0;
};

void BM_UnrelatedWindowMoves(benchmark::State& state)
{
    StackingFixture fixture;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X11 display");
        return;
    }
    WindowMover mover(QRect(1300, 600, 300, 200));
    if (!mover.isConnected()) {
        state.SkipWithError("no X connection of its own");
        return;
    }
    test::runFor(500);
    constexpr int moves = 1000;
    constexpr int periodMs = 1500;
    // The median of a few rounds: other processes on the machine make single rounds vary.
    constexpr int rounds = 5;
    std::vector<double> costs;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const double idle = test::processCpuSecondsWhileTheLoopTurns(periodMs);
            mover.start(moves);
            const double moving = test::processCpuSecondsWhileTheLoopTurns(periodMs);
            if (!test::runUntil([&] { return mover.done(); }, 5000)) {
                state.SkipWithError("the moves took too long");
                return;
            }
            costs.push_back(moving - mover.finish() - idle);
        }
    }
    state.counters["cpu_ms_per_1000_moves"] = test::median(costs) * 1000 * 1000 / moves;
}
BENCHMARK(BM_UnrelatedWindowMoves)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ProgramKeepingItsWindowOnTop(benchmark::State& state)
{
    StackingFixture fixture;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X11 display");
        return;
    }
    constexpr int fightMs = 2000;
    const xcb_window_t panelWindow = xcb_window_t(fixture.panel->winId());
    double raisesPerSecond = 0;
    double share = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        test::StackingFighter fighter(fixture.panel->geometry().adjusted(-10, -10, 10, 10), fightMs);
        if (!fighter.isConnected()) {
            state.SkipWithError("no X connection of its own");
            return;
        }
        test::runUntil([&] { return fighter.waitUntilFought(0); }, fightMs + 3000);
        share = (processCpuSeconds() - before - fighter.cpuSeconds()) / (fightMs / 1000.0);
        raisesPerSecond = fighter.configuresOf(panelWindow) / (fightMs / 1000.0);
    }
    state.counters["panel_raises_per_second"] = raisesPerSecond;
    state.counters["cpu_percent_of_core"] = share * 100;
}
BENCHMARK(BM_ProgramKeepingItsWindowOnTop)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace sonvela
