#pragma once

#include "app/model/AuralumeInput.h"
#include "app/model/AuralumeSize.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/lighteffect/AuralumeGPU.h"
#include "ui/lighteffectmotion/AuralumeMotion.h"

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

namespace sonvela {

// The light effect: the light drawn by the shared GPU objects and, above it, the product wordmark. It owns
// the motion, feeds it each new input, and runs a 1/30 s frame timer only while it is visible, its GPU
// objects exist, motion is not reduced and it is not at rest (idle with the wordmark shown); under
// reduced motion it draws single still frames. Motion is reduced when the input says so or the desktop
// setting it was given does; a change of that setting is followed while the view is in a window.
// At most one frame is in flight: the renderer works while the main thread goes on, and the finished
// frame is taken on the main thread (polled every few milliseconds). Never takes the mouse. Main thread only.
class AuralumeView : public QWidget {
    Q_OBJECT
public:
    // A view that follows only its input's reduce-motion flag.
    explicit AuralumeView(QWidget* parent = nullptr);
    // A view that also reduces motion while the desktop setting asks for it (none: only the input's flag).
    explicit AuralumeView(std::shared_ptr<const ReducedMotionSetting> desktopMotion, QWidget* parent = nullptr);
    ~AuralumeView() override;

    // The frame of the light effect in points: 44 × 20 times the size percentage / 100.
    static QSizeF framePreset(AuralumeSize size);

    // Frame timers running over all views, and frames drawn since start (the validation modes read them).
    static int activeTimers();
    static qint64 renderedFrames();

    // Follows this desktop reduce-motion setting from now on (none: only the input's flag).
    void setDesktopMotion(std::shared_ptr<const ReducedMotionSetting> desktopMotion);

    // A new input: steps the motion under the old one, takes the session, mode and receipt, and
    // reconsiders the clock.
    void configure(const AuralumeInput& input);
    // Stops the timer, the window observation and the desktop setting's watch (the view is being taken away).
    void stop();
    // Stops the timer, lets a frame in flight finish (for at most 2 s) and submits this sample once.
    void setSampleForValidation(const AuralumeSample& sample);
    // Waits at most `timeoutMs` for the frame in flight and takes it; true when none is left in flight.
    bool waitForFrame(int timeoutMs);
    // The drawing geometry, for the validation modes.
    QVariantMap validationGeometry() const;
    // Places the capsule a fraction of a point away from the view's own whole-point origin (rightwards and
    // downwards), as a view at a fractional frame origin would stand: the drawable still starts on a whole
    // device pixel and the light is drawn into it that far in. So that nothing of it is cut off, the
    // widget then reaches one point beyond the view's bounds on every side. For the validation modes; 0
    // by default.
    void setPlacementOffsetForValidation(QPointF offset);
    // The view's bounds (the capsule's rectangle) in the widget's coordinates.
    QRectF validationBounds() const;

    const AuralumeMotion& motion() const { return m_motion; }
    const AuralumeInput& input() const { return m_input; }
    bool timerActive() const { return m_timer != nullptr; }
    bool hasGpu() const { return m_gpu != nullptr; }
    bool frameInFlight() const { return m_commandInFlight; }
    const std::shared_ptr<const ReducedMotionSetting>& desktopMotion() const { return m_desktopMotion; }
    // The last finished light, premultiplied, top row first, in device pixels.
    const QImage& lightFrame() const { return m_frame; }
    double wordmarkOpacity() const { return m_wordmarkOpacity; }
    QRectF wordmarkRect() const { return m_wordmarkRect; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isShowing() const;
    bool reducedMotion() const;
    void step(bool reduced);
    void refreshClock();
    void tick();
    void startTimer();
    void stopTimer();
    // Submits a frame; false when none was submitted.
    bool drawFrame(const std::optional<AuralumeSample>& given = std::nullopt);
    void pollFrame();
    void completeFrame();
    void layoutLayers();
    void updateDrawableGeometry(double scale);
    void alignWordmark(double scale);
    void observeWindow();
    double backingScale() const;
    QPointF screenOrigin() const;
    // The view's width and height: the widget's, less the placement margin.
    double boundsWidth() const { return width() - 2 * m_placementMargin; }
    double boundsHeight() const { return height() - 2 * m_placementMargin; }

    std::shared_ptr<AuralumeGPU> m_gpu;
    std::shared_ptr<const ReducedMotionSetting> m_desktopMotion;
    std::unique_ptr<ReducedMotionSetting::Subscription> m_desktopMotionWatch;
    AuralumeFrameTarget m_target;
    AuralumeMotion m_motion;
    AuralumeInput m_input;
    QTimer* m_timer = nullptr;
    QPointer<QWidget> m_observedWindow;
    QPointer<QWindow> m_observedHandle;
    std::optional<AuralumeReceipt> m_lastReceipt;
    bool m_commandInFlight = false;
    bool m_framePending = false; // a frame was asked for while another was in flight
    QTimer m_completion; // polls the frame in flight
    std::optional<AuralumeSample> m_lastReducedSample;
    std::array<float, 4> m_quietGrid { 0, 0, 1, 0 };
    QSize m_drawableSize;
    QRectF m_layerRect; // where the light is drawn, in view points
    double m_layerScale = 0;
    QImage m_frame;
    QRectF m_wordmarkRect;
    double m_wordmarkOpacity = 1; // until a frame sets it: the wordmark alone shows without a GPU
    QImage m_wordmarkShadow;
    QSize m_validationTextureSize;
    std::optional<AuralumeSample> m_validationSubmittedSample;
    QPointF m_placementOffset;
    int m_placementMargin = 0; // points the widget reaches beyond the bounds on every side
};

} // namespace sonvela
