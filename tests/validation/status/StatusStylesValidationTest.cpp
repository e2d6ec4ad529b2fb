// "--validate-status-styles" through the application binary, at the backing scale 2.

#include "support/validation/ValidationModeProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sonvela {
namespace {

using test::strings;

// Every test in this file passes this option and the backing scale 2 to the binary.
const QString option = QStringLiteral("--validate-status-styles");

// The scratch preference suites left in the private home (none after any run).
QStringList leftSuites(const QString& home)
{
    // QDir lists nothing for a folder that does not exist, so a run that never made the suites
    // folder also counts as clean.
    return QDir(home + QStringLiteral("/config/Sonvela/suites")).entryList(QDir::Files);
}

// Dark sentences come first, then light; each has the eight states, with an extra reduced-motion
// sentence after paused and after restricted, so 2 × 10 + 1 = 21 sentences.
QStringList expectedRenderChecks()
{
    QStringList sentences;
    for (const QString& prefix : { QStringLiteral("深"), QStringLiteral("浅") }) {
        for (const char* state : { "idle", "connecting", "waiting", "receiving", "paused", "stalled", "restricted", "failed" }) {
            const QString raw = QString::fromLatin1(state);
            sentences << prefix + QStringLiteral("/") + raw + QStringLiteral("：实际渲染动静正确");
            if (raw == QStringLiteral("paused") || raw == QStringLiteral("restricted"))
                sentences << prefix + QStringLiteral("/") + raw + QStringLiteral("：减弱动态效果静止");
        }
    }
    sentences << QStringLiteral("玻璃中央半透明、外围透明，托底未变成实心块");
    return sentences;
}

TEST(StatusStylesMode, PassesEveryCheckAndWritesTheReportAndTheCrystalImages)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString directory = home.filePath(QStringLiteral("styles"));
    // An earlier probe picture of the same name is replaced.
    ASSERT_TRUE(QDir().mkpath(directory));
    {
        QFile stale(directory + QStringLiteral("/crystal-transparent.png"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("old");
    }

    // With scale factor 2 every point is two pixels, which gives the image sizes checked below.
    const test::ModeRun run = test::runMode(QStringLiteral(SONVELA_APPLICATION), option, { directory }, home.path(), { .scaleFactor = 2 });
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The 105 checks are the 84 "checks" sentences plus the 21 render sentences.
    EXPECT_EQ(run.out, QStringLiteral("圆润薄晶与双击调整验证通过：105 项检查，点击范围、开关、原位、常驻、穿透及配色通过。\n"));

    QStringList files = QDir(directory).entryList(QDir::Files);
    // The names are sorted as strings, so "crystal-dark-21" comes before "crystal-dark-7".
    files.sort();
    EXPECT_EQ(files, (QStringList { QStringLiteral("crystal-dark-21.png"), QStringLiteral("crystal-dark-7.png"),
                         QStringLiteral("crystal-light-21.png"), QStringLiteral("crystal-light-7.png"),
                         QStringLiteral("crystal-transparent.png"), QStringLiteral("status-styles-report.json") }));
    // Boards of 532 × 1082 pt and the 168 × 168 pt probe, two pixels a point.
    for (const QString& board : { QStringLiteral("crystal-dark-7.png"), QStringLiteral("crystal-dark-21.png"),
             QStringLiteral("crystal-light-7.png"), QStringLiteral("crystal-light-21.png") })
        EXPECT_EQ(QImage(directory + QLatin1Char('/') + board).size(), QSize(1064, 2164)) << board.toStdString();
    const QImage probe(directory + QStringLiteral("/crystal-transparent.png"));
    // 168 pt at two pixels a point is 336 px, so (168, 168) is the centre pixel.
    ASSERT_EQ(probe.size(), QSize(336, 336));
    // The probe as written: a faint glass centre and a clear corner.
    EXPECT_GT(qAlpha(probe.pixel(168, 168)), 0);
    // int(0.08 × 255) + 1 = 21, so the centre alpha must lie between 1 and 20.
    EXPECT_LT(qAlpha(probe.pixel(168, 168)), int(0.08 * 255) + 1);
    // int(0.03 × 255) + 1 = 8, so the alpha near the corner must be at most 7.
    EXPECT_LT(qAlpha(probe.pixel(2, 2)), int(0.03 * 255) + 1);
    // The boards differ between the two times (the orbiting states moved) and between the appearances.
    EXPECT_NE(QImage(directory + QStringLiteral("/crystal-dark-7.png")), QImage(directory + QStringLiteral("/crystal-dark-21.png")));
    EXPECT_NE(QImage(directory + QStringLiteral("/crystal-dark-7.png")), QImage(directory + QStringLiteral("/crystal-light-7.png")));

    const QJsonObject report = test::readReport(directory + QStringLiteral("/status-styles-report.json"));
    // The thirteen keys are the twelve checked below plus "version", whose value only has to be
    // non-empty.
    EXPECT_EQ(report.keys().size(), 13);
    EXPECT_FALSE(report.value(QStringLiteral("version")).toString().isEmpty());
    EXPECT_EQ(report.value(QStringLiteral("network_calls")), QJsonValue(0));
    EXPECT_EQ(report.value(QStringLiteral("keychain_reads")), QJsonValue(0));
    EXPECT_EQ(report.value(QStringLiteral("appearance")), QJsonValue(QStringLiteral("clear-square-crystal")));
    EXPECT_EQ(report.value(QStringLiteral("appearance_switch")), QJsonValue(false));
    EXPECT_EQ(report.value(QStringLiteral("double_click_default")), QJsonValue(true));
    EXPECT_EQ(report.value(QStringLiteral("input_region_points")), QJsonValue(QJsonArray { 24, 24 }));
    EXPECT_EQ(report.value(QStringLiteral("layout")), QJsonValue(QStringLiteral("beside-first-row")));
    EXPECT_EQ(report.value(QStringLiteral("caption_gap_points")), QJsonValue(6));
    EXPECT_EQ(report.value(QStringLiteral("palette")), QJsonValue(QStringLiteral("bright")));
    EXPECT_EQ(report.value(QStringLiteral("purple")), QJsonValue(QStringLiteral("#6666FC")));
    EXPECT_EQ(strings(report.value(QStringLiteral("render_checks"))), expectedRenderChecks());

    const QStringList checks = strings(report.value(QStringLiteral("checks")));
    // ASSERT because the anchor and regular-expression checks below index into this list.
    ASSERT_EQ(checks.size(), 84);
    // Positions the sentences take in a full run, the loop sentences with their exact spacing.
    const std::vector<std::pair<int, QString>> anchors {
        { 1, QStringLiteral("新安装默认开启双击调整") },
        { 4, QStringLiteral("仅24×24的托底接收点击，字幕窗口仍穿透") },
        { 11, QStringLiteral("玻璃胶囊使用自身完整尺寸作为右键区域") },
        { 14, QStringLiteral("真实AppKit双击处理进入已有编辑模式，撤下独立点击区域") },
        { 23, QStringLiteral("关闭字幕窗口不残留鼠标拦截区域") },
        { 24, QStringLiteral("idle：状态变化不重启翻译、不清字幕、不移动区域") },
        { 25, QStringLiteral("idle：常驻且鼠标穿透") },
        { 39, QStringLiteral("failed：常驻且鼠标穿透") },
        { 43, QStringLiteral("14 号/2 行：包括编辑模式的托座标识高度完整") },
        { 50, QStringLiteral("30 号/4 行：字号行数变化后双击区域跟随") },
        { 51, QStringLiteral("静音等待慢转、受限双弧周期与选定预览一致") },
        { 52, QStringLiteral("最终A3配色：停止灰环、暂停紫弧、橙、红、黄、绿、蓝") },
        { 60, QStringLiteral("failed：深浅外观保持相同清亮主色") },
        { 61, QStringLiteral("14号/2行：圆环对齐首行中心、气泡间隔6点") },
        { 78, QStringLiteral("30号/4行：编辑工具栏不移动首行圆环") },
        { 79, QStringLiteral("真实状态面板把开始菜单送入既有启动入口") },
        { 80, QStringLiteral("离线未登录状态由既有启动入口处理，不启动采集或翻译") },
        { 84, QStringLiteral("离线停止走既有生命周期并完成收尾") },
    };
    // The positions are counted from 1, hence the minus one.
    for (const auto& [position, sentence] : anchors)
        EXPECT_EQ(checks.at(position - 1), sentence) << position;
    // The empty-subtitle check carries the measured ring square, equal on both sides.
    const QRegularExpressionMatch measured
        = QRegularExpression(QStringLiteral("^字幕清空后圆环与双击入口保留原位：actual=Optional\\((\\(.*\\))\\), expected=(\\(.*\\))$"))
              .match(checks.at(39));
    ASSERT_TRUE(measured.hasMatch()) << checks.at(39).toStdString();
    EXPECT_EQ(measured.captured(1), measured.captured(2));
    // The square ends in the 24 × 24 size, printed as whole numbers with ".0", the same size as
    // input_region_points.
    EXPECT_TRUE(measured.captured(2).endsWith(QStringLiteral(", 24.0, 24.0)"))) << checks.at(39).toStdString();

    // The scratch suite is gone and no preference of the user was written.
    EXPECT_TRUE(leftSuites(home.path()).isEmpty()) << leftSuites(home.path()).join(' ').toStdString();
    // The run must not have created the user's preference file in the private home.
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/config/Sonvela/preferences.json")));
}

TEST(StatusStylesMode, AFailureAfterThePanelAppearedLeavesNoReportAndNoSuite)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString directory = home.filePath(QStringLiteral("styles"));
    // A folder where the first crystal board goes: the render check's write fails, well after the suite
    // was opened and the panel shown.
    ASSERT_TRUE(QDir().mkpath(directory + QStringLiteral("/crystal-dark-7.png")));

    const test::ModeRun run = test::runMode(QStringLiteral(SONVELA_APPLICATION), option, { directory }, home.path(), { .scaleFactor = 2 });
    test::expectFailure(run, QStringLiteral("状态样式验证失败："));
    // Neither the report nor a scratch suite may be left after this late failure.
    EXPECT_FALSE(QFile::exists(directory + QStringLiteral("/status-styles-report.json")));
    EXPECT_TRUE(leftSuites(home.path()).isEmpty()) << leftSuites(home.path()).join(' ').toStdString();
}

TEST(StatusStylesMode, AFileInTheDirectorysPlaceFailsWithThePrefix)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString directory = home.filePath(QStringLiteral("occupied"));
    ASSERT_TRUE(test::placeRegularFile(directory));
    const test::ModeRun run = test::runMode(QStringLiteral(SONVELA_APPLICATION), option, { directory }, home.path(), { .scaleFactor = 2 });
    // Only the failure prefix is checked here, not the rest of the message.
    test::expectFailure(run, QStringLiteral("状态样式验证失败："));
}

} // namespace
} // namespace sonvela
