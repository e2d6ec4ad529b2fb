#include "validation/capture/NativeValidationCapture.h"

#include "support/core/EventLoop.h"
#include "support/validation/VideoFacts.h"
#include "support/windows/CompositingManager.h"
#include "support/windows/ScreenGrab.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>

namespace sonvela {
namespace {

using test::runFor;
using test::runUntil;
namespace Capture = NativeValidationCapture;

const QColor red(220, 30, 30);
const QColor blue(30, 40, 220);

// 200 × 100 points: the left half red, the right half blue, the bottom 20 points half-transparent green.
class KnownWindow : public QWidget {
public:
    KnownWindow()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        setAttribute(Qt::WA_TranslucentBackground);
        setGeometry(100, 100, 200, 100);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(0, 0, 100, 80), red);
        painter.fillRect(QRect(100, 0, 100, 80), blue);
        painter.fillRect(QRect(0, 80, 200, 20), QColor(0, 200, 0, 128));
    }
};

// Another application's window: xmessage at X pixels (450, 300), points (225, 150) to (325, 210): over
// the lower right of KnownWindow and beyond it.
class ForeignWindow {
public:
    ForeignWindow()
    {
        m_process.start(QStringLiteral("xmessage"), { QStringLiteral("-geometry"), QStringLiteral("200x120+450+300"),
            QStringLiteral("-bg"), QStringLiteral("yellow"), QStringLiteral("foreign window") });
        m_process.waitForStarted(5000);
    }
    ~ForeignWindow()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

class NativeValidationCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs the test display";
        ASSERT_TRUE(m_compositor.isRunning());
        m_window.show();
        ASSERT_TRUE(runUntil([&] { return m_window.windowHandle() && m_window.windowHandle()->isExposed(); }, 5000));
        runFor(300);
        screen = Capture::screen(*QGuiApplication::primaryScreen());
    }

    template <class T>
    static void await(QCoro::Task<T> task)
    {
        std::exception_ptr failure;
        bool finished = false;
        auto body = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        };
        auto outer = body(std::move(task));
        EXPECT_TRUE(runUntil([&] { return finished; }, 20000));
        if (failure)
            std::rethrow_exception(failure);
    }

    test::CompositingManager m_compositor;
    KnownWindow m_window;
    Capture::Screen screen;
};

TEST_F(NativeValidationCaptureTest, AWindowIsPlacedInsideATransparentCropAtTheBackingScale)
{
    ASSERT_EQ(screen.scale, 2.0);
    const QRectF windowFrame = Capture::frame(*m_window.windowHandle());
    EXPECT_EQ(windowFrame, QRectF(100, screen.frame.height() - 200, 200, 100));

    // A crop larger than the window: 260 × 140 points, the window 20 points in from the left and bottom.
    const QRectF crop(80, windowFrame.y() - 20, 260, 140);
    const QImage image = Capture::windowImage(*m_window.windowHandle(), crop, screen);
    image.save(QDir::current().filePath(QStringLiteral("native-window-capture.png")));
    ASSERT_EQ(image.size(), QSize(520, 280));
    // Rows from the top: the window covers x 40..439, y 40..239.
    EXPECT_EQ(image.pixelColor(10, 10).alpha(), 0);
    EXPECT_EQ(image.pixelColor(39, 100).alpha(), 0);
    EXPECT_EQ(image.pixelColor(445, 100).alpha(), 0);
    EXPECT_EQ(image.pixelColor(200, 250).alpha(), 0);
    EXPECT_TRUE(near(image.pixelColor(40, 40), red)) << image.pixelColor(40, 40).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(239, 199), red));
    EXPECT_TRUE(near(image.pixelColor(240, 40), blue));
    EXPECT_TRUE(near(image.pixelColor(439, 199), blue));
    // The translucent strip keeps its alpha: the window as the compositor blends it.
    EXPECT_NEAR(image.pixelColor(300, 230).alpha(), 128, 3);

    // A crop smaller than the window clips it: 100 × 100 points from the middle.
    const QImage clipped = Capture::windowImage(*m_window.windowHandle(), QRectF(150, windowFrame.y(), 100, 100), screen);
    ASSERT_EQ(clipped.size(), QSize(200, 200));
    EXPECT_TRUE(near(clipped.pixelColor(0, 10), red));
    EXPECT_TRUE(near(clipped.pixelColor(99, 10), red));
    EXPECT_TRUE(near(clipped.pixelColor(100, 10), blue));
    EXPECT_TRUE(near(clipped.pixelColor(199, 150), blue));
}

