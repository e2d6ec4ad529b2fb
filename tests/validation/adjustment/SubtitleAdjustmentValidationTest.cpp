// "--validate-subtitle-adjustment" run end to end through the application binary, at a backing scale of 2
// on the test display (960 × 540 points).
#include "support/validation/OutputListing.h"
#include "support/validation/ValidationModeProcess.h"
#include "support/validation/VideoFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

namespace {

using sonvela::test::FrameCount;
using sonvela::test::ModeRun;
using sonvela::test::probeVideo;
using sonvela::test::readReport;
using sonvela::test::VideoFacts;

const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-subtitle-adjustment"),
    { .timeoutMs = 120000, .scaleFactor = 2 } };
const QString prefix = QStringLiteral("字幕调整流光验收失败：");

// Every entry of the output folder, folders too.
QStringList entries(const QString& directory)
{
    return sonvela::test::namesIn(directory, QDir::AllEntries);
}

// Frames `first` and `second` of the movie, decoded by FFmpeg as packed RGB, one after the other; at most 60 s.
QByteArray decodedFrames(const QString& path, int first, int second)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-vf"),
            QStringLiteral("select=eq(n\\,%1)+eq(n\\,%2)").arg(first).arg(second), QStringLiteral("-vsync"),
            QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
            QStringLiteral("rgb24"), QStringLiteral("-")});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    if (ffmpeg.state() != QProcess::NotRunning) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
    }
    return ffmpeg.readAllStandardOutput();
}

// How many pixels of a band 6 px wide just outside the caption's outline (the view stands 28 pt inside
// the 760 × 240 pt capture) are lit: clearly brighter than the flat dark backdrop.
int litPixelsAroundTheView(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const QColor backdrop = QColor::fromRgbF(0.08f, 0.1f, 0.15f);
    int lit = 0;
    for (int y = 40; y < pixels.height() - 40; ++y) {
        for (int x : {48, 50, 52, pixels.width() - 53, pixels.width() - 51, pixels.width() - 49}) {
            const QColor c = pixels.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() > backdrop.red() + backdrop.green() + backdrop.blue() + 60)
                ++lit;
        }
    }
    return lit;
}

const QStringList screenshots = {"native-dark.png", "native-light.png", "native-complex.png", "native-narrow.png",
    "native-complete.png", "native-reenter.png", "native-reduced-motion.png"};

