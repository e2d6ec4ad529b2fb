/*
 * Decides whether this process becomes the user's single running copy. acquireOrActivateExisting
 * first scans processRoot for an older copy run by the same user from the same executable. It then
 * creates the data folder, opens the lock file, takes a non-blocking exclusive flock and writes
 * its own pid into the file. When either test finds another copy, activate receives that copy's
 * pid and the call returns false. Setup errors go through fail, which reports the error and shows
 * the alert. The lock lasts as long as m_lockDescriptor stays open, which is until the destructor
 * closes it.
 */
#include "app/shell/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvela {

namespace {

// For example, root "/proc", pid 1234 and entry "exe" give "/proc/1234/exe".
QString processPath(const QString& root, qint64 pid, const char* entry)
{
    return root + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/') + QLatin1String(entry);
}

std::optional<uid_t> processOwner(const QString& root, qint64 pid)
{
    // The owner of the process's directory under the root is taken as the process's user.
    struct stat status {};
    const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + QString::number(pid));
    if (::stat(path.constData(), &status) != 0)
        return std::nullopt;
    return status.st_uid;
}

// Makes the folder and its missing parents; 0, or the errno of the step that failed.
int makeDirectories(const QString& directory)
{
    // The search starts at index 1 to skip the leading slash: "/a/b" tries mkdir "/a", then
    // "/a/b".
    const QString path = QDir::cleanPath(QDir(directory).absolutePath());
    qsizetype next = path.indexOf(QLatin1Char('/'), 1);
    for (;;) {
        const QString prefix = next < 0 ? path : path.left(next);
        const QByteArray encoded = QFile::encodeName(prefix);
        if (::mkdir(encoded.constData(), 0777) != 0) {
            const int error = errno;
            struct stat status {};
            // EEXIST is accepted only when the existing path is a directory; a regular file in the
            // way gives ENOTDIR.
            if (error != EEXIST)
                return error;
            if (::stat(encoded.constData(), &status) != 0)
                return errno;
            if (!S_ISDIR(status.st_mode))
                return ENOTDIR;
        }
        if (next < 0)
            return 0;
        next = path.indexOf(QLatin1Char('/'), next + 1);
    }
}

} // namespace

QString SingleInstance::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Sonvela");
}

SingleInstance::SingleInstance(Options options)
    : m_options(std::move(options))
    , m_ownExecutable(QFileInfo(processPath(m_options.processRoot, ::getpid(), "exe")).symLinkTarget())
{
}

SingleInstance::~SingleInstance()
{
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

std::optional<qint32> SingleInstance::parseProcessIdentifier(const QByteArray& contents)
{
    const QString text = QString::fromUtf8(contents).trimmed();
    qsizetype index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == QLatin1Char('+') || text[index] == QLatin1Char('-'))) {
        negative = text[index] == QLatin1Char('-');
        ++index;
    }
    // Empty text, or a sign with no digits, has no value.
    if (index == text.size())
        return std::nullopt;
    qint64 magnitude = 0;
    for (; index < text.size(); ++index) {
        const QChar digit = text[index];
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return std::nullopt;
        magnitude = magnitude * 10 + (digit.unicode() - '0');
        // Stops as soon as the magnitude passes 2147483648, so a long digit string cannot overflow
        // qint64.
        if (magnitude > qint64(2147483648LL))
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    // The magnitude 2147483648 is allowed only with a minus sign: "-2147483648" parses, while
    // "2147483648" is refused here.
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<qint32>(value);
}

bool SingleInstance::isCopyOfThisApplication(qint64 pid) const
{
    // When this process's own executable link could not be read, no process is recognised as a
    // copy.
    if (pid <= 0 || m_ownExecutable.isEmpty())
        return false;
    const std::optional<uid_t> owner = processOwner(m_options.processRoot, pid);
    if (!owner || *owner != ::getuid())
        return false;
    // Copies are matched on the resolved targets of their exe links.
    return QFileInfo(processPath(m_options.processRoot, pid, "exe")).symLinkTarget() == m_ownExecutable;
}

