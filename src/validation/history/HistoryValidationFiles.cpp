/*
 * Thin wrappers over POSIX calls for the history validation; each one reports a failure by
 * throwing systemFailure with the errno of the failing call and the path.
 */
#include "validation/history/HistoryValidationFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela::HistoryValidationFiles {

namespace {

const QString systemDomain = QStringLiteral("NSPOSIXErrorDomain");

} // namespace

ValidationFailure systemFailure(int errorNumber, const QString& path)
{
    return ValidationFailure(systemDomain, errorNumber,
        QString::fromLocal8Bit(std::strerror(errorNumber)) + QStringLiteral("：") + path);
}

void writePlain(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT with O_EXCL refuses any existing name, a dangling link included, and O_NOFOLLOW also
    // refuses a final link; the 0644 mode is still reduced by the umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw systemFailure(errno, path);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // errno is saved first because close can change it.
            const int code = errno;
            ::close(fd);
            throw systemFailure(code, path);
        }
        done += count;
    }
    if (::close(fd) != 0 && errno != EINTR)
        throw systemFailure(errno, path);
}

int permissions(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        throw systemFailure(errno, path);
    // Masking with 07777 drops the file-type bits: a regular file of mode 0100600 gives 0600.
    return static_cast<int>(status.st_mode & 07777);
}

void remove(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw systemFailure(errno, path);
}

} // namespace sonvela::HistoryValidationFiles
