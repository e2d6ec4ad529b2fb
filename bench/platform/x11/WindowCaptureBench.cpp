// One screenshot of one application window of 1440 × 600 points at a backing scale of 2 (2880 × 1200
// pixels), placed in a crop of the same size: the X11 read of the window's composite pixmap, the copy
// into an image and the placement. Target: under 30 ms. Runs on the test display with xcompmgr.

#include "validation/capture/NativeValidationCapture.h"

#include "platform/x11/X11WindowCapture.h"
#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/windows/CompositingManager.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <benchmark/benchmark.h>

namespace {

using namespace sonvela;

class Striped : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        for (int x = 0; x < width(); x += 40)
            painter.fillRect(QRect(x, 0, 20, height()), QColor(20 + x % 200, 90, 160, 200));
    }
};

// state.range(0): points of crop around the window on every side (0: the crop is the window's frame).
void BM_WindowCapture1440x600AtScale2(benchmark::State& state)
{
    qputenv("QT_SCALE_FACTOR", "2");
    test::ensureApplication<QApplication>();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X11 display");
        return;
    }
    test::CompositingManager compositor;
    Striped window;
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setGeometry(0, 0, 1440, 600);
    window.show();
    test::runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000);
    test::runFor(300);
    const NativeValidationCapture::Screen screen = NativeValidationCapture::screen(*QGuiApplication::primaryScreen());
    const double margin = double(state.range(0));
    const QRectF crop = NativeValidationCapture::frame(*window.windowHandle()).adjusted(-margin, -margin, margin, margin);
    for (auto _ : state) {
        const QImage image = NativeValidationCapture::windowImage(*window.windowHandle(), crop, screen);
        benchmark::DoNotOptimize(image.constBits());
        if (image.size() != QSize(2880 + 4 * int(margin), 1200 + 4 * int(margin))) {
            state.SkipWithError("unexpected image size");
            break;
        }
    }
}
BENCHMARK(BM_WindowCapture1440x600AtScale2)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The X11 part alone: reading the window's pixmap into an image.
void BM_X11WindowRead1440x600AtScale2(benchmark::State& state)
{
    qputenv("QT_SCALE_FACTOR", "2");
    test::ensureApplication<QApplication>();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X11 display");
        return;
    }
    test::CompositingManager compositor;
    Striped window;
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setGeometry(0, 0, 1440, 600);
    window.show();
    test::runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000);
    test::runFor(300);
    const std::unique_ptr<X11WindowCapture> capture = X11WindowCapture::open();
    for (auto _ : state) {
        const std::optional<QImage> image = capture->windowImage(window.winId());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_X11WindowRead1440x600AtScale2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
