#include "validation/recommendations/SubtitleDisplayRecommendationValidation.h"

#include "app/model/AppPreferences.h"
#include "app/model/AuralumePreferences.h"
#include "app/model/SubtitleDisplayRecommendations.h"
#include "core/base/PreferenceStore.h"
#include "core/session/SubtitleLine.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/overlay/SubtitleGlassLayout.h"
#include "ui/overlay/SubtitlePanel.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/fixtures/ValidationScratchSuite.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/harness/ValidationReport.h"
#include "validation/harness/ValidationSummary.h"
#include "validation/recommendations/OfflineViewRender.h"

#include <QApplication>
#include <QJsonObject>
#include <QPalette>
#include <QTextBoundaryFinder>
#include <memory>
#include <optional>

namespace sonvela {

namespace {

const QString kChineseSample = QStringLiteral("中文长句需要随字幕框拉宽，").repeated(8);
const QString kEnglishSample = QStringLiteral("Long English captions follow the wider frame naturally. ").repeated(4);
const QString kShortSample = QStringLiteral("好");

const SubtitleScreenMetrics kCompact { 1100, 700, 2, 13 };
const SubtitleScreenMetrics kStandard { 1512, 950, 2, 14 };
const SubtitleScreenMetrics kSpacious { 2200, 1250, 2, 27 };
const SubtitleScreenMetrics kStandardAt1x { 1512, 950, 1, 14 };
const SubtitleScreenMetrics kCompactAt1x { 1100, 700, 1, 13 };
const SubtitleScreenMetrics kSpaciousAt1x { 2200, 1250, 1, 27 };

// A preference suite of this run alone, removed again when the scope that made it ends.
class ScratchSuite : public ValidationScratchSuite {
public:
    explicit ScratchSuite(const QString& prefix)
        : ValidationScratchSuite(prefix, SubtitleDisplayRecommendationValidation::errorDomain)
    {
    }
};

int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

SubtitleLine line(const QString& id, const QString& text, int64_t confirmed)
{
    return { id, text, confirmed, true, 1.0 };
}

QJsonObject tierObject(const SubtitleDisplayRecommendation& recommendation)
{
    return { { QStringLiteral("font"), recommendation.fontSize }, { QStringLiteral("width"), recommendation.panelWidth },
        { QStringLiteral("light"), percent(recommendation.lightSize) } };
}

// A display-validation model (3 rows, font size 20, rows fitted, no account, no history folder) over a
// scratch suite of its own, for one render.
struct RenderModel {
    ScratchSuite suite { QStringLiteral("Quillory.DisplayRecommendation.Render.") };
    ValidationFixture fixture { suite.filePath(), ValidationFixture::Knobs {} };
};

void renderSubtitle(const ValidationOutputDirectory& output, const std::shared_ptr<const SubtitleDisplayEnvironment>& environment,
    const QString& fileName, double width, const QString& text, double white)
{
    RenderModel render;
    AppModel& model = render.fixture.model();
    model.setSubtitleLines({ line(QStringLiteral("fixture"), text, graphemeCount(text)) });
    SubtitlePanel::Options options;
    options.environment = environment;
    options.reduceMotion = true; // the picture shows the laid-out bubble, not a step of its animation
    SubtitlePanel panel(model, options);
    const QSize size(int(width), 220);
    panel.setPanelFrame(QRectF(QPointF(0, 0), QSizeF(size)));
    OfflineViewRender::capture(panel, size, QColor::fromRgbF(float(white), float(white), float(white), 1.0f), output, fileName);
}

void renderSettings(const ValidationOutputDirectory& output)
{
    RenderModel render;
    AppModel& model = render.fixture.model();
    model.setSettingsCategory(AppSettingsCategory::subtitles);
    model.setShowingSettings(true);
    ContentView content(&model, {}, ReducedMotionSetting::fixed(true));
    OfflineViewRender::capture(content, QSize(410, 530), QApplication::palette().color(QPalette::Window), output,
        QStringLiteral("subtitle-settings-recommendation.png"));
}

} // namespace

ValidationMode SubtitleDisplayRecommendationValidation::mode()
{
    return { option, 1, failurePrefix, {}, [](QStringList arguments) { run(arguments.at(0)); } };
}

void SubtitleDisplayRecommendationValidation::run(const QString& directory)
{
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(directory);
    ValidationChecks checks(ValidationChecks::failuresOf(errorDomain, 1));
    const auto environment = std::make_shared<DesktopDisplayEnvironment>();
    const auto recommend = [&](const SubtitleScreenMetrics& metrics, std::optional<double> measured = std::nullopt) {
        return SubtitleDisplayRecommendations::recommendation(metrics, measured, *environment);
    };

    // Tiers.
    const SubtitleDisplayRecommendation compact = recommend(kCompact);
    const SubtitleDisplayRecommendation standard = recommend(kStandard);
    const SubtitleDisplayRecommendation spacious = recommend(kSpacious);
    checks.check(compact.lightSize == AuralumeSize::percent100 && compact.fontSize == 20,
        QStringLiteral("紧凑工作区采用保守字号与100%光效"));
    checks.check(standard.lightSize == AuralumeSize::percent125 && standard.fontSize == 22,
        QStringLiteral("常规工作区采用独立的22pt与125%光效"));
    checks.check(spacious.lightSize == AuralumeSize::percent150 && spacious.fontSize == 24,
        QStringLiteral("可信大屏采用有界的24pt与150%光效"));
    checks.check(compact.panelWidth < standard.panelWidth && standard.panelWidth < spacious.panelWidth
            && spacious.panelWidth <= 1100,
        QStringLiteral("推荐框宽按文字阅读预算和工作区点数独立分档"));
    const SubtitleDisplayRecommendation standardAt1x = recommend(kStandardAt1x);
    checks.check(standardAt1x.fontSize == standard.fontSize && standardAt1x.panelWidth == standard.panelWidth,
        QStringLiteral("同逻辑工作区在1x与2x下不二次乘DPI"));
    const SubtitleDisplayRecommendation standardMeasured = recommend(kStandard, 30.0);
    checks.check(standardMeasured.panelWidth > standard.panelWidth && standardMeasured.fontSize == standard.fontSize,
        QStringLiteral("手动放大字号后只重算阅读预算宽度，不连带改变光效分档"));
    const SubtitleDisplayRecommendation absent
        = SubtitleDisplayRecommendations::recommendation(std::nullopt, std::nullopt, *environment);
    checks.check(absent.fontSize == 20 && absent.lightSize == AuralumeSize::percent100 && absent.panelWidth == 900,
        QStringLiteral("缺少屏幕信息回到有界基准"));

    {
        // A new user, then the same suite as the user changes it.
        ScratchSuite newUser(QStringLiteral("Quillory.DisplayRecommendation.Validation."));
        PreferenceStore& s = newUser.store();
        const auto bootstrap = [&](PreferenceStore& store, bool priorDirectory) {
            return SubtitleDisplayRecommendations::bootstrap(store, priorDirectory, std::nullopt, *environment);
        };
        SubtitleDisplayStartup startup = bootstrap(s, false);
        checks.check(startup.maxRows == 3 && startup.isNewUser && startup.backgroundTransparency == 45,
            QStringLiteral("仅确认新用户设3行、45%背景透明度与55%背景不透明度"));
        checks.check(s.boolValue(AppPreferences::fontAutomatic) == true && s.boolValue(AppPreferences::widthAutomatic) == true
                && s.boolValue(AppPreferences::lightAutomatic) == true,
            QStringLiteral("新用户三项推荐分别可追踪"));
        checks.check(AuralumePreferences::enabled(s), QStringLiteral("新用户未设光效开关时默认开启 Auralume"));

        s.setDouble(AppPreferences::subtitleFontSize, 27.0);
        s.setBool(AppPreferences::fontAutomatic, false);
        s.setInteger(AppPreferences::auralumeSize, 150);
        s.setBool(AppPreferences::lightAutomatic, false);
        s.setBool(AppPreferences::widthAutomatic, false);
        s.setDouble(AppPreferences::subtitleBackgroundTransparency, 31.0);
        s.setInteger(AppPreferences::subtitleMaxRows, 4);
        startup = bootstrap(s, false);
        checks.check(!startup.isNewUser && startup.fontSize == 27 && startup.lightSize == AuralumeSize::percent150
                && startup.maxRows == 4 && startup.backgroundTransparency == 31
                && s.boolValue(AppPreferences::widthAutomatic) == false,
            QStringLiteral("逐项手调覆盖推荐且重开后保留"));

        s.setBool(AppPreferences::auralumeEnabled, false);
        SubtitleDisplayRecommendations::enableAutomatic(s);
        s.setBool(AppPreferences::auralumeEnabled, true);
        startup = bootstrap(s, false);
        checks.check(startup.fontSize == 20 && startup.lightSize == AuralumeSize::percent100
                && s.boolValue(AppPreferences::widthAutomatic) == true && AuralumePreferences::enabled(s),
            QStringLiteral("完整恢复推荐重开 Auralume 及字号、宽度和光效自动值"));

        s.setBool(AppPreferences::fontAutomatic, false);
        const SubtitleAutomaticUpdate toCompact
            = SubtitleDisplayRecommendations::automaticUpdate(s, kCompactAt1x, 27, *environment);
        const SubtitleAutomaticUpdate toSpacious
            = SubtitleDisplayRecommendations::automaticUpdate(s, kSpaciousAt1x, 27, *environment);
        checks.check(!toCompact.fontSize && !toSpacious.fontSize && toCompact.lightSize == AuralumeSize::percent100
                && toSpacious.lightSize == AuralumeSize::percent150 && toCompact.panelWidth && toSpacious.panelWidth
                && *toSpacious.panelWidth > *toCompact.panelWidth,
            QStringLiteral("跨屏完成后只更新仍处自动的宽度和光效，保留手动字号"));

        s.setBool(AppPreferences::widthAutomatic, false);
        s.setBool(AppPreferences::lightAutomatic, false);
        const SubtitleAutomaticUpdate allManual
            = SubtitleDisplayRecommendations::automaticUpdate(s, kSpaciousAt1x, 27, *environment);
        checks.check(!allManual.fontSize && !allManual.panelWidth && !allManual.lightSize,
            QStringLiteral("三项均手调时跨屏不跳档"));

        // Old users: a prior support folder, old preferences, or only unrelated old preferences.
        ScratchSuite legacy(QStringLiteral("Quillory.DisplayRecommendation.Legacy."));
        PreferenceStore& l = legacy.store();
        startup = bootstrap(l, true);
        checks.check(!startup.isNewUser && startup.backgroundTransparency == 28
                && !l.contains(SubtitleDisplayRecommendations::initialized),
            QStringLiteral("只有历史目录而设置不明时保留旧默认且不写新标记"));
        l.setBool(AppPreferences::auralumeEnabled, false);
        bootstrap(l, true);
        checks.check(!AuralumePreferences::enabled(l), QStringLiteral("老用户明确关闭 Auralume 时升级不改开关"));
        l.setString(AppPreferences::provider, QStringLiteral("sonvela"));
        l.setDouble(AppPreferences::subtitleFontSize, 26.0);
        startup = bootstrap(l, false);
        checks.check(!startup.isNewUser && startup.fontSize == 26 && startup.backgroundTransparency == 28,
            QStringLiteral("有旧偏好时保留已选字号和旧背景默认"));

        ScratchSuite preferencesOnly(QStringLiteral("Quillory.DisplayRecommendation.PrefsOnly."));
        PreferenceStore& p = preferencesOnly.store();
        p.setString(AppPreferences::appearance, QStringLiteral("dark"));
        startup = bootstrap(p, false);
        checks.check(!startup.isNewUser && startup.backgroundTransparency == 28,
            QStringLiteral("仅有其他旧偏好但支持目录缺失时仍按老用户处理"));
    }

    // Row layout at font size 20.
    const std::vector<SubtitleGlassRow> unbounded
        = SubtitleGlassLayout::rows({ line(QStringLiteral("zh"), kChineseSample, 0) }, 826, 20, 30);
    checks.check(!unbounded.empty() && unbounded.front().width > 320, QStringLiteral("字幕框宽从320拉到900时不受旧320pt硬上限约束"));
    for (const auto& [id, text] : { std::pair { QStringLiteral("zh"), kChineseSample }, std::pair { QStringLiteral("en"), kEnglishSample } }) {
        const QList<SubtitleLine> lines { { id, text, 0, true, 1.0 } };
        const std::vector<SubtitleGlassRow> narrow = SubtitleGlassLayout::rows(lines, 246, 20, 30);
        const std::vector<SubtitleGlassRow> wide = SubtitleGlassLayout::rows(lines, 826, 20, 30);
        checks.check(!wide.empty() && wide.front().width > 320 && wide.size() < narrow.size(),
            id + QStringLiteral("长句拉宽后占用更宽的一行并减少折行"));
    }
    const std::vector<SubtitleGlassRow> shortRows
        = SubtitleGlassLayout::rows({ line(QStringLiteral("short"), kShortSample, 1) }, 826, 20, 3);
    checks.check(shortRows.size() == 1 && shortRows.front().width < 50, QStringLiteral("短句在宽框内仍按文字测量贴合背景"));

    // Renders.
    renderSubtitle(output, environment, QStringLiteral("width-320-chinese-light.png"), 320, kChineseSample, 0.94);
    renderSubtitle(output, environment, QStringLiteral("width-900-chinese-light.png"), 900, kChineseSample, 0.94);
    renderSubtitle(output, environment, QStringLiteral("width-900-short-light.png"), 900, kShortSample, 0.94);
    renderSubtitle(output, environment, QStringLiteral("width-900-english-dark.png"), 900, kEnglishSample, 0.08);
    renderSettings(output);
    checks.check(true, QStringLiteral("原生字幕视图与推荐设置页完成离线位图渲染"));

    const ValidationReport report(checks,
        { { QStringLiteral("paid_calls"), 0 }, { QStringLiteral("real_subtitles_read"), 0 },
            { QStringLiteral("user_preferences_read_or_written"), false },
            { QStringLiteral("policy"),
                QStringLiteral("logical points; bounded conservative tiers; measured Chinese and English reading budget") },
            { QStringLiteral("compact"), tierObject(compact) }, { QStringLiteral("standard"), tierObject(standard) },
            { QStringLiteral("spacious"), tierObject(spacious) } });
    report.write(output, reportFileName);
    ValidationSummary::print(QStringLiteral("字幕宽度与屏幕推荐离线验证通过："), checks.count(), QStringLiteral(" 项"));
}

} // namespace sonvela
