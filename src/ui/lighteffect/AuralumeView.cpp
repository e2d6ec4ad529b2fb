/*
 * Shows the light effect as a widget that passes input through, drawn from a motion state that is
 * integrated against system uptime. While the view is showing and has a GPU, a 30 Hz timer steps
 * the motion and submits frames until the motion settles. Under reduced motion, single still
 * frames are drawn instead. Only one frame is in flight at a time: completion is polled, the
 * finished QImage is kept and painted, and a wordmark with a blurred shadow is drawn over it at
 * the wordmark weight's opacity. The drawable is snapped to the device-pixel grid, and the
 * validation accessors report that geometry.
 */
#include "ui/lighteffect/AuralumeView.h"

#include "core/base/Uptime.h"
#include "ui/lighteffect/AuralumeGPUCache.h"
#include "ui/lighteffect/AuralumeUniform.h"
#include "ui/lighteffect/AuralumeWordmark.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sonvela {
namespace {

constexpr int kFrameIntervalMs = 33; // 1/30 s
constexpr int kCompletionPollMs = 2; // how often the frame in flight is looked at
constexpr int kValidationFrameWaitMs = 2000;
// Shared by every view: raised in startTimer, lowered in stopTimer.
int s_activeTimers = 0;
// Counts frames submitted by any view, whether or not they completed.
qint64 s_renderedFrames = 0;

// The wordmark's soft shadow: its silhouette's alpha blurred with a Gaussian whose blur radius is
// `radius` device pixels (a standard deviation of half the radius, as a blur radius means for drawn
// shadows), filled with RGB (5, 10, 15) at 45 % of that alpha. The picture is padded by three standard
// deviations on every side.
QImage wordmarkShadow(const QImage& wordmark, QSize size, double radius)
{
    if (wordmark.isNull() || size.isEmpty())
        return {};
    // The 0.01 floor keeps the kernel's denominator nonzero for a zero radius. For example, radius
    // 3 px gives sigma 1.5 and reach ceil(4.5) = 5, so the canvas grows 10 px each way and the
    // kernel has 11 taps.
    const double sigma = std::max(0.01, radius / 2);
    const int reach = int(std::ceil(3 * sigma));
    QImage canvas(size + QSize(2 * reach, 2 * reach), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(reach, reach), size), wordmark);
    }
    const int width = canvas.width();
    const int height = canvas.height();
    std::vector<double> kernel(size_t(2 * reach + 1));
    double sum = 0;
    for (int i = -reach; i <= reach; ++i)
        sum += kernel[size_t(i + reach)] = std::exp(-double(i * i) / (2 * sigma * sigma));
    // Normalised to sum 1, so an opaque interior keeps alpha 1 before the 45 % factor.
    for (double& weight : kernel)
        weight /= sum;
    std::vector<double> alpha(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[size_t(y) * size_t(width) + size_t(x)] = qAlpha(line[x]) / 255.0;
    }
    // Separable: along the rows, then along the columns.
    std::vector<double> across(alpha.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double value = 0;
            // Taps beyond the edge are skipped, so they count as transparent; the padding keeps
            // the silhouette at least reach pixels from any edge.
            for (int i = std::max(-reach, -x); i <= std::min(reach, width - 1 - x); ++i)
                value += kernel[size_t(i + reach)] * alpha[size_t(y) * size_t(width) + size_t(x + i)];
            across[size_t(y) * size_t(width) + size_t(x)] = value;
        }
    }
    const QColor colour(5, 10, 15);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double value = 0;
            for (int i = std::max(-reach, -y); i <= std::min(reach, height - 1 - y); ++i)
                value += kernel[size_t(i + reach)] * across[size_t(y + i) * size_t(width) + size_t(x)];
            // The colour is premultiplied by a. For example, a full value gives a 0.45, alpha 115
            // and red 2.
            const double a = std::clamp(0.45 * value, 0.0, 1.0);
            line[x] = qRgba(qRound(colour.red() * a), qRound(colour.green() * a), qRound(colour.blue() * a), qRound(255 * a));
        }
    }
    return canvas;
}

