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

#include <cmath>

namespace sonvela {
namespace {

constexpr int kFrameIntervalMs = 33; // 1/30 s
constexpr int kCompletionPollMs = 2; // how often the frame in flight is looked at
constexpr int kValidationFrameWaitMs = 2000;
int s_activeTimers = 0;
qint64 s_renderedFrames = 0;

// The wordmark's soft shadow: its silhouette blurred by `radius` device pixels, in RGB (5, 10, 15) at
// 45 % opacity. A cheap blur: down to a fraction of the size and smoothly back up, twice.
QImage wordmarkShadow(const QImage& wordmark, QSize size, double radius)
{
    if (wordmark.isNull() || size.isEmpty())
        return {};
    const int pad = int(std::ceil(radius * 2));
    QImage canvas(size + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(pad, pad), size), wordmark);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(canvas.rect(), QColor(5, 10, 15, int(0.45 * 255)));
    }
    const double factor = std::max(1.0, radius / 2);
    for (int pass = 0; pass < 2; ++pass) {
        const QSize small(std::max(1, int(canvas.width() / factor)), std::max(1, int(canvas.height() / factor)));
        canvas = canvas.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .scaled(canvas.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return canvas;
}

// Assistive technology sees the light effect as an image with the view's name and description.
QAccessibleInterface* accessibleView(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<AuralumeView*>(object))
        return new QAccessibleWidget(view, QAccessible::Graphic);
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
    m_completion.setSingleShot(true);
    m_completion.setTimerType(Qt::PreciseTimer);
    m_completion.setInterval(kCompletionPollMs);
    connect(&m_completion, &QTimer::timeout, this, &AuralumeView::pollFrame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(accessibleView);
        return true;
    }();
    (void)accessibleInstalled;
    setAccessibleName(QStringLiteral("Auralume 字幕状态"));
    setAccessibleDescription(rawValue(m_input.mode));
    resize(framePreset(AuralumeSize::percent100).toSize());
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
    const double dt = std::max(0.0, now - m_motion.time);
    m_motion.time = now;
    m_motion.integrate(dt, reduced);
}

void AuralumeView::configure(const AuralumeInput& input)
{
    step(reducedMotion());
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
    return window() && window()->windowHandle() ? devicePixelRatioF() : 2.0;
}

QPointF AuralumeView::screenOrigin() const
{
    return window() && window()->windowHandle() ? QPointF(mapToGlobal(QPoint(0, 0))) : QPointF();
}

bool AuralumeView::drawFrame(const std::optional<AuralumeSample>& given)
{
    const AuralumeSample sample = given.value_or(m_motion.sample);
    const double opacity = AuralumeUniform::wordmarkWeight(sample.logo);
    if (opacity != m_wordmarkOpacity) {
        m_wordmarkOpacity = opacity;
        update();
    }
    if (m_commandInFlight)
        m_framePending = true;
    if (!isShowing() || m_commandInFlight || !m_gpu)
        return false;
    const double scale = backingScale();
    updateDrawableGeometry(scale);
    const QSizeF presented = QSizeF(size()) * scale;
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
    const QPointF f(origin.x() * scale - std::floor(origin.x() * scale), origin.y() * scale - std::floor(origin.y() * scale));
    const QSize pixels(int(std::ceil(width() * scale + f.x())), int(std::ceil(height() * scale + f.y())));
    m_layerRect = QRectF(-f.x() / scale, -f.y() / scale, pixels.width() / scale, pixels.height() / scale);
    m_drawableSize = pixels;
    m_layerScale = scale;
    // The drawable's rows count upwards from its bottom edge, which lies this far below the view's.
    const double bottomFraction = pixels.height() - height() * scale - f.y();
    m_quietGrid = { float(f.x()), float(bottomFraction), 1, 0 };
    alignWordmark(scale);
}

void AuralumeView::alignWordmark(double scale)
{
    if (m_wordmarkRect.height() <= 0)
        return;
    const QPointF origin = screenOrigin();
    const QPointF centred((width() - m_wordmarkRect.width()) / 2, (height() - m_wordmarkRect.height()) / 2);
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
    const double markHeight = std::min(0.7368 * width() * h / w, 0.6 * height());
    const QSizeF markSize(markHeight * w / h, markHeight);
    m_wordmarkRect = QRectF(QPointF((width() - markSize.width()) / 2, (height() - markSize.height()) / 2), markSize);
    const double radius = 0.035 * width() * scale;
    m_wordmarkShadow = wordmarkShadow(wordmark, (markSize * scale).toSize(), radius);
    m_wordmarkShadow.setDevicePixelRatio(scale);
    alignWordmark(scale);
    update();

    if (m_layerRect == oldLayer && scale == oldScale)
        return;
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
    if (!m_frame.isNull())
        painter.drawImage(m_layerRect, m_frame);
    const QImage& wordmark = AuralumeWordmark::image();
    if (wordmark.isNull() || m_wordmarkOpacity <= 0)
        return;
    painter.setOpacity(m_wordmarkOpacity);
    if (!m_wordmarkShadow.isNull()) {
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
        QMetaObject::invokeMethod(this, [this] { refreshClock(); }, Qt::QueuedConnection);
    }
}

void AuralumeView::observeWindow()
{
    QWidget* top = window();
    QWindow* handle = top ? top->windowHandle() : nullptr;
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
        if (top && top != this)
            top->installEventFilter(this);
    }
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
    return QWidget::eventFilter(watched, event);
}

QVariantMap AuralumeView::validationGeometry() const
{
    const double scale = backingScale();
    const QPointF origin = screenOrigin();
    const auto submitted = m_validationSubmittedSample;
    return {
        { QStringLiteral("bounds_width_pt"), double(width()) },
        { QStringLiteral("bounds_height_pt"), double(height()) },
        { QStringLiteral("backing_scale"), scale },
        { QStringLiteral("contents_scale"), m_layerScale },
        { QStringLiteral("drawable_width_px"), m_drawableSize.width() },
        { QStringLiteral("drawable_height_px"), m_drawableSize.height() },
        { QStringLiteral("actual_texture_width_px"), m_validationTextureSize.width() },
        { QStringLiteral("actual_texture_height_px"), m_validationTextureSize.height() },
        { QStringLiteral("present_width_px"), width() * scale },
        { QStringLiteral("present_height_px"), height() * scale },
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