std::optional<quint64> SingleInstance::startTime(qint64 pid) const
{
    QFile file(processPath(m_options.processRoot, pid, "stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.read(4096);
    // The command name is in parentheses and may hold spaces; the fields after it are plain.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Skipping ") " makes fields[0] the state, field 3 of the line.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the line, the start time in clock ticks after boot, is the 20th after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[19].toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

std::optional<SingleInstance::ProcessRecord> SingleInstance::olderCopy() const
{
    const qint64 ownPid = ::getpid();
    const std::optional<quint64> ownStart = startTime(ownPid);
    std::vector<qint64> pids;
    const QStringList entries = QDir(m_options.processRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && pid > 0)
            pids.push_back(pid);
    }
    // Ascending order, so the older copy with the lowest pid is returned first.
    std::sort(pids.begin(), pids.end());
    for (const qint64 pid : pids) {
        if (pid == ownPid || !isCopyOfThisApplication(pid))
            continue;
        const std::optional<quint64> start = startTime(pid);
        // Start times decide when both are known and differ: start 500 against own 800 makes it
        // older. Otherwise the pids decide, so pid 100 is older than own pid 200.
        const bool older = (start && ownStart && *start != *ownStart) ? *start < *ownStart : pid < ownPid;
        if (older)
            return ProcessRecord { pid, start };
    }
    return std::nullopt;
}

bool SingleInstance::fail(int error)
{
    const QString line = QStringLiteral("Sonvela: cannot lock the data folder %1: %2")
                             .arg(QDir::toNativeSeparators(m_options.directory), QString::fromLocal8Bit(std::strerror(error)));
    if (m_options.report) {
        m_options.report(line);
    } else {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        std::fflush(stderr);
        // The result is ignored; the report is best effort.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    if (m_options.alert)
        m_options.alert();
    // Always false, so a caller can write return fail(error).
    return false;
}

bool SingleInstance::acquireOrActivateExisting()
{
    // An older copy wins before the folder or the lock file is touched.
    if (const std::optional<ProcessRecord> older = olderCopy()) {
        if (m_options.activate)
            m_options.activate(older->pid);
        return false;
    }

    if (const int error = makeDirectories(m_options.directory); error != 0)
        return fail(error);

    const QByteArray path = QFile::encodeName(m_options.directory + QLatin1Char('/') + lockFileName);
    // O_NOFOLLOW refuses a symbolic link at the lock path, and O_CLOEXEC keeps the descriptor out
    // of programs this process starts.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno);

    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    if (status.st_uid != ::getuid() || !S_ISREG(status.st_mode)) {
        ::close(fd);
        // A file owned by another user is reported as EPERM; a file that is not regular is
        // reported as EINVAL.
        return fail(status.st_uid != ::getuid() ? EPERM : EINVAL);
    }

    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n';
        // Truncating first means a shorter pid leaves no trailing bytes from a longer one, such as
        // "12\n" written over "98765\n".
        if (::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        const ssize_t written = ::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0);
        // A short write is reported as EIO.
        if (written != text.size()) {
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            return fail(error);
        }
        // Keeping the descriptor open keeps the lock.
        m_lockDescriptor = fd;
        return true;
    }

    if (const int error = errno; error != EWOULDBLOCK) {
        fail(error);
        ::close(fd);
        return false;
    }

    // Another process holds the lock: bring it forward when it is a copy of this application.
    char buffer[32];
    // Reads the holder's pid from offset 0, which does not need the lock.
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    // An empty file, for instance one whose holder has not written yet, ends the call without
    // activating anything.
    if (count <= 0)
        return false;
    const std::optional<qint32> pid = parseProcessIdentifier(QByteArray(buffer, static_cast<qsizetype>(count)));
    // Checks that the pid belongs to a copy of this application, so a recorded pid now reused by
    // another program is never activated.
    if (!pid || !isCopyOfThisApplication(*pid))
        return false;
    if (m_options.activate)
        m_options.activate(*pid);
    return false;
}

} // namespace sonvela
