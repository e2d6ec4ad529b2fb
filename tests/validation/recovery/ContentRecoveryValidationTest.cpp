// "--validate-content-recovery" run end to end through the application binary.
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

// Unlike the display mode, this one is run with no extra environment.
const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-content-recovery") };

TEST(ContentRecoveryValidation, APassingRunWritesItsReportAndSummary)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/content"));
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "content-recovery wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The 44 in the summary equals the number of sentences expected in "checks".
    EXPECT_EQ(run.out, QStringLiteral("局部恢复验证通过：44 项，未上传拒绝内容或访问真实凭证。\n"));
    // A passing run writes nothing at all to stderr.
    EXPECT_EQ(run.err, QString());

    const QJsonObject report = readReport(directory + QStringLiteral("/content-recovery-report.json"));
    // The keys come back sorted, so this list pins the report's exact key set.
    EXPECT_EQ(report.keys(),
        QStringList({ "checks", "exact_word_localization_supported", "maximum_boundary_wait_seconds",
            "maximum_recoveries_per_minute", "passed", "quiet_boundary_ms", "real_cloud_calls", "real_keychain_reads" }));
    EXPECT_EQ(report.value("passed"), QJsonValue(true));
    EXPECT_EQ(report.value("real_cloud_calls"), QJsonValue(0));
    EXPECT_EQ(report.value("real_keychain_reads"), QJsonValue(0));
    // The 180 ms boundary, the 3 s wait and the three recoveries a minute are the same numbers the
    // check sentences below describe.
    EXPECT_EQ(report.value("quiet_boundary_ms"), QJsonValue(180));
    EXPECT_EQ(report.value("maximum_boundary_wait_seconds"), QJsonValue(3.0));
    EXPECT_EQ(report.value("maximum_recoveries_per_minute"), QJsonValue(3));
    EXPECT_EQ(report.value("exact_word_localization_supported"), QJsonValue(false));
    // The seventeen gate scenarios, then the two model runs and the stop checks; each of the nine waits
    // is numbered with the checks recorded before it.
    EXPECT_EQ(report.value("checks").toArray(), QJsonArray({
        "首次拒绝进入隔离，开启恢复预算",
        "错误前已排队的回调不会进入新连接",
        "与错误时间交叠的整包音频保守丢弃",
        "两个分离的短停顿不拼成一个边界",
        "180毫秒停顿后同包的下一句起音逐字节保留，支持碎包",
        "短停顿提前恢复后，原3秒期限不会再次隔离正常音频",
        "持续背景声在隔离期内不上传，也不会冒充安静边界",
        "3秒到期自动解除等待，与期限交叠的整包保守丢弃",
        "超时清除残留碎包，丢弃计量不遗漏也不重复",
        "超时后迟到的隔离期回调仍不能进入新连接",
        "持续有声没有安静停顿时，期限之后的新音频完整通过",
        "超时恢复仍占用同一个每分钟三次预算",
        "维护计时不会提前解除3秒隔离",
        "没有采集回调时计时也会解除等待且只执行一次",
        "维护计时释放后，旧安静包被丢弃而未来新音频可通过",
        "每60秒最多自动恢复三次",
        "恢复预算随时间窗口释放",
        "异步恢复在验证期限内完成（17）",
        "记录只含已有定稿",
        "拒绝只关闭旧云连接、清空旧缓存，采集继续运行",
        "保留定稿字幕和记录，只撤下失败的未定稿",
        "隔离期间不创建云会话，不上传或重放拒绝段尾部",
        "混合包仅留下静音尾部时，重新测量音量，不误启云翻译",
        "异步恢复在验证期限内完成（23）",
        "异步恢复在验证期限内完成（24）",
        "重连期间仅缓冲下一句，恰好送出一次，未夹带旧缓存",
        "重连就绪不会清空上一条定稿",
        "新连接时间从零开始、句子ID重用，仍能延续字幕并保留独立记录",
        "旧连接迟到的拒绝与字幕不能污染新会话",
        "边界后仍无声不启用云翻译（第2次）",
        "异步恢复在验证期限内完成（30）",
        "边界后仍无声不启用云翻译（第3次）",
        "异步恢复在验证期限内完成（32）",
        "异步恢复在验证期限内完成（33）",
        "第四次拒绝停止自动恢复，成功字幕不重置次数上限",
        "异步恢复在验证期限内完成（35）",
        "实际采集路径的持续有声在隔离期内不创建云连接",
        "异步恢复在验证期限内完成（37）",
        "实际维护计时按3秒上限释放，不因无后续音频而开启云连接",
        "维护释放后，迟到旧语音和当前纯静音都不会触发云翻译",
        "异步恢复在验证期限内完成（40）",
        "无需暂停视频，新音频在超时后自动连接、只送一次并保留定稿记录",
        "用户停止后，迟到音频不能自动重启",
        "内容拒绝不会混入重放缓存的普通网络重试" }));
}

// A failure writes the mode's failure line and no report, and leaves an earlier report alone.
TEST(ContentRecoveryValidation, AnOutputPathUnderARegularFileFails)
{
    QTemporaryDir home;
    // A regular file is placed here so that the output directory, one level below it, cannot be
    // made.
    const QString blocker = home.filePath(QStringLiteral("regular-file"));
    ASSERT_TRUE(sonvela::test::placeRegularFile(blocker));
    const QString directory = blocker + QStringLiteral("/out");
    const ModeRun run = mode.run(home.path(), { directory });
    sonvela::test::expectFailure(run, QStringLiteral("局部恢复验证失败："));
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
    // No report may appear at the intended path after the failure.
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/content-recovery-report.json")));
}

} // namespace
