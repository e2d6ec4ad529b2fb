/*
 * Reads a whole regular file under a byte limit and refuses other file kinds; read opens by path
 * and throws a system error, while readOpened reports its error number through an out-parameter.
 */
#include "validation/harness/ValidationInputFile.h"

#include "validation/harness/ValidationFailure.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela::ValidationInputFile {

QByteArray readOpened(int fd, qint64 limit, int& error)
{
    error = 0;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
        return {};
    }
    // With a limit of 10, a 12-byte file fails here with EFBIG before anything is read.
    if (status.st_size > limit) {
        error = EFBIG;
        return {};
    }
    QByteArray content;
    char buffer[65536];
    off_t offset = 0;
    while (true) {
        // pread at an explicit offset starts at byte 0 whatever the descriptor's position, and an
        // interrupted call is retried.
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = errno;
            return {};
        }
        if (count == 0)
            return content;
        content.append(buffer, count);
        offset += count;
        // The file may have grown since fstat.
        if (content.size() > limit) {
            error = EFBIG;
            return {};
        }
    }
}

QByteArray read(const QString& path, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw ValidationFailure::systemError(errno);
    int error = 0;
    QByteArray content = readOpened(fd, limit, error);
    ::close(fd);
    if (error != 0)
        throw ValidationFailure::systemError(error);
    return content;
}

} // namespace sonvela::ValidationInputFile
