/*
 * Stores, lists and removes session files under a root folder, with one subfolder per owner key.
 * save, load and deleteSession each start with ownerDirectory, which checks the key and refuses a
 * root or owner folder that is a symbolic link. save makes the folders and reopens them by
 * descriptor with links refused. It then narrows them to 0700, writes and syncs a hidden temporary
 * file, renames it over the session file and syncs the folder. load lists the owner folder once,
 * then checks, reads and decodes each .json entry through that same descriptor, counting failures
 * instead of throwing.
 */
#include "core/history/SubtitleSessionArchive.h"

#include "core/history/SubtitleArchiveError.h"
#include "core/history/SubtitleHistoryOwner.h"
#include "core/history/SubtitleSessionFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {

namespace {

// mkdir applies folderMode through the process umask, so folders are narrowed again with fchmod
// when opened. Files are narrowed with fchmod after writing.
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes now and reports the result (a deferred write error shows here).
    int close()
    {
        if (m_fd < 0)
            return 0;
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

QByteArray encodedPath(const QString& path)
{
    return QFile::encodeName(path);
}

// Reads errno at the throw, so callers that make other calls first save and restore errno, as
// openFolderNarrowed, save and load do.
[[noreturn]] void throwSystem(const QString& operation, const QString& path)
{
    throw SubtitleArchiveError::system(errno, operation + u' ' + path);
}

// Fails when an existing item at the path is itself a symbolic link.
void refuseLinkedFolder(const QString& path)
{
    const QByteArray name = encodedPath(path);
    struct stat followed {};
    // A path stat cannot reach, such as a missing folder or a dangling link, is left to later
    // steps; only an existing target is checked with lstat.
    if (::stat(name.constData(), &followed) != 0)
        return;
    struct stat item {};
    if (::lstat(name.constData(), &item) != 0)
        throwSystem(QStringLiteral("lstat"), path);
    if (S_ISLNK(item.st_mode))
        throw SubtitleArchiveError::archive(SubtitleArchiveError::linkedFolderMessage);
}

// mkdir -p with 0700 for every folder it makes; existing folders stay as they are.
void makeFolders(const QString& path)
{
    const QByteArray name = encodedPath(path);
    if (::mkdir(name.constData(), folderMode) == 0)
        return;
    if (errno == EEXIST) {
        struct stat item {};
        if (::stat(name.constData(), &item) != 0)
            throwSystem(QStringLiteral("stat"), path);
        // stat follows links, so a link to a folder passes here; a plain file at the path is
        // reported as ENOTDIR.
        if (!S_ISDIR(item.st_mode)) {
            errno = ENOTDIR;
            throwSystem(QStringLiteral("mkdir"), path);
        }
        return;
    }
    if (errno != ENOENT)
        throwSystem(QStringLiteral("mkdir"), path);
    const QString parent = QFileInfo(path).path();
    // For a root such as "/", QFileInfo::path returns the path itself, so recursion stops instead
    // of looping.
    if (parent == path)
        throwSystem(QStringLiteral("mkdir"), path);
    // Ancestors are made first, then the folder is retried; EEXIST on the retry means it appeared
    // in between, which is accepted.
    makeFolders(parent);
    if (::mkdir(name.constData(), folderMode) != 0 && errno != EEXIST)
        throwSystem(QStringLiteral("mkdir"), path);
}

// Opens a folder without following a link at its last step, and sets its permissions to 0700.
int openFolderNarrowed(int parent, const QString& path, const QByteArray& name)
{
    // O_NOFOLLOW refuses a link at the last step; with parent AT_FDCWD the path resolves against
    // the working directory.
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throwSystem(QStringLiteral("open folder"), path);
    // fchmod acts on the folder actually opened, whatever its earlier mode.
    if (::fchmod(fd, folderMode) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        throwSystem(QStringLiteral("chmod"), path);
    }
    return fd;
}

// 0 when every byte was written, else the system's error number.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves past the written part until
        // nothing is left, retrying on EINTR.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

// The bytes of a regular file opened without following links; none when anything fails.
std::optional<QByteArray> readRegularFile(int folder, const QByteArray& name)
{
    // O_NONBLOCK keeps the open from hanging when the name is a FIFO; fstat then rejects anything
    // that is not a regular file.
    Descriptor fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.isValid())
        return std::nullopt;
    struct stat item {};
    if (::fstat(fd.get(), &item) != 0 || !S_ISREG(item.st_mode))
        return std::nullopt;
    QByteArray bytes;
    // The size only sizes the reservation; reading runs to end of file, so a file that changed
    // size since fstat is still read whole.
    bytes.reserve(static_cast<qsizetype>(item.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        // Zero bytes read means end of file; an empty file gives an empty array, not nothing.
        if (count == 0)
            return bytes;
        bytes.append(buffer, count);
    }
}

} // namespace

SubtitleSessionArchive::SubtitleSessionArchive(const QString& directory)
    : m_root(QDir::cleanPath(directory))
{
}

QString SubtitleSessionArchive::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Sonvela/SubtitleHistory");
}