// Assistive technology sees the light effect as an image with the view's name and description.
QAccessibleInterface* accessibleView(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<AuralumeView*>(object))
        return new QAccessibleWidget(view, QAccessible::Graphic);
    // Any other object is left to Qt's other factories.
    return nullptr;
}

} // namespace

AuralumeView::AuralumeView(QWidget* parent)
    : AuralumeView(nullptr, parent)
{
}

AuralumeView::AuralumeView(std::shared_ptr<const ReducedMotionSetting> desktopMotion, QWidget* parent)
    : QWidget(parent)
    , m_desktopMotion(std::move(desktopMotion))
    , m_motion(systemUptime(), AuralumeSample::preset(AuralumeMode::idle))
{
    // Restarted by drawFrame and pollFrame while a frame is in flight.
    m_completion.setSingleShot(true);
    m_completion.setTimerType(Qt::PreciseTimer);
    m_completion.setInterval(kCompletionPollMs);
    connect(&m_completion, &QTimer::timeout, this, &AuralumeView::pollFrame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Installed once per process, however many views are built.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(accessibleView);
        return true;
    }();
    (void)accessibleInstalled;
    setAccessibleName(QStringLiteral("Auralume 字幕状态"));
    setAccessibleDescription(rawValue(m_input.mode));
    // The 100 % preset is 44 × 20 scaled by percent(size) / 100.
    resize(framePreset(AuralumeSize::percent100).toSize());
    // The GPU may arrive after the view is gone, which the QPointer guards against. Until it
    // arrives, refreshClock keeps the clock stopped and drawFrame submits nothing.
    QPointer<AuralumeView> self(this);
    AuralumeGPUCache::load(this, [self](std::shared_ptr<AuralumeGPU> gpu) {
        if (!self)
            return;
        self->m_gpu = std::move(gpu);
        self->refreshClock();
    });
}

AuralumeView::~AuralumeView()
{
    // Removes the event filters from the observed windows before the view dies.
    stop();
    m_completion.stop();
    // A frame still in flight goes with the target.
    if (m_gpu)
        m_gpu->release(m_target);
}

void AuralumeView::setDesktopMotion(std::shared_ptr<const ReducedMotionSetting> desktopMotion)
{
    if (desktopMotion == m_desktopMotion)
        return;
    // observeWindow subscribes to the new setting only if a window is already observed; otherwise
    // showEvent does it.
    m_desktopMotionWatch.reset();
    m_desktopMotion = std::move(desktopMotion);
    if (m_observedWindow)
        observeWindow();
    refreshClock();
}

QSizeF AuralumeView::framePreset(AuralumeSize size)
{
    const double s = percent(size) / 100.0;
    return QSizeF(44 * s, 20 * s);
}

int AuralumeView::activeTimers()
{
    return s_activeTimers;
}

qint64 AuralumeView::renderedFrames()
{
    return s_renderedFrames;
}

// All of these must hold: the widget is visible, its top window is not minimised, and the native
// window is visible and exposed.
bool AuralumeView::isShowing() const
{
    if (!isVisible())
        return false;
    const QWidget* top = window();
    if (!top || (top->windowState() & Qt::WindowMinimized))
        return false;
    const QWindow* handle = top->windowHandle();
    return handle && handle->isVisible() && handle->isExposed();
}

bool AuralumeView::reducedMotion() const
{
    return m_input.reduced || (m_desktopMotion && m_desktopMotion->reduceMotion());
}

void AuralumeView::step(bool reduced)
{
    const double now = systemUptime();
    // Clamped so a clock going backwards never gives a negative step. After a stop, the next step
    // receives the whole gap.
    const double dt = std::max(0.0, now - m_motion.time);
    m_motion.time = now;
    m_motion.integrate(dt, reduced);
}

