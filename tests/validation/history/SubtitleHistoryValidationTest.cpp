// "--validate-history-library" run end to end through the application binary.
#include "support/validation/ValidationModeProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sonvela::test::ModeRun;
using sonvela::test::readReport;

const sonvela::test::ApplicationMode mode { QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-history-library"),
    { .timeoutMs = 180000 } };
const QString failurePrefix = QStringLiteral("字幕记录库验证失败：");
const QString libraryPassLine = QStringLiteral("字幕记录库验证通过：27 项，真实磁盘恢复、导出、删除与深浅外观通过。");
const QString integrationPassLine = QStringLiteral("字幕记录集成验证通过：句子回调、自动恢复与实际停止路径通过。");
const QString ownerA = QString(64, u'a');

int modeOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return static_cast<int>(status.st_mode & 07777);
}

// The entries of a folder whose names start with `prefix`, as full paths.
QStringList entriesStartingWith(const QString& folder, const QString& prefix)
{
    QStringList paths;
    for (const QString& name : QDir(folder).entryList({ prefix + QLatin1Char('*') }, QDir::AllEntries | QDir::Hidden | QDir::System))
        paths.append(folder + QLatin1Char('/') + name);
    return paths;
}

// The one failure line of standard error (the store may add lines of its own); empty when there is none.
QString failureLine(const QString& standardError)
{
    for (const QString& line : standardError.split(QLatin1Char('\n'))) {
        if (line.startsWith(failurePrefix) && line.size() > failurePrefix.size())
            return line;
    }
    return QString();
}

const QJsonArray libraryChecks { "增量字幕合并保存为一句", "迟到草稿不会覆盖定稿", "未正常结束的磁盘记录重启后标记中断",
    "更新保留首次收到这句的时间", "纯文本包含译文和未完成标记", "时间戳从本次会话开始计算", "查看与导出使用相同会话时间戳",
    "真实 UTF-8 文本文件中日韩字符完整", "进行中会话不可误删", "手动停止保留定稿与最后草稿", "重连命名空间归在同一用户会话",
    "重新开始保留上一段记录", "没有字幕的启动不留下空会话", "新记录库实例恢复全部会话并按时间排序", "异常结束标记重启后保留",
    "重命名真实持久保存", "切换账号不显示另一账号的历史", "切回原账号恢复旧记录", "删除清理磁盘记录，后续保存不会复活",
    "本机文件与账号目录仅当前系统用户读写", "损坏记录不妨碍其他会话，原文件不删除", "拒绝非法账号目录",
    "磁盘失败明确提示并保留内存文本", "磁盘恢复后可重试保存", "保存恢复后清除过期故障提示",
    "原生首页、三个设置分类和记录库均生成深浅外观渲染", "原生窗口向下扩展、收回与快速往返切换保留顶边，尺寸不累计漂移" };

