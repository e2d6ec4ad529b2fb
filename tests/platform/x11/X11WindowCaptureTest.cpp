#include "platform/x11/X11WindowCapture.h"

#include "support/core/EventLoop.h"
#include "support/windows/CompositingManager.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace sonvela {
namespace {

using test::runFor;
using test::runUntil;

std::unique_ptr<QWidget> shownWindow(QRect geometry, QColor colour)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setGeometry(geometry);
    window->show();
    EXPECT_TRUE(runUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000));
    runFor(200);
    return window;
}

TEST(X11WindowCapture, WindowsComeInStackingOrderAndAreReadWithOrWithoutACompositingManager)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs the test display";
    const std::unique_ptr<X11WindowCapture> capture = X11WindowCapture::open();
    ASSERT_NE(capture, nullptr);
    const auto lower = shownWindow(QRect(50, 50, 120, 80), Qt::green);
    const auto upper = shownWindow(QRect(100, 80, 120, 80), Qt::magenta);
    const std::vector<unsigned long> ids = { upper->winId(), lower->winId() };

    upper->raise();
    runFor(100);
    EXPECT_EQ(capture->windowsInStackingOrder(ids), std::vector<unsigned long>({ lower->winId(), upper->winId() }));
    lower->raise();
    runFor(100);
    EXPECT_EQ(capture->windowsInStackingOrder(ids), std::vector<unsigned long>({ upper->winId(), lower->winId() }));
    // A window the server does not know is left out.
    EXPECT_EQ(capture->windowsInStackingOrder({ 0x7fffff0ul }).size(), 0u);

    const auto state = capture->windowState(upper->winId());
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->viewable);
    EXPECT_EQ(state->geometry.size(), QSize(120, 80) * upper->devicePixelRatio());

    // Without a compositing manager a window is read from the screen (right for the top window); with one,
    // from its own pixmap, so the covered window is read whole, without the window over it.
    auto readsItsOwnColour = [&](const QWidget& window, QColor colour) {
        const std::optional<QImage> image = capture->windowImage(window.winId());
        return image && image->size() == window.size() * window.devicePixelRatio()
            && image->pixelColor(image->width() - 2, image->height() - 2) == colour
            && image->pixelColor(1, 1) == colour;
    };
    // (once the window has repainted what the raise uncovered)
    EXPECT_TRUE(runUntil([&] { return readsItsOwnColour(*lower, Qt::green); }, 3000));
    {
        test::CompositingManager compositor;
        ASSERT_TRUE(compositor.isRunning());
        // (once the windows have repainted their new pixmaps)
        EXPECT_TRUE(runUntil([&] { return readsItsOwnColour(*lower, Qt::green); }, 3000));
        EXPECT_TRUE(runUntil([&] { return readsItsOwnColour(*upper, Qt::magenta); }, 3000));
    }

    upper->hide();
    runFor(100);
    EXPECT_FALSE(capture->windowImage(upper->winId()).has_value());
    EXPECT_FALSE(capture->windowState(upper->winId())->viewable);
}

} // namespace
} // namespace sonvela
