// "--validate-auralume" run end to end through the application binary at a backing scale of 2.
#include "support/validation/ValidationModeProcess.h"
#include "support/validation/VideoFacts.h"
#include "support/windows/CompositingManager.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::readReport;

// The option the binary is run with, and the text that begins stderr when the run fails; both
// tests below check stderr against this prefix.
const QString option = QStringLiteral("--validate-auralume");
const QString failurePrefix = QStringLiteral("Auralume验收失败：");

// Both tests launch the binary through this helper, so they share one option, a 300 s timeout and
// a backing scale of 2. The output directory is the only positional argument, and the extra
// environment is empty unless a test passes one.
ModeRun runAuralume(const QString& home, const QString& directory, const QProcessEnvironment& extra = {})
{
    // With scaleFactor 2, every captured size is twice its size in points: 760 × 380 pt becomes
    // 1520 × 760 px, 420 × 210 becomes 840 × 420, and 720 × 300 becomes 1440 × 600.
    return sonvela::test::runMode(QStringLiteral(SONVELA_APPLICATION), option, { directory }, home,
        { .timeoutMs = 300000, .extraEnvironment = extra, .scaleFactor = 2 });
}

// Lists regular files only, sorted by name, so indexed lookups follow name order. A directory that
// does not exist yields an empty list, which the suites check at the end relies on.
QStringList filesIn(const QString& directory, const QString& pattern)
{
    return QDir(directory).entryList({ pattern }, QDir::Files, QDir::Name);
}

// The list is compared as a whole array, so the order and the count of these names must match the
// report exactly.
const QStringList integrationChecks = { "原生AppModel缺省Auralume关闭", "无连接成功时仍为蓝青连接，未使用演示计时器",
    "生产连接成功路径转为全彩等待", "生产字幕回调提交新鲜单调时钟事件", "重复定稿不延长活跃包络", "非当前连接回包不生成光效事件",
    "真实静音暂停分支转白色波动", "内容受限恢复分支使用蓝青紫", "真实失败分支为红色", "真实停止路径恢复Quillory字标" };

