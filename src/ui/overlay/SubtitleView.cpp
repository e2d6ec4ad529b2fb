/*
 * Lays out and paints the subtitle panel's content from the model. relayout re-wraps the model's
 * lines, or the sample line while adjusting, into rows. It recomputes the line and viewport
 * heights, then places the hint bar and the status indicator. paintEvent draws the bubble or the
 * adjustment plate, then the rows, and while adjusting the corner handles. The bubble's size
 * springs toward bubbleTarget through m_motion, which is retargeted on each paint, and paintBubble
 * runs the frame timer only while that motion or the receipt glint lasts. On an uncomposited
 * screen refreshOutline cuts the panel's window to the drawn shapes, skipping unchanged outlines
 * by key. In adjustment mode, left presses become move or resize drags that are forwarded to the
 * panel once past a small threshold.
 */
#include "ui/overlay/SubtitleView.h"

#include "app/model/AppModel.h"
#include "core/base/Uptime.h"
#include "ui/lighteffect/AuralumeView.h"
#include "ui/overlay/SubtitleGlassLayout.h"
#include "ui/overlay/SubtitleHintBar.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "ui/overlay/SubtitleStatusLayout.h"
#include "ui/overlay/SubtitleWindowOutline.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

constexpr int kViewFrameIntervalMs = 33; // at most 30 frames a second
constexpr double kPlateCornerRadius = 7;
constexpr double kHandleCornerRadius = 3;
constexpr double kHandlePadding = 3;
constexpr double kHintBarTop = 12;
constexpr double kHintBarRight = 26;
// A receipt stamped a little ahead of the clock still gets its glint.
constexpr double kEarliestReceiptAge = -1;

double backgroundOpacity(double transparency)
{
    // Transparency is a percentage: 0 gives opacity 1, 25 gives 0.75, 100 gives 0; values outside
    // that range are clamped.
    return std::clamp(1 - transparency / 100, 0.0, 1.0);
}

} // namespace

SubtitleView::SubtitleView(AppModel& model, SubtitlePanel& panel, QWidget* parent)
    : SubtitleView(model, parent)
{
    // Set after the delegated constructor, so that constructor's relayout runs with no panel and
    // cuts no outline.
    m_panel = &panel;
}