TEST_F(NativeValidationCaptureTest, ADisplayCropShowsOnlyTheApplicationsOwnWindows)
{
    ForeignWindow foreign;
    // The foreign window is really on screen, above ours (the screen grab is in pixels).
    auto onScreen = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(520, 340); };
    EXPECT_TRUE(runUntil([&] { return !near(onScreen(), blue); }, 5000)) << onScreen().name().toStdString();

    const QRectF windowFrame = Capture::frame(*m_window.windowHandle());
    const QRectF crop(80, windowFrame.y() - 40, 300, 160);
    const QImage image = Capture::image(crop, screen);
    image.save(QDir::current().filePath(QStringLiteral("native-display-capture.png")));
    ASSERT_EQ(image.size(), QSize(600, 320));
    // Window at x 40..439, rows 40..239 (the crop reaches 40 points below it). Where the foreign window
    // lies over ours, ours shows; where it lies over nothing of ours, nothing shows.
    // The crop is points (80, 80) to (380, 240) from the screen's top-left.
    const QPoint underForeign(360, 180); // (260, 170) pt
    EXPECT_TRUE(near(image.pixelColor(underForeign), blue)) << image.pixelColor(underForeign).name().toStdString();
    EXPECT_EQ(image.pixelColor(470, 250).alpha(), 0); // (315, 205) pt: the foreign window alone
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
    EXPECT_TRUE(near(image.pixelColor(50, 60), red));

    // A crop that meets none of the application's windows.
    try {
        Capture::image(QRectF(700, 10, 100, 100), screen);
        ADD_FAILURE() << "an empty crop was captured";
    } catch (const ValidationFailure& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("NativeValidation"));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("离线验收窗口尚未进入屏幕合成列表"));
    }
    // A hidden window is not on screen.
    m_window.hide();
    runFor(100);
    try {
        Capture::windowImage(*m_window.windowHandle(), crop, screen);
        ADD_FAILURE() << "a hidden window was captured";
    } catch (const ValidationFailure& error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("验收窗口不在合成列表"));
    }
}

TEST_F(NativeValidationCaptureTest, ARecordingDecodesToItsSizeFramesRateAndDurationAndReplacesTheFile)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("native.mp4"));
    const QRectF crop(80, Capture::frame(*m_window.windowHandle()).y() - 20, 260, 140);
    std::vector<double> elapsed;
    QElapsedTimer call;
    call.start();
    await(Capture::video(crop, screen, path, 2.0, m_window.windowHandle(), [&](double seconds) { elapsed.push_back(seconds); }));
    const double callSeconds = call.nsecsElapsed() / 1e9;

    // How many frames fit into 2 s depends on how fast the machine captures (each frame is a capture and a
    // 0.067 s pause after the one before), so the recording is judged by its rule: frames at least a pause
    // apart until 2 s had passed, the last one begun before 2 s.
    ASSERT_GE(elapsed.size(), 3u);
    for (std::size_t index = 1; index < elapsed.size(); ++index)
        EXPECT_GE(elapsed[index] - elapsed[index - 1], 0.06) << index;
    EXPECT_LT(elapsed.back(), 2.0);
    EXPECT_GE(callSeconds, 2.0);
    const test::VideoFacts video = test::probeVideo(path, test::FrameCount::counted);
    EXPECT_EQ(video.codec, QStringLiteral("h264"));
    EXPECT_EQ(video.width, 520);
    EXPECT_EQ(video.height, 280);
    EXPECT_EQ(video.frames, int(elapsed.size()));
    const double duration = video.streamDuration;
    // The last frame is shown as long as the interval before it.
    EXPECT_NEAR(duration, elapsed.back() + (elapsed.back() - elapsed[elapsed.size() - 2]), 0.005);
    EXPECT_NEAR(video.averageFrameRate, elapsed.size() / duration, 1.0);
    // Each frame at the elapsed time its update saw, in 1/600 s, rising.
    const std::vector<int64_t>& pts = video.packetPts;
    ASSERT_EQ(pts.size(), elapsed.size());
    for (std::size_t index = 0; index < pts.size(); ++index)
        EXPECT_EQ(pts[index], std::llround(elapsed[index] * 600)) << index;

    // A second recording into the same path replaces the first.
    std::size_t frames = 0;
    await(Capture::video(crop, screen, path, 0.3, m_window.windowHandle(), [&](double) { ++frames; }));
    EXPECT_EQ(test::probeVideo(path, test::FrameCount::counted).frames, int(frames));
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden), QStringList({ "native.mp4" }));
}

TEST_F(NativeValidationCaptureTest, AFailureMidRecordingLeavesNoFileUnderTheRealName)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("broken.mp4"));
    const QRectF crop(80, Capture::frame(*m_window.windowHandle()).y() - 20, 260, 140);
    int frames = 0;
    EXPECT_THROW(await(Capture::video(crop, screen, path, 2.0, m_window.windowHandle(), [&](double) {
        if (++frames == 4)
            m_window.hide();
    })),
        ValidationFailure);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
} // namespace sonvela