TEST(SubtitleHistoryValidationMode, APassingRunWritesBothReportsTheExportTheRendersAndPrivateArchives)
{
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out/history"));
    const ModeRun run = mode.run(home.path(), { directory });
    std::cout << "history-library wall time: " << run.wallTimeMs << " ms\n";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, libraryPassLine + QLatin1Char('\n') + integrationPassLine + QLatin1Char('\n'));

    const QJsonObject library = readReport(directory + QStringLiteral("/history-library-report.json"));
    EXPECT_EQ(library.keys(), QStringList({ "checks", "credentials_read", "passed", "real_cloud_calls" }));
    EXPECT_EQ(library.value("checks").toArray(), libraryChecks);
    EXPECT_EQ(library.value("credentials_read"), QJsonValue(false));
    EXPECT_EQ(library.value("passed"), QJsonValue(true));
    EXPECT_EQ(library.value("real_cloud_calls"), QJsonValue(0));

    const QJsonObject integration = readReport(directory + QStringLiteral("/history-integration-report.json"));
    EXPECT_EQ(integration.keys(), QStringList({ "checks", "credentials_read", "passed", "real_cloud_calls" }));
    EXPECT_EQ(integration.value("checks").toArray(),
        QJsonArray({ "真实句子回调保存草稿与定稿", "静音与新上游命名空间保留同一会话", "实际 stop 路径归档并持久保存" }));
    EXPECT_EQ(integration.value("credentials_read"), QJsonValue(false));
    EXPECT_EQ(integration.value("passed"), QJsonValue(true));
    EXPECT_EQ(integration.value("real_cloud_calls"), QJsonValue(0));

    QFile exported(directory + QStringLiteral("/UTF8-字幕.txt"));
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), QStringLiteral("我们开始测试字幕。\n\n【未完成】日本語と韩语 안녕하세요\n").toUtf8());

    // Seven renders per appearance, at the sizes of the views they show.
    const struct {
        const char* stem;
        QSize size;
    } renders[] = { { "home-login-", { 410, 300 } }, { "settings-general-", { 410, 450 } },
        { "settings-subtitle-", { 410, 530 } }, { "settings-account-", { 410, 450 } }, { "home-", { 410, 300 } },
        { "home-running-", { 410, 300 } }, { "history-", { 650, 490 } } };
    int pictures = 0;
    for (const char* theme : { "light", "dark" }) {
        for (const auto& render : renders) {
            const QString name = QString::fromLatin1(render.stem) + QString::fromLatin1(theme) + QStringLiteral(".png");
            const QImage image(directory + QLatin1Char('/') + name, "PNG");
            EXPECT_EQ(image.size(), render.size) << name.toStdString();
            pictures += image.isNull() ? 0 : 1;
        }
    }
    EXPECT_EQ(pictures, 14);
    EXPECT_EQ(entriesStartingWith(directory, QString()).filter(QStringLiteral(".png")).size(), 14);
    // The light and dark renders of one view differ.
    EXPECT_NE(QImage(directory + QStringLiteral("/home-light.png")), QImage(directory + QStringLiteral("/home-dark.png")));

    // The scenarios' archive: the renamed first session and the corrupt file, private to the user.
    const QStringList archives = entriesStartingWith(directory, QStringLiteral("archive-"));
    ASSERT_EQ(archives.size(), 1);
    const QString ownerFolder = archives.first() + QLatin1Char('/') + ownerA;
    EXPECT_EQ(modeOf(archives.first()), 0700);
    EXPECT_EQ(modeOf(ownerFolder), 0700);
    const QStringList sessionFiles = QDir(ownerFolder).entryList(QDir::Files);
    ASSERT_EQ(sessionFiles.size(), 2);
    int corrupt = 0;
    for (const QString& name : sessionFiles) {
        QFile file(ownerFolder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (bytes == "broken-json") {
            ++corrupt;
            continue;
        }
        EXPECT_EQ(modeOf(file.fileName()), 0600);
        EXPECT_TRUE(bytes.contains(QStringLiteral("技术分享").toUtf8()));
    }
    EXPECT_EQ(corrupt, 1);
    // The unwritable-disk archive, written once the blocking file was gone.
    const QStringList blocked = entriesStartingWith(directory, QStringLiteral("blocked-"));
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_TRUE(QFileInfo(blocked.first()).isDir());
    EXPECT_EQ(modeOf(blocked.first()), 0700);
    EXPECT_EQ(QDir(blocked.first() + QLatin1Char('/') + ownerA).entryList(QDir::Files).size(), 1);
    // The integration stage's archive of owner "local".
    const QStringList modelArchives = entriesStartingWith(directory, QStringLiteral("model-history-"));
    ASSERT_EQ(modelArchives.size(), 1);
    EXPECT_EQ(QDir(modelArchives.first() + QStringLiteral("/local")).entryList(QDir::Files).size(), 1);
    // Nothing reached the user's own history folder.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("data/Sonvela/SubtitleHistory"))));

    // A second run in the same directory replaces the files and makes archives of its own.
    const ModeRun again = mode.run(home.path(), { directory });
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, run.out);
    EXPECT_EQ(entriesStartingWith(directory, QStringLiteral("archive-")).size(), 2);
    EXPECT_EQ(entriesStartingWith(directory, QStringLiteral("model-history-")).size(), 2);
    EXPECT_EQ(readReport(directory + QStringLiteral("/history-library-report.json")), library);
}

TEST(SubtitleHistoryValidationMode, AnOutputPathUnderARegularFileFails)
{
    QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(sonvela::test::placeRegularFile(file));
    const ModeRun run = mode.run(home.path(), { file + QStringLiteral("/out") });
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(failureLine(run.err).isEmpty()) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
}

// Whether this computer lets a process become an unprivileged user of a user namespace of its own.
bool canDropRights()
{
    static const bool allowed = [] {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), { QStringLiteral("-U"), QStringLiteral("--map-user=4242"), QStringLiteral("true") });
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }();
    return allowed;
}

// The mode as a user without any rights beyond a folder's owner bits: an unprivileged user of a user
// namespace of its own (root passes over permissions, and so does the root of the namespace the other
// mode tests use), or this process's own user when that is not root and no namespace can be made.
ModeRun runWithoutRights(const QString& home, const QString& directory)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(environment);
    const QStringList command { mode.application, mode.option, directory };
    if (canDropRights()) {
        process.start(QStringLiteral("unshare"),
            QStringList { QStringLiteral("-U"), QStringLiteral("-n"), QStringLiteral("--map-user=4242"),
                QStringLiteral("--map-group=4242") } + command);
    } else {
        process.start(command.first(), command.mid(1));
    }
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished(5000);
        return { -1, {}, {} };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()) };
}

TEST(SubtitleHistoryValidationMode, AnUnreadableScratchArchiveFailsWithoutAReport)
{
    if (::geteuid() == 0 && !canDropRights())
        GTEST_SKIP() << "no user namespace to drop the rights of root in";
    QTemporaryDir home;
    const QString directory = home.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(directory));
    ASSERT_EQ(::chmod(QFile::encodeName(directory).constData(), 0), 0);
    const ModeRun run = runWithoutRights(home.path(), directory);
    ASSERT_EQ(::chmod(QFile::encodeName(directory).constData(), 0700), 0);
    EXPECT_EQ(run.status, 1);
    // The archive reader's load of the scratch archive is what fails.
    EXPECT_TRUE(failureLine(run.err).contains(directory + QStringLiteral("/archive-"))) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/history-library-report.json")));
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/history-integration-report.json")));
}

} // namespace