SubtitleView::SubtitleView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
{
    setObjectName(QStringLiteral("SubtitleView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    m_frameTimer.setInterval(kViewFrameIntervalMs);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));

    m_hintBar = new SubtitleHintBar(this);
    // A view made while the model is already adjusting shows the bar from the start.
    m_hintBar->setVisible(model.isAdjustingSubtitle());
    connect(m_hintBar, &SubtitleHintBar::finishRequested, this, &SubtitleView::finishAdjustment);

    m_statusHalo = new SubtitleStatusHalo(this);
    m_statusHalo->setState(model.activityState());
    // The halo is the context object, so this connection ends when the halo is destroyed.
    connect(&model, &AppModel::activityStateChanged, m_statusHalo,
        [this] { m_statusHalo->setState(m_model->activityState()); });
    connect(&model, &AppModel::auralumeEnabledChanged, this, &SubtitleView::placeStatusIndicator);
    connect(&model, &AppModel::auralumeSizeChanged, this, &SubtitleView::placeStatusIndicator);
    // All three reconfigure the light effect; configureLightEffect returns at once while the
    // effect is switched off.
    for (const auto signal : { &AppModel::auralumeModeChanged, &AppModel::auralumeModeSinceChanged, &AppModel::auralumeReceiptChanged })
        connect(&model, signal, this, &SubtitleView::configureLightEffect);

    // relayout ends with update, so no separate repaint is needed for these signals.
    const auto relayoutAndRepaint = [this] { relayout(); };
    connect(&model, &AppModel::subtitleLinesChanged, this, relayoutAndRepaint);
    connect(&model, &AppModel::subtitleFontSizeChanged, this, relayoutAndRepaint);
    connect(&model, &AppModel::subtitleMaxRowsChanged, this, relayoutAndRepaint);
    connect(&model, &AppModel::isAdjustingSubtitleChanged, this, [this] {
        // The bubble leaves the view in adjustment mode and comes back without a past.
        if (adjusting())
            m_motion = SubtitleBubbleMotion {};
        // Any drag in progress is dropped when the mode flips, so a later release calls no
        // finishGesture.
        m_drag = Drag::none;
        m_hintBar->setVisible(adjusting());
        relayout();
    });
    const auto repaint = [this] { update(); };
    connect(&model, &AppModel::subtitleBackgroundTransparencyChanged, this, repaint);
    connect(&model, &AppModel::activityStateChanged, this, repaint);
    connect(&model, &AppModel::subtitleReceiptAtChanged, this, repaint);

    // Rows and heights must be valid before the first paint and before placeStatusIndicator reads
    // m_viewportHeight.
    relayout();
}

SubtitleView::~SubtitleView() = default;

SubtitleLine SubtitleView::adjustmentSampleLine()
{
    return SubtitleLine {QStringLiteral("adjustment-sample"), QStringLiteral("字幕从这里开始，换行后向下接续。"), 0, true, 1.0};
}

void SubtitleView::setReduceMotion(bool reduced)
{
    // Stored before configureLightEffect, which reads m_reduceMotion.
    m_reduceMotion = reduced;
    m_statusHalo->setReduceMotion(reduced);
    configureLightEffect();
    update();
}

void SubtitleView::setDesktopMotion(std::shared_ptr<const ReducedMotionSetting> desktopMotion)
{
    m_desktopMotion = std::move(desktopMotion);
    // An effect created later gets the setting through its constructor in placeStatusIndicator.
    if (m_lightEffect)
        m_lightEffect->setDesktopMotion(m_desktopMotion);
}

bool SubtitleView::adjusting() const
{
    // A model that has been destroyed, leaving the QPointer null, counts as not adjusting.
    return m_model && m_model->isAdjustingSubtitle();
}

double SubtitleView::textWidth() const
{
    // Example: width 400 gives 400 − 44 − 14 − 16 = 326; very narrow views clamp to 1 so wrapping
    // never gets zero or negative width.
    return std::max(1.0, double(width()) - captionLeft - captionRightMargin - 2 * textInsetX);
}

void SubtitleView::relayout()
{
    if (!m_model)
        return;
    const double fontSize = m_model->subtitleFontSize();
    const int maxRows = m_model->subtitleMaxRows();
    QList<SubtitleLine> lines = m_model->subtitleLines();
    // The sample line stands in only while adjusting with no real lines; real lines are never
    // replaced.
    if (lines.isEmpty() && adjusting())
        lines = {adjustmentSampleLine()};
    m_rows = SubtitleGlassLayout::rows(lines, textWidth(), fontSize, maxRows);
    m_lineHeight = SubtitleStatusLayout::lineHeight(fontSize);
    // Uses the maximum row count, not the rows shown, so the caption block keeps a fixed height as
    // text comes and goes.
    m_viewportHeight = SubtitleStatusLayout::viewportHeight(maxRows, fontSize);
    // Placed after the heights because the indicator's position depends on m_viewportHeight.
    placeHintBar();
    placeStatusIndicator();
    update();
}

void SubtitleView::setComposited(bool composited)
{
    if (composited == m_composited)
        return;
    m_composited = composited;
    // Dropping the key keeps refreshOutline from skipping the first cut after a change of mode.
    m_outlineKey.reset();
    refreshOutline();
    update();
}

QSizeF SubtitleView::comingBubbleSize() const
{
    // While adjusting, or before the motion holds a size, only the target counts.
    if (adjusting() || !m_motion.initialized)
        return bubbleTarget();
    const QSizeF target = bubbleTarget();
    const QSizeF now = m_motion.sample(systemUptime(), m_reduceMotion);
    // Taking the larger size per side keeps the cut from clipping a bubble that is still
    // shrinking; example: target 200 × 40 and current 260 × 64 give 260 × 64.
    return {std::max(target.width(), now.width()), std::max(target.height(), now.height())};
}

void SubtitleView::refreshOutline(std::optional<QSizeF> bubble)
{
    if (!m_panel)
        return;
    if (m_composited) {
        m_outlineKey.reset();
        m_outline = QRegion();
        m_backdropOutline = QRegion();
        SubtitleWindowOutline::restore(*m_panel);
        return;
    }
    const bool adjustingNow = adjusting();
    QWidget* indicator = nullptr;
    // The light effect takes precedence; a hidden halo adds nothing to the outline.
    if (m_lightEffect)
        indicator = m_lightEffect;
    else if (m_statusHalo->isVisibleTo(this))
        indicator = m_statusHalo;
    const QRectF block = captionBlock();
    // The bubble size is left empty while adjusting, since the plate is drawn instead of the
    // bubble.
    const OutlineKey key {size(), adjustingNow, block, adjustingNow ? QSizeF() : bubble.value_or(comingBubbleSize()),
        indicator ? indicator->geometry() : QRect(), m_hintBar->isVisibleTo(this) ? m_hintBar->geometry() : QRect()};
    if (m_outlineKey == key)
        return;
    m_outlineKey = key;
    using SubtitleWindowOutline::roundedRect;
    // The ring is round, the light effect a capsule.
    QRegion backdrop;
    if (!key.indicator.isEmpty())
        backdrop += roundedRect(key.indicator, std::min(key.indicator.width(), key.indicator.height()) / 2.0);
    QRegion outline;
    if (adjustingNow) {
        backdrop += roundedRect(block.toAlignedRect(), kPlateCornerRadius);
        for (SubtitleResizeCorner corner : {SubtitleResizeCorner::topLeading, SubtitleResizeCorner::topTrailing,
                 SubtitleResizeCorner::bottomLeading, SubtitleResizeCorner::bottomTrailing}) {
            // The handle's square with its white stroke.
            const double inset = kHandlePadding - 1;
            // The inset of 2 against the 3 pt padding grows the square by 1 pt each side, which
            // covers the outer half of the 2 pt stroke.
            backdrop += roundedRect(handleRect(corner).adjusted(inset, inset, -inset, -inset).toAlignedRect(), kHandleCornerRadius + 1);
        }
        if (!key.hintBar.isEmpty())
            backdrop += roundedRect(key.hintBar, SubtitleHintBar::cornerRadius);
        // While adjusting, everything drawn sits on the solid backdrop.
        outline = backdrop;
    } else {
        // Outside adjustment the bubble joins the outline but not the backdrop, because the glass
        // surface paints its own fill.
        outline = backdrop;
        if (key.bubble.width() > 0 && key.bubble.height() > 0)
            outline += roundedRect(QRectF(block.topLeft(), key.bubble).toAlignedRect(), SubtitleGlassSurface::cornerRadius);
    }
    m_outline = outline;
    m_backdropOutline = backdrop;
    // The panel's window is cut in panel coordinates, hence the shift by the view's position.
    SubtitleWindowOutline::cut(*m_panel, outline.translated(pos()));
}

void SubtitleView::placeStatusIndicator()
{
    if (!m_model)
        return;
    // The ring's square, level with the middle of the first text row; the light effect takes its place
    // when switched on.
    const QRectF square = SubtitleStatusLayout::rect(QRectF(rect()), m_model->subtitleMaxRows(), m_model->subtitleFontSize());
    // The halo is moved even while hidden, so it is already in place when the light effect is
    // switched off.
    m_statusHalo->move(square.topLeft().toPoint());
    m_statusHalo->setVisible(!m_model->auralumeEnabled());

    // The light effect: 44 × 20 pt times the size, 44 pt from the left edge and V + 10 pt above the bottom.
    if (!m_model->auralumeEnabled()) {
        if (m_lightEffect) {
            // Stopped before deletion so nothing keeps driving the effect while it is torn down.
            m_lightEffect->stop();
            delete m_lightEffect;
            m_lightEffect = nullptr;
        }
        refreshOutline();
        return;
    }
    const bool created = !m_lightEffect;
    if (created)
        m_lightEffect = new AuralumeView(m_desktopMotion, this);
    const QSizeF frame = AuralumeView::framePreset(m_model->auralumeSize());
    // Example: viewport 52 and frame height 20 in a 120-high view give a top of 120 − 62 − 20 =
    // 38, at x 44.
    m_lightEffect->setGeometry(QRectF(QPointF(captionLeft, height() - (m_viewportHeight + 10) - frame.height()), frame).toRect());
    if (created) {
        // Only a new effect is configured here; an existing one follows the model's mode,
        // mode-since and receipt signals.
        configureLightEffect();
        m_lightEffect->show();
    }
    refreshOutline();
}

void SubtitleView::configureLightEffect()
{
    if (!m_model || !m_lightEffect)
        return;
    AuralumeInput input;
    input.mode = m_model->auralumeMode();
    input.modeSince = m_model->auralumeModeSince();
    input.session = m_model->session().subtitleSessionID;
    input.receipt = m_model->auralumeReceipt();
    input.reduced = m_reduceMotion;
    m_lightEffect->configure(input);
}

void SubtitleView::placeHintBar()
{
    const QSize size = m_hintBar->sizeHint();
    // The bar's right edge stays 26 pt from the view's right edge, so it follows width changes
    // through relayout.
    m_hintBar->setGeometry(int(width() - kHintBarRight - size.width()), int(kHintBarTop), size.width(), size.height());
}

QRectF SubtitleView::captionBlock() const
{
    // Example: viewport 52 gives a block 60 high whose bottom sits on the view's bottom edge.
    const double blockHeight = m_viewportHeight + 2 * textInsetY;
    return {captionLeft, height() - blockHeight, textWidth() + 2 * textInsetX, blockHeight};
}

QSizeF SubtitleView::bubbleTarget() const
{
    if (m_rows.empty())
        return {0, 0};
    double widest = 0;
    for (const SubtitleGlassRow& row : m_rows)
        widest = std::max(widest, row.width);
    // Example: widest row 180 and 2 rows of line height 24 give 196 × 56.
    return {widest + 2 * textInsetX, double(m_rows.size()) * m_lineHeight + 2 * textInsetY};
}

QRectF SubtitleView::handleRect(SubtitleResizeCorner corner) const
{
    const bool leading = corner == SubtitleResizeCorner::topLeading || corner == SubtitleResizeCorner::bottomLeading;
    const bool top = corner == SubtitleResizeCorner::topLeading || corner == SubtitleResizeCorner::topTrailing;
    // Handles sit at the view's own corners, not at the caption block's.
    const double x = leading ? 0 : width() - handleSide;
    const double y = top ? 0 : height() - handleSide;
    return {x, y, handleSide, handleSide};
}

std::optional<SubtitleResizeCorner> SubtitleView::cornerAt(QPointF point) const
{
    for (SubtitleResizeCorner corner : {SubtitleResizeCorner::topLeading, SubtitleResizeCorner::topTrailing,
             SubtitleResizeCorner::bottomLeading, SubtitleResizeCorner::bottomTrailing}) {
        // The first match wins, in the order listed, should squares overlap in a very small view.
        if (handleRect(corner).contains(point))
            return corner;
    }
    return std::nullopt;
}

void SubtitleView::finishAdjustment()
{
    if (!m_model)
        return;
    m_model->setIsAdjustingSubtitle(false);
    if (m_panel)
        m_panel->setAdjustmentMode(m_model->isAdjustingSubtitle());
}

void SubtitleView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width changes textWidth, so the rows must be wrapped again.
    relayout();
}

void SubtitleView::paintBubble(QPainter& painter, const QRectF& block, QSizeF size, double now)
{
    std::optional<double> receiptAt;
    if (m_model->activityState() == TranslationActivityState::receiving)
        receiptAt = m_model->subtitleReceiptAt();
    // Only while receiving does the receipt time count; otherwise the age is −1 and glinting below
    // is false.
    const double age = receiptAt ? now - *receiptAt : -1;
    const double glint = SubtitleBubbleMotion::glint(age, m_reduceMotion);

    std::vector<double> widths;
    widths.reserve(m_rows.size());
    for (const SubtitleGlassRow& row : m_rows)
        widths.push_back(row.width);
    std::optional<QColor> backdrop;
    if (m_panel && !m_composited)
        backdrop = SubtitleWindowOutline::backdrop();
    m_surface.paint(painter, block.topLeft(), size, widths, m_lineHeight,
        backgroundOpacity(m_model->subtitleBackgroundTransparency()), glint, backdrop);

    // Example: receipt at 10.0 s and now 10.3 s give age 0.3, glinting while under glintDuration;
    // ages down to −1 still count.
    const bool glinting = receiptAt && age >= kEarliestReceiptAge && age < SubtitleBubbleMotion::glintDuration;
    const bool moving = !m_reduceMotion && (m_motion.isMoving(now, false) || glinting);
    // Checking isActive first avoids restarting a running timer, which would delay its next tick.
    if (moving && !m_frameTimer.isActive())
        m_frameTimer.start();
    else if (!moving && m_frameTimer.isActive())
        m_frameTimer.stop();
}

void SubtitleView::paintHandle(QPainter& painter, const QRectF& rect) const
{
    const QRectF square = rect.adjusted(kHandlePadding, kHandlePadding, -kHandlePadding, -kHandlePadding);
    QPainterPath path;
    path.addRoundedRect(square, kHandleCornerRadius, kHandleCornerRadius);
    painter.fillPath(path, QColor(99, 64, 133));
    painter.strokePath(path, QPen(Qt::white, 2));
}

void SubtitleView::paintEvent(QPaintEvent*)
{
    if (!m_model)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF block = captionBlock();
    const double now = systemUptime();
    QSizeF bubble;
    // While adjusting the motion is neither retargeted nor sampled, so the bubble stays empty.
    if (!adjusting()) {
        m_motion.retarget(bubbleTarget(), now, m_reduceMotion);
        bubble = m_motion.sample(now, m_reduceMotion);
    }
    if (m_panel && !m_composited) {
        // The size painted in this frame is passed so the cut matches exactly what is drawn.
        refreshOutline(bubble);
        SubtitleWindowOutline::paintBackdrop(painter, m_backdropOutline);
    }
    if (adjusting()) {
        // The plate does not animate, so no frames are needed while adjusting.
        m_frameTimer.stop();
        QPainterPath plate;
        plate.addRoundedRect(block, kPlateCornerRadius, kPlateCornerRadius);
        QColor black(Qt::black);
        black.setAlphaF(float(backgroundOpacity(m_model->subtitleBackgroundTransparency())));
        painter.fillPath(plate, black);
    } else {
        paintBubble(painter, block, bubble, now);
    }
    // Rows are drawn last among the caption layers, on top of the plate or the bubble.
    m_textRows.paint(painter, block.topLeft() + QPointF(textInsetX, textInsetY), m_rows, m_model->subtitleFontSize(),
        textWidth(), m_lineHeight);
    if (adjusting()) {
        for (SubtitleResizeCorner corner : {SubtitleResizeCorner::topLeading, SubtitleResizeCorner::topTrailing,
                 SubtitleResizeCorner::bottomLeading, SubtitleResizeCorner::bottomTrailing})
            paintHandle(painter, handleRect(corner));
    }
}

void SubtitleView::mousePressEvent(QMouseEvent* event)
{
    if (!adjusting() || event->button() != Qt::LeftButton) {
        // Ignored presses go on to the parent widget.
        event->ignore();
        return;
    }
    const std::optional<SubtitleResizeCorner> corner = cornerAt(event->position());
    // A handle under the press makes a resize, anywhere else a move; for a move the corner value
    // is not used.
    m_drag = corner ? Drag::resize : Drag::move;
    m_dragCorner = corner.value_or(SubtitleResizeCorner::bottomTrailing);
    m_dragStarted = false;
    // Global coordinates, because the panel moves under the cursor during the drag.
    m_pressLocation = event->globalPosition();
    event->accept();
}

void SubtitleView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag == Drag::none || !m_panel)
        return;
    const QPointF location = event->globalPosition();
    if (!m_dragStarted) {
        // Example: travel of (2, 2) is about 2.83 pt, enough to start a resize but not a move.
        const double minimum = m_drag == Drag::resize ? handleMinimumDistance : moveMinimumDistance;
        const QPointF travel = location - m_pressLocation;
        // Until the threshold is passed, moves do nothing, so a plain click never shifts the
        // panel.
        if (std::hypot(travel.x(), travel.y()) < minimum)
            return;
        m_dragStarted = true;
    }
    if (m_drag == Drag::resize) {
        m_panel->resizeAtCurrentMousePosition(m_dragCorner, location);
    } else {
        const SubtitlePanel::GestureDelta delta = m_panel->gestureDelta(location);
        // No clamping while the panel moves: it may leave the screen until the drag ends.
        m_panel->setPanelFrame(delta.frame.translated(delta.dx, delta.dy));
    }
}

void SubtitleView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_drag == Drag::none || event->button() != Qt::LeftButton)
        return;
    // A release before the drag started was a click and finishes no gesture.
    const bool started = m_dragStarted;
    m_drag = Drag::none;
    m_dragStarted = false;
    if (started && m_panel)
        m_panel->finishGesture();
}

} // namespace sonvela