void AuralumeView::configure(const AuralumeInput& input)
{
    // Time up to now is integrated under the previous input before anything changes.
    step(reducedMotion());
    // A new session clears the last sequence and text and pushes the last fresh time to minus
    // infinity.
    if (input.session != m_motion.session) {
        m_motion.session = input.session;
        m_motion.lastSequence = -1;
        m_motion.lastText.clear();
        m_motion.lastFresh = -std::numeric_limits<double>::infinity();
    }
    if (input.mode != m_motion.mode) {
        m_motion.mode = input.mode;
        m_motion.lastFresh = -std::numeric_limits<double>::infinity();
        m_motion.eligibleSince = input.modeSince;
    }
    // A receipt is fed to the motion once; the same receipt again, or none, is skipped.
    if (input.receipt && input.receipt != m_lastReceipt) {
        m_motion.subtitle(*input.receipt);
        m_lastReceipt = input.receipt;
    }
    m_input = input;
    setAccessibleDescription(rawValue(input.mode));
    refreshClock();
}

void AuralumeView::refreshClock()
{
    if (!isShowing() || !m_gpu) {
        stopTimer();
        return;
    }
    // A still frame is built from the mode preset, keeping the current phase, with full logo only
    // when idle. It is submitted only when it differs from the last one drawn.
    if (reducedMotion()) {
        step(true);
        AuralumeSample still = AuralumeSample::preset(m_input.mode);
        still.phase = m_motion.sample.phase;
        still.logo = m_input.mode == AuralumeMode::idle ? 1 : 0;
        // A still frame that could not be submitted (one was in flight) is drawn when that one completes.
        if ((!m_lastReducedSample || *m_lastReducedSample != still) && drawFrame(still))
            m_lastReducedSample = still;
        stopTimer();
        return;
    }
    m_lastReducedSample.reset();
    // With no timer running, the frame is drawn now; a running timer draws it on its next tick.
    if (!m_timer)
        drawFrame();
    if (m_motion.settled()) {
        stopTimer();
        return;
    }
    startTimer();
}

void AuralumeView::tick()
{
    if (isShowing() && !reducedMotion()) {
        step(false);
        drawFrame();
        if (m_motion.settled())
            stopTimer();
        return;
    }
    refreshClock();
}

void AuralumeView::startTimer()
{
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(kFrameIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &AuralumeView::tick);
    m_timer->start();
    ++s_activeTimers;
}

void AuralumeView::stopTimer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    // deleteLater, because stopTimer runs from tick, inside this timer's own timeout.
    m_timer->deleteLater();
    m_timer = nullptr;
    --s_activeTimers;
}

void AuralumeView::stop()
{
    stopTimer();
    m_desktopMotionWatch.reset();
    if (m_observedWindow)
        m_observedWindow->removeEventFilter(this);
    if (m_observedHandle)
        m_observedHandle->removeEventFilter(this);
    m_observedWindow = nullptr;
    m_observedHandle = nullptr;
}

void AuralumeView::setSampleForValidation(const AuralumeSample& sample)
{
    stopTimer();
    // Clearing the pending flag first stops completeFrame from refreshing the clock. If the 2 s
    // wait fails, drawFrame submits nothing because a frame is still in flight.
    m_framePending = false; // this sample replaces whatever was asked for meanwhile
    waitForFrame(kValidationFrameWaitMs);
    drawFrame(sample);
}

bool AuralumeView::waitForFrame(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Taking a frame may submit the next one (one asked for meanwhile): that one is waited for too.
    while (m_commandInFlight) {
        const int left = int(std::max<qint64>(0, timeoutMs - clock.elapsed()));
        // Waits for the frame with only the time left on the overall timeout.
        if (!m_gpu->frameReady(m_target, left))
            return false;
        completeFrame();
        if (clock.elapsed() >= timeoutMs)
            break;
    }
    return !m_commandInFlight;
}

double AuralumeView::backingScale() const
{
    // Without a native window there is no device ratio to ask, so 2 is assumed.
    return window() && window()->windowHandle() ? devicePixelRatioF() : 2.0;
}