QString SubtitleSessionArchive::ownerDirectory(const QString& owner) const
{
    // The key becomes one path component; neither accepted form holds a slash or a dot, so the
    // folder always sits directly under the root.
    if (!SubtitleHistoryOwner::isValidKey(owner))
        throw SubtitleArchiveError::archive(SubtitleArchiveError::invalidOwnerMessage);
    const QString folder = m_root + u'/' + owner;
    // Both checks run on every call, root first; a folder that does not exist yet passes.
    refuseLinkedFolder(m_root);
    refuseLinkedFolder(folder);
    return folder;
}

void SubtitleSessionArchive::save(const SavedSubtitleSession& session, const QString& owner) const
{
    const QString folder = ownerDirectory(owner);
    // The folders are made by path, then each open below repeats the link check with O_NOFOLLOW,
    // so a link placed after makeFolders is refused there.
    makeFolders(folder);
    const Descriptor root(openFolderNarrowed(AT_FDCWD, m_root, encodedPath(m_root)));
    // The owner folder opens relative to the root descriptor by its key alone, and all later file
    // calls go through ownerFolder.
    const Descriptor ownerFolder(openFolderNarrowed(root.get(), folder, encodedPath(owner)));

    const QString fileName = SubtitleSessionFile::fileName(session.id);
    const QByteArray name = encodedPath(fileName);
    const QString path = folder + u'/' + fileName;
    struct stat item {};
    // Following, then not following links: an existing name that is a link is refused, while a
    // missing name or a dangling link is later replaced by the rename.
    if (::fstatat(ownerFolder.get(), name.constData(), &item, 0) == 0) {
        if (::fstatat(ownerFolder.get(), name.constData(), &item, AT_SYMLINK_NOFOLLOW) != 0)
            throwSystem(QStringLiteral("lstat"), path);
        if (S_ISLNK(item.st_mode))
            throw SubtitleArchiveError::archive(SubtitleArchiveError::linkedFileMessage);
    }

    // Encoding comes before any file is touched, so a non-finite time throws with the folder
    // unchanged.
    const QByteArray bytes = SubtitleSessionFile::encode(session);

    // The temporary file is hidden (load passes over it) and has one name per session, so a copy left
    // behind by a killed process is replaced by the next save instead of piling up.
    const QByteArray temporary = '.' + name + ".tmp";
    const QString temporaryPath = folder + u'/' + QFile::decodeName(temporary);
    // A temporary file left from an earlier save is removed so that the O_EXCL create below can
    // succeed; a missing one is fine.
    if (::unlinkat(ownerFolder.get(), temporary.constData(), 0) != 0 && errno != ENOENT)
        throwSystem(QStringLiteral("unlink"), temporaryPath);
    Descriptor file(::openat(ownerFolder.get(), temporary.constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (!file.isValid())
        throwSystem(QStringLiteral("create"), temporaryPath);
    // After creation, each failure closes and removes the temporary file, then throws with the
    // original errno; the session file keeps its old contents.
    const auto discard = [&](const QString& operation, int error) {
        file.close();
        ::unlinkat(ownerFolder.get(), temporary.constData(), 0);
        errno = error;
        throwSystem(operation, temporaryPath);
    };
    if (const int error = writeAll(file.get(), bytes); error != 0)
        discard(QStringLiteral("write"), error);
    if (::fchmod(file.get(), fileMode) != 0)
        discard(QStringLiteral("chmod"), errno);
    // Data reaches the disk before the rename, so after a crash the name never points at a partly
    // written file.
    if (::fsync(file.get()) != 0)
        discard(QStringLiteral("fsync"), errno);
    if (file.close() != 0)
        discard(QStringLiteral("close"), errno);
    // Within one folder, rename swaps the entry atomically: readers see either the whole old file
    // or the whole new one.
    if (::renameat(ownerFolder.get(), temporary.constData(), ownerFolder.get(), name.constData()) != 0)
        discard(QStringLiteral("rename"), errno);
    // The new name is durable only once the folder itself is on disk.
    if (::fsync(ownerFolder.get()) != 0)
        throwSystem(QStringLiteral("fsync"), folder);
}

SubtitleSessionArchive::LoadResult SubtitleSessionArchive::load(const QString& owner) const
{
    const QString folder = ownerDirectory(owner);
    LoadResult result;
    struct stat item {};
    // A missing root or owner folder means no sessions yet, not an error.
    if (::stat(encodedPath(folder).constData(), &item) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return result;
        throwSystem(QStringLiteral("stat"), folder);
    }
    // O_NOFOLLOW refuses the owner folder if it became a link after the checks.
    const int folderFD = ::open(encodedPath(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFD < 0)
        throwSystem(QStringLiteral("list"), folder);
    DIR* listing = ::fdopendir(folderFD);
    if (!listing) {
        const int error = errno;
        ::close(folderFD);
        errno = error;
        throwSystem(QStringLiteral("list"), folder);
    }
    QList<QByteArray> names;
    // readdir returns null both at the end and on error; resetting errno before each call tells
    // them apart.
    errno = 0;
    while (const dirent* record = ::readdir(listing)) {
        // Dot names are skipped: "." and "..", plus the hidden temporary files left by save.
        if (record->d_name[0] != '.')
            names.append(QByteArray(record->d_name));
        errno = 0;
    }
    const int listError = errno;
    if (listError != 0) {
        ::closedir(listing);
        errno = listError;
        throwSystem(QStringLiteral("list"), folder);
    }

    for (const QByteArray& name : names) {
        const qsizetype dot = name.lastIndexOf('.');
        // Only the text after the last dot counts: "X.json" is taken, while "X.json.bak" and
        // "notes" are passed over without being counted.
        if (dot < 0 || name.mid(dot + 1) != "json")
            continue;
        // A .json name that is a link, folder or other non-regular item counts as unreadable and
        // is left alone.
        if (::fstatat(folderFD, name.constData(), &item, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(item.st_mode)) {
            ++result.unreadableCount;
            continue;
        }
        const std::optional<QUuid> nameID = SubtitleSessionFile::parseUUID(QFile::decodeName(name.left(dot)));
        if (!nameID) {
            ++result.unreadableCount;
            continue;
        }
        const std::optional<QByteArray> bytes = readRegularFile(folderFD, name);
        std::optional<SavedSubtitleSession> session;
        if (bytes)
            session = SubtitleSessionFile::decode(*bytes);
        // A failure to read or decode, another schema version, or an inner id that differs from
        // the file name each count as unreadable; the file stays untouched.
        if (!session || session->schemaVersion != SavedSubtitleSession::currentSchemaVersion
            || session->id != *nameID) {
            ++result.unreadableCount;
            continue;
        }
        // A session still marked recording was never finished by its writer; it is returned as
        // interrupted, ending at its last update, in memory only.
        if (session->outcome == SavedSubtitleSession::Outcome::recording) {
            session->outcome = SavedSubtitleSession::Outcome::interrupted;
            session->endedAt = session->updatedAt;
        }
        // Sessions with no lines are dropped without being counted as unreadable.
        if (session->entries.isEmpty())
            continue;
        result.sessions.append(std::move(*session));
    }
    ::closedir(listing);

    std::stable_sort(result.sessions.begin(), result.sessions.end(),
        [](const SavedSubtitleSession& left, const SavedSubtitleSession& right) {
            return left.startedAt > right.startedAt;
        });
    return result;
}

void SubtitleSessionArchive::deleteSession(const QUuid& id, const QString& owner) const
{
    const QString path = ownerDirectory(owner) + u'/' + SubtitleSessionFile::fileName(id);
    const QByteArray name = encodedPath(path);
    struct stat item {};
    // stat follows links; a missing file or folder returns quietly, so deleting the same session
    // twice is harmless.
    if (::stat(name.constData(), &item) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        throwSystem(QStringLiteral("stat"), path);
    }
    if (::unlink(name.constData()) != 0)
        throwSystem(QStringLiteral("remove"), path);
}

} // namespace sonvela
