// "--validate-final-visual" run end to end through the application binary with generated reference
// recordings.
#include "support/validation/ValidationModeProcess.h"
#include "support/windows/CompositingManager.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::readReport;

// Each run of the application gets a 120 s timeout and a backing scale of 2, so the screenshot
// sizes checked below are in device pixels.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-final-visual"),
    { .timeoutMs = 120000, .scaleFactor = 2 } };
// Every failure this file expects begins with this prefix; where a reason is known, the whole
// error output is the prefix, the reason and one newline.
const QString failurePrefix = QStringLiteral("最终视觉验收失败：");

// A recording of `count` frames [time, uniforms] whose frames 282 and 924 are violet-cyan and 636 and
// 1206 red-blue; `adjust` changes a frame's uniforms after that.
QString writeReference(const QString& path, int count, const std::function<void(int, QJsonObject&)>& adjust = {})
{
    // Each frame is a two-element array of its time in seconds at 60 fps and its uniforms, so
    // frame 282 sits at 4.7 s.
    QJsonArray frames;
    for (int i = 0; i < count; ++i) {
        // The phase climbs 0.01 per frame from 0.5 (frame 282 has 3.32), while the other uniforms
        // stay fixed unless a reference frame or `adjust` changes them.
        QJsonObject uniforms { { "phase", 0.5 + 0.01 * i }, { "amp", 1.1 }, { "uVioletCyan", 0.0 }, { "uRedBlue", 0.0 },
            { "uWeave", 0.2 }, { "uPeakA", 0.3 }, { "uPeakB", 0.1 } };
        // Frames 282 and 924 form the violet-cyan group; 636 and 1206 form the red-blue group,
        // with 1206 at 0.75 instead of 0.95.
        if (i == 282 || i == 924)
            uniforms["uVioletCyan"] = 0.95;
        if (i == 636)
            uniforms["uRedBlue"] = 0.95;
        if (i == 1206)
            uniforms["uRedBlue"] = 0.75;
        // `adjust` runs after the reference values are set, so it can overwrite them, as the
        // malformed cases do.
        if (adjust)
            adjust(i, uniforms);
        frames.append(QJsonArray { i / 60.0, uniforms });
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject { { "frames", frames }, { "fps", 60 } }).toJson(QJsonDocument::Compact));
    return path;
}

// The mode is run only with the compositing manager running; the assertion stops the test at once
// if it did not start.
TEST(AuralumeFinalPaletteValidation, APassingRunChecksEverySizeAndTheContinuousMotion)
{
    sonvela::test::CompositingManager compositor;
    ASSERT_TRUE(compositor.isRunning()) << "xcompmgr did not start";
    QTemporaryDir home;
    // 1207 frames is the smallest count that still holds frame 1206, the last reference frame.
    const QString motion = writeReference(home.filePath("motion.json"), 1207);
    const QString directory = home.filePath("out/final");
    const ModeRun run = mode.run(home.path(), { directory, motion });
    std::cout << "--validate-final-visual wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The line states the samples actually checked: 12 views at three sizes.
    EXPECT_EQ(run.out, QStringLiteral("Final-mixed-v4 原生配色：3 档、3 背景、36 个同相位样本；连续 120 秒通过。\n"));

    // Only files are listed, sorted by name: exactly three screenshots and the report, nothing
    // else.
    EXPECT_EQ(QDir(directory).entryList(QDir::Files, QDir::Name),
        QStringList({ "final-mixed-v4-native-100.png", "final-mixed-v4-native-125.png", "final-mixed-v4-native-150.png",
            "final-palette-report.json" }));
    EXPECT_EQ(QImage(directory + "/final-mixed-v4-native-125.png").size(), QSize(1280, 696));
    const QJsonObject report = readReport(directory + "/final-palette-report.json");
    // The whole object is compared, so any added or missing key fails; `source` holds the
    // recording's file name without its directory.
    EXPECT_EQ(report,
        QJsonObject({ { "source", "motion.json" }, { "reference_frames", QJsonArray { 282, 636, 924, 1206 } },
            { "native_captures", 3 }, { "samples", 36 }, { "continuous_seconds", 120 }, { "violet_seen", true },
            { "red_seen", true }, { "paid_calls", 0 }, { "real_subtitles_read", 0 } }));
}

TEST(AuralumeFinalPaletteValidation, AMalformedReferenceIsRefusedWithItsReason)
{
    QTemporaryDir home;
    QFile garbage(home.filePath("garbage.json"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("{\"frames\": [");
    garbage.close();
    // Every case pairs a recording with the reason expected for it; an empty reason, for a missing
    // file or broken JSON, checks only the prefix.
    const struct {
        QString motion;
        QString reason;
    } cases[] = {
        { writeReference(home.filePath("short.json"), 1206), "Final palette fixture or display unavailable" },
        { writeReference(home.filePath("text.json"), 1207,
              [](int i, QJsonObject& uniforms) {
                  // 0.95 stored as text instead of a number makes frame 924 count as incomplete.
                  if (i == 924)
                      uniforms["uVioletCyan"] = "0.95";
              }),
            "Incomplete final palette reference frame 924" },
        { writeReference(home.filePath("weak.json"), 1207,
              [](int i, QJsonObject& uniforms) {
                  // Frame 636 drops to the 0.75 that frame 1206 also has, and the run must refuse
                  // it as differing groups.
                  if (i == 636)
                      uniforms["uRedBlue"] = 0.75;
              }),
            "Final palette reference groups differ" },
        { home.filePath("missing.json"), {} },
        { garbage.fileName(), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.motion.toStdString());
        // All cases write into the same `out` directory, so the check after each run also catches
        // a report left behind by an earlier case.
        const ModeRun run = mode.run(home.path(), { home.filePath("out"), c.motion });
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.isEmpty());
        if (c.reason.isEmpty())
            EXPECT_TRUE(run.err.startsWith(failurePrefix)) << run.err.toStdString();
        else
            EXPECT_EQ(run.err, failurePrefix + c.reason + "\n");
        EXPECT_FALSE(QFile::exists(home.filePath("out/final-palette-report.json")));
    }
}

} // namespace
