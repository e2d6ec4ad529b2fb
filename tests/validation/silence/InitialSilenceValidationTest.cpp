// "--validate-initial-silence" run end to end through the application binary.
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

// This mode is run with no extra environment, like content recovery.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-initial-silence") };

TEST(InitialSilenceValidation, APassingRunWritesItsReportAndSummary)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/silence"));
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "initial-silence wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The 13 in the summary equals the number of sentences in "checks".
    EXPECT_EQ(run.out, QStringLiteral("首次静音验证通过：13项，首次等待、维护循环、自动唤醒与后续静音均通过。\n"));

    const QJsonObject report = readReport(directory + QStringLiteral("/initial-silence-report.json"));
    EXPECT_EQ(report.keys(),
        QStringList({ "checks", "keychain_reads", "passed", "real_cloud_calls", "translation_sessions" }));
    EXPECT_EQ(report.value("passed"), QJsonValue(true));
    // Exactly one translation session is allowed across all thirteen scenarios.
    EXPECT_EQ(report.value("translation_sessions"), QJsonValue(1));
    EXPECT_EQ(report.value("real_cloud_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("keychain_reads"), QJsonValue(0));
    EXPECT_EQ(report.value("checks").toArray(),
        QJsonArray({ "首次无声等待为环绕绿环，未创建云连接", "不足8秒不会提前暂停", "未出过字幕、未建云连接，满8秒也进入静止灰环",
            "首次暂停保留本机监听，不调用云服务", "实际维护循环在首句之前也能触发静音暂停",
            "持续静音保持灰环，监听回调继续，不空转创建云连接", "声音恢复自动连接、环绕绿环，不需先出字幕或手动重启",
            "首次唤醒保留开头音频原始字节", "收到首句后恢复完整静止绿环", "已有字幕的后续静音仍正常灰环并关闭云连接",
            "手动停止正常释放本机监听", "关闭8秒自动暂停时不会改变初始等待", "明确内容恢复优先，不被初始静音覆盖" }));
}

TEST(InitialSilenceValidation, AFileInPlaceOfTheDirectoryFailsWithoutAReport)
{
    QTemporaryDir home;
    // A regular file takes the place of the output directory, so the mode has nowhere to write its
    // report.
    const QString directory = home.filePath(QStringLiteral("occupied"));
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));

    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, QStringLiteral("首次静音验证失败："));
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
    // Every path anywhere under the home is searched, so a report written to any other folder also
    // fails the test.
    for (const QString& path : sonvela::test::pathsBelow(home.path()))
        EXPECT_FALSE(path.endsWith(QStringLiteral("-report.json"))) << path.toStdString();
}

} // namespace
