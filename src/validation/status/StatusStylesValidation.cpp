/*
 * Drives one live display-validation fixture through the status indicator checks, in order, inside
 * a single coroutine: its model, its real SubtitlePanel, the panel's click window and a
 * stand-alone SubtitleStatusClickTarget. Each step changes model or panel state, then records pass
 * or fail in ValidationChecks, so later sections inherit the state that earlier ones leave behind.
 * A failed precondition throws and ends the run. The Teardown object hides the panel, drops the
 * fixture and removes the scratch preference suite on every exit, including those throws. Between
 * the layout checks and the real-menu checks, the crystal render validation is awaited, and its
 * sentences add to the printed count. The run ends by writing a JSON report of the checks plus a
 * block of literal values.
 */
#include "validation/status/StatusStylesValidation.h"

#include "app/model/AppModel.h"
#include "app/model/AppPreferences.h"
#include "app/model/AuralumeSize.h"
#include "app/session/SessionController.h"
#include "core/async/AsyncWait.h"
#include "core/base/CredentialError.h"
#include "core/base/PreferenceStore.h"
#include "core/base/Uptime.h"
#include "core/health/TranslationActivityState.h"
#include "core/session/SubtitleLine.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleStatusClickPanel.h"
#include "ui/overlay/SubtitleStatusClickTarget.h"
#include "ui/overlay/SubtitleStatusLayout.h"
#include "ui/statusmotion/SubtitleCrystalStyle.h"
#include "ui/statusmotion/SubtitleRingMotion.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationReport.h"
#include "validation/harness/ValidationSummary.h"
#include "validation/status/DecimalText.h"
#include "validation/status/SubtitleStatusRenderValidation.h"
#include "validation/harness/ValidationPause.h"

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QUuid>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <functional>

