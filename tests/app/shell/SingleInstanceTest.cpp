/*
 * Checks the guard that keeps one copy of the program running by holding an exclusive lock on a
 * file in a data folder under a per-test temporary root. Each test builds Options whose activate,
 * alert and report callbacks record into fixture fields, so the assertions read what the guard
 * asked for rather than any window or dialog. holdLock plays a rival process by taking an flock on
 * a descriptor of its own; this works inside one process because flock locks belong to open file
 * descriptions. The tests cover the first copy winning, stale files being taken over, paths that
 * must not be followed or written, and parsing of the identifier kept in the file.
 */
#include "app/shell/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // The folder sits two levels below the temporary root, and the first test does not make it
    // beforehand, so acquiring has to create it.
    QString directory() const { return root.path() + QStringLiteral("/data/Sonvela"); }
    QString lockPath() const { return directory() + QStringLiteral("/instance.lock"); }

    SingleInstance::Options options()
    {
        SingleInstance::Options made;
        made.directory = directory();
        // activate records the process identifier the guard found in a held lock, alert counts
        // failures shown to the user, and report collects the text lines.
        made.activate = [this](qint64 pid) { activated.push_back(pid); };
        made.alert = [this] { ++alerts; };
        made.report = [this](const QString& line) { reports.append(line); };
        return made;
    }

    QByteArray lockContents() const
    {
        QFile file(lockPath());
        // A marker instead of an empty array, so a missing file can never match an expected empty
        // content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // Holds the lock file from another open file, as another process would, with the given contents.
    int holdLock(const QByteArray& contents)
    {
        QDir().mkpath(directory());
        // O_TRUNC makes the file hold exactly the given bytes and nothing left from an earlier
        // case.
        const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        // LOCK_NB makes a lock that is already held fail at once instead of blocking the test; the
        // returned descriptor must stay open, because closing it releases the lock.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(::write(fd, contents.constData(), contents.size()), contents.size());
        return fd;
    }

    QTemporaryDir root;
    std::vector<qint64> activated;
    int alerts = 0;
    QStringList reports;
    // The decimal form of this process's identifier, which the guard is expected to write followed
    // by one newline.
    const QByteArray ownPid = QByteArray::number(qint64(::getpid()));
};

TEST_F(SingleInstanceTest, FirstCopyTakesTheLockAndWritesItsIdentifier)
{
    SingleInstance guard(options());
    ASSERT_TRUE(guard.acquireOrActivateExisting());
    // Exactly the identifier and a newline, with no other text.
    EXPECT_EQ(lockContents(), ownPid + '\n');
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(lockPath()).constData(), &status), 0);
    // Only the permission bits are compared: the file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_GE(guard.lockDescriptor(), 0);
    EXPECT_TRUE(activated.empty());
    EXPECT_EQ(alerts, 0);

    // A second guard finds the lock held by a copy of this program and asks it to come forward.
    SingleInstance second(options());
    // The second guard's own open conflicts with the first lock, so it reads this process's
    // identifier, asks once for activation and returns false without rewriting the file.
    EXPECT_FALSE(second.acquireOrActivateExisting());
    EXPECT_EQ(activated, std::vector<qint64> { ::getpid() });
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(lockContents(), ownPid + '\n');
}

