#include "validation/harness/ValidationOutputDirectory.h"

#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationInputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace sonvela {

namespace {

const QString systemDomain = QStringLiteral("NSPOSIXErrorDomain");

[[noreturn]] void throwSystemError(int code)
{
    throw ValidationFailure(systemDomain, code, QString::fromLocal8Bit(std::strerror(code)));
}

// The system's text and the name it concerns.
[[noreturn]] void throwSystemError(int code, const QString& name)
{
    throw ValidationFailure(systemDomain, code, QString::fromLocal8Bit(std::strerror(code)) + QStringLiteral("：") + name);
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

// Closes a descriptor when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Opens the folder `component` inside `parent` without following a link; with `create`, a missing one is
// made first. A FIFO, device or link there is refused (O_DIRECTORY and O_NOFOLLOW never block on one).
int openFolder(int parent, const QByteArray& component, bool create, const QString& name)
{
    int fd = ::openat(parent, component.constData(), folderFlags);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, component.constData(), 0755) != 0 && errno != EEXIST)
            throwSystemError(errno, name);
        fd = ::openat(parent, component.constData(), folderFlags);
    }
    if (fd < 0) {
        // O_NOFOLLOW with O_DIRECTORY reports a link as "not a directory": name it for what it is.
        struct stat status {};
        if (errno == ENOTDIR && ::fstatat(parent, component.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode))
            throwSystemError(ELOOP, name);
        throwSystemError(errno, name);
    }
    return fd;
}

// Accepts no entry, a regular file or a folder at `component` inside `folder`; a link (ELOOP) or a
// FIFO, socket or device (EINVAL) is refused.
void refuseSpecialEntry(int folder, const QByteArray& component, const QString& name)
{
    struct stat status {};
    if (::fstatat(folder, component.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing there, or a folder that cannot be searched: then nothing can be made there either, and
        // the writer given the path fails with its own error.
        if (errno == ENOENT || errno == EACCES)
            return;
        throwSystemError(errno, name);
    }
    if (S_ISLNK(status.st_mode))
        throwSystemError(ELOOP, name);
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        throwSystemError(EINVAL, name);
}

void writeAll(int fd, const QByteArray& bytes, const QString& name)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throwSystemError(errno, name);
        done += count;
    }
}

void closeChecked(Descriptor& file, const QString& name)
{
    if (::close(file.release()) != 0 && errno != EINTR)
        throwSystemError(errno, name);
}

} // namespace

ValidationOutputDirectory::ValidationOutputDirectory(QString path, int descriptor)
    : m_path(std::move(path))
    , m_descriptor(new int(descriptor), [](const int* fd) {
        ::close(*fd);
        delete fd;
    })
{
}

ValidationOutputDirectory ValidationOutputDirectory::create(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(absolute.toStdString()), error);
    if (error)
        throwSystemError(error.value());
    // The directory itself may be a link to a folder; O_DIRECTORY refuses anything else without
    // blocking (create_directories reports nothing for an existing file). O_PATH: a folder the mode may
    // not read is still its folder; what the mode then does in it fails with its own error.
    const int fd = ::open(QFile::encodeName(absolute).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwSystemError(errno);
    return ValidationOutputDirectory(absolute, fd);
}

int ValidationOutputDirectory::openParent(const QString& name, QByteArray& leaf) const
{
    if (!isInsideName(name))
        throwSystemError(EINVAL, name);
    const QStringList parts = name.split(QLatin1Char('/'));
    Descriptor folder(::fcntl(*m_descriptor, F_DUPFD_CLOEXEC, 0));
    if (folder.get() < 0)
        throwSystemError(errno, name);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder.reset(openFolder(folder.get(), QFile::encodeName(parts.at(i)), false, name));
    }
    leaf = QFile::encodeName(parts.last());
    return folder.release();
}

QString ValidationOutputDirectory::filePath(const QString& name) const
{
    QByteArray leaf;
    const Descriptor folder(openParent(name, leaf));
    refuseSpecialEntry(folder.get(), leaf, name);
    return m_path + QLatin1Char('/') + name;
}

