// "--validate-idle-recovery" run end to end through the application binary.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/validation/ValidationModeProcess.h"

#include <iostream>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::readReport;

const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-idle-recovery") };

TEST(IdleRecoveryValidation, APassingRunWritesItsReportAndSummary)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/idle"));
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "idle-recovery wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("暂停恢复验证通过：19 项，真实云调用 0 次。\n"));
    EXPECT_EQ(run.err, QString());

    const QJsonObject report = readReport(directory + QStringLiteral("/idle-recovery-report.json"));
    EXPECT_EQ(report.keys(),
        QStringList({ "capture_instances", "checks", "credentials_read", "passed", "real_cloud_calls", "translation_sessions" }));
    EXPECT_EQ(report.value("passed"), QJsonValue(true));
    EXPECT_EQ(report.value("real_cloud_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("credentials_read"), QJsonValue(false));
    // Captures: the first, the wake, the explicit failure, the watchdog, the one abandoned by the stop
    // and three failed selections. Connections: first sound, after the wake, during the drain, after the
    // silence pause and the backlog reconnect.
    EXPECT_EQ(report.value("capture_instances"), QJsonValue(8));
    EXPECT_EQ(report.value("translation_sessions"), QJsonValue(5));
    EXPECT_EQ(report.value("checks").toArray(), QJsonArray({
        "声音触发翻译连接",
        "首次字幕保留为完整记录",
        "静音八秒后停止云连接且释放旧连接",
        "静音期间不创建额外云连接",
        "长暂停后的屏幕唤醒重建本机监听",
        "唤醒但仍无声时不扣云额度且保留字幕记录",
        "再次播放自动重连并继续生成字幕",
        "旧采集回调不能污染或重启当前会话",
        "明确采集中断自动恢复且重复报错合并",
        "无回调看门狗只恢复本机监听",
        "无回调恢复有三十秒冷却避免重复重建",
        "构造旧连接尚未收尾的恢复场景",
        "收尾期间恢复声音也能自动重连并送出缓冲音频",
        "异常收尾超过期限不会永久堵住自动继续",
        "网络积压中断进入有界自动重连",
        "网络积压恢复后重新生成字幕",
        "自动重连有次数上限且不重试额度拒绝",
        "手动停止取消恢复且不会被迟到回调重新启动",
        "三次恢复失败后如实报错并停止" }));
}

// A failure writes the mode's failure line and no report.
TEST(IdleRecoveryValidation, AnOutputPathUnderARegularFileFails)
{
    QTemporaryDir home;
    const QString blocker = home.filePath(QStringLiteral("regular-file"));
    ASSERT_TRUE(sonvela::test::placeRegularFile(blocker));
    const QString directory = blocker + QStringLiteral("/out");
    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, QStringLiteral("暂停恢复验证失败："));
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/idle-recovery-report.json")));
}

} // namespace
