// "--validate-main-transition" run end to end through the application binary on the test display.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/validation/OutputListing.h"
#include "support/validation/ValidationModeProcess.h"
#include "support/validation/VideoFacts.h"
#include <iostream>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::probeVideo;
using sonvela::test::readReport;
using sonvela::test::VideoFacts;

// Shared by the first and last tests: the application binary from the build definition, the
// transition flag, and a 120000 ms timeout, since the run records six seconds of video and drives
// many page switches.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-main-transition"),
    { .timeoutMs = 120000 } };

// What every passing trace leaves: the report, its samples, the summary line, two screenshots and the
// recording, and no preference file.
void expectCompleteTrace(const ModeRun& run, const QString& home, const QString& directory)
{
    // ASSERT returns from the helper on a nonzero exit, so none of the file checks below run
    // against a failed run; stderr is printed to show why.
    ASSERT_EQ(run.status, 0) << run.err.toStdString();

    const QJsonObject report = readReport(directory + QStringLiteral("/transition-trace.json"));
    // QJsonObject::keys returns keys in sorted order, so the expected list is alphabetical, and
    // any extra or missing key fails the comparison.
    EXPECT_EQ(report.keys(),
        QStringList({ "display_scale", "endpoint_content_height", "header_screen_range_pt", "keychain_reads", "paid_calls",
            "preferences_written", "samples", "scope", "window_top_max_drift_pt" }));
    EXPECT_EQ(report.value("keychain_reads"), QJsonValue(0));
    EXPECT_EQ(report.value("paid_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("preferences_written"), QJsonValue(false));
    EXPECT_GT(report.value("display_scale").toDouble(), 0);
    EXPECT_NEAR(report.value("endpoint_content_height").toDouble(), 300, 0.6);
    // The -1 default turns a missing or non-numeric value into -1, which then fails the EXPECT_GE
    // checks against zero.
    const double drift = report.value("window_top_max_drift_pt").toDouble(-1);
    const double range = report.value("header_screen_range_pt").toDouble(-1);
    EXPECT_GE(drift, 0);
    EXPECT_LT(drift, 0.6);
    EXPECT_GE(range, 0);
    EXPECT_LT(range, 0.6);

    // The samples: every key, stages in the script's order, the window really growing for the settings page
    // and its top edge and header standing still.
    const QJsonArray samples = report.value("samples").toArray();
    // Requiring more than 100 samples also makes samples.first() on the next line valid.
    ASSERT_GT(samples.size(), 100);
    QStringList stages;
    double tallest = 0;
    double lastAt = -1;
    // The first sample's window top is the reference; every later sample must stay within 0.6 pt
    // of it.
    const double baselineTop = samples.first().toObject().value("window_top").toDouble();
    for (const QJsonValue& value : samples) {
        const QJsonObject sample = value.toObject();
        EXPECT_EQ(sample.keys(),
            QStringList({ "at", "category", "content_height", "frame", "header_local", "header_top", "host_height", "settings",
                "stage", "window_top" }));
        const QString stage = sample.value("stage").toString();
        // Only a change of stage adds an entry, so consecutive samples collapse into one; a stage
        // that returns later is added again and breaks the comparison.
        if (stages.isEmpty() || stages.last() != stage)
            stages.append(stage);
        // lastAt starts at -1, so the first sample passes; after that, times must never decrease.
        EXPECT_GE(sample.value("at").toDouble(), lastAt);
        lastAt = sample.value("at").toDouble();
        EXPECT_NEAR(sample.value("window_top").toDouble(), baselineTop, 0.6);
        // The frame text must be two brace pairs of numbers; only the origin pair may be negative.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{\\{-?[0-9.e+-]+, -?[0-9.e+-]+\\}, \\{[0-9.e+-]+, [0-9.e+-]+\\}\\}$"))
                        .match(sample.value("frame").toString())
                        .hasMatch())
            << sample.value("frame").toString().toStdString();
        tallest = std::max(tallest, sample.value("content_height").toDouble());
    }
    // Across all samples, the largest content height must reach 530 pt.
    EXPECT_NEAR(tallest, 530, 0.6) << "the subtitle settings page never reached its height";
    // The expected stage order is baseline, then 3 rounds of 3 categories with 2 stages each (18),
    // then interrupt-0 to interrupt-17, then settled-home, 38 entries in all.
    QStringList expected { QStringLiteral("baseline") };
    for (int round = 0; round < 3; ++round)
        for (const char* category : { "general", "subtitles", "account" })
            expected << QStringLiteral("to-settings-") + QLatin1String(category) << QStringLiteral("to-home-") + QLatin1String(category);
    for (int i = 0; i < 18; ++i)
        expected << QStringLiteral("interrupt-") + QString::number(i);
    expected << QStringLiteral("settled-home");
    EXPECT_EQ(stages, expected);

    // A whole number gets a ".0" suffix, so 0 prints as "0.0"; any other value prints with 17
    // significant digits, so 0.25 prints as "0.25".
    const auto measure = [](double value) {
        return value == double(qint64(value)) ? QString::number(qint64(value)) + QStringLiteral(".0") : QString::number(value, 'g', 17);
    };
    // stdout must be exactly this one summary line, with the sample count and both measures.
    EXPECT_EQ(run.out, QStringLiteral("Transition trace: %1 samples; top drift %2pt; header range %3pt\n")
                           .arg(samples.size())
                           .arg(measure(drift), measure(range)));

    // Two screenshots of one 430 × 580 pt crop, and six seconds of H.264 of the same crop.
    const double scale = report.value("display_scale").toDouble();
    // Sizes truncate toward zero: at scale 2 each image must be 860 × 1160 pixels.
    for (const char* file : { "main-home.png", "main-settings-subtitles.png" }) {
        const QImage image(directory + QLatin1Char('/') + QLatin1String(file));
        ASSERT_FALSE(image.isNull()) << file;
        EXPECT_EQ(image.size(), QSize(int(430 * scale), int(580 * scale))) << file;
        // The window sits 10 pt inside the crop's left and top edges; the crop's corner is transparent.
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0) << file;
        // A point 20 pt in from the top and left is inside the window, so it must be fully opaque.
        EXPECT_EQ(qAlpha(image.pixel(int(20 * scale), int(20 * scale))), 255) << file;
    }
    // The home page ends 300 pt below the window's top; the subtitle settings reach further down.
    const QImage homePage(directory + QStringLiteral("/main-home.png"));
    const QImage settings(directory + QStringLiteral("/main-settings-subtitles.png"));
    // At 400 pt down the home page (10 pt margin plus 300 pt) has ended, so this pixel is
    // transparent; the settings page (10 plus 530) still covers it.
    EXPECT_EQ(qAlpha(homePage.pixel(int(200 * scale), int(400 * scale))), 0);
    EXPECT_EQ(qAlpha(settings.pixel(int(200 * scale), int(400 * scale))), 255);

    const VideoFacts video = probeVideo(directory + QStringLiteral("/main-native-transition.mp4"));
    EXPECT_EQ(video.codec, QStringLiteral("h264"));
    // Odd pixel sizes are rounded up to even: at scale 1.5 the width 645 becomes 646 and the
    // height 870 stays.
    EXPECT_EQ(video.width, int(430 * scale) + int(430 * scale) % 2);
    EXPECT_EQ(video.height, int(580 * scale) + int(580 * scale) % 2);
    EXPECT_NEAR(video.duration, 6.0, 0.3);
    // Nothing else is written: no temporary file of the recorder stays behind.
    const QStringList files = sonvela::test::namesIn(directory);
    // Exactly these four names must be present, so any leftover recorder file fails.
    EXPECT_EQ(files, QStringList({ "main-home.png", "main-native-transition.mp4", "main-settings-subtitles.png", "transition-trace.json" }));
    // The temporary home's config folder must contain no files after the run.
    EXPECT_EQ(sonvela::test::pathsBelow(home + QStringLiteral("/config"), QDir::Files), QStringList())
        << "a preference file was left behind";
}

