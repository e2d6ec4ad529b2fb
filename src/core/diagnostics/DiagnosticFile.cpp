/*
 * Wraps the raw POSIX calls that the diagnostics writers use for folders and append-only files,
 * reporting errors as error numbers rather than exceptions.
 */
#include "core/diagnostics/DiagnosticFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela::DiagnosticFile {

namespace {

// Loops because write may store fewer bytes than asked; answers 0 or the error number.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* next = bytes.constData();
    qsizetype remaining = bytes.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(remaining));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        next += written;
        remaining -= written;
    }
    return 0;
}

} // namespace

int makeFolders(const QByteArray& path, unsigned mode)
{
    // Tries each prefix that ends just before a slash or at the end, skipping empty components:
    // "/a//b/" tries "/a" and then "/a//b".
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path.at(end) != '/')
            continue;
        if (path.at(end - 1) == '/')
            continue;
        const QByteArray prefix = path.left(end);
        if (::mkdir(prefix.constData(), static_cast<mode_t>(mode)) == 0)
            continue;
        const int error = errno;
        struct stat status {};
        if (error != EEXIST)
            return error;
        // stat follows links, so a link to a folder passes; a file in the way gives ENOTDIR.
        if (::stat(prefix.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return ENOTDIR;
    }
    return 0;
}

int openForAppending(int directoryFD, const char* name)
{
    return ::openat(directoryFD, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int appendAll(int fd, const QByteArray& bytes)
{
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return errno;
    const int error = writeAll(fd, bytes);
    // The truncate's own failure is ignored; the write's error is what the caller gets.
    if (error != 0)
        (void)::ftruncate(fd, before.st_size);
    return error;
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace sonvela::DiagnosticFile
