/*
 * Runs the real-desktop validation of the subtitle adjustment halo. `run` creates a `DesktopRun`,
 * awaits `perform`, closes its windows on every path, writes a report and prints a summary line.
 * `perform` builds a backdrop window and a subtitle panel from a `ValidationFixture`, then goes
 * through fixed stages: entering adjustment mode, recording, light and complex backdrops, drag,
 * reduced motion, corners, a narrow panel, leaving, repetition and glass boards. It saves PNGs and
 * records checks in `m_checks`. The stages share the panel, halo and backdrop, so their order
 * matters; for example, the drag through corner stages rely on adjustment mode still being on from
 * the first stage.
 */
#include "validation/desktop/SubtitleDesktopValidation.h"

#include "app/model/AppAppearance.h"
#include "app/model/AppModel.h"
#include "core/async/AsyncWait.h"
#include "core/session/SubtitleLine.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/overlay/SubtitleAdjustmentEdge.h"
#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"
#include "ui/overlay/SubtitleAdjustmentHaloState.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleResizeCorner.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "ui/overlay/SubtitleStatusLayout.h"
#include "ui/overlay/SubtitleView.h"
#include "validation/capture/NativeValidationCapture.h"
#include "validation/desktop/SubtitleDesktopBackdrop.h"
#include "validation/desktop/SubtitleDesktopCapture.h"
#include "validation/desktop/SubtitleDesktopGlassBoard.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/fixtures/ValidationScratchSuite.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationReport.h"
#include "validation/harness/ValidationPause.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <memory>