TEST(SubtitleAdjustmentValidationMode, APassingRunIsSilentWritesEveryFileAndCanRunAgainInTheSameDirectory)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/adjustment"));
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "subtitle-adjustment wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());

    QStringList expectedFiles = screenshots;
    expectedFiles << "native-living-edge.mp4" << "adjustment-report.json";
    expectedFiles.sort();
    EXPECT_EQ(entries(directory), expectedFiles);

    const QJsonObject report = readReport(directory + QStringLiteral("/adjustment-report.json"));
    EXPECT_EQ(report.keys(), QStringList({"checks", "installed", "network_calls", "paid_calls", "reference", "render",
                                 "screenshots", "slider", "video"}));
    EXPECT_EQ(report.value("installed"), QJsonValue(false));
    EXPECT_EQ(report.value("network_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("paid_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("reference"), QJsonValue("HTML v2 / MP4 v1 / PNG v2"));
    EXPECT_EQ(report.value("render"), QJsonValue("production SubtitleView, native SwiftUI Canvas and AppKit"));
    EXPECT_EQ(report.value("slider"), QJsonValue(35));
    EXPECT_EQ(report.value("video"), QJsonValue("native-living-edge.mp4"));
    EXPECT_EQ(report.value("screenshots").toArray(), QJsonArray::fromStringList(screenshots));

    // The sentences: both loop checks per position (0 to exactly 1.0), then the panel, then the mode's end.
    const QJsonArray checks = report.value("checks").toArray();
    ASSERT_EQ(checks.size(), 96);
    EXPECT_EQ(checks.at(0), QJsonValue("六秒无缝循环 0.0"));
    EXPECT_EQ(checks.at(1), QJsonValue("周界没有断口 0.0"));
    EXPECT_EQ(checks.at(6), QJsonValue("六秒无缝循环 0.07500000000000001"));
    EXPECT_EQ(checks.at(80), QJsonValue("六秒无缝循环 1.0"));
    EXPECT_EQ(checks.at(81), QJsonValue("周界没有断口 1.0"));
    EXPECT_EQ(checks.at(82), QJsonValue("35使用HTML滑杆映射，不当作直接描边透明度"));
    // 960 × 540 points: the start frame is centred, y counted upwards from the screen's bottom.
    const QStringList tail = {"左上角缩放：对角固定 (230.0, 150.0, 500.0, 240.0) -> (254.0, 150.0, 476.0, 258.0)",
        "缩放手势结束保持位置与大小", "右上角缩放：对角固定 (230.0, 150.0, 500.0, 240.0) -> (230.0, 150.0, 524.0, 258.0)",
        "缩放手势结束保持位置与大小", "左下角缩放：对角固定 (230.0, 150.0, 500.0, 240.0) -> (254.0, 168.0, 476.0, 222.0)",
        "缩放手势结束保持位置与大小", "右下角缩放：对角固定 (230.0, 150.0, 500.0, 240.0) -> (230.0, 168.0, 524.0, 222.0)",
        "缩放手势结束保持位置与大小", "整框拖动更新位置", "窗口边缘缩放被可见区域约束", "完成退出调整态", "完成后重新进入",
        "减少动态时原生边框静止"};
    for (int i = 0; i < tail.size(); ++i)
        EXPECT_EQ(checks.at(83 + i), QJsonValue(tail.at(i))) << i;

    // Pixel sizes follow the backing scale.
    for (const QString& name : screenshots) {
        const QImage image(directory + QLatin1Char('/') + name);
        EXPECT_EQ(image.size(), name == "native-narrow.png" ? QSize(640, 380) : QSize(1520, 480)) << name.toStdString();
    }
    // The edge light shows round the view in adjustment mode, not after it is finished, and again after
    // re-entry; under reduced motion it is drawn (standing still) round the whole picture.
    EXPECT_GT(litPixelsAroundTheView(QImage(directory + "/native-dark.png")), 200);
    EXPECT_EQ(litPixelsAroundTheView(QImage(directory + "/native-complete.png")), 0);
    EXPECT_GT(litPixelsAroundTheView(QImage(directory + "/native-reenter.png")), 200);
    const QImage reduced = QImage(directory + "/native-reduced-motion.png").convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(reduced.pixelColor(4, reduced.height() / 2), reduced.pixelColor(reduced.width() / 2, reduced.height() / 2));

    const VideoFacts movie = probeVideo(directory + QStringLiteral("/native-living-edge.mp4"), FrameCount::counted);
    EXPECT_EQ(movie.codec, QStringLiteral("h264"));
    EXPECT_EQ(movie.width, 760);
    EXPECT_EQ(movie.height, 240);
    EXPECT_EQ(movie.frames, 90);
    EXPECT_NEAR(movie.duration, 6.0, 0.001);
    // The edge light moves: half-way through the loop the movie shows another picture.
    const QByteArray frames = decodedFrames(directory + QStringLiteral("/native-living-edge.mp4"), 0, 45);
    ASSERT_EQ(frames.size(), 2 * 760 * 240 * 3);
    EXPECT_NE(frames.left(760 * 240 * 3), frames.mid(760 * 240 * 3));

    // Again into the same directory: the movie is replaced, every file is there once more.
    const QDateTime firstMovie = QFileInfo(directory + "/native-living-edge.mp4").lastModified();
    const ModeRun again = mode.run(home.path(), { directory });
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, QString());
    EXPECT_EQ(entries(directory), expectedFiles);
    EXPECT_GT(QFileInfo(directory + "/native-living-edge.mp4").lastModified(), firstMovie);
    EXPECT_EQ(probeVideo(directory + QStringLiteral("/native-living-edge.mp4"), FrameCount::counted).frames, 90);
    EXPECT_EQ(readReport(directory + QStringLiteral("/adjustment-report.json")).value("checks").toArray().size(), 96);
}

TEST(SubtitleAdjustmentValidationMode, AReportThatCannotBeWrittenFailsAfterEveryPictureAndTheMovie)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(directory + QStringLiteral("/adjustment-report.json")));

    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, prefix);
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
    for (const QString& name : screenshots)
        EXPECT_TRUE(QFileInfo(directory + QLatin1Char('/') + name).isFile()) << name.toStdString();
    EXPECT_TRUE(QFileInfo(directory + QStringLiteral("/native-living-edge.mp4")).isFile());
    EXPECT_TRUE(QFileInfo(directory + QStringLiteral("/adjustment-report.json")).isDir());
}

TEST(SubtitleAdjustmentValidationMode, AFileInPlaceOfTheDirectoryFailsWithThePrefix)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("occupied"));
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));

    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, prefix);
    EXPECT_TRUE(QFileInfo(directory).isFile());
}

} // namespace
