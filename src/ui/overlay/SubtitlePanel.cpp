/*
 * Manages the subtitle overlay window and the windows that travel with it. The panel keeps its
 * frame in m_frame in fractional points and turns it into whole-pixel window geometry. Every frame
 * change goes through setPanelFrame, which refits the view and then repositions the status click
 * panel and, in adjustment mode, the halo panel. The constructor picks the stored frame or a
 * default one, creates the native window and sets up watches for stacking, compositing and desktop
 * motion. A drag records its start frame and mouse location on the first move. endGesture clamps
 * the frame to its screen, applies automatic recommendations after a move and stores the frame.
 */
#include "ui/overlay/SubtitlePanel.h"

#include "app/model/AppModel.h"
#include "app/model/SubtitleDisplayRecommendations.h"
#include "app/model/SubtitleScreenMetrics.h"
#include "core/async/TaskSpawner.h"
#include "core/base/Checks.h"
#include "core/base/PreferenceStore.h"
#include "core/subtitles/SubtitleDisplayEnvironment.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "platform/x11/X11CompositorWatch.h"
#include "platform/x11/X11StackingWatch.h"
#include "platform/x11/X11WindowHints.h"
#include "app/model/SubtitlePanelFrameRecord.h"
#include "ui/lighteffect/AuralumeView.h"
#include "ui/overlay/SubtitleAdjustmentEdge.h"
#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"
#include "ui/overlay/SubtitleAdjustmentHaloState.h"
#include "ui/overlay/SubtitleStatusClickPanel.h"
#include "ui/overlay/SubtitleStatusClickTarget.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "ui/overlay/SubtitleStatusLayout.h"
#include "ui/overlay/SubtitleView.h"

#include <QPaintEvent>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

// Preference keys; a missing value reads as false in widthAutomatic and recommendedWidth.
const QString kWidthAutomaticKey = QStringLiteral("Sonvela.displayRecommendation.widthAutomatic");
const QString kFontAutomaticKey = QStringLiteral("Sonvela.displayRecommendation.fontAutomatic");

// The window system places windows on whole pixels.
QRect windowGeometry(const QRectF& frame)
{
    // Each value is rounded on its own with lround, so 10.5 becomes 11; width and height are not
    // derived from rounded edges.
    return {int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
        int(std::lround(frame.height()))};
}

} // namespace