TEST(MainTransitionValidation, APassingRunWritesTheTraceScreenshotsAndRecording)
{
    // The temporary directory serves as the run's home and is removed when the test ends.
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/transition"));
    // The output directory does not exist yet; it is the only argument.
    const ModeRun run = mode.run(home.path(), { directory });
    // Wall time goes to stdout for tracking how long the mode takes.
    std::cout << "main-transition wall time: " << run.wallTimeMs << " ms\n";
    expectCompleteTrace(run, home.path(), directory);
}

// The scene mode wins over any other option and runs the trace on the application's own main window.
TEST(MainTransitionValidation, TheSceneModeTracesTheRealMainWindow)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/scene"));
    // The display-recommendations flag and its path come first, yet the scene flag must decide the
    // run: the complete trace lands in the scene directory.
    const ModeRun run = sonvela::test::runMode(QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-display-recommendations"),
        { home.filePath(QStringLiteral("other")), QStringLiteral("--validate-main-scene"), directory }, home.path(),
        { .timeoutMs = 120000 });
    std::cout << "main-scene wall time: " << run.wallTimeMs << " ms\n";
    expectCompleteTrace(run, home.path(), directory);
    // The other mode's output path must not have been created.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("other"))));
}

TEST(MainTransitionValidation, TheSceneModeFailsWithItsOwnPrefix)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("occupied"));
    // A regular file occupies the output path, so the run cannot create its directory there.
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));
    const ModeRun run = sonvela::test::runMode(QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-main-scene"),
        { directory }, home.path(), { .timeoutMs = 60000 });
    // Failure means exit status 1, a newline-terminated stderr carrying the scene mode's prefix,
    // and nothing on stdout.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(run.err.contains(QStringLiteral("真实Scene切换验收失败："))) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
}

TEST(MainTransitionValidation, AFileInPlaceOfTheDirectoryFailsWithoutAReport)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("occupied"));
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));

    const ModeRun run = mode.run(home.path(), { directory });
    // The same occupied path given to the transition mode must fail with that mode's own prefix.
    sonvela::test::expectFailure(run, QStringLiteral("主窗口切换验收失败："));
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
}

} // namespace
