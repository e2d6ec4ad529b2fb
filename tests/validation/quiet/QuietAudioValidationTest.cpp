// "--validate-quiet-audio" run end to end through the application binary.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/validation/OutputListing.h"
#include "support/validation/ValidationModeProcess.h"
#include <iostream>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::readReport;

// No options are given, so the run uses ApplicationMode's default timeout.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-quiet-audio") };

TEST(QuietAudioValidation, APassingRunWritesItsReportAndSummary)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/quiet"));
    // The output directory is the only argument, under a temporary home so the user's own files
    // are not touched.
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "quiet-audio wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The whole of standard output must be this single pass line, including its newline.
    EXPECT_EQ(run.out, QStringLiteral("轻声验证通过：20 项，无真实云调用。\n"));

    const QJsonObject report = readReport(directory + QStringLiteral("/quiet-audio-report.json"));
    // QJsonObject returns its keys sorted, so comparing to this sorted list rules out any missing
    // or extra field.
    EXPECT_EQ(report.keys(),
        QStringList({ "captured_pcm_modified", "checks", "continuation_threshold", "maximum_upload_gain", "old_threshold",
            "passed", "real_cloud_calls", "real_keychain_reads", "soft_confirmation_ms", "wake_threshold" }));
    EXPECT_EQ(report.value("passed"), QJsonValue(true));
    EXPECT_EQ(report.value("real_cloud_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("real_keychain_reads"), QJsonValue(0));
    // Each threshold is compared as a JSON value, so a change in its number type or its value
    // fails the test.
    EXPECT_EQ(report.value("old_threshold"), QJsonValue(0.008));
    EXPECT_EQ(report.value("wake_threshold"), QJsonValue(0.001));
    EXPECT_EQ(report.value("continuation_threshold"), QJsonValue(0.0005));
    EXPECT_EQ(report.value("soft_confirmation_ms"), QJsonValue(80));
    EXPECT_EQ(report.value("captured_pcm_modified"), QJsonValue(false));
    EXPECT_EQ(report.value("maximum_upload_gain"), QJsonValue(4));
    EXPECT_EQ(report.value("checks").toArray(),
        QJsonArray({ "短小的轻声包不立即误启云连接", "旧门槛以下的持续轻声80毫秒可唤醒", "分离的轻微短音不拼成持续人声",
            "已连接时更轻的讲话也维持会话，不累计成静音", "近静音底噪不会维持云会话", "审核恢复的静音门槛独立，连续轻声不被当成停顿",
            "持续轻声逐步增强，最大4倍，样本数与时长不变", "轻声后突然的大音量不会继承增益或产生新削波", "正常音量不额外放大或衰减",
            "近静音底噪不被主动拉高，纯静音样本不变", "增益处理不丢字节，奇数残余由发送缓冲对齐", "等待确认轻声时保留起音，无云端请求",
            "首次轻声触发连接，首包和后续音频逐字节完整发送", "持续低音量讲话重置静音时钟，采集PCM未删减，上传增益单独验证",
            "连接期间低于能量门槛的音频仍完整上传，不逐包删掉", "真正静音八秒后仍暂停云翻译，并继续本机监听",
            "暂停后近静音底噪不重连，仅留200毫秒本地回看", "暂停后轻声自动继续，80毫秒确认期的开头完整保留",
            "手动停止后轻声不会重启采集或翻译", "离线测试设置视频语种不会写入或覆盖用户偏好" }));
}

TEST(QuietAudioValidation, AFileInPlaceOfTheDirectoryFailsWithoutAReport)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("occupied"));
    // A regular file occupies the output path, so the mode cannot create its directory.
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));

    const ModeRun run = mode.run(home.path(), { directory });
    // expectFailure checks the failure run against this failure prefix.
    sonvela::test::expectFailure(run, QStringLiteral("轻声验证失败："));
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
    // Searches everything under the home, not just the output path, so a report written anywhere
    // there fails the test.
    for (const QString& path : sonvela::test::pathsBelow(home.path()))
        EXPECT_FALSE(path.endsWith(QStringLiteral("-report.json"))) << path.toStdString();
}

} // namespace
