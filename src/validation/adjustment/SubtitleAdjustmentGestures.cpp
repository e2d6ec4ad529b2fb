/*
 * Drives a real SubtitlePanel through its resize and move gestures and checks the resulting frames
 * in a y-up space. Flip converts frames and mouse points between the panel's y-down coordinates
 * and that space, using the primary screen's bottom edge. verify centres a 500×240 frame in the
 * visible frame and, for each corner, anchors a resize at the frame's centre and moves the mouse
 * by (+24, +18). It compares the result exactly with the corner's expected frame, then tests a
 * whole-frame drag and a resize clamped to the visible frame. decimalText and rectText format the
 * frames quoted in failure sentences.
 */
#include "validation/adjustment/SubtitleAdjustmentGestures.h"

#include "app/model/AppModel.h"
#include "core/subtitles/SubtitleDisplayEnvironment.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "ui/overlay/SubtitlePanel.h"
#include "validation/harness/ValidationChecks.h"

#include <QGuiApplication>
#include <QScreen>

#include <array>
#include <charconv>
#include <memory>

namespace sonvela::SubtitleAdjustmentGestures {

namespace {

// The visible frame used when there is no main screen.
const QRectF kFallbackVisibleFrame(0, 0, 1200, 800);

// Converts between the panel's space (y down from the top of the primary screen) and the checked space
// (y up from its bottom); the conversion is its own inverse.
class Flip {
public:
    // The height is the y of the primary screen's bottom edge, its top plus its height.
    explicit Flip(double height)
        : m_height(height)
    {
    }
    // For example, with height 900, a rect at y 100 with height 240 maps to y 560, and mapping
    // again gives back 100.
    QRectF rect(const QRectF& r) const { return {r.x(), m_height - r.y() - r.height(), r.width(), r.height()}; }
    QPointF point(QPointF p) const { return {p.x(), m_height - p.y()}; }

private:
    double m_height;
};

struct CornerCase {
    SubtitleResizeCorner corner;
    const char16_t* sentence;
    // The expected frame in the checked space for a drag of (+24, +18).
    QRectF (*expected)(const QRectF& s);
};

QRectF fromEdges(double minX, double minY, double maxX, double maxY)
{
    return {minX, minY, maxX - minX, maxY - minY};
}

// QRectF's top() is the smaller y, which in the y-up space is the visual bottom. So topLeading
// moves the left edge right by 24 and the visual top up by 18, while the right edge and visual
// bottom stay put. For example, s = (100, 200, 500, 240) becomes (124, 200, 476, 258).
const std::array<CornerCase, 4> kCorners {{
    {SubtitleResizeCorner::topLeading, u"左上角缩放：对角固定 ",
        [](const QRectF& s) { return fromEdges(s.left() + 24, s.top(), s.right(), s.bottom() + 18); }},
    {SubtitleResizeCorner::topTrailing, u"右上角缩放：对角固定 ",
        [](const QRectF& s) { return fromEdges(s.left(), s.top(), s.right() + 24, s.bottom() + 18); }},
    {SubtitleResizeCorner::bottomLeading, u"左下角缩放：对角固定 ",
        [](const QRectF& s) { return fromEdges(s.left() + 24, s.top() + 18, s.right(), s.bottom()); }},
    {SubtitleResizeCorner::bottomTrailing, u"右下角缩放：对角固定 ",
        [](const QRectF& s) { return fromEdges(s.left(), s.top() + 18, s.right() + 24, s.bottom()); }},
}};

// Exact equality of all four numbers (QRectF's == is fuzzy).
bool same(const QRectF& a, const QRectF& b)
{
    // Compares the four numbers exactly, so a one-point drift fails.
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// Orders the panel out when the check ends, whichever way.
struct OrderOut {
    SubtitlePanel& panel;
    // Runs on every exit, including a throw from a failed check.
    ~OrderOut() { panel.hide(); }
};

} // namespace

QString decimalText(double value)
{
    std::array<char, 64> buffer {};
    // Writes the shortest decimal that reads back as the same double.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
    // Appends ".0" only to integer-looking text: 24 becomes "24.0", while exponent forms and NaN
    // or infinity spellings stay as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))
        && !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

QString rectText(const QRectF& rect)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(decimalText(rect.x()), decimalText(rect.y()), decimalText(rect.width()), decimalText(rect.height()));
}

void verify(AppModel& model, ValidationChecks& checks)
{
    SubtitlePanel::Options options;
    auto environment = std::make_shared<DesktopDisplayEnvironment>();
    options.environment = environment;
    QPointer<AppModel> weakModel(&model);
    // Held through a QPointer, so the callback returns nullopt once the model is gone.
    options.applyAutomaticDisplayRecommendations = [weakModel](const SubtitleScreen& screen) -> std::optional<double> {
        return weakModel ? weakModel->applyAutomaticDisplayRecommendations(screen) : std::nullopt;
    };
    auto panel = std::make_unique<SubtitlePanel>(model, std::move(options));
    const OrderOut orderOut {*panel};

    const QScreen* primary = QGuiApplication::primaryScreen();
    const std::optional<SubtitleScreen> mainScreen = environment->mainScreen();
    // Falls back to 800 points when there is no primary screen.
    const Flip flip(primary ? double(primary->geometry().y() + primary->geometry().height()) : kFallbackVisibleFrame.height());
    // The fallback frame is already in the checked space, so it is not flipped.
    const QRectF visible = mainScreen ? flip.rect(mainScreen->visibleFrame) : kFallbackVisibleFrame;

    const auto setFrame = [&](const QRectF& frame) { panel->setPanelFrame(flip.rect(frame)); };
    const auto frame = [&] { return flip.rect(panel->frame()); };
    const auto mouse = [&](double x, double y) { return flip.point(QPointF(x, y)); };

    setFrame(QRectF(visible.center().x() - 250, visible.center().y() - 120, 500, 240));
    // Read back rather than reused from the request, since the panel may adjust the frame it is
    // given; every case restarts from this frame.
    const QRectF start = frame();
    const double cx = start.center().x();
    const double cy = start.center().y();

    for (const CornerCase& corner : kCorners) {
        setFrame(start);
        // The first call at the centre anchors the gesture; the second moves 24 right and 18 up in
        // the checked space.
        panel->resizeAtCurrentMousePosition(corner.corner, mouse(cx, cy));
        panel->resizeAtCurrentMousePosition(corner.corner, mouse(cx + 24, cy + 18));
        const QRectF resized = frame();
        checks.check(same(resized, corner.expected(start)),
            QString::fromUtf16(corner.sentence) + rectText(start) + QStringLiteral(" -> ") + rectText(resized));
        panel->finishGesture();
        // Ending the gesture must leave the frame exactly as the last move left it.
        checks.check(same(frame(), resized), QStringLiteral("缩放手势结束保持位置与大小"));
    }

    setFrame(start);
    for (const QPointF location : {mouse(cx, cy), mouse(cx + 28, cy + 16)}) {
        const SubtitlePanel::GestureDelta delta = panel->gestureDelta(location);
        // The delta is in the panel's y-down space and is applied directly, not through setFrame.
        // A mouse move 16 up in the checked space therefore moves the frame 16 up there.
        panel->setPanelFrame(delta.frame.translated(delta.dx, delta.dy));
    }
    const QRectF moved = frame();
    checks.check(moved.x() == start.x() + 28 && moved.y() == start.y() + 16, QStringLiteral("整框拖动更新位置"));
    panel->finishGesture();

    setFrame(start);
    panel->resizeAtCurrentMousePosition(SubtitleResizeCorner::topTrailing, mouse(cx, cy));
    // Drags 3000 points past the top-right; the frame must still lie inside the visible frame
    // inset by 10 on each side.
    panel->resizeAtCurrentMousePosition(SubtitleResizeCorner::topTrailing, mouse(cx + 3000, cy + 3000));
    checks.check(visible.adjusted(10, 10, -10, -10).contains(frame()), QStringLiteral("窗口边缘缩放被可见区域约束"));
    panel->finishGesture();
}

} // namespace sonvela::SubtitleAdjustmentGestures
