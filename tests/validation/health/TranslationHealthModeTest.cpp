// "--validate-translation-health" run end to end through the application binary, on the stand-in speech
// recordings spoken by espeak-ng at build time.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/validation/ValidationModeProcess.h"

#include <unistd.h>

#include <iostream>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::readReport;

const QString option = QStringLiteral("--validate-translation-health");
const QString fixtures = QStringLiteral(SONVELA_SPEECH_FIXTURES);
const QString failurePrefix = QStringLiteral("状态与人声检测验证失败：");
// The three recordings, in the order the report's fixtures and its first checks are expected to
// follow.
const QStringList names = { QStringLiteral("EN-3-FLEURS-官方中译.wav"), QStringLiteral("JA-6-FLEURS-官方中译.wav"),
    QStringLiteral("KO-2-FLEURS-官方中译.wav") };
// One halo image, named halo-<state>.png, is expected for each of these eight states.
const QStringList states = { "idle", "connecting", "waiting", "receiving", "paused", "stalled", "restricted", "failed" };

ModeRun runMode(const QString& application, const QString& home, const QString& directory, const QString& fixtureDirectory)
{
    // Both folders follow the option, the output folder first; the run is allowed 120 s.
    return sonvela::test::runMode(application, option, { directory, fixtureDirectory }, home, { .timeoutMs = 120000 });
}

// The frames of a 16-bit mono WAVE file written by sox (a 44-byte header).
qint64 framesOf(const QString& path)
{
    // For example, a 320,044-byte file holds 160,000 frames, which is 10 s at 16 kHz and 312 whole
    // 512-sample windows.
    return (QFileInfo(path).size() - 44) / 2;
}

TEST(TranslationHealthMode, APassingRunWritesItsReportImagesAndSummary)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/health"));
    const ModeRun run = runMode(QStringLiteral(SONVELA_APPLICATION), home.path(), directory, fixtures);
    std::cout << "translation-health wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out,
        QStringLiteral("状态与内置人声检测验证通过：36项状态断言，真实三语样本、音频完整性、常驻与鼠标穿透均通过。\n"));

    const QJsonObject report = readReport(directory + QStringLiteral("/translation-health-report.json"));
    // keys() is sorted, so this list fixes the exact set of fields.
    EXPECT_EQ(report.keys(), QStringList({ "checks", "fixture_tone_speech_frames", "fixtures", "health_state_assertions",
                                 "keychain_reads", "mean_inference_ms", "network_calls", "p95_inference_ms" }));
    EXPECT_EQ(report.value("health_state_assertions"), QJsonValue(36));
    EXPECT_EQ(report.value("network_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("keychain_reads"), QJsonValue(0));
    // toInt(-1) turns an absent or non-integer field into -1, which then fails the lower bound;
    // the tone may count as speech in at most 19 frames.
    EXPECT_LE(report.value("fixture_tone_speech_frames").toInt(-1), 19);
    EXPECT_GE(report.value("fixture_tone_speech_frames").toInt(-1), 0);
    EXPECT_GT(report.value("mean_inference_ms").toDouble(), 0);
    EXPECT_GT(report.value("p95_inference_ms").toDouble(), 0);

    // Two sentences per recording, 320 for the silent windows, the tone, then the session and panel.
    QStringList expected;
    for (const QString& name : names)
        expected << QStringLiteral("16k单声道人声样本：") + name << QStringLiteral("真实语音累计检测超过3秒：") + name;
    for (int i = 0; i < 320; ++i)
        expected << QStringLiteral("静音不认定为人声");
    expected << "持续有音量的纯音不等于持续人声" << "安装包内检测器成功加载，无外部运行环境" << "本机检测不删改发往翻译的音频"
             << "正在采集等待字幕使用流动绿环" << "新字幕使绿环完整静止" << "静音暂停优先于刚收到字幕的绿环"
             << "失败后红环仍显示在字幕位置" << "停止后灰环常驻且鼠标仍可穿透" << "进入调整可拖动区域"
             << "退出调整恢复穿透且空字幕时状态标识保留";
    QStringList checks;
    for (const QJsonValue& value : report.value("checks").toArray())
        checks << value.toString();
    EXPECT_EQ(checks.size(), 336);
    EXPECT_EQ(checks, expected);

    // One record per recording: its length, whole 512-sample windows, and more than 3 s judged speech.
    const QJsonArray records = report.value("fixtures").toArray();
    ASSERT_EQ(records.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        const QJsonObject record = records.at(i).toObject();
        const qint64 frames = framesOf(QDir(fixtures).filePath(names.at(i)));
        EXPECT_EQ(record.keys(), QStringList({ "audio_seconds", "fixture", "frames", "speech_seconds" }));
        EXPECT_EQ(record.value("fixture").toString(), names.at(i));
        // audio_seconds is the frame count over 16,000, and EXPECT_DOUBLE_EQ allows only a few
        // units in the last place.
        EXPECT_DOUBLE_EQ(record.value("audio_seconds").toDouble(), static_cast<double>(frames) / 16000);
        // Integer division keeps whole windows only, so 160,000 frames give 312.
        EXPECT_EQ(record.value("frames").toInteger(), frames / 512);
        const double speech = record.value("speech_seconds").toDouble();
        EXPECT_GT(speech, 3.0);
        // Each window lasts 512 / 16,000 = 0.032 s, so 4.0 s of speech prints as 125 windows.
        std::cout << names.at(i).toStdString() << ": " << qRound(speech / 0.032) << " of "
                  << record.value("frames").toInteger() << " windows speech\n";
    }

    // One image per activity state, 40 × 40 points, each state drawn differently.
    QSet<QByteArray> distinct;
    for (const QString& state : states) {
        const QString path = directory + QStringLiteral("/halo-") + state + QStringLiteral(".png");
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        // Dividing by the device pixel ratio gives the size in points, so an image drawn at a
        // higher ratio still passes.
        EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(40, 40));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        distinct.insert(file.readAll());
    }
    EXPECT_EQ(distinct.size(), states.size());
}