// The window starts out transparent for input; setIgnoresMouse lifts this only in adjustment mode.
SubtitlePanel::SubtitlePanel(AppModel& model, Options options)
    : QWidget(nullptr,
          Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
              | Qt::WindowDoesNotAcceptFocus
              | Qt::NoDropShadowWindowHint | Qt::WindowTransparentForInput)
    , m_options(std::move(options))
{
    SONVELA_CHECK(m_options.environment != nullptr, "the subtitle panel needs the display environment");

    // Uses the main screen, else the first listed screen, else the fallback visible frame.
    std::optional<SubtitleScreen> screen = m_options.environment->mainScreen();
    if (!screen && !m_options.environment->screens().empty())
        screen = m_options.environment->screens().front();
    const QRectF visibleFrame = screen ? screen->visibleFrame : SubtitlePanelGeometry::fallbackVisibleFrame;

    const int rows = model.subtitleMaxRows();
    const double fontSize = model.subtitleFontSize();
    m_appModel = &model;

    double preferredWidth = SubtitlePanelGeometry::defaultWidth;
    // The recommended width is used only when preferences may be written and the width-automatic
    // preference is true.
    if (writesPreferences() && widthAutomatic())
        preferredWidth = recommendedWidth(screen);

    std::optional<QRectF> restored = restoredFrame(rows, fontSize);
    // A restored frame keeps its top-left but is widened to the recommendation for its own screen,
    // then clamped again with the minimum height.
    if (restored && writesPreferences() && widthAutomatic()) {
        if (const std::optional<SubtitleScreen> restoredScreen = screenFor(*restored)) {
            const QRectF widened(restored->topLeft(), QSizeF(recommendedWidth(restoredScreen), restored->height()));
            restored = SubtitlePanelGeometry::clamp(widened, restoredScreen->visibleFrame, minimumHeight(rows, fontSize));
        }
    }
    // Any restored frame counts as custom, which makes updateHeight keep a frame taller than the
    // minimum.
    m_hasCustomFrame = restored.has_value();
    m_frame = restored ? *restored
                       : SubtitlePanelGeometry::defaultFrame(visibleFrame, preferredWidth, minimumHeight(rows, fontSize));
    m_currentMaxRows = rows;
    m_currentFontSize = fontSize;

    setObjectName(QStringLiteral("SubtitlePanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(windowGeometry(m_frame));

    m_view = new SubtitleView(model, *this, this);
    m_view->setReduceMotion(m_options.reduceMotion);
    m_view->setDesktopMotion(m_options.desktopMotion);
    if (m_options.desktopMotion) {
        followDesktopMotion();
        // A weak pointer, so a notification arriving after the panel is gone does nothing.
        const QPointer<SubtitlePanel> self(this);
        m_desktopMotionWatch = m_options.desktopMotion->subscribe([self] {
            if (self)
                self->followDesktopMotion();
        });
    }
    fitView();

    // create() makes the native window now, so windowHandle() is available for the desktop hint
    // and the watches.
    create();
    if (QWindow* window = windowHandle())
        X11WindowHints::showOnAllDesktops(*window);
    // The first function lists the panel and whichever companion windows exist; the second runs
    // when an ordinary window comes over one of them.
    m_stackingWatch = new X11StackingWatch(
        [this] {
            std::vector<QWindow*> kept {windowHandle()};
            if (m_statusPanel)
                kept.push_back(m_statusPanel->windowHandle());
            if (m_adjustmentHaloPanel)
                kept.push_back(m_adjustmentHaloPanel->windowHandle());
            return kept;
        },
        [this] { keepAboveOrdinaryWindows(); }, this);

    // The status click panel; shown by refreshStatusInteraction once the panel is visible. Its callbacks
    // hold the model weakly.
    QPointer<AppModel> weakModel(&model);
    auto* target = new SubtitleStatusClickTarget(
        [weakModel] {
            if (weakModel)
                weakModel->beginSubtitleAdjustmentFromStatus();
        },
        [weakModel] {
            // Without the model, the state reports not running and busy, so the toggle below
            // returns early.
            if (!weakModel)
                return SubtitleStatusClickTarget::TranslationState {false, true};
            return SubtitleStatusClickTarget::TranslationState {weakModel->running(), weakModel->busy()};
        },
        [this, weakModel] {
            // Clicks while busy are ignored. Otherwise a running model gets the stop action and an
            // idle one the start action, run as a task tied to the weak model.
            if (!weakModel || weakModel->busy())
                return;
            const auto action = weakModel->running() ? m_options.stopTranslation : m_options.startTranslation;
            if (action)
                spawnTask(weakModel, [action](CancellationToken) { return action(); });
        });
    m_statusPanel = std::make_unique<SubtitleStatusClickPanel>(target);
    // The click panel sits over the light effect when the view has one, otherwise over the status
    // halo.
    m_statusPanel->setBeneath([this]() -> QWidget* {
        if (m_view->lightEffect())
            return m_view->lightEffect();
        return m_view->statusHalo();
    });
    // The click panel shows the indicator it covers when nothing blends it: it follows the indicator's paints.
    m_view->installEventFilter(this);

    m_compositorWatch = new X11CompositorWatch(this);
    connect(m_compositorWatch, &X11CompositorWatch::compositedChanged, this, &SubtitlePanel::followCompositor);
    // Called once so the view and status panel start with the current compositing state.
    followCompositor();
}

SubtitlePanel::~SubtitlePanel()
{
    // Clears the halo's transient parent and closes it before the panel's own window goes away.
    stopAdjustmentHalo();
}

bool SubtitlePanel::composited() const
{
    return m_compositorWatch->isComposited();
}

void SubtitlePanel::followCompositor()
{
    const bool composited = m_compositorWatch->isComposited();
    m_view->setComposited(composited);
    m_statusPanel->setComposited(composited);
    if (m_adjustmentHaloPanel)
        m_adjustmentHaloPanel->setComposited(composited);
}

bool SubtitlePanel::eventFilter(QObject* watched, QEvent* event)
{
    // A paint of the view under the click panel (the indicator's, which the view's own comes with).
    if (watched == m_view && event->type() == QEvent::Paint && m_statusPanel && !m_statusPanel->composited()
        && m_statusPanel->isVisible()) {
        // The status panel's geometry is global; moving it into the panel's coordinates lets it be
        // compared with the view's paint region, as the view fills the panel.
        const QRect covered = m_statusPanel->geometry().translated(-geometry().topLeft());
        if (static_cast<QPaintEvent*>(event)->region().intersects(covered))
            m_statusPanel->beneathChanged();
    }
    return QWidget::eventFilter(watched, event);
}

void SubtitlePanel::followDesktopMotion()
{
    const bool reduced = m_options.desktopMotion->reduceMotion();
    // Stored in the options too, so a halo panel created later starts with the current setting.
    m_options.reduceMotion = reduced;
    m_view->setReduceMotion(reduced);
    if (m_adjustmentHaloPanel)
        m_adjustmentHaloPanel->edge().setReduceMotion(reduced);
}

SubtitlePanelFactory SubtitlePanel::factory(std::shared_ptr<const SubtitleDisplayEnvironment> environment,
    std::shared_ptr<const ReducedMotionSetting> reducedMotion, std::function<void(Options&)> complete)
{
    // Each call builds fresh options for one model. The optional hook can then override any of
    // them before the panel is made.
    return [environment = std::move(environment), reducedMotion = std::move(reducedMotion), complete = std::move(complete)](
               AppModel& model) -> std::unique_ptr<SubtitlePanelControl> {
        Options options;
        options.environment = environment;
        options.applyAutomaticDisplayRecommendations = [&model](const SubtitleScreen& screen) {
            return model.applyAutomaticDisplayRecommendations(screen);
        };
        // A null setting means reduced motion is off.
        options.reduceMotion = reducedMotion && reducedMotion->reduceMotion();
        options.desktopMotion = reducedMotion;
        if (complete)
            complete(options);
        return std::make_unique<SubtitlePanel>(model, std::move(options));
    };
}

double SubtitlePanel::minimumHeight(int maxRows, double fontSize)
{
    return SubtitlePanelGeometry::minimumHeight(maxRows, fontSize);
}

std::optional<SubtitleScreen> SubtitlePanel::screenFor(const QRectF& rect) const
{
    return SubtitlePanelGeometry::screenFor(rect, m_options.environment->screens(), m_options.environment->mainScreen());
}

std::optional<SubtitleScreen> SubtitlePanel::screen() const
{
    return screenFor(m_frame);
}

bool SubtitlePanel::writesPreferences() const
{
    // False without a model or while the model suppresses writes; this gates each write below and
    // the automatic width.
    return m_appModel && !m_appModel->suppressPreferenceWrites();
}

bool SubtitlePanel::widthAutomatic() const
{
    return m_appModel && m_appModel->preferences().boolValue(kWidthAutomaticKey).value_or(false);
}

double SubtitlePanel::recommendedWidth(const std::optional<SubtitleScreen>& screen) const
{
    // An injected width function takes precedence over the model's recommendation.
    if (m_options.recommendedWidth)
        return m_options.recommendedWidth(screen);
    if (!m_appModel)
        return SubtitlePanelGeometry::defaultWidth;
    const bool fontAutomatic = m_appModel->preferences().boolValue(kFontAutomaticKey).value_or(false);
    // With automatic font size, no measured size is passed and the recommendation picks one;
    // otherwise the model's current size is used.
    const std::optional<double> measured = fontAutomatic ? std::nullopt : std::optional(m_appModel->subtitleFontSize());
    return SubtitleDisplayRecommendations::recommendation(SubtitleScreenMetrics::of(screen), measured, *m_options.environment)
        .panelWidth;
}

std::optional<QRectF> SubtitlePanel::restoredFrame(int maxRows, double fontSize) const
{
    if (!m_appModel)
        return std::nullopt;
    const std::optional<QRectF> stored = SubtitlePanelFrameRecord::read(m_appModel->preferences());
    if (!stored)
        return std::nullopt;
    // The stored frame is clamped to the screen under it, else the main screen; with neither,
    // nothing is restored.
    std::optional<SubtitleScreen> screen = screenFor(*stored);
    if (!screen)
        screen = m_options.environment->mainScreen();
    if (!screen)
        return std::nullopt;
    return SubtitlePanelGeometry::clamp(*stored, screen->visibleFrame, minimumHeight(maxRows, fontSize));
}

void SubtitlePanel::persistFrame()
{
    if (writesPreferences())
        SubtitlePanelFrameRecord::write(m_appModel->preferences(), m_frame);
}

void SubtitlePanel::setPanelFrame(const QRectF& frame)
{
    // Enforces the main thread for all frame changes.
    SONVELA_CHECK(QThread::currentThread() == thread(), "the subtitle panel is used on the main thread");
    m_frame = frame;
    const QRect geometry = windowGeometry(frame);
    // The window is resized only when the whole-pixel geometry changes, but companions are
    // repositioned from the fractional frame each time.
    if (this->geometry() != geometry) {
        setGeometry(geometry);
        fitView();
    }
    refreshStatusInteraction();
    refreshAdjustmentHalo();
}

void SubtitlePanel::fitView()
{
    // Also while the panel is hidden, when Qt holds resize events back.
    if (m_view->size() != size()) {
        m_view->setGeometry(rect());
        m_view->relayout();
    }
}

void SubtitlePanel::orderFront()
{
    // Shows before refreshing, because both refreshes check isVisible.
    show();
    raise();
    refreshStatusInteraction();
    refreshAdjustmentHalo();
}

void SubtitlePanel::keepAboveOrdinaryWindows()
{
    // The watch has seen an ordinary window come over the panel or a companion of it.
    if (!isVisible() || !windowHandle())
        return;
    raise();
    refreshStatusInteraction();
    refreshAdjustmentHalo();
}

void SubtitlePanel::refreshStatusInteraction()
{
    if (!m_appModel || !m_statusPanel)
        return;
    SubtitleStatusClickTarget& target = m_statusPanel->target();
    // Status clicks work only while the panel is visible and not in adjustment mode; otherwise
    // both actions are disabled and the click panel is hidden.
    const bool shown = isVisible() && !m_adjustmentActive;
    target.setMenuEnabled(shown);
    target.setDoubleClickEnabled(shown && m_appModel->doubleClickSubtitleAdjustment());
    if (!shown) {
        m_statusPanel->hide();
        return;
    }
    QRectF area;
    if (m_appModel->auralumeEnabled()) {
        // The light effect: 44 pt from the left edge, 10 pt above the text rows' viewport.
        const double scale = double(percent(m_appModel->auralumeSize())) / 100;
        const double viewport = SubtitleStatusLayout::viewportHeight(m_currentMaxRows, m_currentFontSize);
        const QSizeF size(44 * scale, 20 * scale);
        area = QRectF(QPointF(m_frame.left() + 44, m_frame.bottom() - viewport - 10 - size.height()), size);
    } else {
        area = SubtitleStatusLayout::rect(m_frame, m_currentMaxRows, m_currentFontSize);
    }
    const QRect geometry = windowGeometry(area);
    if (m_statusPanel->geometry() != geometry)
        m_statusPanel->setGeometry(geometry);
    // The transient parent is set before showing and only when it differs.
    if (QWindow* window = m_statusPanel->windowHandle(); window && windowHandle() && window->transientParent() != windowHandle())
        window->setTransientParent(windowHandle());
    m_statusPanel->show();
    // Restacked above the panel after every show, since raising the panel can cover it.
    if (QWindow* window = m_statusPanel->windowHandle(); window && windowHandle())
        X11WindowHints::stackAbove(*window, *windowHandle());
}

std::optional<QRectF> SubtitlePanel::statusInteractionFrame() const
{
    if (!m_statusPanel || !m_statusPanel->isVisible())
        return std::nullopt;
    return QRectF(m_statusPanel->geometry());
}

QMenu* SubtitlePanel::statusMenuForValidation() const
{
    // The menu is returned only while preference writes are suppressed.
    if (!m_appModel || !m_appModel->suppressPreferenceWrites() || !m_statusPanel)
        return nullptr;
    return m_statusPanel->target().translationMenu();
}

void SubtitlePanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hiding the panel ends the halo and disables and hides the status click panel.
    stopAdjustmentHalo();
    if (!m_statusPanel)
        return;
    m_statusPanel->target().setDoubleClickEnabled(false);
    m_statusPanel->target().setMenuEnabled(false);
    m_statusPanel->hide();
}

void SubtitlePanel::refreshAdjustmentHalo()
{
    if (!m_adjustmentActive || !isVisible())
        return;
    // The halo panel is created on the first refresh in adjustment mode, with the current
    // compositing state, palette and the panel as transient parent.
    if (!m_adjustmentHaloPanel) {
        m_adjustmentHaloPanel = std::make_unique<SubtitleAdjustmentHaloPanel>(m_frame, m_options.reduceMotion);
        m_adjustmentHaloPanel->setComposited(composited());
        m_adjustmentHaloPanel->setPalette(palette());
        if (QWindow* window = m_adjustmentHaloPanel->windowHandle())
            window->setTransientParent(windowHandle());
    }
    const QRect geometry = windowGeometry(SubtitleAdjustmentHaloPanel::frameAround(m_frame));
    if (m_adjustmentHaloPanel->geometry() != geometry)
        m_adjustmentHaloPanel->setGeometry(geometry);
    m_adjustmentHaloPanel->show();
    if (QWindow* halo = m_adjustmentHaloPanel->windowHandle(); halo && windowHandle())
        X11WindowHints::stackBelow(*halo, *windowHandle());
}

void SubtitlePanel::stopAdjustmentHalo()
{
    if (!m_adjustmentHaloPanel)
        return;
    // The transient link is cleared before the halo panel is hidden, closed and destroyed.
    if (QWindow* window = m_adjustmentHaloPanel->windowHandle())
        window->setTransientParent(nullptr);
    m_adjustmentHaloPanel->hide();
    m_adjustmentHaloPanel->close();
    m_adjustmentHaloPanel.reset();
}

void SubtitlePanel::updateHeight(int maxRows, double fontSize)
{
    m_currentMaxRows = maxRows;
    m_currentFontSize = fontSize;
    // A custom frame keeps its height if taller than the new minimum. Example: bottom 900 and
    // height 120 give a top of 780.
    double height = minimumHeight(maxRows, fontSize);
    if (m_hasCustomFrame)
        height = std::max(m_frame.height(), height);
    // The bottom edge stays: the panel grows or shrinks at its top.
    QRectF rect(m_frame.x(), m_frame.bottom() - height, m_frame.width(), height);
    // The frame is clamped only when it lies on a known screen.
    if (const std::optional<SubtitleScreen> screen = screenFor(rect))
        rect = SubtitlePanelGeometry::clamp(rect, screen->visibleFrame, minimumHeight(maxRows, fontSize));
    setPanelFrame(rect);
}

void SubtitlePanel::resetPosition(int maxRows, double fontSize)
{
    // Forgets the stored frame and any gesture in progress, then places the default frame on the
    // screen under the current frame, or the main screen.
    if (writesPreferences())
        SubtitlePanelFrameRecord::remove(m_appModel->preferences());
    m_hasCustomFrame = false;
    m_resizingGesture = false;
    m_gestureStartFrame.reset();
    m_gestureStartMouseLocation.reset();
    std::optional<SubtitleScreen> screen = screenFor(m_frame);
    if (!screen)
        screen = m_options.environment->mainScreen();
    const QRectF visibleFrame = screen ? screen->visibleFrame : SubtitlePanelGeometry::fallbackVisibleFrame;
    double preferredWidth = SubtitlePanelGeometry::defaultWidth;
    if (writesPreferences() && widthAutomatic())
        preferredWidth = recommendedWidth(screen);
    setPanelFrame(SubtitlePanelGeometry::defaultFrame(visibleFrame, preferredWidth, minimumHeight(maxRows, fontSize)));
}

void SubtitlePanel::setRecommendedWidth(double width)
{
    // Keeps the top-left, then marks the frame as custom and stores it.
    QRectF rect(m_frame.topLeft(), QSizeF(width, m_frame.height()));
    if (const std::optional<SubtitleScreen> screen = screenFor(rect))
        rect = SubtitlePanelGeometry::clamp(rect, screen->visibleFrame, minimumHeight(m_currentMaxRows, m_currentFontSize));
    setPanelFrame(rect);
    m_hasCustomFrame = true;
    persistFrame();
}

SubtitlePanel::GestureDelta SubtitlePanel::gestureDelta(QPointF mouseLocation)
{
    // The first call of a gesture records the start frame and mouse location; later calls measure
    // from them. Example: start (100, 200), now (130, 190) gives dx 30 and dy −10.
    if (!m_gestureStartFrame) {
        m_gestureStartFrame = m_frame;
        m_gestureStartMouseLocation = mouseLocation;
        if (m_adjustmentHaloPanel)
            m_adjustmentHaloPanel->motion().setDragging(true);
    }
    GestureDelta delta;
    delta.frame = m_gestureStartFrame.value_or(m_frame);
    if (m_gestureStartMouseLocation) {
        delta.dx = mouseLocation.x() - m_gestureStartMouseLocation->x();
        delta.dy = mouseLocation.y() - m_gestureStartMouseLocation->y();
    }
    return delta;
}

void SubtitlePanel::resizeAtCurrentMousePosition(SubtitleResizeCorner corner, QPointF mouseLocation)
{
    // Marks the gesture as a resize so endGesture turns off the automatic width.
    m_resizingGesture = true;
    const GestureDelta delta = gestureDelta(mouseLocation);
    const std::optional<QRectF> rect = SubtitlePanelGeometry::resized(corner, delta.frame, delta.dx, delta.dy,
        minimumHeight(m_currentMaxRows, m_currentFontSize), m_options.environment->screens(),
        m_options.environment->mainScreen());
    // When resized gives no frame, the panel stays where it is.
    if (rect)
        setPanelFrame(*rect);
}

void SubtitlePanel::finishGesture()
{
    endGesture();
    // The rows break at the panel's width: the model publishes them again for the new frame.
    if (m_appModel)
        m_appModel->publishSubtitles();
}

void SubtitlePanel::endGesture()
{
    if (m_adjustmentHaloPanel)
        m_adjustmentHaloPanel->motion().setDragging(false);
    m_gestureStartFrame.reset();
    m_gestureStartMouseLocation.reset();
    const bool wasResize = m_resizingGesture;
    m_resizingGesture = false;
    // A manual resize switches the automatic width off.
    if (wasResize && writesPreferences())
        m_appModel->preferences().setBool(kWidthAutomaticKey, false);
    const std::optional<SubtitleScreen> screen = screenFor(m_frame);
    // Off every screen, the frame is neither clamped nor stored.
    if (!screen)
        return;
    std::optional<double> width;
    // Only after a move, recommendations for the new screen are applied and may give a new width.
    if (!wasResize && m_appModel && m_options.applyAutomaticDisplayRecommendations)
        width = m_options.applyAutomaticDisplayRecommendations(*screen);
    // The model may just have changed the height.
    const QRectF current = m_frame;
    // Reads m_frame after the recommendation call, which may have changed the height.
    const QRectF rect(current.topLeft(), QSizeF(width.value_or(current.width()), current.height()));
    setPanelFrame(SubtitlePanelGeometry::clamp(rect, screen->visibleFrame, minimumHeight(m_currentMaxRows, m_currentFontSize)));
    m_hasCustomFrame = true;
    persistFrame();
}

void SubtitlePanel::setIgnoresMouse(bool ignores)
{
    QWindow* window = windowHandle();
    if (!window)
        return;
    // When the panel takes the mouse again, the pointer is claimed over the whole window.
    window->setFlag(Qt::WindowTransparentForInput, ignores);
    // Over the whole panel, also after a corner resize.
    if (!ignores)
        X11WindowHints::takePointerEverywhere(*window);
}

void SubtitlePanel::setAdjustmentMode(bool on)
{
    // Asking for the current mode again only re-raises the panel in adjustment mode.
    if (on == m_adjustmentActive) {
        if (on)
            orderFront();
        return;
    }
    m_adjustmentActive = on;
    if (!on) {
        // Leaving mid-gesture finishes it, storing the frame and republishing the rows, before the
        // halo stops.
        if (m_gestureStartFrame)
            finishGesture();
        stopAdjustmentHalo();
        setIgnoresMouse(true);
    } else {
        setIgnoresMouse(false);
    }
    m_gestureStartFrame.reset();
    m_gestureStartMouseLocation.reset();
    // Entering the mode always shows and raises the panel; leaving it shows the panel only if it
    // was hidden.
    if (on || !isVisible())
        orderFront();
    refreshStatusInteraction();
}

} // namespace sonvela
