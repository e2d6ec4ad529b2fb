// "--validate-final-subtitle-ui" run end to end through the application binary, at a backing scale of 2.
#include "support/validation/OutputListing.h"
#include "support/validation/ValidationModeProcess.h"
#include "support/validation/VideoFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

namespace {

using sonvela::test::FrameCount;
using sonvela::test::ModeRun;
using sonvela::test::probeVideo;
using sonvela::test::readReport;
using sonvela::test::VideoFacts;

// Every test runs through this mode. It carries the binary, the option, a 180 s timeout and the
// backing scale of 2.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-final-subtitle-ui"),
    { .timeoutMs = 180000, .scaleFactor = 2 } };
// On any failure, standard error must begin with this prefix.
const QString prefix = QStringLiteral("最终字幕UI验收失败：");
// On success, standard output must be exactly this line, including its newline. Its two counts
// match the 228 checks and the 36 health checks that expectReport asserts.
const QString summary = QStringLiteral("最终UI离线原生验收通过：228项断言，36项既有健康判断；原生截图和12秒动画已保存。\n");

// The sixteen live captures are numbered with two digits, so their sorted order is also their
// capture order.
const QStringList liveNames = {"live-00-empty-idle", "live-01-waiting", "live-02-receipt-immediate", "live-03-close-140ms",
    "live-04-reopen-80ms", "live-05-error-100ms", "live-06-error-settled", "live-07-silence-keeps-text",
    "live-08-orange-double-arc", "live-09-reconnecting", "live-10-reconnected-waiting", "live-11-short-text-immediate",
    "live-12-background-hold", "live-13-background-contracted", "live-14-yellow", "live-15-stopped"};