// Runs that fail at the first check that cannot hold, with the check's sentence and no report.
TEST(TranslationHealthMode, FailingRunsNameTheirReasonAndWriteNoReport)
{
    QTemporaryDir home;
    const QString blocker = home.filePath(QStringLiteral("regular-file"));
    // A regular file that the last case uses as a parent folder.
    ASSERT_TRUE(sonvela::test::placeRegularFile(blocker));

    struct Case {
        const char* label;
        QString directory;
        QString fixtureDirectory;
        QString failure; // the whole failure line, or only its start when it ends in "："
    };
    // Each case breaks one input: a recording at the wrong rate, noise instead of speech, a
    // fixture folder that does not exist, and an output path under a regular file.
    const std::vector<Case> cases = {
        { "44.1 kHz recording", home.filePath("out/rate"), fixtures + "/rate-44k",
            failurePrefix + "16k单声道人声样本：EN-3-FLEURS-官方中译.wav\n" },
        { "white noise", home.filePath("out/noise"), fixtures + "/white-noise",
            failurePrefix + "真实语音累计检测超过3秒：EN-3-FLEURS-官方中译.wav\n" },
        { "missing recordings", home.filePath("out/missing"), home.filePath("nowhere"),
            failurePrefix + home.filePath("nowhere") + "/EN-3-FLEURS-官方中译.wav：" },
        { "output under a regular file", blocker + "/out", fixtures, failurePrefix },
    };
    for (const Case& c : cases) {
        const ModeRun run = runMode(QStringLiteral(SONVELA_APPLICATION), home.path(), c.directory, c.fixtureDirectory);
        EXPECT_EQ(run.status, 1) << c.label;
        // startsWith lets the missing-file case accept any system message after its full-width
        // colon, and lets the last case accept any reason at all.
        EXPECT_TRUE(run.err.startsWith(c.failure)) << c.label << ": " << run.err.toStdString();
        EXPECT_EQ(run.out, QString()) << c.label;
        // Neither the report nor the first halo image may appear.
        EXPECT_FALSE(QFileInfo::exists(c.directory + "/translation-health-report.json")) << c.label;
        EXPECT_FALSE(QFileInfo::exists(c.directory + "/halo-idle.png")) << c.label;
    }
}

// A bundle whose voice model is missing: the program beside its runtime library but no model.
TEST(TranslationHealthMode, AMissingVoiceModelEndsTheRun)
{
    QTemporaryDir bundle;
    const QFileInfo application(QStringLiteral(SONVELA_APPLICATION));
    // The build's root is the parent of the application's folder, where its lib folder lies.
    const QString root = application.absoluteDir().absoluteFilePath(QStringLiteral(".."));
    ASSERT_TRUE(QDir(bundle.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(bundle.path()).mkpath(QStringLiteral("lib/QuilloryVoice")));
    const QString program = bundle.filePath(QStringLiteral("bin/sonvela"));
    // A hard link where the file system allows one, else a copy: the bundle is found from the program's path.
    if (::link(QFile::encodeName(application.absoluteFilePath()).constData(), QFile::encodeName(program).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(application.absoluteFilePath(), program));
    }
    // A symbolic link to the build's ONNX Runtime library, so the library is present while the
    // model stays absent.
    ASSERT_TRUE(QFile::link(QDir(root).absoluteFilePath(QStringLiteral("lib/QuilloryVoice/libonnxruntime.so.1")),
        bundle.filePath(QStringLiteral("lib/QuilloryVoice/libonnxruntime.so.1"))));

    const QString directory = bundle.filePath(QStringLiteral("out"));
    // The bundle folder also serves as home for this run.
    const ModeRun run = runMode(program, bundle.path(), directory, fixtures);
    EXPECT_EQ(run.status, 1);
    // The whole line is fixed: the failure prefix followed by the error's name.
    EXPECT_EQ(run.err, failurePrefix + QStringLiteral("LocalVoiceError.unavailable\n"));
    EXPECT_EQ(run.out, QString());
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/translation-health-report.json")));
}

} // namespace