// A compositor must be running before the binary starts; the assertion stops the test early when
// it is not.
TEST(AuralumeValidation, APassingRunWritesEveryStageAndItsLines)
{
    sonvela::test::CompositingManager compositor;
    ASSERT_TRUE(compositor.isRunning()) << "xcompmgr did not start";
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/auralume"));
    const ModeRun run = runAuralume(home.path(), directory);
    // The wall time is only printed, never asserted.
    std::cout << "--validate-auralume wall time: " << run.wallTimeMs << " ms\n";
    // No file is examined unless the run exits 0; on failure, stderr is shown.
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // 10 preference reads, 617 motion checks and 1 to close them, 20 on screen and 27 at the end.
    EXPECT_EQ(run.out,
        QStringLiteral("Fixed phase native pixel captures:48; records:864; physical scale:2.0\n"
                       "Quiet native quality:240 samples,0 failures\n"
                       "Auralume native checks: 675; dense600+native600; GPU timers afterOFF 0\n"));

    // Integration stage.
    const QJsonObject integration = readReport(directory + QStringLiteral("/integration-report.json"));
    // QJsonObject::keys() returns its keys sorted, so the expected list is alphabetical, and
    // equality also rules out any extra key.
    EXPECT_EQ(integration.keys(), QStringList({ "checks", "keychain_reads", "paid_calls", "preferences_written" }));
    EXPECT_EQ(integration.value("checks").toArray(), QJsonArray::fromStringList(integrationChecks));
    EXPECT_EQ(integration.value("keychain_reads"), QJsonValue(0));
    EXPECT_EQ(integration.value("paid_calls"), QJsonValue(0));
    EXPECT_EQ(integration.value("preferences_written"), QJsonValue(false));

    // Fixed-phase pixels: 48 screenshots of the 760 × 380 pt panel, 864 records proving the fixed samples.
    const QString pixels = directory + QStringLiteral("/fixed-pixels");
    const QStringList shots = filesIn(pixels, QStringLiteral("*.png"));
    EXPECT_EQ(shots.size(), 48);
    EXPECT_TRUE(shots.contains("after-44x20-offset0.png"));
    EXPECT_TRUE(shots.contains("after-55x25-offsetX250-Y0.png"));
    EXPECT_TRUE(shots.contains("after-66x30-offset375.png"));
    // The 760 × 380 pt panel at scale 2 gives 1520 × 760 px.
    EXPECT_EQ(QImage(pixels + QStringLiteral("/after-66x30-offset375.png")).size(), QSize(1520, 760));
    const QJsonObject geometry = readReport(pixels + QStringLiteral("/pixel-geometry.json"));
    // The keys are again sorted alphabetically, and the match must be exact.
    EXPECT_EQ(geometry.keys(),
        QStringList({ "captures", "fixed_samples", "label", "paid_calls", "physical_screen_scale", "preferences_written" }));
    EXPECT_EQ(geometry.value("label"), QJsonValue("after"));
    EXPECT_EQ(geometry.value("captures"), QJsonValue(48));
    EXPECT_EQ(geometry.value("physical_screen_scale"), QJsonValue(2.0));
    // 864 records over 48 captures is 18 samples per capture.
    const QJsonArray records = geometry.value("fixed_samples").toArray();
    ASSERT_EQ(records.size(), 864);
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        // Columns 3 and above must be mute and the rest waiting; only waiting records have their
        // amplitude pinned, at 1.339.
        const bool mute = record.value("column").toInt() >= 3;
        ASSERT_EQ(record.value("mode"), QJsonValue(mute ? "mute" : "waiting"));
        // The presented phase and amplitude must equal the requested ones in every record.
        ASSERT_EQ(record.value("presented_phase"), record.value("phase"));
        ASSERT_EQ(record.value("presented_amplitude"), record.value("amplitude"));
        if (!mute) {
            ASSERT_EQ(record.value("amplitude"), QJsonValue(1.339));
        }
        ASSERT_EQ(record.value("offset_pt"), record.value("offset_x_pt"));
    }
    // The last record belongs to the last capture named above. A 66 pt bound at scale 2 gives a
    // 132 px texture.
    const QJsonObject last = records.last().toObject();
    EXPECT_EQ(last.value("file"), QJsonValue("after-66x30-offset375.png"));
    EXPECT_EQ(last.value("bounds_width_pt"), QJsonValue(66.0));
    EXPECT_EQ(last.value("actual_texture_width_px"), QJsonValue(132));

    // Quiet quality: the underlay, 40 captures of the 420 × 210 pt panel, the report, two stills and a movie.
    const QString quiet = directory + QStringLiteral("/quiet-quality");
    // The digit after "quiet-" keeps quiet-motion-start.png and quiet-motion-end.png out of the 40
    // numbered captures.
    const QStringList captures = filesIn(quiet, QStringLiteral("quiet-[0-9]*.png"));
    EXPECT_EQ(captures.size(), 40);
    // The zero-padded index makes name order equal capture order, so entries 0 and 39 are the
    // first and last captures.
    EXPECT_EQ(captures.value(0), "quiet-00-phase00.90-x000-y000.png");
    EXPECT_EQ(captures.value(39), "quiet-39-phase04.36-x375-y375.png");
    for (const QString still : { "underlay.png", "quiet-motion-start.png", "quiet-motion-end.png" })
        EXPECT_EQ(QImage(quiet + QLatin1Char('/') + still).size(), QSize(840, 420)) << still.toStdString();
    // The movie is not decoded; it only has to be larger than 1000 bytes.
    EXPECT_GT(QFile(quiet + QStringLiteral("/quiet-native-motion.mp4")).size(), 1000);
    const QJsonObject quality = readReport(quiet + QStringLiteral("/quiet-quality-report.json"));
    EXPECT_EQ(quality.value("captures"), QJsonValue(40));
    // 240 samples over 40 captures is six per capture.
    EXPECT_EQ(quality.value("native_samples"), QJsonValue(240));
    EXPECT_EQ(quality.value("fixed_phase_samples"), QJsonValue(24));
    EXPECT_EQ(quality.value("independent_xy_offsets"), QJsonValue(16));
    EXPECT_EQ(quality.value("area_resolve_samples_per_final_pixel"), QJsonValue(64));
    EXPECT_EQ(quality.value("failures").toArray(), QJsonArray());
    EXPECT_EQ(quality.value("samples").toArray().size(), 240);
    EXPECT_EQ(quality.value("thresholds").toArray().size(), 3);
    // With six samples per capture, index 7 × 6 + 4 = 46 is the fifth sample of capture 07, which
    // its file name confirms.
    const QJsonObject sample = quality.value("samples").toArray().at(7 * 6 + 4).toObject();
    EXPECT_EQ(sample.value("file"), QJsonValue("quiet-07-phase04.40-x000-y000.png"));
    EXPECT_EQ(sample.value("mode"), QJsonValue("idle"));
    EXPECT_EQ(sample.value("background"), QJsonValue(1));
    EXPECT_EQ(sample.value("left_connected_arc_bins"), QJsonValue(32));

    // On screen and at the end: 30 screenshots of the 720 × 300 pt backdrop area, the states video and the
    // report.
    const QStringList aurix = filesIn(directory, QStringLiteral("aurix-*.png"));
    // All 30 must exist, but only the eight listed below have their size checked.
    EXPECT_EQ(aurix.size(), 30);
    for (const QString name : { "aurix-default-off.png", "aurix-idle-light.png", "aurix-size-125-idle-light.png",
             "aurix-stalled-background1.png", "aurix-dense-output.png", "aurix-reduced-motion.png", "aurix-adjustment-halo35.png",
             "aurix-return-a3.png" })
        EXPECT_EQ(QImage(directory + QLatin1Char('/') + name).size(), QSize(1440, 600)) << name.toStdString();
    // Codec, width and height are joined into one string, so a failure shows all three at once.
    const sonvela::test::VideoFacts states = sonvela::test::probeVideo(directory + QStringLiteral("/aurix-native-states.mp4"));
    EXPECT_EQ(QStringLiteral("%1 %2x%3").arg(states.codec).arg(states.width).arg(states.height), QStringLiteral("h264 1440x600"));
    EXPECT_NEAR(states.duration, 9.0, 0.3);
    const QJsonObject report = readReport(directory + QStringLiteral("/auralume-report.json"));
    // The keys are sorted alphabetically and must match exactly.
    EXPECT_EQ(report.keys(),
        QStringList({ "active_timers_after_off", "checks", "dense_events", "keychain_reads", "limitations",
            "native_dense_duration_s", "native_dense_events", "native_dense_submissions", "paid_calls", "preferences_written",
            "rendered_frames", "renderer", "screen_scale" }));
    const QJsonArray checks = report.value("checks").toArray();
    // This is an assertion so that the indexed reads below stay in range. 10 + 617 + 1 + 20 + 27 =
    // 675. Index 10 is the first motion check and 609 is fresh-600. Index 627 closes the motion
    // checks, 628 to 647 are the on-screen checks, and 648 to 674 are the end checks.
    ASSERT_EQ(checks.size(), 675);
    EXPECT_EQ(checks.at(0), QJsonValue("缺省/缺失偏好默认OFF"));
    EXPECT_EQ(checks.at(10), QJsonValue("fresh-1接受"));
    EXPECT_EQ(checks.at(609), QJsonValue("fresh-600接受"));
    EXPECT_EQ(checks.at(616), QJsonValue("拒绝无效事件-7"));
    EXPECT_EQ(checks.at(628), QJsonValue("默认OFF没有光效渲染器或时钟"));
    EXPECT_EQ(checks.at(647), QJsonValue("密集回包不提高GPU提交频率：30Hz独立时钟"));
    EXPECT_EQ(checks.at(674), QJsonValue("关闭后原A3双击区域恢复"));
    EXPECT_EQ(report.value("dense_events"), QJsonValue(600));
    EXPECT_EQ(report.value("native_dense_events"), QJsonValue(600));
    // Submissions are capped at 31 per second plus 8. For example, a 4.8 s burst allows at most
    // 156.8, a margin above a 30 Hz clock.
    const double duration = report.value("native_dense_duration_s").toDouble();
    EXPECT_GE(duration, 4.8);
    EXPECT_LE(report.value("native_dense_submissions").toDouble(), 31 * duration + 8);
    EXPECT_EQ(report.value("active_timers_after_off"), QJsonValue(0));
    EXPECT_EQ(report.value("screen_scale"), QJsonValue(2.0));
    EXPECT_EQ(report.value("preferences_written"), QJsonValue(false));
    EXPECT_EQ(report.value("paid_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("keychain_reads"), QJsonValue(0));
    EXPECT_EQ(report.value("limitations").toArray().size(), 4);

    // The scratch suite is gone and the user's own preferences were never written.
    EXPECT_TRUE(filesIn(home.filePath("config/Sonvela/suites"), "*").isEmpty());
    EXPECT_FALSE(QFile::exists(home.filePath("config/Sonvela/preferences.json")));
}

// Two failing runs share one temporary home, so the file placed first blocks both.
TEST(AuralumeValidation, AFailingRunPrintsThePrefixAndEndsWithOne)
{
    QTemporaryDir home;
    // The output directory cannot be made: a file stands where its parent should be.
    ASSERT_TRUE(sonvela::test::placeRegularFile(home.filePath(QStringLiteral("file"))));
    const ModeRun blocked = runAuralume(home.path(), home.filePath(QStringLiteral("file/out")));
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(blocked.out.isEmpty());
    EXPECT_TRUE(blocked.err.startsWith(failurePrefix)) << blocked.err.toStdString();

    // Preferences that cannot reach the disk do not survive a restart: the suite is written in this process
    // only, the restarted program reads OFF, and the desktop stage stops at its third check.
    const QString directory = home.filePath(QStringLiteral("out"));
    QProcessEnvironment unwritable;
    unwritable.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("file/config")));
    const ModeRun lost = runAuralume(home.path(), directory, unwritable);
    EXPECT_EQ(lost.status, 1);
    EXPECT_TRUE(lost.out.isEmpty()) << lost.out.toStdString();
    // The failure line names the check that failed and ends with a newline.
    EXPECT_TRUE(lost.err.contains(failurePrefix + QStringLiteral("ON在独立进程重启后保持\n"))) << lost.err.toStdString();
    // The integration report exists but the fixed-pixels directory does not, so the run passed
    // integration and stopped before the fixed-phase pixel stage.
    EXPECT_TRUE(QFile::exists(directory + QStringLiteral("/integration-report.json")));
    EXPECT_FALSE(QFile::exists(directory + QStringLiteral("/fixed-pixels")));
}

} // namespace
