/*
 * Builds a white, fixed-size, frameless tool window centred on the primary screen's available
 * area, records that screen's capture data, and provides static helpers for waiting, GPU
 * readiness, frame completion and PNG output. The window is held through a QPointer, so close can
 * run from both the caller and the destructor; after close, handle is null, crop is empty and
 * screenshot throws. The view lists are QPointers too, so a view deleted meanwhile counts as not
 * ready or is skipped.
 */
#include "validation/auralume/AuralumeValidationPanel.h"

#include "core/async/AsyncWait.h"
#include "ui/lighteffect/AuralumeView.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <functional>

namespace sonvela {

AuralumeValidationPanel::AuralumeValidationPanel(QSize points, Rounding rounding)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        throw NativeValidationCapture::failure(QStringLiteral("No display"));
    m_screen = NativeValidationCapture::screen(*primary);
    const QRectF visible = primary->availableGeometry();
    // Example: with an available centre at x 720 and a 301-point panel, 720 − 150.5 = 569.5; floor
    // gives 569 and std::round gives 570.
    const auto place = [rounding](double value) { return int(rounding == Rounding::floor ? std::floor(value) : std::round(value)); };
    const QPoint origin(place(visible.center().x() - points.width() / 2.0), place(visible.center().y() - points.height() / 2.0));

    m_window = new QWidget(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing only hides the window; close() deletes it itself.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setAutoFillBackground(true);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_window->setPalette(palette);
    m_window->setGeometry(QRect(origin, points));
    // The fixed size keeps layouts inside the panel from resizing it.
    m_window->setFixedSize(points);
}

AuralumeValidationPanel::~AuralumeValidationPanel()
{
    close();
}

QRectF AuralumeValidationPanel::crop() const
{
    const QWindow* window = handle();
    return window ? NativeValidationCapture::frame(*window) : QRectF();
}

QWindow* AuralumeValidationPanel::handle() const
{
    return m_window ? m_window->windowHandle() : nullptr;
}

void AuralumeValidationPanel::show()
{
    m_window->show();
    m_window->raise();
}

void AuralumeValidationPanel::close()
{
    if (!m_window)
        return;
    m_window->close();
    // Deleting the top-level widget deletes its child views with it; m_window is then nulled so
    // later calls see no window.
    delete m_window.data();
    m_window = nullptr;
}

QImage AuralumeValidationPanel::screenshot() const
{
    const QWindow* window = handle();
    if (!window)
        throw NativeValidationCapture::failure(QStringLiteral("验收窗口不在合成列表"));
    return NativeValidationCapture::windowImage(*window, crop(), m_screen);
}

QCoro::Task<void> AuralumeValidationPanel::sleep(double seconds)
{
    CancellationToken never;
    // The token is never cancelled here.
    const WaitOutcome outcome = co_await sleepFor(seconds, never, WaitClock::uptime);
    if (outcome == WaitOutcome::cancelled)
        throw ValidationFailure::cancellation();
}

QCoro::Task<bool> AuralumeValidationPanel::waitForGpu(const std::vector<QPointer<AuralumeView>>& views, double pollSeconds)
{
    // A std::function, not a lambda: the coroutine's frame (a type with linkage) holds it.
    const std::function<bool()> ready = [&views] {
        for (const QPointer<AuralumeView>& view : views) {
            if (!view || !view->hasGpu())
                return false;
        }
        return true;
    };
    // With the 15 s limit and a 0.5 s poll this gives 30 polls; a 0.4 s poll gives ceil(37.5) =
    // 38, so the wait may run slightly past 15 s.
    const int polls = int(std::ceil(gpuWaitSeconds / pollSeconds));
    // Readiness is checked before every sleep, so views that already have their GPU objects cost
    // no pause; one more check follows the last sleep.
    for (int attempt = 0; attempt < polls && !ready(); ++attempt)
        co_await sleep(pollSeconds);
    co_return ready();
}

bool AuralumeValidationPanel::finishFrames(const std::vector<QPointer<AuralumeView>>& views)
{
    QElapsedTimer clock;
    clock.start();
    bool finished = true;
    // Each view gets what is left of the shared 5000 ms budget, floored at 0: if the first takes
    // 3200 ms, the second may wait 1800 ms. Because waitForFrame comes before the &&, every view
    // is still waited on after a failure.
    for (const QPointer<AuralumeView>& view : views) {
        if (view)
            finished = view->waitForFrame(int(std::max<qint64>(0, frameWaitMilliseconds - clock.elapsed()))) && finished;
    }
    return finished;
}

void AuralumeValidationPanel::writePng(const ValidationOutputDirectory& output, const QString& name, const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The image is encoded in memory first, so a null image or a failed or empty encoding throws
    // before anything is written.
    if (image.isNull() || !image.save(&buffer, "PNG") || bytes.isEmpty())
        throw NativeValidationCapture::failure(QStringLiteral("PNG failed"));
    output.writeFile(name, bytes);
}

} // namespace sonvela
