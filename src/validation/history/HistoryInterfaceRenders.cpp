#include "validation/history/HistoryInterfaceRenders.h"

#include "app/model/AppModel.h"
#include "core/account/AccountClient.h"
#include "core/async/AsyncWait.h"
#include "platform/desktop/ColorSchemeSetting.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/history/SubtitleHistoryView.h"
#include "ui/mainwindow/ApplicationAppearance.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindowExpansion.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationRun.h"
#include "validation/history/HistoryValidationFiles.h"
#include "validation/history/SubtitleHistoryValidation.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <array>
#include <cmath>
#include <memory>
#include <functional>

namespace sonvela {

// The file's own helpers, in a namespace of their own rather than the anonymous one: the coroutines below keep
// some of them across their awaits, in frames whose types have linkage.
namespace history_interface_renders {

const QString drift = QStringLiteral("窗口尺寸或顶边在切换中漂移");
const QString runningStatus = QStringLiteral("正在翻译");
const QString runningPreview = QStringLiteral("This is an isolated interface rendering fixture.");

struct ThemeInfo {
    HistoryInterfaceRenders::Theme theme;
    QString word;
};

struct CategoryInfo {
    AppSettingsCategory category;
    QString word;
};

QCoro::Task<void> sleepSeconds(double seconds)
{
    CancellationToken never;
    const WaitOutcome outcome = co_await sleepFor(seconds, never, WaitClock::boot);
    if (outcome == WaitOutcome::cancelled)
        throw ValidationFailure::cancellation();
}

// Waits the given seconds, which cover a whole expansion animation, and then, where a loaded machine has
// run the animation's frames late, until its last frame has set the window's size (a bounded wait: an
// animation that never ends is left to the size checks to report).
QCoro::Task<void> settleExpansion(const MainWindowExpansion& coordinator, double seconds)
{
    co_await sleepSeconds(seconds);
    constexpr double pollSeconds = 0.01;
    constexpr double boundSeconds = 5.0;
    for (double waited = 0; coordinator.animating() && waited < boundSeconds; waited += pollSeconds)
        co_await sleepSeconds(pollSeconds);
}

std::unique_ptr<ContentView> makeContent(AppModel& model)
{
    // Reduced motion: the render shows the page at rest, without a running slide.
    return std::make_unique<ContentView>(&model, TranslatePage::SessionActions {}, ReducedMotionSetting::fixed(true));
}

// The theme chosen in the model and made the whole application's appearance the way the application
// makes it, the earlier palette back afterwards. An appearance is the whole application's: parts with
// style sheets of their own (the history window's lists) take their colours from the application's
// palette, not from their parent's.
class ApplicationPalette {
public:
    ApplicationPalette(AppModel& model, HistoryInterfaceRenders::Theme theme)
        : m_earlier(QApplication::palette())
    {
        model.setAppearance(theme == HistoryInterfaceRenders::Theme::dark ? AppAppearance::dark : AppAppearance::light);
        m_appearance = std::make_unique<ApplicationAppearance>(&model, ColorSchemeSetting::fixed(false));
    }
    ~ApplicationPalette()
    {
        m_appearance.reset();
        QApplication::setPalette(m_earlier);
    }

    ApplicationPalette(const ApplicationPalette&) = delete;
    ApplicationPalette& operator=(const ApplicationPalette&) = delete;

private:
    const QPalette m_earlier;
    std::unique_ptr<ApplicationAppearance> m_appearance;
};

// Hosts the view in its render window and takes it out again whichever way the render ends.
class HostedView {
public:
    HostedView(QWidget& view, QWidget& window)
        : m_view(view)
    {
        m_view.setParent(&window);
    }
    ~HostedView()
    {
        m_view.hide();
        m_view.setParent(nullptr);
    }