TEST_F(SingleInstanceTest, StaleLockOfAnEndedCopyIsTakenOver)
{
    QDir().mkpath(directory());
    QFile stale(lockPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // An unlocked file whose text is longer than the new content; after the takeover only the
    // identifier and newline may remain, so nothing of the old tail may survive.
    stale.write("2147483000\nleft over from a longer identifier\n");
    stale.close();

    SingleInstance guard(options());
    ASSERT_TRUE(guard.acquireOrActivateExisting());
    EXPECT_EQ(lockContents(), ownPid + '\n');
    EXPECT_EQ(alerts, 0);
}

TEST_F(SingleInstanceTest, LinkDirectoryOrUnmakeableFolderShowsTheAlert)
{
    // Each case prepares one unusable path and names the error number whose system text must end
    // the reported line.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // The system's text for the error the line names.
        int error;
    };
    const QTemporaryDir outside;
    const QString elsewhere = outside.path() + QStringLiteral("/elsewhere");
    const std::vector<Case> cases = {
        { "symbolic link", [&] {
             QDir().mkpath(directory());
             QFile target(elsewhere);
             ASSERT_TRUE(target.open(QIODevice::WriteOnly));
             target.write("kept");
             target.close();
             // The link points at a real file, and the check after the loop requires that file to
             // keep its contents.
             ASSERT_TRUE(QFile::link(elsewhere, lockPath()));
         }, ELOOP },
        { "dangling symbolic link", [&] {
             QDir().mkpath(directory());
             ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/missing"), lockPath()));
         }, ELOOP },
        { "directory", [&] { ASSERT_TRUE(QDir().mkpath(lockPath())); }, EISDIR },
        { "folder is a file", [&] {
             QDir().mkpath(root.path() + QStringLiteral("/data"));
             QFile blocker(directory());
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         }, ENOTDIR },
        { "folder read-only", [&] {
             QDir().mkpath(directory());
             // Mode 0500 removes write permission, so the lock file cannot be created inside the
             // folder.
             ASSERT_EQ(::chmod(QFile::encodeName(directory()).constData(), 0500), 0);
         }, ::geteuid() == 0 ? 0 : EACCES },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Write permission is restored first, otherwise the read-only folder left by the previous
        // case could not be emptied.
        if (QFileInfo(directory()).isDir())
            ::chmod(QFile::encodeName(directory()).constData(), 0700);
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        alerts = 0;
        reports.clear();
        c.prepare();
        if (c.error == 0)
            continue; // the superuser writes into a read-only folder
        SingleInstance guard(options());
        EXPECT_FALSE(guard.acquireOrActivateExisting());
        EXPECT_EQ(alerts, 1);
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0], QStringLiteral("Sonvela: cannot lock the data folder %1: %2")
                                  .arg(directory(), QString::fromLocal8Bit(std::strerror(c.error))));
        EXPECT_TRUE(activated.empty());
        // A failed acquisition leaves no descriptor behind.
        EXPECT_EQ(guard.lockDescriptor(), -1);
    }
    ::chmod(QFile::encodeName(directory()).constData(), 0700);
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("kept"));
}

TEST_F(SingleInstanceTest, LockHeldByAnythingButACopyEndsSilently)
{
    // A lock held with any of these contents ends the guard quietly: no activation and no alert.
    const std::vector<QByteArray> contents = {
        "", // empty
        "4711x\n", // not an identifier
        "1\n", // another program
        "2147483000\n", // no such process
    };
    for (const QByteArray& text : contents) {
        SCOPED_TRACE(text.toStdString());
        const int fd = holdLock(text);
        SingleInstance guard(options());
        EXPECT_FALSE(guard.acquireOrActivateExisting());
        EXPECT_TRUE(activated.empty());
        EXPECT_EQ(alerts, 0);
        ::close(fd);
    }
    // Surrounding white space is read past.
    const int fd = holdLock(" " + ownPid + "\n");
    SingleInstance guard(options());
    EXPECT_FALSE(guard.acquireOrActivateExisting());
    EXPECT_EQ(activated, std::vector<qint64> { ::getpid() });
    ::close(fd);
}

TEST(SingleInstance, ParsesTheLockFileIdentifier)
{
    // Accepted: optional sign, surrounding white space, decimal digits within qint32; for example
    // "2147483648" is one past the maximum and is refused, and "0x10" and "47 11" fail because
    // only whole decimal text counts.
    const std::vector<std::pair<QByteArray, std::optional<qint32>>> cases = {
        { " 4711\n", 4711 },
        { "4711", 4711 },
        { "+4711", 4711 },
        { "-5", -5 },
        { "\t\n 12 \r\n", 12 },
        { "2147483647", 2147483647 },
        { "-2147483648", std::numeric_limits<qint32>::min() },
        { "2147483648", std::nullopt },
        { "99999999999999999999", std::nullopt },
        { "4711x", std::nullopt },
        { "47 11", std::nullopt },
        { "", std::nullopt },
        { "  \n", std::nullopt },
        { "+", std::nullopt },
        { "0x10", std::nullopt },
        { "\xff\xfe", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SingleInstance::parseProcessIdentifier(text), expected) << text.toStdString();
}

} // namespace
} // namespace sonvela