QPointF AuralumeView::screenOrigin() const
{
    return (window() && window()->windowHandle() ? QPointF(mapToGlobal(QPoint(0, 0))) : QPointF()) + validationBounds().topLeft();
}

QRectF AuralumeView::validationBounds() const
{
    // A nonzero offset adds a 1-unit margin on every side.
    return QRectF(QPointF(m_placementMargin, m_placementMargin) + m_placementOffset, QSizeF(boundsWidth(), boundsHeight()));
}

void AuralumeView::setPlacementOffsetForValidation(QPointF offset)
{
    if (offset == m_placementOffset)
        return;
    // The widget geometry includes the margin. For example, geometry 46 × 22 at 0,0 with margin 1
    // gives bounds 44 × 20 at 1,1; a null offset then sets geometry to exactly those bounds.
    const QMargins old(m_placementMargin, m_placementMargin, m_placementMargin, m_placementMargin);
    const QRect bounds = geometry().marginsRemoved(old);
    m_placementOffset = offset;
    m_placementMargin = offset.isNull() ? 0 : 1;
    const QMargins margins(m_placementMargin, m_placementMargin, m_placementMargin, m_placementMargin);
    setGeometry(bounds.marginsAdded(margins));
    layoutLayers();
}

bool AuralumeView::drawFrame(const std::optional<AuralumeSample>& given)
{
    const AuralumeSample sample = given.value_or(m_motion.sample);
    // Opacity follows the sample even when no frame can be submitted.
    const double opacity = AuralumeUniform::wordmarkWeight(sample.logo);
    if (opacity != m_wordmarkOpacity) {
        m_wordmarkOpacity = opacity;
        update();
    }
    // Marks the request so that completeFrame redraws after the frame in flight.
    if (m_commandInFlight)
        m_framePending = true;
    if (!isShowing() || m_commandInFlight || !m_gpu)
        return false;
    const double scale = backingScale();
    updateDrawableGeometry(scale);
    // The presented size is the unrounded device size; the drawable is rounded up and includes the
    // sub-pixel offset.
    const QSizeF presented = QSizeF(boundsWidth(), boundsHeight()) * scale;
    if (!m_gpu->submitFrame(m_target, AuralumeUniform(sample, QSizeF(m_drawableSize), presented, m_quietGrid), m_drawableSize))
        return false;
    m_validationSubmittedSample = sample;
    m_validationTextureSize = m_drawableSize;
    m_commandInFlight = true;
    ++s_renderedFrames;
    m_completion.start();
    return true;
}

void AuralumeView::pollFrame()
{
    if (!m_commandInFlight)
        return;
    if (!m_gpu->frameReady(m_target)) {
        m_completion.start();
        return;
    }
    completeFrame();
}

void AuralumeView::completeFrame()
{
    m_completion.stop();
    // A null frame keeps the last good one on screen.
    QImage frame = m_gpu->takeFrame(m_target);
    m_commandInFlight = false;
    if (!frame.isNull()) {
        m_frame = std::move(frame);
        update();
    }
    // A frame asked for in the meantime: a running timer draws the next one anyway; otherwise the clock
    // decides what to draw now (the current still frame, or one frame of the motion).
    if (m_framePending) {
        m_framePending = false;
        if (!m_timer)
            refreshClock();
    }
}

void AuralumeView::updateDrawableGeometry(double scale)
{
    const QPointF origin = screenOrigin();
    // f is the view origin's fraction of a device pixel. For example, origin x 10.3 at scale 2
    // gives 20.6, so f is 0.6; width 44 then needs ceil(88.6) = 89 px, and the layer starts at
    // -0.3 with width 44.5.
    const QPointF f(origin.x() * scale - std::floor(origin.x() * scale), origin.y() * scale - std::floor(origin.y() * scale));
    const QSize pixels(int(std::ceil(boundsWidth() * scale + f.x())), int(std::ceil(boundsHeight() * scale + f.y())));
    m_layerRect = QRectF(-f.x() / scale, -f.y() / scale, pixels.width() / scale, pixels.height() / scale);
    m_drawableSize = pixels;
    m_layerScale = scale;
    // The drawable's rows count upwards from its bottom edge, which lies this far below the view's.
    const double bottomFraction = pixels.height() - boundsHeight() * scale - f.y();
    m_quietGrid = { float(f.x()), float(bottomFraction), 1, 0 };
    alignWordmark(scale);
}

