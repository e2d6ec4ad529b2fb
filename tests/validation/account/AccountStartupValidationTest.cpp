// "--validate-account-startup" run end to end through the application binary.
#include "support/validation/ValidationModeProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::readReport;

// This launches the same application binary as the session test, but selects the startup
// validation mode.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-account-startup") };

// Unlike the session test, this test only prints the wall time and bounds neither the wall time
// nor stderr.
TEST(AccountStartupValidationMode, PassesItsFourteenChecksAndWritesItsReport)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/startup"));
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "account-startup wall time: " << run.wallTimeMs << " ms\n";
    // The ASSERT stops the test before the report is read and shows stderr when the exit status is
    // non-zero.
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("账号启动验证通过：14 项，未访问真实凭证或云服务。\n"));

    const QJsonObject report = readReport(directory + QStringLiteral("/account-startup-report.json"));
    // The keys are compared in sorted order, as QJsonObject::keys() returns them.
    EXPECT_EQ(report.keys(), QStringList({ "checks", "passed", "real_keychain_reads", "real_network_requests" }));
    EXPECT_EQ(report.value("passed"), QJsonValue(true));
    EXPECT_EQ(report.value("real_keychain_reads"), QJsonValue(0));
    EXPECT_EQ(report.value("real_network_requests"), QJsonValue(0));
    // This check text fills five of the 14 positions in the array below, so the report holds
    // repeated entries. The ordered comparison fixes where each repeat must appear.
    const QString bounded = QStringLiteral("恢复任务有界结束");
    EXPECT_EQ(report.value("checks").toArray(),
        QJsonArray({ bounded, "启动连接延迟后自动恢复，无需重新登录", "重试不重复读取钥匙串或并发刷新", "连接失败不删除凭证或修改额度",
            bounded, "持续断网时停止自动重试，提供重新连接", "持续断网保留登录信息", bounded,
            "手动重新连接复用已保存账号并关闭连接面板", bounded, "真正失效的令牌不反复重试，转到登录", "失效令牌清除界面已登录状态",
            bounded, "新用户正常进入邮箱登录" }));
}

// A regular file blocks creation of the "occupied/startup" directory. The run must fail with the
// startup mode's prefix, and its stderr must end in a newline.
TEST(AccountStartupValidationMode, AnOutputPathUnderARegularFileFailsWithoutAReport)
{
    QTemporaryDir home;
    ASSERT_TRUE(sonvela::test::placeRegularFile(home.filePath(QStringLiteral("occupied"))));

    const ModeRun run = mode.run(home.path(), { home.filePath(QStringLiteral("occupied/startup")) });
    sonvela::test::expectFailure(run, QStringLiteral("账号启动验证失败："));
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
}

} // namespace
