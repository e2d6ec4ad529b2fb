#include "validation/harness/ValidationOutputDirectory.h"

#include "validation/harness/ValidationFailure.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace sonvela {

namespace {

const QString systemDomain = QStringLiteral("NSPOSIXErrorDomain");

[[noreturn]] void throwSystemError(int code)
{
    throw ValidationFailure(systemDomain, code, QString::fromLocal8Bit(std::strerror(code)));
}

// A name inside the directory: relative, no "." or ".." component, no empty component.
bool isInsideName(const QString& name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

ValidationOutputDirectory::ValidationOutputDirectory(QString path)
    : m_path(std::move(path))
{
}

ValidationOutputDirectory ValidationOutputDirectory::create(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(absolute.toStdString()), error);
    if (error)
        throwSystemError(error.value());
    // An existing path that is not a folder (create_directories reports nothing for it).
    if (!QFileInfo(absolute).isDir())
        throwSystemError(ENOTDIR);
    return ValidationOutputDirectory(absolute);
}

QString ValidationOutputDirectory::filePath(const QString& name) const
{
    if (!isInsideName(name))
        throwSystemError(EINVAL);
    return m_path + QLatin1Char('/') + name;
}

ValidationOutputDirectory ValidationOutputDirectory::subdirectory(const QString& name) const
{
    return create(filePath(name));
}

void ValidationOutputDirectory::writeFile(const QString& name, const QByteArray& bytes) const
{
    const QByteArray path = QFile::encodeName(filePath(name));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throwSystemError(errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int code = errno;
            ::close(fd);
            throwSystemError(code);
        }
        done += count;
    }
    if (::close(fd) != 0 && errno != EINTR)
        throwSystemError(errno);
}

} // namespace sonvela
