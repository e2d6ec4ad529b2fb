// "--validate-display-recommendations" run end to end through the application binary.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/validation/OutputListing.h"
#include "support/validation/ValidationModeProcess.h"
#include <iostream>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::readReport;

// No display at all: the mode renders off screen and needs none.
QProcessEnvironment withoutDisplay()
{
    // Each display variable is given an empty value rather than left out, so the mode's run has no
    // usable display setting to pick up.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), QString());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString());
    return environment;
}

// The binary's path comes from the SONVELA_APPLICATION build definition; each test runs it with
// the private home and a single output directory argument.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-display-recommendations"),
    { .extraEnvironment = withoutDisplay() } };

// Every file under the private home's configuration folder: scratch suites must be gone after a run and
// the user's own preferences never written.
QStringList configurationFiles(const QString& home)
{
    // Only files are listed, so empty folders left under the configuration folder do not fail the
    // emptiness checks.
    return sonvela::test::pathsBelow(home + QStringLiteral("/config"), QDir::Files);
}

TEST(DisplayRecommendationValidation, APassingRunWritesItsReportRendersAndSummary)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/recommendations"));
    const ModeRun run = mode.run(home.path(), { directory });
    // The wall time is only printed for information; no test bounds it.
    std::cout << "display-recommendations wall time: " << run.wallTimeMs << " ms\n";
    // ASSERT rather than EXPECT, so a failed run stops before the report is read, and its stderr
    // is shown.
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The 23 in the summary equals the number of sentences expected in "checks" below.
    EXPECT_EQ(run.out, QStringLiteral("字幕宽度与屏幕推荐离线验证通过：23 项\n"));

    const QJsonObject report = readReport(directory + QStringLiteral("/display-recommendation-report.json"));
    // QJsonObject returns its keys sorted, so this alphabetical list pins the exact set of keys
    // with nothing extra.
    EXPECT_EQ(report.keys(),
        QStringList({ "checks", "compact", "paid_calls", "policy", "real_subtitles_read", "spacious", "standard",
            "user_preferences_read_or_written" }));
    EXPECT_EQ(report.value("paid_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("real_subtitles_read"), QJsonValue(0));
    EXPECT_EQ(report.value("user_preferences_read_or_written"), QJsonValue(false));
    EXPECT_EQ(report.value("policy"),
        QJsonValue("logical points; bounded conservative tiers; measured Chinese and English reading budget"));
    struct Tier {
        const char* name;
        double font;
        int light;
    };
    // Starting at zero makes the first tier's width positive; each later tier must then be
    // strictly wider than the one before it.
    double previousWidth = 0;
    // Tiers go compact, standard, spacious, with fonts 20, 22, 24 and light percentages 100, 125,
    // 150; the exact double compare is fine for these whole values.
    for (const Tier& tier : { Tier { "compact", 20, 100 }, Tier { "standard", 22, 125 }, Tier { "spacious", 24, 150 } }) {
        const QJsonObject object = report.value(QLatin1String(tier.name)).toObject();
        EXPECT_EQ(object.keys(), QStringList({ "font", "light", "width" })) << tier.name;
        EXPECT_EQ(object.value("font").toDouble(), tier.font) << tier.name;
        EXPECT_EQ(object.value("light"), QJsonValue(tier.light)) << tier.name;
        const double width = object.value("width").toDouble();
        EXPECT_GT(width, previousWidth) << tier.name;
        // Every tier's width, the spacious one included, stays at or below 1100.
        EXPECT_LE(width, 1100) << tier.name;
        previousWidth = width;
    }
    EXPECT_EQ(report.value("checks").toArray(),
        QJsonArray({ "紧凑工作区采用保守字号与100%光效", "常规工作区采用独立的22pt与125%光效", "可信大屏采用有界的24pt与150%光效",
            "推荐框宽按文字阅读预算和工作区点数独立分档", "同逻辑工作区在1x与2x下不二次乘DPI",
            "手动放大字号后只重算阅读预算宽度，不连带改变光效分档", "缺少屏幕信息回到有界基准",
            "仅确认新用户设3行、45%背景透明度与55%背景不透明度", "新用户三项推荐分别可追踪", "新用户未设光效开关时默认开启 Auralume",
            "逐项手调覆盖推荐且重开后保留", "完整恢复推荐重开 Auralume 及字号、宽度和光效自动值",
            "跨屏完成后只更新仍处自动的宽度和光效，保留手动字号", "三项均手调时跨屏不跳档",
            "只有历史目录而设置不明时保留旧默认且不写新标记", "老用户明确关闭 Auralume 时升级不改开关",
            "有旧偏好时保留已选字号和旧背景默认", "仅有其他旧偏好但支持目录缺失时仍按老用户处理",
            "字幕框宽从320拉到900时不受旧320pt硬上限约束", "zh长句拉宽后占用更宽的一行并减少折行",
            "en长句拉宽后占用更宽的一行并减少折行", "短句在宽框内仍按文字测量贴合背景",
            "原生字幕视图与推荐设置页完成离线位图渲染" }));

    // The five renders, each the size asked for, on its background at every edge, with something drawn on it.
    struct Render {
        const char* file;
        QSize size;
        // The settings page has no single background colour, so its corners are skipped but it
        // still gets the blank check.
        int background; // grey level of the corners; -1: not compared
    };
    for (const Render& render : { Render { "width-320-chinese-light.png", { 320, 220 }, 240 },
             Render { "width-900-chinese-light.png", { 900, 220 }, 240 }, Render { "width-900-short-light.png", { 900, 220 }, 240 },
             Render { "width-900-english-dark.png", { 900, 220 }, 20 },
             Render { "subtitle-settings-recommendation.png", { 410, 530 }, -1 } }) {
        const QImage image(directory + QLatin1Char('/') + QLatin1String(render.file));
        ASSERT_FALSE(image.isNull()) << render.file;
        EXPECT_EQ(image.size(), render.size) << render.file;
        // Only the red channel is compared, within one level, and the corner must be fully opaque;
        // for the light renders that means red 239 to 241.
        if (render.background >= 0) {
            for (const QPoint corner : { QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                     QPoint(image.width() - 1, image.height() - 1) }) {
                const QColor colour = image.pixelColor(corner);
                EXPECT_NEAR(colour.red(), render.background, 1) << render.file;
                EXPECT_EQ(colour.alpha(), 255) << render.file;
            }
        }
        // Every second pixel in both directions is compared with the top-left one; a 320 × 220
        // render gives 160 × 110 = 17600 samples, of which more than 200 must differ.
        int differing = 0;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                differing += image.pixel(x, y) != first;
        EXPECT_GT(differing, 200) << render.file << " is blank";
    }
    // The listing is built a second time only to print what was left behind when the check fails.
    EXPECT_TRUE(configurationFiles(home.path()).isEmpty()) << configurationFiles(home.path()).join(' ').toStdString();
}

TEST(DisplayRecommendationValidation, AFileInPlaceOfTheDirectoryFailsWithoutAReport)
{
    QTemporaryDir home;
    // A regular file sits where the output directory should be created, so the mode cannot write
    // there.
    const QString directory = home.filePath(QStringLiteral("occupied"));
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));

    const ModeRun run = mode.run(home.path(), { directory });
    // expectFailure checks the run against the mode's failure prefix; the stderr line must also
    // end in a newline.
    sonvela::test::expectFailure(run, QStringLiteral("字幕宽度与屏幕推荐验收失败："));
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
    // Even a failed run must leave nothing in the private home's configuration folder.
    EXPECT_TRUE(configurationFiles(home.path()).isEmpty());
}

} // namespace
