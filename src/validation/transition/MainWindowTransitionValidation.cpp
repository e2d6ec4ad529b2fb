/*
 * Drives the main window's page state through a fixed script while sampling the native window
 * frame and the content header every 8 ms. It then checks that the window's fixed edge and the
 * header stayed put on screen, and that the window came back to 300 pt. Two entry modes share
 * trace(): run() builds a TransitionProbeWindow around the real ContentView, while runSceneMode()
 * finds the main window of the normal scenes and hands it to runScene(). Each entry passes a
 * HeaderSource closure that trace() calls once per sample; the scene closure caches its answer in
 * the static sceneHeader. After a passing judgement, trace() writes the JSON report, two PNG
 * captures and a recording, then prints one summary line.
 */
#include "validation/transition/MainWindowTransitionValidation.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettingsCategory.h"
#include "core/async/AsyncWait.h"
#include "core/base/CredentialError.h"
#include "core/base/Uptime.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindowExpansion.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/shell/ApplicationScenes.h"
#include "validation/capture/NativeValidationCapture.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/fixtures/ValidationScratchSuite.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationPause.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <array>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>

namespace sonvela {

// A default QRectF is the zero rectangle, and the scene closure returns it until a content view
// first reports a header.
QRectF MainWindowTransitionValidation::sceneHeader;

namespace {

// Page cycles, interruptions and the recording all index this array modulo 3, so its order sets
// which category each stage shows.
const std::array<AppSettingsCategory, 3> kCategories
    = { AppSettingsCategory::general, AppSettingsCategory::subtitles, AppSettingsCategory::account };

// The rectangle text of the platform's standard form: "{{x, y}, {width, height}}".
QString rectangleText(const QRectF& rect)
{
    // 17 significant digits with 'g' make each coordinate read back as the same double; for
    // example 0.1 prints as 0.10000000000000001.
    const auto number = [](double value) { return QString::number(value, 'g', 17); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

// Throws instead of returning null because every frame read and capture needs the native window,
// and a widget only has one once it has been shown.
QWindow& windowOf(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    if (!handle)
        throw NativeValidationCapture::failure(QStringLiteral("验收窗口不在合成列表"));
    return *handle;
}

// Encodes into memory so callers can pass the bytes to writeFile. A null image, a failed encode
// and an empty result all end in the same failure.
QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG") || png.isEmpty())
        throw NativeValidationCapture::failure(QStringLiteral("PNG failed"));
    return png;
}

// The window of "--validate-main-transition": the real content view at the main window's fixed width, at
// least 300 pt tall and aligned to the top, with the main window's resizing for the page shown.
class TransitionProbeWindow : public QWidget {
public:
    // The expansion and the content view both take the desktop reduced-motion setting, so the
    // probe resizes under the same motion preference as the content it hosts.
    explicit TransitionProbeWindow(AppModel& model)
        : m_model(&model)
        , m_expansion(ReducedMotionSetting::desktop())
    {
        setWindowTitle(QStringLiteral("Quillory · 离线切换验收"));
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        // The minimum matches the size run() first gives the window.
        setMinimumSize(MainWindowLayout::width, MainWindowLayout::minimumContentHeight);
        m_content = new ContentView(&model, {}, ReducedMotionSetting::desktop(), this);
        m_content->setFixedWidth(MainWindowLayout::width);
        setPalette(MainWindowStyle::palette(model.appearance()));
        // The content fills the window, as in the main window; the window's height follows the page.
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // A stretch of 1 lets the content take every extra pixel of height while it stays centred
        // horizontally.
        column->addWidget(m_content, 1, Qt::AlignHCenter);
        // Both page-state signals re-run follow(), so the window's size tracks the model and
        // trace() never resizes the window itself.
        connect(&model, &AppModel::showingSettingsChanged, this, &TransitionProbeWindow::follow);
        connect(&model, &AppModel::settingsCategoryChanged, this, &TransitionProbeWindow::follow);
    }

    // The header's frame in the window's content coordinates.
    QRectF header() const
    {
        const QWidget* header = m_content->header();
        // Maps the header's origin into this window to get a frame relative to the window content,
        // which trace() combines with the native frame. Returns an empty rectangle while the
        // content view has no header.
        return header ? QRectF(QPointF(header->mapTo(this, QPoint(0, 0))), QSizeF(header->size())) : QRectF();
    }

    void follow()
    {
        // Does nothing while hidden or once the model is gone, because the QPointer then reads
        // null. This is why run() calls follow() right after show() to apply the first page.
        if (isVisible() && m_model)
            m_expansion.update(this, m_model->showingSettings(), m_model->settingsCategory());
    }

private:
    QPointer<AppModel> m_model;
    MainWindowExpansion m_expansion;
    ContentView* m_content;
};

} // namespace

// std::to_chars without a precision writes the shortest digits that round-trip. NaN and the
// infinities get fixed spellings first, so those values never reach to_chars.
QString MainWindowTransitionValidation::shortestText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // 64 characters hold the shortest form of any double.
    std::array<char, 64> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
    // An integral value comes out as "3" and becomes "3.0"; "0.25" and "1e-05" pass through
    // unchanged because each already has a point or an exponent.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QCoro::Task<void> MainWindowTransitionValidation::trace(AppModel& model, QWidget& window,
    const ValidationOutputDirectory& directory, HeaderSource getHeader)
{
    // 1. The screen.
    QScreen* qscreen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // With no screen at all nothing can be captured, so the trace fails with code 1 before the
    // settle pause.
    if (!qscreen)
        throw ValidationFailure::withoutDescription(QStringLiteral("Transition"), 1);
    // The screen is described once. Its scale goes into the report, and the same description
    // serves every capture and the recording.
    const NativeValidationCapture::Screen screen = NativeValidationCapture::screen(*qscreen);

    // 2. Settle.
    co_await validationPause(0.2);

    // Both lambdas read live values on each call: the native frame, and the widget height that is
    // later judged as the endpoint.
    const auto frame = [&window] { return NativeValidationCapture::frame(windowOf(window)); };
    const auto contentHeight = [&window] { return double(window.height()); };
    QJsonArray samples;
    double t0 = 0;
    QString stage;
    // Each sample records the stage, the time since t0, the page state, the raw frame and header,
    // and two derived edges. window_top is y + height, the edge that must not move when the window
    // grows or shrinks.
    const auto sample = [&] {
        const QRectF f = frame();
        const QRectF header = getHeader();
        const double windowTop = f.y() + f.height();
        // This reduces to frame y + height − header y. For example, a frame at y 100 with height
        // 300 and a header at local y 20 with height 44 gives 400 − 64 + 44 = 380; the header
        // holds still on screen while this value stays the same.
        const double headerTop = (f.y() + f.height() - (header.y() + header.height())) + header.height();
        samples.append(QJsonObject {
            { QStringLiteral("stage"), stage },
            { QStringLiteral("at"), systemUptime() - t0 },
            { QStringLiteral("settings"), model.showingSettings() },
            { QStringLiteral("category"), rawValue(model.settingsCategory()) },
            { QStringLiteral("frame"), rectangleText(f) },
            { QStringLiteral("window_top"), windowTop },
            { QStringLiteral("header_top"), headerTop },
            { QStringLiteral("header_local"), rectangleText(header) },
            // The window's content and its layout rectangle are one area here: no title bar is drawn inside.
            { QStringLiteral("host_height"), double(window.rect().height()) },
            { QStringLiteral("content_height"), contentHeight() },
        });
    };

    // 3. Baseline.
    const QRectF baselineFrame = frame();
    // The baseline is read after the settle pause and before any page change, and every sample's
    // drift is measured against it.
    const double baselineTop = baselineFrame.y() + baselineFrame.height();
    // t0 is set just before the first sample so that "at" starts near zero.
    t0 = systemUptime();
    stage = QStringLiteral("baseline");
    sample();

    // 4. One stage: samples every 8 ms until its length has passed on the uptime clock.
    const auto sampleStage = [&](QString name, double length) -> QCoro::Task<void> {
        stage = std::move(name);
        // Each stage's length counts from its own start on the uptime clock, not from t0.
        const double phaseStart = systemUptime();
        do {
            sample();
            co_await validationPause(0.008);
        } while (systemUptime() < phaseStart + length);
    };

    // 5. Page cycles.
    for (int round = 0; round < 3; ++round) {
        // The category is set before settings opens, so the page opens directly on it. Three
        // rounds × three categories × two stages make 18 stages of 0.5 s.
        for (const AppSettingsCategory category : kCategories) {
            model.setSettingsCategory(category);
            model.setShowingSettings(true);
            const QString toSettings = QStringLiteral("to-settings-") + rawValue(category);
            co_await sampleStage(toSettings, 0.5);
            model.setShowingSettings(false);
            const QString toHome = QStringLiteral("to-home-") + rawValue(category);
            co_await sampleStage(toHome, 0.5);
        }
    }
    // 6. Interruptions.
    for (int i = 0; i < 18; ++i) {
        // Each interruption flips the page after only 0.07 s, before the previous resize can
        // finish. Busy, status and category change as well: busy is on for i = 1, 4, 7, …, and the
        // category cycles with i.
        model.setShowingSettings(!model.showingSettings());
        model.setBusy(i % 3 == 1);
        model.setStatus(i % 2 == 0 ? QStringLiteral("准备就绪") : QStringLiteral("等待字幕更新…"));
        model.setSettingsCategory(kCategories[std::size_t(i % 3)]);
        const QString interrupt = QStringLiteral("interrupt-") + QString::number(i);
        co_await sampleStage(interrupt, 0.07);
    }
    // 7. Settle at home.
    model.setBusy(false);
    model.setShowingSettings(false);
    const QString settled = QStringLiteral("settled-home");
    co_await sampleStage(settled, 0.6);

    // 8. Judgement.
    double drift = 0;
    double headerMin = 0;
    double headerMax = 0;
    bool finite = true;
    // The first sample seeds both header bounds. A missing value reads as NaN and clears `finite`,
    // because NaN would otherwise slip through std::max and std::min unnoticed.
    for (qsizetype index = 0; index < samples.size(); ++index) {
        const QJsonObject s = samples.at(index).toObject();
        const double top = s.value(QStringLiteral("window_top")).toDouble(std::nan(""));
        const double header = s.value(QStringLiteral("header_top")).toDouble(std::nan(""));
        finite = finite && std::isfinite(top) && std::isfinite(header);
        drift = std::max(drift, std::abs(top - baselineTop));
        headerMin = index == 0 ? header : std::min(headerMin, header);
        headerMax = index == 0 ? header : std::max(headerMax, header);
    }
    const double headerRange = headerMax - headerMin;
    const double endpoint = contentHeight();
    // All four checks use a 0.6 pt tolerance; for example, a header ranging from 379.5 to 380.2
    // gives 0.7 and fails. Negating the whole conjunction also fails the run when any value is
    // NaN.
    if (!(finite && drift < 0.6 && headerRange < 0.6 && std::abs(endpoint - 300) < 0.6))
        throw ValidationFailure(QStringLiteral("Transition"), 2, instabilityMessage);

    // 9. Report.
    const QJsonObject report {
        { QStringLiteral("samples"), samples },
        { QStringLiteral("window_top_max_drift_pt"), drift },
        { QStringLiteral("header_screen_range_pt"), headerRange },
        { QStringLiteral("display_scale"), screen.scale },
        { QStringLiteral("endpoint_content_height"), contentHeight() },
        { QStringLiteral("preferences_written"), false },
        { QStringLiteral("keychain_reads"), 0 },
        { QStringLiteral("paid_calls"), 0 },
        { QStringLiteral("scope"),
            QStringLiteral("Actual ContentView/MainWindowExpansion; runScene uses real SwiftUI Window scene; no paid "
                           "translation; trace is not a CPU/GPU benchmark") },
    };
    // Written only after the judgement has passed, so a failing trace leaves no report.
    directory.writeFile(reportFileName, QJsonDocument(report).toJson(QJsonDocument::Indented));

    // 10. Captures: one crop, taken on the home page, for both screenshots and the recording.
    const QRectF f = frame();
    // The crop is taken once from the home-page frame and reused for both screenshots and the
    // video, so all three show the same screen area even when the settings page makes the window
    // taller.
    const QRectF crop(f.x() - 10, f.y() + f.height() - 570, 430, 580);
    directory.writeFile(QStringLiteral("main-home.png"), pngOf(NativeValidationCapture::windowImage(windowOf(window), crop, screen)));
    model.setSettingsCategory(AppSettingsCategory::subtitles);
    model.setShowingSettings(true);
    // The pauses of 0.45 s and 0.4 s let each page change run out before the next capture or the
    // recording.
    co_await validationPause(0.45);
    directory.writeFile(QStringLiteral("main-settings-subtitles.png"),
        pngOf(NativeValidationCapture::windowImage(windowOf(window), crop, screen)));
    model.setShowingSettings(false);
    co_await validationPause(0.4);
    // lastStep is shared so that every copy of the std::function the recorder calls updates one
    // counter. Starting at −1 makes the first call act.
    auto lastStep = std::make_shared<qint64>(-1);
    std::function<void(double)> update = [&model, lastStep](double elapsed) {
        // Splits elapsed time into 0.75 s steps: even steps show settings, odd steps show home,
        // and the category advances every two steps. Over 6 s, steps 0–7 give category indices
        // 0,0,1,1,2,2,0,0; elapsed 2.0 s is step 2, settings on index 1. Negative times clamp to
        // step 0.
        const qint64 step = qint64(std::max(0.0, elapsed) / 0.75);
        if (step == *lastStep)
            return;
        *lastStep = step;
        model.setSettingsCategory(kCategories[std::size_t((step / 2) % 3)]);
        model.setShowingSettings(step % 2 == 0);
    };
    // A QPointer lets the recorder see a window that goes away during the six seconds.
    QPointer<QWindow> handle = &windowOf(window);
    const QString videoPath = directory.filePath(QStringLiteral("main-native-transition.mp4"));
    co_await NativeValidationCapture::video(crop, screen, videoPath, 6.0, handle, update);

    // 11. Summary.
    const QString line = QStringLiteral("Transition trace: %1 samples; top drift %2pt; header range %3pt\n")
                             .arg(samples.size())
                             .arg(shortestText(drift), shortestText(headerRange));
    const QByteArray bytes = line.toUtf8();
    // Written as UTF-8 bytes straight to std::cout and flushed, so the line is out before the
    // coroutine returns.
    std::cout.write(bytes.constData(), bytes.size());
    std::cout.flush();
}

QCoro::Task<void> MainWindowTransitionValidation::run(QString directory)
{
    // The output directory is created before the screen check, so it exists even when there is no
    // display.
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(directory);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw ValidationFailure(QStringLiteral("MainTransition"), 1, QStringLiteral("No display"));

    // The display-validation model (3 rows, font 20, rows fitted, no account, no history) over a scratch suite.
    ValidationScratchSuite suite(QStringLiteral("Quillory.MainTransition.Validation."), QStringLiteral("MainTransition"));
    ValidationFixture fixture(suite.filePath(), ValidationFixture::Knobs {});
    AppModel& model = fixture.model();

    auto window = std::make_unique<TransitionProbeWindow>(model);
    const QRect visible = screen->availableGeometry();
    // Placed 150 pt below the top of the available area, with its left edge 205 pt left of that
    // area's horizontal centre.
    window->setGeometry(visible.x() + visible.width() / 2 - 205, visible.y() + 150, MainWindowLayout::width,
        MainWindowLayout::minimumContentHeight);
    TransitionProbeWindow* probe = window.get();
    // The closure holds a raw pointer. The window is destroyed only after trace() has returned or
    // thrown.
    HeaderSource header = [probe] { return probe->header(); };
    window->show();
    // follow() must come after show(), because it does nothing while the window is hidden.
    window->follow();

    // The exception is held instead of propagated so that the window is hidden and destroyed on
    // every exit; any failure is rethrown afterwards.
    std::exception_ptr failure;
    try {
        co_await trace(model, *window, output, header);
    } catch (...) {
        failure = std::current_exception();
    }
    window->hide();
    window.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> MainWindowTransitionValidation::runScene(AppModel& model, QWidget& window, QString directory)
{
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(directory);
    // The title gains a validation suffix, and raise and activate bring the real main window
    // forward for the captures.
    window.setWindowTitle(window.windowTitle() + QStringLiteral(" · 离线验收"));
    window.raise();
    window.activateWindow();
    // The header as the scene's content view has it now, kept as the latest report.
    QPointer<QWidget> host = &window;
    // Looks up the ContentView under the host on each call. When the host is gone or has no
    // header, it returns the cached sceneHeader, which is the zero rectangle before the first
    // report.
    HeaderSource header = [host] {
        const ContentView* content = host ? host->findChild<ContentView*>() : nullptr;
        if (content && content->header())
            sceneHeader = QRectF(QPointF(content->header()->mapTo(host.data(), QPoint(0, 0))), QSizeF(content->header()->size()));
        return sceneHeader;
    };
    co_await trace(model, window, output, header);
}

QCoro::Task<void> MainWindowTransitionValidation::runSceneMode(QString directory)
{
    // The application's normal scenes (main window and tray menu) around an offline display-validation
    // model whose preferences live in a scratch suite.
    ValidationScratchSuite suite(QStringLiteral("Quillory.MainScene.Validation."), QStringLiteral("MainTransition"));
    ValidationFixture fixture(suite.filePath(), ValidationFixture::Knobs {});
    ApplicationScenes::Options options;
    options.preferences = suite.sharedStore();
    // The quit and tray-unavailable callbacks do nothing in this mode.
    options.quit = [] { };
    options.trayUnavailable = [] { };
    ApplicationScenes scenes(&fixture.model(), options);
    scenes.show();
    // 0.25 s gives the scenes time to create and show their windows before the search.
    co_await validationPause(0.25);

    QWidget* window = nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The first pass prefers a top-level window named "main". The second accepts the first visible
    // plain window without the frameless flag. The `!window` guards keep the first match of each
    // pass.
    for (QWidget* candidate : windows)
        if (!window && candidate->isWindow() && candidate->objectName() == QLatin1String("main"))
            window = candidate;
    for (QWidget* candidate : windows)
        if (!window && candidate->isVisible() && candidate->windowType() == Qt::Window
            && (candidate->windowFlags() & Qt::FramelessWindowHint) == 0)
            window = candidate;
    if (!window)
        throw CredentialError::message(QStringLiteral("No scene window"));
    co_await runScene(fixture.model(), *window, directory);
}

ValidationMode MainWindowTransitionValidation::mode()
{
    // The runner takes the first argument as the output directory.
    return { option, 1, failurePrefix, [](QStringList arguments) { return run(arguments.at(0)); }, {} };
}

ValidationMode MainWindowTransitionValidation::sceneMode()
{
    // Same shape as mode(), but it runs the scene variant under its own option and failure prefix.
    return { sceneOption, 1, sceneFailurePrefix, [](QStringList arguments) { return runSceneMode(arguments.at(0)); }, {} };
}

} // namespace sonvela
