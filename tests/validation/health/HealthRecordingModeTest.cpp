// "--validate-health-recording" run end to end through the application binary.
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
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

// Every test here runs the application binary at SONVELA_APPLICATION with this option.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-health-recording") };

TEST(HealthRecordingMode, APassingRunWritesItsReportAndSummary)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/health"));
    // The temporary folder is passed as home, and the output folder two levels below it does not
    // exist yet.
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "health-recording wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();

    const QJsonObject report = readReport(directory + QStringLiteral("/health-recording-report.json"));
    // keys() comes back sorted, so this list fixes the exact set of fields, with nothing else
    // beside them.
    EXPECT_EQ(report.keys(), QStringList({ "app_model_rows", "checks", "health_state_assertions", "keychain_reads",
                                 "network_calls" }));
    EXPECT_EQ(report.value("health_state_assertions").toInt(), 36);
    // These are compared as JSON values, so the field must be the number 0, not absent and not a
    // string.
    EXPECT_EQ(report.value("keychain_reads"), QJsonValue(0));
    EXPECT_EQ(report.value("network_calls"), QJsonValue(0));
    EXPECT_GE(report.value("app_model_rows").toInt(), 4);

    // The store's sentences (1 and 3 per file, 2 per row) come first, then the ten of the model's run.
    const QDir bounded(directory + QStringLiteral("/bounded"));
    int files = 0;
    int rows = 0;
    // Hidden files are counted too, and rows counts newline characters, so a last line without one
    // is not counted.
    for (const QString& name : bounded.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(bounded.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++files;
        rows += static_cast<int>(file.readAll().count('\n'));
    }
    const QJsonArray checks = report.value("checks").toArray();
    // For example, two files holding five rows in all need 2 × 2 + 5 + 7 + 10 = 26 sentences.
    ASSERT_EQ(checks.size(), 2 * files + rows + 7 + 10);
    EXPECT_EQ(checks.at(0).toString(), QStringLiteral("单份日志大小有界"));
    const QStringList tail = { "总大小有界且保留近期记录", "内部字幕ID与文字不会进入默认日志", "没有账号、凭证或字幕字段",
        "超过7天的日志已清理", "符号链接不能将日志写到其他文件", "不安全目录写入失败不创建替代日志",
        "真实维护循环默认定期写入，无需诊断环境变量", "检测器加载结果立即记录", "新字幕后的实际光环状态记录",
        "静音暂停阶段记录", "手动停止后日志刷盘", "实际采集字节时长记录，不依赖工程诊断", "实际上传与后台转发回调均记录",
        "安装包内检测器有效性记录", "AppModel 里的字幕与访问令牌均未写入默认日志", "记录系统没有增加或丢弃翻译音频" };
    // The last 16 sentences are pinned at their places counted from the end, whatever the number
    // of files and rows before them.
    for (qsizetype i = 0; i < tail.size(); ++i)
        EXPECT_EQ(checks.at(checks.size() - tail.size() + i).toString(), tail.at(i));

    // The summary repeats the check count read from the report.
    EXPECT_EQ(run.out,
        QStringLiteral("本机判定记录验证通过：") + QString::number(checks.size())
            + QStringLiteral("项记录检查，36项状态断言；不含音频、字幕或凭证。\n"));

    // The trap's link of that run is still there, and one of an earlier day beside it: a second run into
    // the same folder passes as well, with the trap holding its own link alone, the trap's target
    // untouched and a report anew.
    ASSERT_TRUE(QFile::link(directory + QStringLiteral("/outside.txt"), directory + QStringLiteral("/unsafe/health-20000101-0000.jsonl")));
    const ModeRun again = mode.run(home.path(), { directory });
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.startsWith(QStringLiteral("本机判定记录验证通过："))) << again.out.toStdString();
    const QDir trap(directory + QStringLiteral("/unsafe"));
    // System also lists links and special files, so a second entry of any kind would show here.
    EXPECT_EQ(trap.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 1);
    QFile target(directory + QStringLiteral("/outside.txt"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    // The target must still hold its text, so nothing was written through either link.
    EXPECT_EQ(target.readAll(), QByteArray("UNCHANGED"));
    EXPECT_EQ(readReport(directory + QStringLiteral("/health-recording-report.json")).value("health_state_assertions").toInt(), 36);
}

TEST(HealthRecordingMode, AFileInPlaceOfTheDirectoryFailsWithoutAReport)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("occupied"));
    // A regular file stands where the output folder would be made.
    ASSERT_TRUE(sonvela::test::placeRegularFile(directory));

    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, QStringLiteral("本机判定记录验证失败："));
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
    // No report of any name may be left anywhere under home.
    for (const QString& path : sonvela::test::pathsBelow(home.path()))
        EXPECT_FALSE(path.endsWith(QStringLiteral("-report.json"))) << path.toStdString();
}

} // namespace
