// "--validate-account-session" run end to end through the application binary.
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

// Pairs the application binary named by SONVELA_APPLICATION with the flag that picks the mode.
// Both tests launch that binary through run(), passing a fresh temporary home and the output
// directory as arguments.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-account-session") };

// The output directory sits two levels below the temporary home and does not exist beforehand. A
// pass therefore needs exit status 0, under 10000 ms of wall time, the exact one-line stdout, an
// empty stderr, and the report file.
TEST(AccountSessionValidationMode, PassesAllSeventeenChecksQuicklyAndWritesItsReport)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/session"));
    const ModeRun run = mode.run(home.path(), { directory });
    // The wall time is printed even when the test passes, so the logs keep the measured duration
    // next to the 10000 ms bound checked below.
    std::cout << "account-session wall time: " << run.wallTimeMs << " ms\n";
    // This is an ASSERT rather than an EXPECT so that a failing run shows its stderr and stops
    // before the report is read.
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_LT(run.wallTimeMs, 10000);
    EXPECT_EQ(run.out, QStringLiteral("账号续期验证通过：17 项，未访问真实凭证或云服务。\n"));
    EXPECT_EQ(run.err, QString());

    const QJsonObject report = readReport(directory + QStringLiteral("/account-session-report.json"));
    // QJsonObject::keys() returns the keys sorted, so this list is alphabetical. An extra field or
    // a missing field both fail the test.
    EXPECT_EQ(report.keys(), QStringList({ "checks", "passed", "real_keychain_reads", "real_network_requests" }));
    EXPECT_EQ(report.value("passed"), QJsonValue(true));
    EXPECT_EQ(report.value("real_keychain_reads"), QJsonValue(0));
    EXPECT_EQ(report.value("real_network_requests"), QJsonValue(0));
    // The array comparison is exact and ordered. Its 17 entries must match the count of 17
    // reported on stdout.
    EXPECT_EQ(report.value("checks").toArray(),
        QJsonArray({ "发布客户端只连接固定公网HTTPS，不回退本机隧道", "四个同时启动恢复只发一次续期，登录信息不丢失",
            "十五分钟到期前八个并发操作合并为一次自动续期", "自动续期读取原账号额度，不新增或扣减时长",
            "十五分钟后自动续期，迟到的旧访问拒绝不额外旋转新令牌", "访问令牌被拒绝时续期并重试一次，未误删登录",
            "内存令牌落后时用已保存的新令牌恢复，最多重试一次", "连续竞争有两次请求上限，保留其他进程写入的新登录",
            "offline 保持可重试状态", "offline 不删除本地凭证", "server-error 保持可重试状态", "server-error 不删除本地凭证",
            "网络恢复后复用原账号", "真正过期只有一次请求，清除失效凭证并要求登录",
            "新登录完成后迟到的旧续期不能覆盖或删除新登录", "退出后迟到的账号查询不能重新显示已登录状态",
            "首次使用无保存凭证时直接进入登录，不发送续期请求" }));
}

// A regular file is placed at "occupied", so the requested output path "occupied/session" cannot
// be made into a directory. The run must fail and print the mode's failure prefix.
TEST(AccountSessionValidationMode, AnOutputPathUnderARegularFileFailsWithoutAReport)
{
    QTemporaryDir home;
    ASSERT_TRUE(sonvela::test::placeRegularFile(home.filePath(QStringLiteral("occupied"))));

    const ModeRun run = mode.run(home.path(), { home.filePath(QStringLiteral("occupied/session")) });
    sonvela::test::expectFailure(run, QStringLiteral("账号续期验证失败："));
    // Beyond the prefix, the failure message on stderr must end with a newline.
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
}

} // namespace