    HostedView(const HostedView&) = delete;
    HostedView& operator=(const HostedView&) = delete;

private:
    QWidget& m_view;
};

} // namespace history_interface_renders

QCoro::Task<void> HistoryInterfaceRenders::render(QWidget& view, QSize size, Theme theme, ValidationOutputDirectory output, QString name)
{
    using namespace history_interface_renders;
    const QPalette palette = MainWindowStyle::palette(theme == Theme::dark ? AppAppearance::dark : AppAppearance::light);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    // Never mapped: the window exists for layout, styling and painting only.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setFixedSize(size);
    const HostedView hosted(view, window);
    view.setGeometry(QRect(QPoint(0, 0), size));
    view.show();
    window.show();

    co_await sleepSeconds(settleMilliseconds / 1000.0);

    if (QLayout* layout = view.layout())
        layout->activate();
    const qreal scale = window.devicePixelRatioF();
    QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw SubtitleHistoryValidation::failure(QStringLiteral("无法渲染界面"));
    image.setDevicePixelRatio(scale);
    // The view's transparent parts show the theme's window background.
    image.fill(palette.color(QPalette::Window));
    {
        QPainter painter(&image);
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
        throw SubtitleHistoryValidation::failure(QStringLiteral("无法保存界面渲染"));
    output.writeFile(name, png);
}

QCoro::Task<void> HistoryInterfaceRenders::renderInterfaces(ValidationRun& run, SubtitleHistoryLibrary& history,
    std::function<HistoryRenderAccount()> makeAccount)
{
    using namespace history_interface_renders;
    const std::array<ThemeInfo, 2> themes { { { Theme::light, QStringLiteral("light") }, { Theme::dark, QStringLiteral("dark") } } };
    const std::array<CategoryInfo, 3> categories { { { AppSettingsCategory::general, QStringLiteral("general") },
        { AppSettingsCategory::subtitles, QStringLiteral("subtitle") },
        { AppSettingsCategory::account, QStringLiteral("account") } } };
    const int width = MainWindowLayout::width;
    const QSize compactSize(width, MainWindowLayout::contentHeight(false, AppSettingsCategory::general));

    for (const ThemeInfo& theme : themes) {
        // A std::function, not a lambda: the coroutine's frame (a type with linkage) holds it.
        const std::function<QString(const QString&)> fileOf = [&theme](const QString& stem) {
            return stem + theme.word + QStringLiteral(".png");
        };
        // A new signed-out model over a new scripted account per theme.
        const HistoryRenderAccount account = makeAccount();
        ValidationFixture::Knobs knobs;
        knobs.adjustModel = [client = account.client](AppModel::Options& options) { options.account = client; };
        auto fixture = std::make_unique<ValidationFixture>(
            run.output().filePath(QStringLiteral("render-preferences.json")), std::move(knobs));
        AppModel& model = fixture->model();
        // The theme chosen in the model; the whole application takes it.
        const ApplicationPalette applicationPalette(model, theme.theme);

        {
            auto content = makeContent(model);
            const QString path = fileOf(QStringLiteral("home-login-"));
            co_await render(*content, compactSize, theme.theme, run.output(), path);
        }

        model.restoreAccount();
        for (int count = 0; count < restorePollLimit && model.accountRestoring(); ++count)
            co_await sleepSeconds(0.01);
        if (!model.accountReady())
            throw SubtitleHistoryValidation::failure(QStringLiteral("隔离账号界面未恢复"));

        for (const CategoryInfo& category : categories) {
            model.setShowingSettings(true);
            model.setSettingsCategory(category.category);
            auto content = makeContent(model);
            const QSize size(width, MainWindowLayout::contentHeight(true, category.category));
            const QString path = fileOf(QStringLiteral("settings-") + category.word + QLatin1Char('-'));
            co_await render(*content, size, theme.theme, run.output(), path);
        }

        model.setShowingSettings(false);
        {
            auto content = makeContent(model);
            const QString path = fileOf(QStringLiteral("home-"));
            co_await render(*content, compactSize, theme.theme, run.output(), path);
        }

        model.setRunning(true);
        model.setStatus(runningStatus);
        model.setSourcePreview(runningPreview);
        {
            auto content = makeContent(model);
            const QString path = fileOf(QStringLiteral("home-running-"));
            co_await render(*content, compactSize, theme.theme, run.output(), path);
        }

        {
            auto view = std::make_unique<SubtitleHistoryView>(&history, [] { });
            const QSize size(SubtitleHistoryView::contentWidth, SubtitleHistoryView::contentHeight);
            const QString path = fileOf(QStringLiteral("history-"));
            co_await render(*view, size, theme.theme, run.output(), path);
        }
        model.setRunning(false);
    }
    run.checks().check(true, rendersSentence);
}

QCoro::Task<void> HistoryInterfaceRenders::verifyWindowTransitions()
{
    using namespace history_interface_renders;
    // The probe: a titled window, never shown, whose content starts 440 x 370 near the top of the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
    QWidget probe(nullptr, Qt::Window);
    probe.setAttribute(Qt::WA_DontShowOnScreen);
    probe.setGeometry(visible.left() + visible.width() / 2 - 205, visible.top() + 80, 440, 370);
    auto coordinator = std::make_unique<MainWindowExpansion>(ReducedMotionSetting::desktop());
    const AppSettingsCategory category = AppSettingsCategory::general;

    coordinator->update(&probe, false, category);
    const int top = probe.frameGeometry().top();
    const std::function<void(bool)> expect = [&probe, top, category](bool expanded) {
        const QRect content = probe.geometry();
        const double height = MainWindowLayout::contentHeight(expanded, category);
        const bool holds = std::abs(content.width() - MainWindowLayout::width) < 0.5
            && std::abs(content.height() - height) < 0.5 && std::abs(probe.frameGeometry().top() - top) < 0.5;
        if (!holds)
            throw SubtitleHistoryValidation::failure(drift);
    };
    expect(false);

    coordinator->update(&probe, true, category);
    co_await settleExpansion(*coordinator, 0.38);
    expect(true);

    coordinator->update(&probe, false, category);
    co_await settleExpansion(*coordinator, 0.38);
    expect(false);

    coordinator->update(&probe, true, category);
    co_await sleepSeconds(0.07);
    coordinator->update(&probe, false, category);
    co_await sleepSeconds(0.07);
    coordinator->update(&probe, true, category);
    co_await settleExpansion(*coordinator, 0.38);
    expect(true);

    coordinator->update(&probe, false, category);
    co_await settleExpansion(*coordinator, 0.38);
    expect(false);
    coordinator.reset();
}

} // namespace sonvela