ValidationOutputDirectory ValidationOutputDirectory::subdirectory(const QString& name) const
{
    if (!isInsideName(name))
        throwSystemError(EINVAL, name);
    Descriptor folder(::fcntl(*m_descriptor, F_DUPFD_CLOEXEC, 0));
    if (folder.get() < 0)
        throwSystemError(errno, name);
    for (const QString& part : name.split(QLatin1Char('/'))) {
        folder.reset(openFolder(folder.get(), QFile::encodeName(part), true, name));
    }
    return ValidationOutputDirectory(m_path + QLatin1Char('/') + name, folder.release());
}

void ValidationOutputDirectory::writeFile(const QString& name, const QByteArray& bytes) const
{
    writeNewFile(name, bytes, false);
}

void ValidationOutputDirectory::replaceFile(const QString& name, const QByteArray& bytes) const
{
    writeNewFile(name, bytes, true);
}

void ValidationOutputDirectory::writeNewFile(const QString& name, const QByteArray& bytes, bool durable) const
{
    QByteArray leaf;
    const Descriptor folder(openParent(name, leaf));
    refuseSpecialEntry(folder.get(), leaf, name);
    // A new file under a name of its own, never an earlier one written in place: a hard link standing at
    // the name shares its content with a file elsewhere, which must not change.
    const QByteArray temporary = "." + leaf + "." + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + ".tmp";
    Descriptor file(::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0)
        throwSystemError(errno, name);
    try {
        writeAll(file.get(), bytes, name);
        if (durable && ::fsync(file.get()) != 0)
            throwSystemError(errno, name);
        closeChecked(file, name);
        // rename replaces whatever entry stands at the name, a link included, and follows none.
        if (::renameat(folder.get(), temporary.constData(), folder.get(), leaf.constData()) != 0)
            throwSystemError(errno, name);
    } catch (...) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        throw;
    }
}

void ValidationOutputDirectory::createSymbolicLink(const QString& target, const QString& name) const
{
    QByteArray leaf;
    const Descriptor folder(openParent(name, leaf));
    if (::symlinkat(QFile::encodeName(target).constData(), folder.get(), leaf.constData()) != 0)
        throwSystemError(errno, name);
}

void ValidationOutputDirectory::removeFile(const QString& name) const
{
    QByteArray leaf;
    const Descriptor folder(openParent(name, leaf));
    // Without AT_REMOVEDIR a folder is refused; a link goes itself, never what it points to.
    if (::unlinkat(folder.get(), leaf.constData(), 0) != 0 && errno != ENOENT)
        throwSystemError(errno, name);
}

QByteArray ValidationOutputDirectory::readFile(const QString& name, qint64 limit) const
{
    QByteArray leaf;
    const Descriptor folder(openParent(name, leaf));
    // O_NONBLOCK: opening a FIFO does not wait for a writer; fstat then refuses it.
    const Descriptor file(::openat(folder.get(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        throwSystemError(errno, name);
    int error = 0;
    QByteArray content = ValidationInputFile::readOpened(file.get(), limit, error);
    if (error != 0)
        throwSystemError(error, name);
    return content;
}

QStringList ValidationOutputDirectory::entryNames(const QString& folderName) const
{
    int fd = -1;
    if (folderName.isEmpty()) {
        // The directory's own descriptor only names it (O_PATH): open it for reading.
        fd = ::openat(*m_descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throwSystemError(errno, m_path);
    } else {
        QByteArray leaf;
        const Descriptor parent(openParent(folderName, leaf));
        fd = openFolder(parent.get(), leaf, false, folderName);
    }
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int code = errno;
        ::close(fd);
        throwSystemError(code, folderName);
    }
    // fdopendir shares the descriptor's position; start from the first entry.
    ::rewinddir(listing);
    QStringList names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray raw(entry->d_name);
        if (raw != "." && raw != "..")
            names.append(QFile::decodeName(raw));
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace sonvela