namespace sonvela {

// The file's own helpers, in a namespace of their own rather than the anonymous one: the coroutines below keep
// some of them across their awaits, in frames whose types have linkage.
namespace subtitle_desktop_validation {

using SubtitleDesktopCapture::failure;

// The single subtitle shown by the fixture panel during the whole run.
const SubtitleLine kFixtureLine { QStringLiteral("desktop-fixture"),
    QStringLiteral("真实窗口合成：边框外的流光应完整可见。\n底座读取实时背景，原环与字幕锚点保持。"), 40, true, 1.0 };

// How long a window the window manager places may take to get where it was put before a picture is taken
// regardless (a loaded machine runs the window manager late).
constexpr double placingSeconds = 5.0;

// "{{x, y}, {width, height}}".
QString rectangleText(const QRectF& rect)
{
    // Seventeen significant digits let any double be read back exactly; for example, 0.1 prints as
    // 0.10000000000000001.
    const auto number = [](double value) { return QString::number(value, 'g', 17); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

// A window of the run that stays under or over the panel: frameless, never focused, no shadow.
std::unique_ptr<QWidget> plainWindow(bool translucent)
{
    // A tool window with no frame or shadow. The frame and shadow would otherwise appear in the
    // screenshots, and focus changes would disturb the panel.
    auto window = std::make_unique<QWidget>(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    if (translucent)
        window->setAttribute(Qt::WA_TranslucentBackground);
    // The layout belongs to the window and has no margins, so content fills the window;
    // `setContent` depends on this layout.
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    return window;
}

// Replaces whatever the window's layout holds. Old widgets are deleted later rather than at once,
// so none is destroyed inside its own event. A null `content` only empties the window.
void setContent(QWidget& window, QWidget* content)
{
    QLayout* layout = window.layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (content)
        layout->addWidget(content);
}

QString cornerName(SubtitleResizeCorner corner)
{
    switch (corner) {
    case SubtitleResizeCorner::topLeading:
        return QStringLiteral("topLeading");
    case SubtitleResizeCorner::topTrailing:
        return QStringLiteral("topTrailing");
    case SubtitleResizeCorner::bottomLeading:
        return QStringLiteral("bottomLeading");
    case SubtitleResizeCorner::bottomTrailing:
        return QStringLiteral("bottomTrailing");
    }
    // Reached only for a value outside the four cases, giving an empty name.
    return {};
}

// An exact comparison with no tolerance, so halo and frame rectangles must match to the point.
bool frameEquals(const QRectF& a, const QRectF& b)
{
    return a == b;
}

// Any halo window still shown for the panel's window, besides the one the panel holds.
bool haloWindowsAttachedTo(const QWindow* panelWindow)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        auto* halo = qobject_cast<SubtitleAdjustmentHaloPanel*>(widget);
        if (!halo)
            continue;
        const QWindow* handle = halo->windowHandle();
        // A halo counts if it is still visible, or if its native window is still transient for the
        // panel's window even while hidden.
        if (halo->isVisible() || (handle && handle->transientParent() == panelWindow))
            return true;
    }
    return false;
}

bool ignoresMouse(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    // A widget with no native window is not reported as ignoring the mouse.
    return handle && handle->flags().testFlag(Qt::WindowTransparentForInput);
}

// Everything the run holds from its set-up to its end.
class DesktopRun {
public:
    // The screen's native facts (display, frame, scale) are read once here and used for every
    // capture and for the report.
    DesktopRun(const ValidationOutputDirectory& output, QScreen& screen)
        : m_output(output)
        , m_qscreen(&screen)
        , m_screen(NativeValidationCapture::screen(screen))
        , m_checks(ValidationChecks::failuresOf(SubtitleDesktopCapture::errorDomain, 1))
    {
    }

    QCoro::Task<int> perform();
    // Leaves adjustment mode, closes the panel and the backdrop; runs once on every way out.
    void cleanUp();

private:
    // Flips a rectangle into the bottom-left-origin space of the capture, measured against the
    // primary screen. For example, with the primary at (0, 0, 1440, 900), a rect at y 100 with
    // height 300 becomes y 900 − 400 = 500.
    QRectF toCrop(const QRectF& rect) const
    {
        const QRect primary = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
        return QRectF(rect.x(), primary.y() + primary.height() - (rect.y() + rect.height()), rect.width(), rect.height());
    }
    void scene(int kind);
    QImage capture(const QRectF& rect) { return SubtitleDesktopCapture::composite(toCrop(rect), m_screen); }
    void save(const QImage& image, const QString& name)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A null image, a failed encode or empty output all end the run with the same failure.
        if (image.isNull() || !image.save(&buffer, "PNG") || png.isEmpty())
            throw failure(QStringLiteral("PNG编码失败"));
        m_output.writeFile(name, png);
    }
    QImage captureAndSave(const QString& name)
    {
        QImage image = capture(m_backdropRect);
        save(image, name);
        return image;
    }
    // Null once the panel is gone or while it holds no halo panel.
    SubtitleAdjustmentHaloPanel* halo() const { return m_panel ? m_panel->adjustmentHaloPanel() : nullptr; }
    // The backdrop is a window the window manager places: a picture is taken once it is where it was put.
    QCoro::Task<bool> untilBackdropPlaced(const QRectF& rect)
    {
        return NativeValidationCapture::untilPlaced(m_backdrop->windowHandle(), rect.toRect(), placingSeconds);
    }
    void startMove()
    {
        // Applies the panel's gesture delta at the origin to the frame, starting a move that
        // `finishGesture` ends later.
        const SubtitlePanel::GestureDelta delta = m_panel->gestureDelta(QPointF(0, 0));
        m_panel->setPanelFrame(delta.frame.translated(delta.dx, delta.dy));
    }

    const ValidationOutputDirectory& m_output;
    QPointer<QScreen> m_qscreen;
    // Native screen facts captured at construction.
    NativeValidationCapture::Screen m_screen;
    // Check results, also passed to the report at the end.
    ValidationChecks m_checks;
    QRectF m_visible;
    QRectF m_panelRect;
    QRectF m_backdropRect;
    // The scratch suite gives the fixture its file path; the fixture provides the model the panel
    // comes from.
    std::unique_ptr<ValidationScratchSuite> m_suite;
    std::unique_ptr<ValidationFixture> m_fixture;
    std::unique_ptr<QWidget> m_backdrop;
    // Guarded, so `cleanUp` and `halo()` see null if the panel has been deleted.
    QPointer<SubtitlePanel> m_panel;
    // Makes `cleanUp` run only once, though `run` may reach it on several paths.
    bool m_cleaned = false;

public:
    const ValidationChecks& checks() const { return m_checks; }
    const NativeValidationCapture::Screen& screenFacts() const { return m_screen; }
};

// Kinds 0 and 2 use the dark palette and kind 1 the light one. The palette goes to both the panel
// and any current halo, so both match the new backdrop.
void DesktopRun::scene(int kind)
{
    setContent(*m_backdrop, new SubtitleDesktopBackdrop(kind));
    m_backdrop->show();
    // Below every other window of the run, as a lower window level would keep it.
    m_backdrop->lower();
    const QPalette palette = MainWindowStyle::palette(kind == 1 ? AppAppearance::light : AppAppearance::dark);
    m_panel->setPalette(palette);
    if (SubtitleAdjustmentHaloPanel* current = halo())
        current->setPalette(palette);
}

void DesktopRun::cleanUp()
{
    if (m_cleaned)
        return;
    m_cleaned = true;
    // Adjustment mode ends through the model before the panel closes, so the halo is dismissed
    // while its panel still exists.
    if (m_fixture)
        m_fixture->model().finishSubtitleAdjustment();
    if (m_panel) {
        m_panel->hide();
        m_panel->close();
    }
    if (m_backdrop)
        m_backdrop->close();
}

QCoro::Task<int> DesktopRun::perform()
{
    // Set-up: the panel rectangle P centred in the visible frame, the backdrop rectangle B 40 pt around it.
    m_visible = QRectF(m_qscreen->availableGeometry());
    // The panel is 640 × 220, centred and floored. The backdrop, 40 pt larger on each side, is 720
    // pt wide, which matches `outsideDifference`'s 720 pt crop, and inset 40 there is the panel's
    // border. For example, available (0, 25, 1440, 870) gives P = (400, 350, 640, 220) and B =
    // (360, 310, 720, 300).
    m_panelRect = QRectF(std::floor(m_visible.center().x() - 320), std::floor(m_visible.center().y() - 110), 640, 220);
    m_backdropRect = m_panelRect.adjusted(-40, -40, 40, 40);
    m_backdrop = plainWindow(false);
    m_backdrop->setGeometry(m_backdropRect.toRect());

    m_suite = std::make_unique<ValidationScratchSuite>(QStringLiteral("Quillory.SubtitleDesktop.Validation."),
        SubtitleDesktopCapture::errorDomain);
    ValidationFixture::Knobs knobs;
    const auto environment = std::make_shared<DesktopDisplayEnvironment>();
    // One environment object is shared by the display option and the panel factory.
    knobs.adjustModel = [environment](AppModel::Options& options) {
        options.validationFontSize = 16;
        options.displayEnvironment = environment;
        options.panelFactory = SubtitlePanel::factory(environment, ReducedMotionSetting::desktop());
    };
    m_fixture = std::make_unique<ValidationFixture>(m_suite->filePath(), std::move(knobs));
    AppModel& model = m_fixture->model();
    model.setSubtitleLines({ kFixtureLine });
    // Anything other than a `SubtitlePanel` casts to null and ends the run.
    m_panel = dynamic_cast<SubtitlePanel*>(model.makeSubtitlePanelForValidation());
    if (!m_panel)
        throw failure(QStringLiteral("字幕面板不可用"));
    m_panel->setPanelFrame(m_panelRect);
    m_panel->orderFront();
    scene(0);
    // The first picture waits for the backdrop's placement, then 0.3 s more for the panel to
    // paint.
    co_await untilBackdropPlaced(m_backdropRect);
    co_await validationPause(0.3);

    // First stage: before and after entering adjustment mode over the dark backdrop.
    const QImage before = captureAndSave(QStringLiteral("desktop-before-adjustment.png"));
    // Ring position before adjustment, compared with its position during adjustment below.
    const QRectF ringBefore = QRectF(m_panel->view().statusHalo()->geometry());
    model.setIsAdjustingSubtitle(true);
    co_await validationPause(0.35);
    const QImage dark = captureAndSave(QStringLiteral("desktop-halo-dark.png"));
    // More than 150 changed pixels in the band outside the panel's border shows the halo reaching
    // past the border; the count is also reported.
    const int exterior = SubtitleDesktopCapture::outsideDifference(before, dark, 40);
    m_checks.check(exterior > 150, QStringLiteral("真实屏幕窗口边界之外有流光像素：") + QString::number(exterior));
    // The panel frame must stay at P while the halo window grows 28 pt on every side.
    m_checks.check(frameEquals(m_panel->frame(), m_panelRect) && halo()
            && frameEquals(QRectF(halo()->geometry()), m_panelRect.adjusted(-28, -28, 28, 28)),
        QStringLiteral("光晕窗口外扩28pt，原字幕坐标不变"));
    m_checks.check(halo() && ignoresMouse(*halo()), QStringLiteral("外扩光晕窗口鼠标穿透"));
    // The ring where the layout puts it for the panel's frame, before and during adjustment mode.
    const QRectF ringAfter = QRectF(m_panel->view().statusHalo()->geometry());
    // The ring must keep the layout's anchor for the panel's size, before and during adjustment
    // mode.
    const QRectF anchor = SubtitleStatusLayout::rect(QRectF(QPointF(0, 0), m_panel->frame().size()), 3, 16);
    m_checks.check(ringBefore == ringAfter && ringAfter.topLeft() == anchor.topLeft().toPoint(),
        QStringLiteral("调整前后原环锚点不变"));
    const QRectF crop = toCrop(m_backdropRect);
    const NativeValidationCapture::Screen screen = m_screen;
    const QString moviePath = m_output.filePath(SubtitleDesktopCapture::videoFileName);
    // Six seconds of the composite over the dark backdrop, still in adjustment mode.
    co_await SubtitleDesktopCapture::record(crop, screen, moviePath);
    // Light then complex backdrop, each with its matching palette, photographed after 0.25 s.
    for (const int kind : { 1, 2 }) {
        scene(kind);
        co_await validationPause(0.25);
        captureAndSave(kind == 1 ? QStringLiteral("desktop-halo-light.png") : QStringLiteral("desktop-halo-complex.png"));
    }

    // Drag and release.
    startMove();
    co_await validationPause(0.85);
    const QImage dragA = capture(m_backdropRect);
    co_await validationPause(0.3);
    const QImage dragB = capture(m_backdropRect);
    m_checks.check(SubtitleDesktopCapture::outsideDifference(dragA, dragB, 40) <= 29, QStringLiteral("拖动期间外侧流光相位稳定"));
    m_panel->finishGesture();
    co_await validationPause(0.6);
    const QImage release = capture(m_backdropRect);
    m_checks.check(SubtitleDesktopCapture::outsideDifference(dragB, release, 40) > 150, QStringLiteral("松开后外侧流光柔和恢复"));

    // Reduced motion forced on the halo alone.
    if (SubtitleAdjustmentHaloPanel* current = halo())
        current->motion().setReducedMotionOverride(true);
    co_await validationPause(0.3);
    const QImage reducedA = captureAndSave(QStringLiteral("desktop-reduced-motion.png"));
    co_await validationPause(0.35);
    const QImage reducedB = capture(m_backdropRect);
    m_checks.check(SubtitleDesktopCapture::outsideDifference(reducedA, reducedB, 40) == 0,
        QStringLiteral("减少动态分支的真实合成光晕静止（未更改系统设置）"));
    if (SubtitleAdjustmentHaloPanel* current = halo())
        current->motion().setReducedMotionOverride(std::nullopt);

    // The four corners.
    for (const SubtitleResizeCorner corner : { SubtitleResizeCorner::topLeading, SubtitleResizeCorner::topTrailing,
             SubtitleResizeCorner::bottomLeading, SubtitleResizeCorner::bottomTrailing }) {
        // Each corner starts from P, so one corner's resize does not shift the next.
        m_panel->setPanelFrame(m_panelRect);
        const QPointF centre = m_panelRect.center();
        // The first call at the centre sets the gesture's origin; the second moves it, and the
        // halo must follow the resized frame.
        m_panel->resizeAtCurrentMousePosition(corner, centre);
        // 20 pt right and 12 pt up.
        m_panel->resizeAtCurrentMousePosition(corner, centre + QPointF(20, -12));
        m_checks.check(halo() && frameEquals(QRectF(halo()->geometry()), m_panel->frame().adjusted(-28, -28, 28, 28)),
            QStringLiteral("四角缩放时光晕随原框同步：") + cornerName(corner));
        m_panel->finishGesture();
    }

    // A narrow panel in the visible frame's lower-left corner, then in place.
    const QRectF narrow(m_visible.left() + 10, m_visible.bottom() - 10 - 190, 320, 190);
    m_panel->setPanelFrame(narrow);
    m_checks.check(halo() && frameEquals(QRectF(halo()->geometry()), narrow.adjusted(-28, -28, 28, 28)),
        QStringLiteral("窄窗/屏幕边缘仍按原框定位；屏外像素自然不可见"));
    // The backdrop is cut to the screen so its window stays on screen; the picture uses the same
    // cut rectangle.
    const QRectF edge = narrow.adjusted(-40, -40, 40, 40).intersected(QRectF(m_qscreen->geometry()));
    m_backdrop->setGeometry(edge.toRect());
    co_await untilBackdropPlaced(edge);
    co_await validationPause(0.18);
    save(capture(edge), QStringLiteral("desktop-narrow-screen-edge.png"));
    // The same narrow size, placed at P's left with its bottom on P's bottom.
    m_panel->setPanelFrame(QRectF(m_panelRect.left(), m_panelRect.bottom() - 190, 320, 190));
    m_backdrop->setGeometry(m_backdropRect.toRect());
    co_await untilBackdropPlaced(m_backdropRect);
    co_await validationPause(0.18);
    captureAndSave(QStringLiteral("desktop-narrow-centered.png"));

    // Leaving adjustment mode.
    m_panel->setPanelFrame(m_panelRect);
    // The halo, its content (the edge light) and its timeline (the halo state) are watched through their
    // going: the window gone (or hidden without a parent window), its content gone or detached, its
    // timeline gone. A halo that never existed released nothing.
    const QPointer<SubtitleAdjustmentHaloPanel> completed = halo();
    const QPointer<SubtitleAdjustmentEdge> completedContent = completed ? &completed->edge() : nullptr;
    const QPointer<SubtitleAdjustmentHaloState> completedTimeline = completed ? &completed->motion() : nullptr;
    const bool hadHalo = !completed.isNull();
    model.setIsAdjustingSubtitle(false);
    co_await validationPause(0.15);
    captureAndSave(QStringLiteral("desktop-completed.png"));
    const QWindow* completedWindow = completed ? completed->windowHandle() : nullptr;
    // Removed means gone, or hidden with no transient parent left.
    const bool haloRemoved = !completed || (!completed->isVisible() && (!completedWindow || !completedWindow->transientParent()));
    const bool contentReleased = !completedContent || completedContent->parent() != completed.data();
    const bool timelineReleased = !completedTimeline;
    m_checks.check(hadHalo && !halo() && haloRemoved && contentReleased && timelineReleased,
        QStringLiteral("完成后光晕窗口移除、内容释放，无残留时间线"));

    // Repetition.
    for (int cycle = 0; cycle < 8; ++cycle) {
        model.setIsAdjustingSubtitle(true);
        model.setIsAdjustingSubtitle(false);
    }
    m_checks.check(!halo() && !haloWindowsAttachedTo(m_panel->windowHandle()), QStringLiteral("重复进入退出不累积光晕子窗口"));
    model.setIsAdjustingSubtitle(true);
    co_await validationPause(0.16);
    captureAndSave(QStringLiteral("desktop-reentered.png"));
    SubtitleAdjustmentHaloPanel* retrigger = halo();
    // Entering again while already adjusting must keep the same halo.
    model.setIsAdjustingSubtitle(true);
    m_checks.check(halo() == retrigger, QStringLiteral("重复触发调整不重建或累积窗口"));
    // Leaving in the middle of a move must still drop the halo and leave the panel ignoring the
    // mouse.
    startMove();
    model.setIsAdjustingSubtitle(false);
    m_checks.check(!halo() && ignoresMouse(*m_panel), QStringLiteral("手势中完成仍保存并退出，无重建幽灵窗口"));

    // The glass board over each backdrop, the panel hidden.
    for (const int kind : { 0, 1, 2 }) {
        scene(kind);
        m_panel->hide();
        // The board is a translucent window raised over the backdrop, with the panel hidden. It
        // uses light text on kinds 0 and 2.
        std::unique_ptr<QWidget> board = plainWindow(true);
        board->setPalette(MainWindowStyle::palette(kind == 1 ? AppAppearance::light : AppAppearance::dark));
        setContent(*board, new SubtitleDesktopGlassBoard(kind != 1));
        board->setGeometry(m_backdropRect.toRect());
        board->show();
        board->raise();
        co_await NativeValidationCapture::untilPlaced(board->windowHandle(), m_backdropRect.toRect(), placingSeconds);
        co_await validationPause(0.28);
        captureAndSave(QStringLiteral("desktop-a3-glass-") + QString::number(kind) + QStringLiteral(".png"));
        // Closed and emptied before the loop's next pass, when the window itself is destroyed.
        board->close();
        setContent(*board, nullptr);
    }
    // The first stage's count, reported as `exterior_changed_pixels`.
    co_return exterior;
}

} // namespace subtitle_desktop_validation

ValidationMode SubtitleDesktopValidation::mode()
{
    // The lambda passes the first argument on as the output directory.
    return { option, 1, failurePrefix, [](QStringList arguments) { return run(arguments.at(0)); }, {} };
}

QCoro::Task<void> SubtitleDesktopValidation::run(QString directory)
{
    using namespace subtitle_desktop_validation;
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(directory);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, nothing can be placed or captured, so the run fails before
    // creating any window.
    if (!screen)
        throw failure(QStringLiteral("没有可验收的屏幕"));
    DesktopRun run(output, *screen);
    int exterior = 0;
    // A failure is held, the run's windows are closed, and then the failure is rethrown, so no
    // window outlives an error.
    std::exception_ptr error;
    try {
        exterior = co_await run.perform();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        run.cleanUp();
        std::rethrow_exception(error);
    }

    const NativeValidationCapture::Screen& facts = run.screenFacts();
    const ValidationReport report(run.checks(),
        { { QStringLiteral("capture"),
              QStringLiteral("ScreenCaptureKit display composite including ONLY offline fixture windows; not host.cacheDisplay") },
            { QStringLiteral("exterior_changed_pixels"), exterior }, { QStringLiteral("halo_margin_points"), 28 },
            { QStringLiteral("limitations"),
                QJsonArray { QStringLiteral("No physical refraction or scene magnification"),
                    QStringLiteral("No long-duration CPU/GPU benchmark"), QStringLiteral("Other display scaling combinations not exercised") } },
            { QStringLiteral("native_glass"),
                QStringLiteral("Restored prior-approved A3 thin-crystal Canvas plate; no NSVisualEffectView; original foreground ring unchanged") },
            { QStringLiteral("paid_calls"), 0 }, { QStringLiteral("preferences_written"), false },
            { QStringLiteral("screen_frame"), rectangleText(facts.frame) },
            { QStringLiteral("screen_scale"), facts.scale }, { QStringLiteral("slider"), 35 },
            { QStringLiteral("system_reduce_motion_modified"), false } });
    try {
        // A failed report write also closes the windows before the error propagates.
        report.write(output, reportFileName);
    } catch (...) {
        run.cleanUp();
        throw;
    }
    const QByteArray line = (QStringLiteral("真实桌面合成验收：") + QString::number(run.checks().count()) + QStringLiteral(" 项；外侧变化像素 ")
        + QString::number(exterior) + QLatin1Char('\n'))
                                .toUtf8();
    // Flushing before and after keeps the line from mixing with earlier buffered output and makes
    // it appear at once.
    std::fflush(stdout);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
    // The success path's clean-up; the earlier paths have already returned by throwing.
    run.cleanUp();
}

} // namespace sonvela