void AuralumeView::alignWordmark(double scale)
{
    // Nothing to align until layoutLayers has sized the wordmark.
    if (m_wordmarkRect.height() <= 0)
        return;
    const QPointF origin = screenOrigin();
    const QPointF centred((boundsWidth() - m_wordmarkRect.width()) / 2, (boundsHeight() - m_wordmarkRect.height()) / 2);
    // Snaps to device pixels; for example, 10.3 at scale 2 becomes 21 / 2 = 10.5.
    const auto snap = [scale](double value) { return std::round(value * scale) / scale; };
    const QPointF aligned(snap(centred.x() + origin.x()) - origin.x(), snap(centred.y() + origin.y()) - origin.y());
    if (aligned != m_wordmarkRect.topLeft()) {
        m_wordmarkRect.moveTopLeft(aligned);
        update();
    }
}

void AuralumeView::layoutLayers()
{
    const double scale = backingScale();
    const QRectF oldLayer = m_layerRect;
    const double oldScale = m_layerScale;
    updateDrawableGeometry(scale);

    const QImage& wordmark = AuralumeWordmark::image();
    const double w = wordmark.isNull() ? 1 : wordmark.width();
    const double h = wordmark.isNull() ? 1 : wordmark.height();
    // Height is the smaller of a width-based limit and 60 % of the height. For example, a 200 ×
    // 100 image in 44 × 20 gives min(16.2, 12) = 12, so the wordmark is 24 × 12.
    const double markHeight = std::min(0.7368 * boundsWidth() * h / w, 0.6 * boundsHeight());
    const QSizeF markSize(markHeight * w / h, markHeight);
    m_wordmarkRect = QRectF(QPointF((boundsWidth() - markSize.width()) / 2, (boundsHeight() - markSize.height()) / 2), markSize);
    // For example, 44 wide at scale 2 gives a radius of 3.08 device pixels.
    const double radius = 0.035 * boundsWidth() * scale;
    m_wordmarkShadow = wordmarkShadow(wordmark, (markSize * scale).toSize(), radius);
    // Lets paintEvent place the shadow in view units rather than pixels.
    m_wordmarkShadow.setDevicePixelRatio(scale);
    alignWordmark(scale);
    update();

    // The wordmark is repainted anyway; a new frame is needed only if the layer or scale moved.
    if (m_layerRect == oldLayer && scale == oldScale)
        return;
    // Forgets the last still frame so it is submitted again at the new size.
    m_lastReducedSample.reset();
    if (!reducedMotion())
        drawFrame();
    else
        refreshClock();
}

void AuralumeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(validationBounds().topLeft());
    if (!m_frame.isNull())
        painter.drawImage(m_layerRect, m_frame);
    const QImage& wordmark = AuralumeWordmark::image();
    if (wordmark.isNull() || m_wordmarkOpacity <= 0)
        return;
    // The opacity applies to both the shadow and the wordmark.
    painter.setOpacity(m_wordmarkOpacity);
    if (!m_wordmarkShadow.isNull()) {
        // Half of the padding the blur added. For example, a 24-wide mark at scale 2 is 48 px;
        // reach 5 makes it 58 px, which is 29 units, so the pad is 2.5.
        const double pad = (m_wordmarkShadow.width() / m_wordmarkShadow.devicePixelRatio() - m_wordmarkRect.width()) / 2;
        painter.drawImage(m_wordmarkRect.topLeft() - QPointF(pad, pad), m_wordmarkShadow);
    }
    painter.drawImage(m_wordmarkRect, wordmark);
}

void AuralumeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void AuralumeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    observeWindow();
    layoutLayers();
    refreshClock();
}

