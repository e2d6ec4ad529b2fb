/*
 * Opens an absolute path without following links. It holds an O_PATH descriptor for each folder in
 * turn and opens the next component relative to it. The owner and write bits of every folder are
 * checked before going into it, and those of the final file after opening it. Result owns the
 * descriptor and closes it on destruction; a moved-from Result holds -1. readAll reads such a
 * descriptor with pread from offset 0.
 */
#include "platform/files/SecureFileOpener.h"

#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {

namespace {

bool trustedOwner(const struct stat& info)
{
    // Root counts as a trusted owner alongside the calling user.
    return info.st_uid == getuid() || info.st_uid == 0;
}

bool writableByOthers(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

} // namespace

SecureFileOpener::Result::Result(Outcome outcome, int fd, QString detail)
    : m_outcome(outcome)
    , m_fd(fd)
    , m_detail(std::move(detail))
{
}

SecureFileOpener::Result::Result(Result&& other) noexcept
    : m_outcome(other.m_outcome)
    , m_fd(other.m_fd)
    , m_detail(std::move(other.m_detail))
{
    // Leaves -1 so only the new Result closes the descriptor.
    other.m_fd = -1;
}

SecureFileOpener::Result::~Result()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SecureFileOpener::Result SecureFileOpener::open(const QString& path, Access access)
{
    if (!path.startsWith(QLatin1Char('/')))
        return Result(Outcome::unsafe, -1, path);
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return Result(Outcome::unsafe, -1, path);

    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return Result(Outcome::missing, -1, QStringLiteral("/"));
    QString walked;
    for (qsizetype index = 0; index < components.size(); ++index) {
        const QString& name = components[index];
        walked += QLatin1Char('/') + name;
        if (name == QLatin1String(".") || name == QLatin1String("..")) {
            ::close(folder);
            return Result(Outcome::unsafe, -1, walked);
        }
        struct stat info {};
        // The folder about to be entered is checked: one writable by group or others is refused
        // unless root owns it and the sticky bit is set.
        if (::fstat(folder, &info) != 0 || !trustedOwner(info) || (writableByOthers(info) && !(info.st_uid == 0 && (info.st_mode & S_ISVTX)))) {
            ::close(folder);
            // The detail names the folder, not the component: for "/home/u/a.txt" at "a.txt" it is
            // "/home/u".
            return Result(Outcome::unsafe, -1, walked.left(walked.size() - name.size() - 1));
        }
        const QByteArray encoded = name.toLocal8Bit();
        const bool last = index == components.size() - 1;
        // O_PATH with O_NOFOLLOW yields the link itself, so fstat tells a link from its target.
        const int next = ::openat(folder, encoded.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            ::close(folder);
            // A vanished component, or a non-folder in the middle, counts as missing; any other
            // error, such as no search permission, counts as unsafe.
            return Result(error == ENOENT || error == ENOTDIR ? Outcome::missing : Outcome::unsafe, -1, walked);
        }
        struct stat nextInfo {};
        if (::fstat(next, &nextInfo) != 0) {
            ::close(next);
            ::close(folder);
            return Result(Outcome::unsafe, -1, walked);
        }
        if (S_ISLNK(nextInfo.st_mode)) {
            ::close(next);
            ::close(folder);
            return Result(Outcome::symbolicLink, -1, walked);
        }
        if (!last) {
            ::close(folder);
            if (!S_ISDIR(nextInfo.st_mode)) {
                ::close(next);
                return Result(Outcome::missing, -1, walked);
            }
            // The checked descriptor becomes the folder for the next component; the old folder is
            // already closed.
            folder = next;
            continue;
        }
        ::close(next);
        // The file itself, opened for reading relative to the checked folder and again without
        // following a link (it may have been swapped since).
        const int file = ::openat(folder, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // Saved before close, which may change errno.
        const int openError = errno;
        ::close(folder);
        if (file < 0)
            return Result(openError == ELOOP ? Outcome::symbolicLink : openError == ENOENT ? Outcome::missing : Outcome::unsafe, -1, walked);
        struct stat fileInfo {};
        // O_NONBLOCK kept the open from waiting on a FIFO or device; S_ISREG refuses those here.
        bool safe = ::fstat(file, &fileInfo) == 0 && S_ISREG(fileInfo.st_mode) && trustedOwner(fileInfo) && !writableByOthers(fileInfo);
        if (safe && access == Access::ownerOnly)
            safe = fileInfo.st_uid == getuid() && (fileInfo.st_mode & (S_IRWXG | S_IRWXO)) == 0;
        if (!safe) {
            ::close(file);
            return Result(Outcome::unsafe, -1, walked);
        }
        const int flags = ::fcntl(file, F_GETFL);
        if (flags >= 0)
            ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
        return Result(Outcome::opened, file, walked);
    }
    ::close(folder);
    return Result(Outcome::unsafe, -1, path);
}

bool SecureFileOpener::readAll(int fd, QByteArray& content, qint64 limit)
{
    content.clear();
    char buffer[65536];
    off_t offset = 0;
    while (true) {
        // pread at an explicit offset reads from the start, whatever the descriptor's position.
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            return true;
        content.append(buffer, count);
        offset += count;
        // The limit is checked after each chunk, so a file of exactly limit bytes is read whole
        // and a larger one fails.
        if (content.size() > limit)
            return false;
    }
}

} // namespace sonvela
