/*
 * Draws the status ring as a widget. Each paint asks the ring animator for a sample of the current
 * activity state, hands it to SubtitleCrystalFace, and then decides whether the frame timer keeps
 * requesting repaints. The timer only calls update, so the animation is driven entirely from
 * paintEvent. setState and setReduceMotion change the inputs and ask for one repaint. A state
 * change also refreshes the tooltip and the accessible name and description, all taken from one
 * label table. Hiding stops the timer, and the next paint restarts it if motion is still needed.
 */
#include "ui/overlay/SubtitleStatusHalo.h"

#include "ui/overlay/SubtitleCrystalFace.h"
#include "ui/statusmotion/SubtitleCrystalStyle.h"

#include <QPainter>

namespace sonvela {

namespace {

constexpr int kHaloFrameIntervalMs = 33; // at most 30 frames a second

// One text per activity state; the empty fallback is reached only for a value outside the listed
// cases.
QString labelText(TranslationActivityState state)
{
    switch (state) {
    case TranslationActivityState::idle:
        return QStringLiteral("未开始或已停止");
    case TranslationActivityState::connecting:
        return QStringLiteral("正在连接或等待服务响应");
    case TranslationActivityState::waiting:
        return QStringLiteral("等待字幕更新");
    case TranslationActivityState::receiving:
        return QStringLiteral("字幕正在更新");
    case TranslationActivityState::paused:
        return QStringLiteral("静音暂停；有声音自动继续");
    case TranslationActivityState::stalled:
        return QStringLiteral("有人声，但翻译结果暂未更新");
    case TranslationActivityState::restricted:
        return QStringLiteral("当前片段受限；正在恢复");
    case TranslationActivityState::failed:
        return QStringLiteral("翻译已停止；请查看主窗口");
    }
    return {};
}

} // namespace

SubtitleStatusHalo::SubtitleStatusHalo(QWidget* parent, SubtitleRingAnimator::Clock clock)
    : QWidget(parent)
    , m_animator(std::move(clock))
{
    setObjectName(QStringLiteral("SubtitleStatusHalo"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The widget has exactly the crystal face's side, so the face fills it.
    setFixedSize(int(SubtitleCrystalFace::side), int(SubtitleCrystalFace::side));
    m_frameTimer.setInterval(kHaloFrameIntervalMs);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    // qOverload picks the no-argument update slot; each tick only schedules a paint.
    connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Needed once here because setState skips unchanged states, so a halo that stays idle would
    // otherwise never get its texts.
    applyTexts();
}

QString SubtitleStatusHalo::accessibleLabel(TranslationActivityState state)
{
    return QStringLiteral("Quillory：") + labelText(state);
}

QString SubtitleStatusHalo::toolTipText(TranslationActivityState state)
{
    // Only waiting has a tooltip shorter than its label text; the accessible description uses the
    // tooltip text too.
    if (state == TranslationActivityState::waiting)
        return QStringLiteral("等待字幕");
    return labelText(state);
}

void SubtitleStatusHalo::applyTexts()
{
    setToolTip(toolTipText(m_state));
    setAccessibleName(accessibleLabel(m_state));
    setAccessibleDescription(toolTipText(m_state));
}

void SubtitleStatusHalo::setState(TranslationActivityState state)
{
    // Repeated signals with the same state change nothing and cost no repaint.
    if (state == m_state)
        return;
    m_state = state;
    applyTexts();
    update();
}

void SubtitleStatusHalo::setReduceMotion(bool reduced)
{
    if (reduced == m_reduceMotion)
        return;
    m_reduceMotion = reduced;
    update();
}

void SubtitleStatusHalo::paintEvent(QPaintEvent*)
{
    const SubtitleRingSample sample = m_animator.sample(m_state, m_reduceMotion);
    QPainter painter(this);
    // Centres the face in a larger widget; with the fixed size the origin is (0, 0).
    const QPointF origin((width() - SubtitleCrystalFace::side) / 2, (height() - SubtitleCrystalFace::side) / 2);
    SubtitleCrystalFace::paint(painter, sample, 1, origin);
    // The first sample only records the time, and a new state moves the springs from the next frame on:
    // keep drawing until the motion has settled on the state's targets.
    const SubtitleRingMotion& motion = m_animator.motion();
    // Reduced motion always stops the timer; otherwise an orbiting state keeps it running even
    // after the springs have settled.
    const bool moving = !m_reduceMotion
        && (SubtitleCrystalStyle::orbiting(m_state) || !motion.settled());
    // The isActive check matters because starting a running QTimer restarts its interval and would
    // delay the next tick.
    if (moving && !m_frameTimer.isActive())
        m_frameTimer.start();
    else if (!moving)
        m_frameTimer.stop();
}

void SubtitleStatusHalo::hideEvent(QHideEvent* event)
{
    // A hidden widget gets no paints, so the timer would tick for nothing; the first paint after
    // showing restarts it if needed.
    m_frameTimer.stop();
    QWidget::hideEvent(event);
}

} // namespace sonvela
