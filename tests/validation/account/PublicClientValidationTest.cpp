// "--validate-public-client" through the application binary, on the runs that end before the first
// request: no signed-in account, a second copy of the program, an output path under a regular file.
#include "FixtureWav.h"

#include "support/validation/ValidationModeProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using sonvela::test::ModeOptions;
using sonvela::test::ModeRun;

const QString option = QStringLiteral("--validate-public-client");
const QString prefix = QStringLiteral("公网客户端验收未通过：");

// The application under a path of its own: the single-instance check counts every running process of the
// same executable path as another copy, and other tests may run the build's binary meanwhile.
QString ownApplication(const QTemporaryDir& directory)
{
    const QString path = directory.filePath(QStringLiteral("sonvela"));
    if (::link(SONVELA_APPLICATION, QFile::encodeName(path).constData()) != 0) {
        EXPECT_TRUE(QFile::copy(QStringLiteral(SONVELA_APPLICATION), path)) << "cannot place the application";
    }
    return path;
}

QString writeWav(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sonvela::test::standardWav());
    return path;
}

TEST(PublicClientValidationMode, WithoutAStoredAccountItEndsBeforeAnyRequest)
{
    // No network at all where the computer allows it: a request would fail as an unreachable service
    // instead of ending on the missing account.
    struct Case {
        const char* name;
        bool wavPresent;
    };
    for (const Case& c : { Case { "empty keyring", true }, Case { "empty keyring, missing recording", false } }) {
        QTemporaryDir home;
        const QString application = ownApplication(home);
        const QString wav = home.filePath(QStringLiteral("speech.wav"));
        if (c.wavPresent)
            writeWav(wav);
        const QString directory = home.filePath(QStringLiteral("out/public"));
        ModeOptions options;
        options.timeoutMs = 60000;
        const ModeRun run = sonvela::test::runMode(QStringLiteral(SONVELA_PRIVATE_KEYRING_SCRIPT), application,
            { option, directory, wav }, home.path(), options);
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err.toStdString();
        // The private session bus may add its own notes before the failure line.
        EXPECT_TRUE(run.err.endsWith(QStringLiteral("\n") + prefix + QStringLiteral("未恢复原账号\n"))
            || run.err == prefix + QStringLiteral("未恢复原账号\n"))
            << c.name << ": " << run.err.toStdString();
        EXPECT_EQ(run.err.count(prefix), 1) << c.name;
        EXPECT_EQ(run.out, QString()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/public-client.json"))) << c.name;
    }
}

TEST(PublicClientValidationMode, AnotherRunningCopyEndsItWithStatusTwoBeforeAnythingElse)
{
    QTemporaryDir home;
    const QString application = ownApplication(home);
    const QString lockDirectory = home.filePath(QStringLiteral("data/Sonvela"));
    ASSERT_TRUE(QDir().mkpath(lockDirectory));
    const QByteArray lockPath = QFile::encodeName(lockDirectory + QStringLiteral("/instance.lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    ASSERT_EQ(::write(fd, pid.constData(), static_cast<size_t>(pid.size())), pid.size());

    const QString directory = home.filePath(QStringLiteral("out/public"));
    const ModeRun run = sonvela::test::runMode(application, option,
        { directory, writeWav(home.filePath(QStringLiteral("speech.wav"))) }, home.path());
    ::close(fd);
    EXPECT_EQ(run.status, 2) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QString());
    EXPECT_FALSE(QFileInfo::exists(directory));
}

TEST(PublicClientValidationMode, AnOutputPathUnderARegularFileFailsFirst)
{
    QTemporaryDir home;
    const QString application = ownApplication(home);
    ASSERT_TRUE(sonvela::test::placeRegularFile(home.filePath(QStringLiteral("occupied"))));

    const ModeRun run = sonvela::test::runMode(application, option,
        { home.filePath(QStringLiteral("occupied/public")), writeWav(home.filePath(QStringLiteral("speech.wav"))) },
        home.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, prefix + QStringLiteral("Not a directory\n"));
    EXPECT_EQ(run.out, QString());
}

} // namespace