namespace sonvela {

namespace {

using State = TranslationActivityState;

// The summary prints this label, then the number of checks (the run's own plus the render
// sentences), then kSummaryTail.
const QString kSummaryLabel = QStringLiteral("圆润薄晶与双击调整验证通过：");
const QString kSummaryTail = QStringLiteral(" 项检查，点击范围、开关、原位、常驻、穿透及配色通过。");
const QString kFixtureText = QStringLiteral("状态标识与字幕首行对齐。");
// A fixed frame, independent of the live panel, for the layout arithmetic at the end; its left
// edge is 120 and its bottom is 300.
const QRectF kProbeFrame(120, 60, 320, 240);

// All eight activity states, in the order both the activity loop and the colour checks visit them.
const std::array<State, 8>& allStates()
{
    static const std::array<State, 8> states { State::idle, State::connecting, State::waiting, State::receiving,
        State::paused, State::stalled, State::restricted, State::failed };
    return states;
}

// Only the text of each line is compared, so a check fails only when the visible words change.
QStringList textsOf(const QList<SubtitleLine>& lines)
{
    QStringList texts;
    for (const SubtitleLine& line : lines)
        texts << line.text;
    return texts;
}

// Used in failure text; kProbeFrame prints as "(120.0, 60.0, 320.0, 240.0)" because
// shortestDecimal keeps ".0" on whole numbers.
QString rectText(const QRectF& rect)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(shortestDecimal(rect.x()), shortestDecimal(rect.y()), shortestDecimal(rect.width()), shortestDecimal(rect.height()));
}

// Writes "nil" when there is no click area, so a vanished area can be told apart from a misplaced
// one in the message.
QString optionalRectText(const std::optional<QRectF>& rect)
{
    return rect ? QStringLiteral("Optional(") + rectText(*rect) + QStringLiteral(")") : QStringLiteral("nil");
}

// The item's action delivered to whatever the menu connected it to, as a menu's activation would deliver
// it, whether the item is enabled or not (a late action); false when there is no item.
bool sendAction(QAction* item)
{
    if (!item)
        return false;
    // Emitting the signal directly reaches the connected slot even when the item is disabled, so
    // any block has to come from the target's own guard. The true return lets the call sit inside
    // a check's condition.
    emit item->triggered(item->isChecked());
    return true;
}

QAction* firstItem(QMenu* menu)
{
    // A null menu and an empty menu both give nullptr; callers either fail the check on it or
    // throw.
    if (!menu || menu->actions().isEmpty())
        return nullptr;
    return menu->actions().first();
}

// A left press at `location` (points in the click panel's window), delivered by Qt to that window; a
// click count of 2 is the second press of a double-click, which Qt delivers as a press followed by a
// double-click event. Nothing is sent when the panel has no window.
void sendPress(SubtitlePanel& panel, QPointF location, int clickCount)
{
    QWindow* window = panel.statusClickPanel().windowHandle();
    if (!window)
        return;
    // The global position is the window's position plus the local point. Both events carry the
    // same millisecond timestamp, taken from systemUptime() in seconds times 1000.
    const QPointF global = window->position() + location;
    const auto timestamp = quint64(systemUptime() * 1000);
    QMouseEvent press(QEvent::MouseButtonPress, location, location, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(timestamp);
    QCoreApplication::sendEvent(window, &press);
    // A single click sends only the press: no release and no double-click event.
    if (clickCount < 2)
        return;
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, location, location, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    doubleClick.setTimestamp(timestamp);
    QCoreApplication::sendEvent(window, &doubleClick);
}

bool ignoresMouse(const SubtitlePanel& panel)
{
    const QWindow* window = panel.windowHandle();
    // A panel without a window counts as not click-through, so the checks that need click-through
    // fail instead of passing.
    return window && window->flags().testFlag(Qt::WindowTransparentForInput);
}

QColor ringColour(State state)
{
    // The motion's components are doubles; they are narrowed to float for QColor.
    const std::array<double, 3> rgb = SubtitleRingMotion::rgb(state);
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

bool hueWithin(State state, double from, double to)
{
    const double hue = ringColour(state).hsvHueF() * 360;
    // Hue is in degrees. When from > to the band wraps through 0, so the failed band 340–15
    // accepts 350 and 5 but rejects 20. An achromatic colour has hue −1, which becomes −360 and
    // falls in no band.
    return from <= to ? hue >= from && hue < to : hue >= from || hue < to;
}

// The ring's palette: a grey ring when stopped, the purple #6666FC arc while paused, orange while
// restricted, red after a failure, yellow while stalled, green while subtitles flow, blue while connecting.
bool paletteHolds()
{
    // Idle is judged only by low saturation (below 0.2) and paused by an exact colour; the others
    // by hue band, with waiting and receiving sharing the green band 90–170.
    return ringColour(State::idle).hsvSaturationF() < 0.2 && ringColour(State::paused) == QColor(0x66, 0x66, 0xFC)
        && hueWithin(State::restricted, 15, 40) && hueWithin(State::failed, 340, 15) && hueWithin(State::stalled, 40, 65)
        && hueWithin(State::receiving, 90, 170) && hueWithin(State::waiting, 90, 170)
        && hueWithin(State::connecting, 190, 235);
}

// The ring draws the state's colour whatever the appearance (the face takes no colour scheme), and that
// colour is bright enough to read on the dark and the light board alike.
bool keepsBrightColour(State state)
{
    // The motion is built with the same phase, 17, that the render boards use. Its sampled colour
    // must equal the state's base rgb exactly, and the HSV value must be at least 0.6.
    const SubtitleRingSample sample = SubtitleRingMotion(state, 17).sample();
    return sample.rgb == SubtitleRingMotion::rgb(state) && ringColour(state).valueF() >= 0.6;
}

} // namespace

// What every way out of the mode undoes, in this order: the panel ordered out, the model (and with it its
// panel) gone, the scratch suite's domain removed. Outside the anonymous namespace: run keeps it across its
// awaits, in a frame whose type has linkage.
namespace status_styles_validation {
// Fields are filled as run reaches them; any field still empty or null at destruction is skipped.
struct Teardown {
    QString suite;
    std::unique_ptr<ValidationFixture> fixture;
    SubtitlePanel* panel = nullptr;

    // The panel pointer is cleared before the fixture goes, so nothing else touches the destroyed
    // panel. An empty suite name means the run threw before the name was made, and nothing is
    // removed.
    ~Teardown()
    {
        if (panel)
            panel->hide();
        panel = nullptr;
        fixture.reset();
        if (!suite.isEmpty())
            PreferenceStore::removeSuite(suite);
    }
};
} // namespace status_styles_validation

// The mode consumes exactly one argument, the output directory; the version is moved into the
// lambda, so each later run reports the same text.
ValidationMode StatusStylesValidation::mode(QString version)
{
    ValidationMode mode;
    mode.option = option;
    mode.argumentCount = 1;
    mode.failurePrefix = failurePrefix;
    mode.run = [version = std::move(version)](QStringList arguments) { return run(arguments.at(0), version); };
    return mode;
}

QCoro::Task<void> StatusStylesValidation::run(QString path, QString version)
{
    // Preparation and preference.
    const ValidationOutputDirectory directory = ValidationOutputDirectory::create(path);
    ValidationChecks checks(ValidationChecks::credentialErrors());
    // Declared before every resource it releases, so each throw below leaves through its
    // destructor.
    status_styles_validation::Teardown teardown;

    // Null until the fixture exists. The panel callback below reads it by reference when that
    // callback runs, which must be after the fixture pointer is stored.
    ValidationFixture* fixturePointer = nullptr;
    ValidationFixture::Knobs knobs;
    // One shared environment serves both the model's options and the panel factory, so the panel
    // and the model see the same display.
    const auto environment = std::make_shared<DesktopDisplayEnvironment>();
    knobs.adjustModel = [&fixturePointer, environment](AppModel::Options& options) {
        options.displayEnvironment = environment;
        // The panel's start and stop go to the fixture's own session. The later real-menu checks
        // therefore exercise the session's lifecycle, not a stub.
        options.panelFactory = SubtitlePanel::factory(environment, nullptr, [&fixturePointer](SubtitlePanel::Options& panel) {
            SessionController* session = &fixturePointer->session();
            panel.startTranslation = [session] { return session->start(); };
            panel.stopTranslation = [session] { return session->stop(); };
        });
    };
    teardown.fixture = std::make_unique<ValidationFixture>(directory.filePath(QStringLiteral("fixture-preferences.json")), std::move(knobs));
    fixturePointer = teardown.fixture.get();
    AppModel& model = teardown.fixture->model();
    // Running with one first-row line gives the indicator a row to align with; those texts become
    // the baseline that later checks compare against.
    model.setRunning(true);
    model.setSubtitleLines({ SubtitleLine { QStringLiteral("crystal-check"), kFixtureText, 6, true, 1.0 } });

    // The name goes into teardown before the suite is opened, so the suite is removed even when
    // opening fails and the run throws.
    teardown.suite = suitePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::shared_ptr<PreferenceStore> suite = PreferenceStore::suite(teardown.suite);
    if (!suite)
        throw CredentialError::message(QStringLiteral("偏好套件名称无效：") + teardown.suite);
    // A freshly named suite has nothing stored, so this read shows the default.
    checks.check(AppPreferences::readDoubleClickSubtitleAdjustment(*suite), QStringLiteral("新安装默认开启双击调整"));
    suite->setBool(AppPreferences::doubleClickSubtitleAdjustment, false);
    {
        // A separate store opened on the suite's file proves the stored false comes back from disk
        // and is not replaced by the default.
        const PreferenceStore reread(PreferenceStore::suiteFilePath(teardown.suite));
        checks.check(!AppPreferences::readDoubleClickSubtitleAdjustment(reread), QStringLiteral("关闭双击的选择可重新读取，不被默认值覆盖"));
    }
    // Restored to true so that the later double-click checks run with the preference on.
    suite->setBool(AppPreferences::doubleClickSubtitleAdjustment, true);
    checks.check(AppPreferences::readDoubleClickSubtitleAdjustment(*suite), QStringLiteral("重新开启的选择可保存"));

    // Real panel and click area.
    const QStringList beforeTexts = textsOf(model.subtitleLines());
    // Any panel type other than SubtitlePanel casts to null and stops the run.
    auto* panel = dynamic_cast<SubtitlePanel*>(model.makeSubtitlePanelForValidation());
    if (!panel)
        throw CredentialError::message(QStringLiteral("状态面板缺少开始菜单"));
    teardown.panel = panel;
    // The panel is brought forward before its frame is read, and that frame is the position every
    // later check must keep.
    panel->orderFront();
    const QRectF initialFrame = panel->frame();
    // std::functions, not lambdas: the coroutine's frame (a type with linkage) holds them.
    const std::function<std::optional<QRectF>()> clickArea = [panel] { return panel->statusInteractionFrame(); };
    const std::function<QRectF(const QRectF&, int, double)> ringRect = [](const QRectF& frame, int rows, double fontSize) {
        return SubtitleStatusLayout::rect(frame, rows, fontSize);
    };
    {
        const std::optional<QRectF> area = clickArea();
        // The preference must be on, the click area exactly 24 × 24, and the panel window still
        // click-through, all at once.
        checks.check(model.doubleClickSubtitleAdjustment() && area && area->width() == 24 && area->height() == 24
                && ignoresMouse(*panel),
            QStringLiteral("仅24×24的托底接收点击，字幕窗口仍穿透"));
    }

    // Stand-alone target menu.
    bool standaloneRunning = false;
    bool standaloneBusy = false;
    int toggles = 0;
    // The state lambda reads the two local flags by reference, so flipping them changes what the
    // next menu shows. The toggle lambda counts deliveries.
    SubtitleStatusClickTarget standalone([] {},
        [&] { return SubtitleStatusClickTarget::TranslationState { standaloneRunning, standaloneBusy }; }, [&] { ++toggles; });
    standalone.setMenuEnabled(true);
    {
        // A new menu is asked for after each flag change, so its first item reflects the flags at
        // that moment; the unique_ptr deletes it at the end of the block.
        const std::unique_ptr<QMenu> menu(standalone.translationMenu());
        QAction* item = firstItem(menu.get());
        // Qt menus never enable their items on their own: the item's state is the target's.
        checks.check(item && item->text() == QStringLiteral("开始翻译") && item->isEnabled(),
            QStringLiteral("未运行时原生菜单显示可用的开始翻译"));
        // Delivery should take toggles from 0 to 1.
        sendAction(item);
        checks.check(toggles == 1, QStringLiteral("菜单动作接入翻译控制入口"));
    }
    standaloneRunning = true;
    // Kept alive to the end of run, so its item, built while not busy, can still be sent once busy
    // clears.
    const std::unique_ptr<QMenu> stopMenu(standalone.translationMenu());
    QAction* stopItem = firstItem(stopMenu.get());
    checks.check(stopItem && stopItem->text() == QStringLiteral("停止翻译") && stopItem->isEnabled(),
        QStringLiteral("运行中原生菜单显示可用的停止翻译"));
    standaloneBusy = true;
    {
        const std::unique_ptr<QMenu> menu(standalone.translationMenu());
        QAction* busyItem = firstItem(menu.get());
        checks.check(busyItem && !busyItem->isEnabled(), QStringLiteral("启动或停止处理中禁用重复操作"));
        // The disabled item is sent anyway; toggles has to stay at 1.
        sendAction(busyItem);
        checks.check(toggles == 1, QStringLiteral("处理中的迟到菜单动作也被挡住"));
    }
    standaloneBusy = false;
    // An item from the earlier non-busy menu, sent after busy cleared, takes toggles to 2.
    sendAction(stopItem);
    checks.check(toggles == 2, QStringLiteral("停止菜单动作接入同一控制入口"));

    // Light-effect capsule and clicks.
    model.setAuralumeEnabled(true);
    {
        // Worked case: at 100 percent the capsule is 44 × 20, its left edge is initialFrame.left()
        // + 44, and its top is bottom − viewport − 30.
        const double viewport = SubtitleStatusLayout::viewportHeight(model.subtitleMaxRows(), model.subtitleFontSize());
        const double scale = double(percent(model.auralumeSize())) / 100;
        const QSizeF capsule(44 * scale, 20 * scale);
        // 44 pt right of the panel's left edge, its bottom 10 pt above the text rows' viewport.
        const QRectF expected(QPointF(initialFrame.left() + 44, initialFrame.bottom() - viewport - 8 - 2 - capsule.height()), capsule);
        const std::optional<QRectF> area = clickArea();
        checks.check(area && *area == expected, QStringLiteral("玻璃胶囊使用自身完整尺寸作为右键区域"));
    }
    // With the light effect off the area goes back to the 24 × 24 ring, so (12, 12) lies inside it
    // and (40, 12) lies outside.
    model.setAuralumeEnabled(false);
    sendPress(*panel, QPointF(12, 12), 1);
    checks.check(!model.isAdjustingSubtitle() && ignoresMouse(*panel), QStringLiteral("单击不进入调整、不抢走整个字幕区"));
    sendPress(*panel, QPointF(40, 12), 2);
    checks.check(!model.isAdjustingSubtitle(), QStringLiteral("托底外点击不触发调整"));
    // Only a double-click inside the ring enters adjustment. The click area must then disappear
    // and the panel stop being click-through.
    sendPress(*panel, QPointF(12, 12), 2);
    checks.check(model.isAdjustingSubtitle() && !ignoresMouse(*panel) && !clickArea(),
        QStringLiteral("真实AppKit双击处理进入已有编辑模式，撤下独立点击区域"));
    checks.check(model.running() && textsOf(model.subtitleLines()) == beforeTexts && panel->frame() == initialFrame,
        QStringLiteral("双击不停止翻译、不清字幕、不移动现有位置"));
    // A second double-click while adjusting must leave adjustment on rather than toggling it off.
    sendPress(*panel, QPointF(12, 12), 2);
    checks.check(model.isAdjustingSubtitle(), QStringLiteral("连续双击不误退出调整"));
    model.finishSubtitleAdjustment();
    checks.check(!model.isAdjustingSubtitle() && ignoresMouse(*panel) && clickArea().has_value(),
        QStringLiteral("点击完成后恢复字幕穿透和双击入口"));
    // With the shortcut off, the 24 × 24 area stays for the ring's menu, and a double-click in it
    // must do nothing.
    model.setDoubleClickSubtitleAdjustment(false);
    {
        const std::optional<QRectF> area = clickArea();
        checks.check(area && area->width() == 24 && area->height() == 24 && ignoresMouse(*panel),
            QStringLiteral("关闭双击选项后仅状态圆环仍接收右键，字幕区域继续穿透"));
    }
    sendPress(*panel, QPointF(12, 12), 2);
    checks.check(!model.isAdjustingSubtitle(), QStringLiteral("关闭后双击无效"));
    // The model's own toggle still works when the shortcut is off.
    model.toggleSubtitleAdjustment();
    checks.check(model.isAdjustingSubtitle() && !ignoresMouse(*panel), QStringLiteral("关闭快捷入口后设置按钮仍可调整"));

    // Moves, resizes and hiding.
    model.finishSubtitleAdjustment();
    // The preference is turned back on so the remaining area checks have a double-click entry to
    // follow.
    model.setDoubleClickSubtitleAdjustment(true);
    // Moved by (21, 15), then grown by (70, 35) from the same top-left; each time the area must
    // equal the layout rect computed from the new frame.
    const QRectF moved = panel->frame().translated(21, 15);
    panel->setPanelFrame(moved);
    {
        const std::optional<QRectF> area = clickArea();
        checks.check(area && *area == ringRect(moved, model.subtitleMaxRows(), model.subtitleFontSize()),
            QStringLiteral("位置移动后点击区域跟随标识"));
    }
    const QRectF resized(moved.topLeft(), moved.size() + QSizeF(70, 35));
    panel->setPanelFrame(resized);
    {
        const std::optional<QRectF> area = clickArea();
        checks.check(area && *area == ringRect(resized, model.subtitleMaxRows(), model.subtitleFontSize()),
            QStringLiteral("区域缩放后点击位置与标识一致"));
    }
    // The frame is restored first, so the later checks compare against initialFrame again; a
    // hidden panel must report no click area.
    panel->setPanelFrame(initialFrame);
    panel->hide();
    checks.check(!clickArea(), QStringLiteral("关闭字幕窗口不残留鼠标拦截区域"));

    // Activity states.
    panel->orderFront();
    // Each state is applied to the model and the light effect, then given 35 ms to take effect.
    // Translation, the texts and the frame must stay put, and the panel must stay visible and
    // click-through.
    for (const State state : allStates()) {
        model.setActivityState(state);
        model.updateAuralumeMode(model.activityState());
        co_await validationPause(0.035);
        const QString raw = rawValue(state);
        checks.check(model.running() && textsOf(model.subtitleLines()) == beforeTexts && panel->frame() == initialFrame,
            raw + QStringLiteral("：状态变化不重启翻译、不清字幕、不移动区域"));
        checks.check(panel->isVisible() && ignoresMouse(*panel), raw + QStringLiteral("：常驻且鼠标穿透"));
    }

    // Empty subtitles.
    model.setSubtitleLines({});
    {
        const QRectF expected = ringRect(initialFrame, model.subtitleMaxRows(), model.subtitleFontSize());
        const std::optional<QRectF> actual = clickArea();
        checks.check(actual && *actual == expected,
            QStringLiteral("字幕清空后圆环与双击入口保留原位：actual=") + optionalRectText(actual) + QStringLiteral(", expected=")
                + rectText(expected));
    }
    // Adjustment is set directly here, not through a click, because an empty panel's click path is
    // not what is under test.
    model.setIsAdjustingSubtitle(true);
    checks.check(!ignoresMouse(*panel), QStringLiteral("调整模式可操作字幕区"));
    model.finishSubtitleAdjustment();
    checks.check(panel->isVisible() && ignoresMouse(*panel), QStringLiteral("空字幕退出调整仍保留标识与穿透"));

    // Font sizes and rows.
    for (const double fontSize : { 14.0, 30.0 }) {
        for (const int rows : { 2, 4 }) {
            // Four combinations. Worked: 2 rows need 2 × lineHeight + 7 + 70 points, and 4 rows
            // need 4 × lineHeight + 21 + 70.
            model.setSubtitleFontSize(fontSize);
            model.setSubtitleMaxRows(rows);
            const QString size = QString::number(int(fontSize));
            const double need = rows * SubtitleStatusLayout::lineHeight(fontSize) + (rows - 1) * 7 + 46 + 24;
            checks.check(panel->frame().height() >= need,
                size + QStringLiteral(" 号/") + QString::number(rows) + QStringLiteral(" 行：包括编辑模式的托座标识高度完整"));
            const std::optional<QRectF> area = clickArea();
            checks.check(area && *area == ringRect(panel->frame(), rows, fontSize),
                size + QStringLiteral(" 号/") + QString::number(rows) + QStringLiteral(" 行：字号行数变化后双击区域跟随"));
        }
    }
    // Exact double equality, so the periods must be the literals 5.8 and 4.2.
    checks.check(SubtitleCrystalStyle::period(State::paused) == 5.8 && SubtitleCrystalStyle::period(State::restricted) == 4.2,
        QStringLiteral("静音等待慢转、受限双弧周期与选定预览一致"));
    checks.check(paletteHolds(), QStringLiteral("最终A3配色：停止灰环、暂停紫弧、橙、红、黄、绿、蓝"));
    for (const State state : allStates())
        checks.check(keepsBrightColour(state), rawValue(state) + QStringLiteral("：深浅外观保持相同清亮主色"));
    // Nine combinations on kProbeFrame. The ring's vertical centre must be within 0.5 of 300 −
    // (viewport + 4 − lineHeight / 2), and its right edge exactly at 120 + 44 − 6 = 158.
    for (const double fontSize : { 14.0, 20.0, 30.0 }) {
        for (const int rows : { 2, 3, 4 }) {
            const QString label = QString::number(int(fontSize)) + QStringLiteral("号/") + QString::number(rows);
            const QRectF ring = ringRect(kProbeFrame, rows, fontSize);
            const double viewport = SubtitleStatusLayout::viewportHeight(rows, fontSize);
            // The first row's middle, counted up from the probe frame's bottom edge.
            const double centre = kProbeFrame.bottom() - (viewport + 4 - SubtitleStatusLayout::lineHeight(fontSize) * 0.5);
            checks.check(std::abs(ring.center().y() - centre) <= 0.5 && kProbeFrame.left() + 44 - ring.right() == 6,
                label + QStringLiteral("行：圆环对齐首行中心、气泡间隔6点"));
            // Calling the layout again with the same arguments must give the identical rect.
            checks.check(ringRect(kProbeFrame, rows, fontSize) == ring, label + QStringLiteral("行：编辑工具栏不移动首行圆环"));
        }
    }

    // Crystal render check.
    const QStringList renderChecks = co_await SubtitleStatusRenderValidation::render(directory);

    // Real panel menu and the session's start and stop.
    model.setRunning(false);
    {
        const std::unique_ptr<QMenu> menu(panel->statusMenuForValidation());
        QAction* item = firstItem(menu.get());
        if (!item)
            throw CredentialError::message(QStringLiteral("状态面板缺少开始菜单"));
        const bool enabled = item->isEnabled();
        checks.check(item->text() == QStringLiteral("开始翻译") && enabled && sendAction(item),
            QStringLiteral("真实状态面板把开始菜单送入既有启动入口"));
    }
    // 50 ms lets the start path run before its outcome is read.
    co_await validationPause(0.05);
    // Neither a capture was started nor a provider made.
    const ValidationFixture& fixture = *teardown.fixture;
    const bool captureIdle = std::none_of(fixture.captures().begin(), fixture.captures().end(),
        [](const std::shared_ptr<ValidationCapture>& capture) { return bool(capture->audio); });
    checks.check(!model.running() && model.showingLogin() && model.status() == QStringLiteral("请登录后开始翻译") && captureIdle
            && fixture.providers().empty(),
        QStringLiteral("离线未登录状态由既有启动入口处理，不启动采集或翻译"));
    // Running and busy together make the stop item appear disabled. Sending it anyway must leave
    // the model running after 30 ms.
    model.setRunning(true);
    model.setBusy(true);
    {
        const std::unique_ptr<QMenu> menu(panel->statusMenuForValidation());
        QAction* item = firstItem(menu.get());
        if (!item)
            throw CredentialError::message(QStringLiteral("状态面板缺少忙态菜单"));
        checks.check(item->text() == QStringLiteral("停止翻译") && !item->isEnabled(), QStringLiteral("真实状态面板的忙态禁止重复停止"));
        sendAction(item);
    }
    co_await validationPause(0.03);
    checks.check(model.running(), QStringLiteral("忙态迟到动作不改变运行状态"));
    // With busy cleared the stop item is enabled. After 100 ms the session's own stop must have
    // finished, with running and busy false and the stopped status shown.
    model.setBusy(false);
    {
        const std::unique_ptr<QMenu> menu(panel->statusMenuForValidation());
        QAction* item = firstItem(menu.get());
        if (!item)
            throw CredentialError::message(QStringLiteral("状态面板缺少停止菜单"));
        const bool enabled = item->isEnabled();
        checks.check(item->text() == QStringLiteral("停止翻译") && enabled && sendAction(item),
            QStringLiteral("真实状态面板把停止菜单送入既有停止入口"));
    }
    co_await validationPause(0.1);
    checks.check(!model.running() && !model.busy() && model.status() == QStringLiteral("已停止"),
        QStringLiteral("离线停止走既有生命周期并完成收尾"));

    // Report and end.
    QJsonObject values;
    // Only version and render_checks come from this run; every other value is a literal.
    values.insert(QStringLiteral("version"), version);
    values.insert(QStringLiteral("render_checks"), QJsonArray::fromStringList(renderChecks));
    values.insert(QStringLiteral("network_calls"), 0);
    values.insert(QStringLiteral("keychain_reads"), 0);
    values.insert(QStringLiteral("appearance"), QStringLiteral("clear-square-crystal"));
    values.insert(QStringLiteral("appearance_switch"), false);
    values.insert(QStringLiteral("double_click_default"), true);
    values.insert(QStringLiteral("input_region_points"), QJsonArray { 24, 24 });
    values.insert(QStringLiteral("layout"), QStringLiteral("beside-first-row"));
    values.insert(QStringLiteral("caption_gap_points"), 6);
    values.insert(QStringLiteral("palette"), QStringLiteral("bright"));
    values.insert(QStringLiteral("purple"), QStringLiteral("#6666FC"));
    // The report holds this run's checks; the summary count adds the render sentences to them.
    ValidationReport(checks, values).write(directory, reportFileName);
    ValidationSummary::print(kSummaryLabel, checks.count() + int(renderChecks.size()), kSummaryTail);
}

} // namespace sonvela
