#pragma once

#include "validation/capture/NativeValidationCapture.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace sonvela {

class AuralumeView;

// The opaque, frameless panel the light-effect sub-runs show their views in: a tool window above the
// ordinary ones that does not take focus, centred on the primary screen's available area. Also the
// steps those sub-runs share: waiting on the monotonic clock, waiting for the views' GPU objects,
// screenshots of the panel and PNG files.
class AuralumeValidationPanel {
public:
    enum class Rounding {
        halfAwayFromZero,
        floor,
    };

    // Fails with "No display" without a primary screen.
    AuralumeValidationPanel(QSize points, Rounding rounding);
    ~AuralumeValidationPanel();

    AuralumeValidationPanel(const AuralumeValidationPanel&) = delete;
    AuralumeValidationPanel& operator=(const AuralumeValidationPanel&) = delete;

    QWidget* content() const { return m_window; }
    const NativeValidationCapture::Screen& screen() const { return m_screen; }
    double scale() const { return m_screen.scale; }
    // The panel's frame in the capture space (bottom-left origin).
    QRectF crop() const;
    QWindow* handle() const;

    // Shows the panel without activating the application.
    void show();
    // Closes and deletes the panel (its views included); nothing further may use it.
    void close();
    // Only the panel, as the compositor has it.
    QImage screenshot() const;

    // A pause on the monotonic clock; the event loop runs meanwhile.
    static QCoro::Task<void> sleep(double seconds);
    // How long the views may take to receive their GPU objects. Building the shared shaders on Mesa's
    // software renderer can take several seconds on a busy computer (over 4 s in the sanitizer build),
    // far beyond the 3 to 4 s a hardware pipeline needs.
    static constexpr double gpuWaitSeconds = 15;
    // Polls every `pollSeconds` until every view has its GPU object, at most gpuWaitSeconds; no pause when
    // all have it. False when some view still lacks it.
    static QCoro::Task<bool> waitForGpu(const std::vector<QPointer<AuralumeView>>& views, double pollSeconds);
    // Takes every view's frame in flight, waiting at most frameWaitMilliseconds in all; true when none is
    // left in flight.
    static constexpr int frameWaitMilliseconds = 5000;
    static bool finishFrames(const std::vector<QPointer<AuralumeView>>& views);
    // PNG bytes of the image ("PNG failed" when there are none), written under the name.
    static void writePng(const ValidationOutputDirectory& output, const QString& name, const QImage& image);

private:
    QPointer<QWidget> m_window;
    NativeValidationCapture::Screen m_screen;
};

} // namespace sonvela
