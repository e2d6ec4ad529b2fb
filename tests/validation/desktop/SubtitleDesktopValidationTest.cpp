// "--validate-subtitle-desktop" run end to end through the application binary on the test display.
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/validation/OutputListing.h"
#include "support/validation/ValidationModeProcess.h"
#include "support/validation/VideoFacts.h"
#include "support/windows/CompositingManager.h"
#include <iostream>
#include <vector>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::probeVideo;
using sonvela::test::readReport;
using sonvela::test::VideoFacts;

// No scale factor is given here, so the test reads the scale from the report instead of assuming
// one.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-subtitle-desktop"),
    { .timeoutMs = 180000 } };

TEST(SubtitleDesktopValidation, APassingRunWritesCapturesRecordingReportAndSummary)
{
    // Capturing needs a running compositor; the test stops if none is running.
    sonvela::test::CompositingManager compositor;
    ASSERT_TRUE(compositor.isRunning());
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/desktop"));
    const ModeRun run = mode.run(home.path(), { directory });
    // The wall time is printed only.
    std::cout << "subtitle-desktop wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();

    // Keys are compared sorted and must match exactly, so an extra key fails the test.
    const QJsonObject report = readReport(directory + QStringLiteral("/desktop-report.json"));
    EXPECT_EQ(report.keys(),
        QStringList({ "capture", "checks", "exterior_changed_pixels", "halo_margin_points", "limitations", "native_glass",
            "paid_calls", "preferences_written", "screen_frame", "screen_scale", "slider", "system_reduce_motion_modified" }));
    // A missing or non-integer value reads as -1, which fails the > 150 check instead of passing
    // silently as 0.
    const int exterior = report.value("exterior_changed_pixels").toInt(-1);
    EXPECT_GT(exterior, 150);
    // The stdout summary must report the same exterior count as the report, and its 16 items match
    // the 16 check names below.
    EXPECT_EQ(run.out, QStringLiteral("真实桌面合成验收：16 项；外侧变化像素 %1\n").arg(exterior));
    EXPECT_EQ(report.value("capture"),
        QJsonValue("ScreenCaptureKit display composite including ONLY offline fixture windows; not host.cacheDisplay"));
    EXPECT_EQ(report.value("halo_margin_points"), QJsonValue(28));
    EXPECT_EQ(report.value("slider"), QJsonValue(35));
    EXPECT_EQ(report.value("paid_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("preferences_written"), QJsonValue(false));
    EXPECT_EQ(report.value("system_reduce_motion_modified"), QJsonValue(false));
    EXPECT_EQ(report.value("limitations").toArray(),
        QJsonArray({ "No physical refraction or scene magnification", "No long-duration CPU/GPU benchmark",
            "Other display scaling combinations not exercised" }));
    EXPECT_EQ(report.value("native_glass"),
        QJsonValue("Restored prior-approved A3 thin-crystal Canvas plate; no NSVisualEffectView; original foreground ring unchanged"));
    // Only the opening braces of the screen frame text are checked, not its numbers.
    EXPECT_TRUE(report.value("screen_frame").toString().startsWith(QStringLiteral("{{")));
    const double scale = report.value("screen_scale").toDouble();
    // The scale sizes every expected crop below; a zero scale would make each expected size zero.
    ASSERT_GT(scale, 0);
    // The first check name embeds the exterior count, so it must agree with
    // exterior_changed_pixels.
    EXPECT_EQ(report.value("checks").toArray(),
        QJsonArray({ QStringLiteral("真实屏幕窗口边界之外有流光像素：%1").arg(exterior), "光晕窗口外扩28pt，原字幕坐标不变",
            "外扩光晕窗口鼠标穿透", "调整前后原环锚点不变", "拖动期间外侧流光相位稳定", "松开后外侧流光柔和恢复",
            "减少动态分支的真实合成光晕静止（未更改系统设置）", "四角缩放时光晕随原框同步：topLeading",
            "四角缩放时光晕随原框同步：topTrailing", "四角缩放时光晕随原框同步：bottomLeading",
            "四角缩放时光晕随原框同步：bottomTrailing", "窄窗/屏幕边缘仍按原框定位；屏外像素自然不可见",
            "完成后光晕窗口移除、内容释放，无残留时间线", "重复进入退出不累积光晕子窗口", "重复触发调整不重建或累积窗口",
            "手势中完成仍保存并退出，无重建幽灵窗口" }));

    // Every capture is the 720 × 300 pt backdrop crop, but the screen-edge one, which the screen cuts.
    const QSize crop(int(720 * scale), int(300 * scale));
    // Eleven captures must each be exactly the crop size, for example 1440 × 600 at scale 2, with
    // an opaque corner pixel.
    for (const char* file : { "desktop-before-adjustment.png", "desktop-halo-dark.png", "desktop-halo-light.png",
             "desktop-halo-complex.png", "desktop-reduced-motion.png", "desktop-narrow-centered.png", "desktop-completed.png",
             "desktop-reentered.png", "desktop-a3-glass-0.png", "desktop-a3-glass-1.png", "desktop-a3-glass-2.png" }) {
        const QImage image(directory + QLatin1Char('/') + QLatin1String(file));
        ASSERT_FALSE(image.isNull()) << file;
        EXPECT_EQ(image.size(), crop) << file;
        // The opaque backdrop fills the crop's corners.
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 255) << file;
    }
    // The screen-edge capture is cut by the screen: at scale 2 it is 720 to 800 px wide and at
    // most 540 px high.
    const QImage edge(directory + QStringLiteral("/desktop-narrow-screen-edge.png"));
    ASSERT_FALSE(edge.isNull());
    EXPECT_LE(edge.width(), int(400 * scale));
    EXPECT_LE(edge.height(), int(270 * scale));
    EXPECT_GE(edge.width(), int(360 * scale));

    // The halo lights the band outside the panel: the dark capture differs from the one before it just above
    // the panel's top edge (10 pt outside it), in the middle.
    const QImage before(directory + QStringLiteral("/desktop-before-adjustment.png"));
    const QImage dark(directory + QStringLiteral("/desktop-halo-dark.png"));
    // The point (360, 30) pt is scaled to pixels, so it lands at the same spot on any display
    // scale.
    EXPECT_NE(before.pixel(int(360 * scale), int(30 * scale)), dark.pixel(int(360 * scale), int(30 * scale)));

    const QString movie = directory + QStringLiteral("/desktop-halo-six-seconds.mp4");
    const VideoFacts video = probeVideo(movie);
    EXPECT_EQ(video.codec, QStringLiteral("h264"));
    EXPECT_EQ(video.width, crop.width());
    EXPECT_EQ(video.height, crop.height());
    EXPECT_GE(video.duration, 6.0);
    // Frames come at the capture's pace, so the length is judged by the recording's rule rather than by a
    // figure: the last frame is the first whose time reaches 6 s, and it lasts as long as the gap before it.
    const std::vector<double>& times = video.packetTimes;
    // At least two packet times are needed so that the previous frame exists.
    ASSERT_GE(times.size(), 2u);
    const double last = times.back();
    const double previous = times[times.size() - 2];
    EXPECT_GE(last, 6.0);
    // The frame before the last must begin before 6 s, allowing 1/1200 s of rounding.
    EXPECT_LT(previous, 6.0 + 1.0 / 1200);
    // For example, with frames at 5.95 s and 6.02 s, the duration must be 6.09 s within 0.01.
    EXPECT_NEAR(video.duration, last + (last - previous), 0.01);

    // 14 entries: the 12 PNG captures, the movie and the report.
    const QStringList files = sonvela::test::namesIn(directory);
    EXPECT_EQ(files.size(), 14) << files.join(' ').toStdString();
    // Any file under the home's config tree means a preference file was left behind.
    EXPECT_EQ(sonvela::test::pathsBelow(home.filePath(QStringLiteral("config")), QDir::Files), QStringList())
        << "a preference file was left behind";
}

TEST(SubtitleDesktopValidation, AFileInPlaceOfTheDirectoryFailsWithoutAReport)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("occupied"));
    // A regular file occupies the output directory's own path, so the directory cannot be created.
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));

    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, QStringLiteral("桌面合成验收失败："));
    // Besides matching the failure prefix, stderr must end with a newline.
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
}

} // namespace