void AuralumeView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    refreshClock();
}

void AuralumeView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        observeWindow();
        refreshClock();
    } else if (event->type() == QEvent::WindowStateChange) {
        // Queued so that isShowing reads the window state after this event has been applied.
        QMetaObject::invokeMethod(this, [this] { refreshClock(); }, Qt::QueuedConnection);
    }
}

void AuralumeView::observeWindow()
{
    QWidget* top = window();
    QWindow* handle = top ? top->windowHandle() : nullptr;
    // Subscribes once; the QPointer drops calls that arrive after the view is destroyed.
    if (m_desktopMotion && !m_desktopMotionWatch) {
        QPointer<AuralumeView> self(this);
        m_desktopMotionWatch = m_desktopMotion->subscribe([self] {
            if (self)
                self->refreshClock();
        });
    }
    if (top != m_observedWindow) {
        if (m_observedWindow)
            m_observedWindow->removeEventFilter(this);
        m_observedWindow = top;
        // A view that is its own window gets these events through its own handlers instead.
        if (top && top != this)
            top->installEventFilter(this);
    }
    // The native window can be created after the widget, so it is checked separately.
    if (handle != m_observedHandle) {
        if (m_observedHandle)
            m_observedHandle->removeEventFilter(this);
        m_observedHandle = handle;
        if (handle)
            handle->installEventFilter(this);
    }
}

bool AuralumeView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // A move or screen change shifts the sub-pixel origin and the scale, so the layers are laid
    // out again.
    case QEvent::Move:
    case QEvent::ScreenChangeInternal:
        layoutLayers();
        refreshClock();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        // Delivered before the window's state has changed: looked at once the event has been handled.
        QMetaObject::invokeMethod(this, [this] {
            observeWindow();
            refreshClock();
        }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    // The event is never consumed here.
    return QWidget::eventFilter(watched, event);
}

QVariantMap AuralumeView::validationGeometry() const
{
    const double scale = backingScale();
    const QPointF origin = screenOrigin();
    const auto submitted = m_validationSubmittedSample;
    // Phase and amplitude read -1 until a frame has been submitted.
    return {
        { QStringLiteral("bounds_width_pt"), boundsWidth() },
        { QStringLiteral("bounds_height_pt"), boundsHeight() },
        { QStringLiteral("backing_scale"), scale },
        { QStringLiteral("contents_scale"), m_layerScale },
        { QStringLiteral("drawable_width_px"), m_drawableSize.width() },
        { QStringLiteral("drawable_height_px"), m_drawableSize.height() },
        { QStringLiteral("actual_texture_width_px"), m_validationTextureSize.width() },
        { QStringLiteral("actual_texture_height_px"), m_validationTextureSize.height() },
        { QStringLiteral("present_width_px"), boundsWidth() * scale },
        { QStringLiteral("present_height_px"), boundsHeight() * scale },
        { QStringLiteral("screen_x_pt"), origin.x() },
        { QStringLiteral("screen_y_pt"), origin.y() },
        { QStringLiteral("presented_phase"), submitted ? submitted->phase : -1.0 },
        { QStringLiteral("presented_amplitude"), submitted ? submitted->amp : -1.0 },
        { QStringLiteral("quiet_grid_fraction_x_px"), double(m_quietGrid[0]) },
        { QStringLiteral("quiet_grid_fraction_y_px"), double(m_quietGrid[1]) },
        { QStringLiteral("aligned_layer_origin_x_pt"), m_layerRect.x() },
        { QStringLiteral("aligned_layer_origin_y_pt"), m_layerRect.y() },
        { QStringLiteral("quiet_area_samples"), submitted && AuralumeUniform::quietWeight(*submitted) > 0 ? 64 : 0 },
        { QStringLiteral("color_area_samples"), 16 },
        { QStringLiteral("wordmark_width_pt"), m_wordmarkRect.width() },
        { QStringLiteral("wordmark_opacity"), m_wordmarkOpacity },
    };
}

} // namespace sonvela