// The first run and the rerun both use this function, so the second run must produce the same
// report.
void expectReport(const QString& directory)
{
    const QJsonObject report = readReport(directory + QStringLiteral("/final-ui-report.json"));
    // QJsonObject returns its keys sorted, so this list is in alphabetical order. Any missing or
    // extra key fails the comparison.
    EXPECT_EQ(report.keys(), QStringList({"checks", "health_checks", "installed", "keychain_reads", "metrics",
                                 "native_renderer", "network_calls", "paid_calls", "reference", "video"}));
    EXPECT_EQ(report.value("health_checks"), QJsonValue(36));
    EXPECT_EQ(report.value("installed"), QJsonValue(false));
    EXPECT_EQ(report.value("keychain_reads"), QJsonValue(0));
    EXPECT_EQ(report.value("network_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("paid_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("reference"), QJsonValue("ring v8 / A3 original; bubble v2"));
    EXPECT_EQ(report.value("native_renderer"), QJsonValue("SwiftUI Canvas / CoreText / NSHostingView"));
    EXPECT_EQ(report.value("video"), QJsonValue("native-offline-motion.mp4"));

    const QJsonArray checks = report.value("checks").toArray();
    // The 228 checks break down as follows. Indices 0–191 are ring checks, three for each of the
    // 64 ordered pairs of the eight states. Indices 192–209 are the 18 middle checks. Indices
    // 210–225 are the 16 wrapping checks, followed by the checks at 226 and 227.
    ASSERT_EQ(checks.size(), 228);
    // Three ring checks per pair of states, the source state outer.
    EXPECT_EQ(checks.at(0), QJsonValue("idle→idle：语义即时，相位/弧长/速度/颜色连续"));
    EXPECT_EQ(checks.at(1), QJsonValue("idle/idle：快速中断从当前速度接续"));
    EXPECT_EQ(checks.at(2), QJsonValue("idle/idle：无过期动画覆盖失败"));
    // The index is source index × 24 plus target index × 3 plus the check's offset. For connecting
    // (1) to receiving (3) that gives 24 + 9 = 33. For failed/failed it gives 168 + 21 + 2 = 191.
    EXPECT_EQ(checks.at(3 * 8 + 3 * 3), QJsonValue("connecting→receiving：语义即时，相位/弧长/速度/颜色连续"));
    EXPECT_EQ(checks.at(191), QJsonValue("failed/failed：无过期动画覆盖失败"));
    const QStringList middle = {"320ms主要闭合超过99.6%", "420ms闭合停稳", "失败颜色100ms到位（误差小于1/255）",
        "插值位置及一阶速度都保留", "减少动态/idle：立即显示目标，无持续旋转", "减少动态/connecting：立即显示目标，无持续旋转",
        "减少动态/waiting：立即显示目标，无持续旋转", "减少动态/receiving：立即显示目标，无持续旋转",
        "减少动态/paused：立即显示目标，无持续旋转", "减少动态/stalled：立即显示目标，无持续旋转",
        "减少动态/restricted：立即显示目标，无持续旋转", "减少动态/failed：立即显示目标，无持续旋转", "背景扩大立即容纳文字",
        "缩小等待180ms，文字无延时", "连续尺寸更新从当前背景接续且立即容纳新字", "150ms收拢至最新尺寸", "减少动态：尺寸立即更新",
        "左缘微光380ms结束，减少动态禁用"};
    for (int i = 0; i < middle.size(); ++i)
        EXPECT_EQ(checks.at(192 + i), QJsonValue(middle.at(i))) << i;
    // The wrapping checks use the same font-outer order as the metrics. Index 210 is the first
    // pair, font 14 at 110 pt, and index 225 is the last, font 30 at 760 pt.
    EXPECT_EQ(checks.at(210), QJsonValue("14号/110pt：混排/长英文词无丢字，实际换行受宽度约束"));
    EXPECT_EQ(checks.at(225), QJsonValue("30号/760pt：混排/长英文词无丢字，实际换行受宽度约束"));
    EXPECT_EQ(checks.at(226), QJsonValue("保留原有健康判断：36项通过；心跳/空字幕/重复字幕不冒充输出，静音优先"));
    EXPECT_EQ(checks.at(227), QJsonValue("用户背景透明度100%时，填充/边缘/微光全部透明"));

    // One metrics object per wrapping case, fonts outer, containers inner; the rows fit the text width.
    const QJsonArray metrics = report.value("metrics").toArray();
    // The 16 metrics are four fonts times four containers. For example, i = 6 gives font fonts[1]
    // = 15, container containers[2] = 320 and a text width of 246.
    ASSERT_EQ(metrics.size(), 16);
    const int fonts[] = {14, 15, 20, 30};
    const int containers[] = {110, 180, 320, 760};
    for (int i = 0; i < 16; ++i) {
        const QJsonObject metric = metrics.at(i).toObject();
        EXPECT_EQ(metric.keys(), QStringList({"container", "font", "longest_row", "rows", "text_width"}));
        EXPECT_EQ(metric.value("font").toInt(), fonts[i / 4]);
        EXPECT_EQ(metric.value("container").toInt(), containers[i % 4]);
        // The text width is always the container width minus 74. For example, a 110 pt container
        // leaves 36.
        EXPECT_EQ(metric.value("text_width").toDouble(), containers[i % 4] - 74.0);
        EXPECT_GE(metric.value("rows").toInt(), 1);
        EXPECT_GT(metric.value("longest_row").toDouble(), 0);
        EXPECT_LE(metric.value("longest_row").toDouble(), metric.value("text_width").toDouble());
    }
    // Narrower containers never take fewer rows.
    EXPECT_GT(metrics.at(0).toObject().value("rows").toInt(), metrics.at(3).toObject().value("rows").toInt());
}

TEST(SubtitleFinalUIValidationMode, APassingRunWritesTheBoardTheMovieAndTheReportAndCanRunAgain)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/final"));
    // The output path "out/final" does not exist yet, so the mode must create its missing parents.
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "final-subtitle-ui wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, summary);

    QStringList expected;
    for (const QString& name : liveNames)
        expected << name + QStringLiteral(".png");
    expected << "native-final-board.png" << "native-material-report.json" << "native-offline-motion.mp4"
             << "native-motion-frame-43.png" << "native-motion-frame-315.png" << "final-ui-report.json";
    // The expected list is sorted before the comparison with the listing. One extra or missing
    // file fails it.
    expected.sort();
    EXPECT_EQ(sonvela::test::namesIn(directory), expected);
    expectReport(directory);

    // Pixel sizes follow the backing scale of 2.
    for (const QString& name : liveNames)
        EXPECT_EQ(QImage(directory + '/' + name + ".png").size(), QSize(1040, 480)) << name.toStdString();
    EXPECT_EQ(QImage(directory + "/native-final-board.png").size(), QSize(2440, 2080));
    EXPECT_EQ(QImage(directory + "/native-motion-frame-43.png").size(), QSize(2260, 720));
    EXPECT_EQ(QImage(directory + "/native-motion-frame-315.png").size(), QSize(2260, 720));

    // The glass right of the short row is clearly more transparent than under its text.
    const QJsonObject material = readReport(directory + "/native-material-report.json");
    EXPECT_EQ(material.keys(), QStringList({"short_row_whitespace_alpha", "text_region_alpha"}));
    const double text = material.value("text_region_alpha").toDouble();
    const double whitespace = material.value("short_row_whitespace_alpha").toDouble();
    EXPECT_GT(text, 0);
    EXPECT_LE(text, 1);
    EXPECT_GE(whitespace, 0);
    // For example, a text alpha of 0.9 requires the whitespace alpha to be below 0.72.
    EXPECT_LT(whitespace, 0.8 * text);

    // Frame 43 shows the three-line caption; frame 315 "继续。" in the still larger bubble. Both stills are
    // the board-coloured frame with the light backdrop in the first cell.
    const QImage still43 = QImage(directory + "/native-motion-frame-43.png").convertToFormat(QImage::Format_ARGB32);
    // Pixel (4, 4) sits at the frame's edge, so it shows the board colour, which is expected
    // within 1 per channel. Pixel (60, 480) lies in the first cell's light backdrop.
    const QColor background = still43.pixelColor(4, 4);
    EXPECT_NEAR(background.red(), 13, 1);
    EXPECT_NEAR(background.green(), 22, 1);
    EXPECT_NEAR(background.blue(), 28, 1);
    EXPECT_GT(still43.pixelColor(60, 480).lightness(), 200);

    // The frames are actually counted rather than read from the header. 360 frames over 12 s gives
    // the script's 30 frames a second.
    const VideoFacts movie = probeVideo(directory + "/native-offline-motion.mp4", FrameCount::counted);
    EXPECT_EQ(movie.codec, QStringLiteral("h264"));
    EXPECT_EQ(movie.width, 1130);
    EXPECT_EQ(movie.height, 360);
    EXPECT_EQ(movie.frames, 360);
    EXPECT_NEAR(movie.duration, 12.0, 0.001);

    // Again into the same directory: every file is replaced, the run passes the same way.
    const QDateTime firstMovie = QFileInfo(directory + "/native-offline-motion.mp4").lastModified();
    const ModeRun again = mode.run(home.path(), { directory });
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, summary);
    EXPECT_EQ(sonvela::test::namesIn(directory), expected);
    EXPECT_GT(QFileInfo(directory + "/native-offline-motion.mp4").lastModified(), firstMovie);
    EXPECT_EQ(probeVideo(directory + "/native-offline-motion.mp4", FrameCount::counted).frames, 360);
    expectReport(directory);
}

TEST(SubtitleFinalUIValidationMode, AReportThatCannotBeWrittenFailsWithThePrefixAfterTheRenders)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(directory + QStringLiteral("/final-ui-report.json")));

    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, prefix);
    // The failure line must end with a newline.
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
    for (const QString& name : {QStringLiteral("live-15-stopped.png"), QStringLiteral("native-final-board.png"),
             QStringLiteral("native-material-report.json"), QStringLiteral("native-motion-frame-315.png"),
             QStringLiteral("native-offline-motion.mp4")})
        EXPECT_TRUE(QFileInfo(directory + '/' + name).isFile()) << name.toStdString();
}

TEST(SubtitleFinalUIValidationMode, AFileInPlaceOfTheDirectoryFailsWithThePrefix)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("occupied"));
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));

    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, prefix);
    // The failing mode must leave the planted file as a file, not delete it or replace it with a
    // directory.
    EXPECT_TRUE(QFileInfo(directory).isFile());
}

} // namespace
