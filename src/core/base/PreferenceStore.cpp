/*
 * Implements the typed, write-through preference store. At construction, load reads the file
 * through readWithin, which refuses anything but a regular file and anything oversized, and parses
 * it as a JSON object into m_values. Any read or parse failure clears m_persistent, after which
 * save returns false for every change and changes stay in memory. Each setter or remove updates
 * m_values, then save writes the whole object to an mkstemp temporary beside the file, syncs it,
 * renames it over the store and syncs the folder. Instances are shared per path through a table of
 * weak pointers.
 */
#include "core/base/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace sonvela {

namespace {

// 2^63 as a double: integers are below it (and at or above its negative).
constexpr double integerLimit = 9223372036854775808.0;

// Loops because write may accept fewer bytes than asked; a write interrupted by a signal (EINTR)
// is retried, and any other error returns false with errno still set for the caller.
bool writeAll(int descriptor, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// The whole content of the regular file open at `descriptor` into `bytes`: 0, or the error number (EINVAL
// for anything but a regular file, EFBIG beyond `limit` bytes, checked before reading and while reading,
// as the file may grow meanwhile).
int readWithin(int descriptor, qint64 limit, QByteArray& bytes)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EINVAL;
    // Example: with fileSizeLimit (1048576), a 1048577-byte file fails here without any read,
    // while exactly 1048576 bytes passes.
    if (status.st_size > limit)
        return EFBIG;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        if (count == 0)
            return 0;
        // The total is checked before appending, so bytes never exceeds limit; a file that grew
        // past it after fstat fails with EFBIG instead of being cut short.
        if (bytes.size() + count > limit)
            return EFBIG;
        bytes.append(buffer, count);
    }
}

// The live stores by file path; used from the main thread only.
QHash<QString, std::weak_ptr<PreferenceStore>>& liveStores()
{
    // Entries are never erased: an expired weak pointer stays in the table and is refilled by the
    // next shared() call for that path.
    static QHash<QString, std::weak_ptr<PreferenceStore>> stores;
    return stores;
}

} // namespace

PreferenceStore::PreferenceStore(QString filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

std::shared_ptr<PreferenceStore> PreferenceStore::shared(const QString& filePath)
{
    // operator[] inserts an empty slot for a new path; lock() on an empty or expired slot gives
    // null, so a fresh instance is built and reloads the file.
    std::weak_ptr<PreferenceStore>& slot = liveStores()[filePath];
    std::shared_ptr<PreferenceStore> store = slot.lock();
    if (!store) {
        store = std::make_shared<PreferenceStore>(filePath);
        slot = store;
    }
    return store;
}

std::shared_ptr<PreferenceStore> PreferenceStore::standard()
{
    return shared(standardFilePath());
}

std::shared_ptr<PreferenceStore> PreferenceStore::suite(const QString& name)
{
    // An invalid name returns before any path is built; the pattern admits no folder separator and
    // no leading dot.
    if (!isValidSuiteName(name))
        return nullptr;
    return shared(suiteFilePath(name));
}

bool PreferenceStore::removeSuite(const QString& name)
{
    if (!isValidSuiteName(name))
        return false;
    const QString path = suiteFilePath(name);
    // value() on an unknown path gives an empty weak pointer, whose lock is null. The live
    // instance is emptied in memory only, without save, so a later set on it writes a file holding
    // just that key.
    if (const std::shared_ptr<PreferenceStore> live = liveStores().value(path).lock())
        live->m_values = QJsonObject();
    const bool removed = !QFileInfo::exists(path) || QFile::remove(path);
    // The folders a suite's file needed go with the last suite: a directory removal fails on a folder that
    // still holds anything (another suite, the standard preferences), which is then kept.
    QDir().rmdir(QFileInfo(path).absolutePath());
    QDir().rmdir(configDirectory());
    return removed;
}

bool PreferenceStore::isValidSuiteName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    return pattern.match(name).hasMatch();
}

QString PreferenceStore::configDirectory()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require; cleanPath
    // folds a trailing or doubled separator, so "/tmp/cfg/" gives "/tmp/cfg/Sonvela".
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/Sonvela"));
}

QString PreferenceStore::standardFilePath()
{
    return configDirectory() + QStringLiteral("/preferences.json");
}

QString PreferenceStore::suiteFilePath(const QString& name)
{
    return configDirectory() + QStringLiteral("/suites/") + name + QStringLiteral(".json");
}

std::optional<QJsonValue> PreferenceStore::value(const QString& key) const
{
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd())
        return std::nullopt;
    return found.value();
}

std::optional<bool> PreferenceStore::boolValue(const QString& key) const
{
    const auto stored = value(key);
    if (!stored || !stored->isBool())
        return std::nullopt;
    return stored->toBool();
}

std::optional<QString> PreferenceStore::stringValue(const QString& key) const
{
    const auto stored = value(key);
    if (!stored || !stored->isString())
        return std::nullopt;
    return stored->toString();
}

std::optional<double> PreferenceStore::doubleValue(const QString& key) const
{
    const auto stored = value(key);
    if (!stored || !stored->isDouble())
        return std::nullopt;
    return stored->toDouble();
}

std::optional<qint64> PreferenceStore::integerValue(const QString& key) const
{
    const auto stored = value(key);
    if (!stored || !stored->isDouble())
        return std::nullopt;
    // Qt keeps integers written as such exactly; other numbers arrive as doubles.
    const QVariant variant = stored->toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = stored->toDouble();
    // For a number held as a double: 3.0 gives 3, while 2.5, NaN and 2^63 give nothing, since the
    // bounds are the qint64 range and the cast of a value outside it would overflow.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -integerLimit || number >= integerLimit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

bool PreferenceStore::setBool(const QString& key, bool value)
{
    return store(key, QJsonValue(value));
}

bool PreferenceStore::setString(const QString& key, const QString& value)
{
    return store(key, QJsonValue(value));
}

bool PreferenceStore::setDouble(const QString& key, double value)
{
    // JSON has no spelling for NaN or infinities, so the value is refused before reaching m_values
    // as well as the file.
    if (!std::isfinite(value)) {
        warn(QStringLiteral("refused to store a non-finite number under \"%1\"").arg(key));
        return false;
    }
    return store(key, QJsonValue(value));
}

bool PreferenceStore::setInteger(const QString& key, qint64 value)
{
    return store(key, QJsonValue(value));
}

bool PreferenceStore::remove(const QString& key)
{
    m_values.remove(key);
    return save();
}

bool PreferenceStore::store(const QString& key, const QJsonValue& value)
{
    m_values.insert(key, value);
    return save();
}

void PreferenceStore::load()
{
    // O_NONBLOCK: a FIFO at the name fails below instead of waiting for a writer.
    const int descriptor = ::open(QFile::encodeName(m_filePath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Nothing there (or a file where a folder of the path belongs): a new store.
    if (descriptor < 0 && (errno == ENOENT || errno == ENOTDIR))
        return;
    // A failed open other than a missing path (denied permission, for example) is kept as the
    // error and reported like a failed read.
    int readError = descriptor < 0 ? errno : 0;
    QByteArray bytes;
    if (descriptor >= 0) {
        // A FIFO or folder opened here fails in readWithin with EINVAL, so the nonblocking open
        // never leads to a blocking read.
        readError = readWithin(descriptor, fileSizeLimit, bytes);
        ::close(descriptor);
    }
    if (readError != 0) {
        // With m_persistent cleared every later save returns false, so an unreadable file is never
        // overwritten with defaults.
        m_persistent = false;
        warn(QStringLiteral("cannot read %1 (%2); using defaults, and changes will not be saved")
                 .arg(m_filePath, QString::fromLocal8Bit(std::strerror(readError))));
        return;
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_persistent = false;
        const QString reason = error.error != QJsonParseError::NoError
            ? error.errorString() + QStringLiteral(" at byte ") + QString::number(error.offset)
            : QStringLiteral("not a JSON object");
        warn(QStringLiteral("%1 is damaged (%2); it is left as it is, defaults are used and changes will not be "
                            "saved until the file is repaired or removed")
                 .arg(m_filePath, reason));
        return;
    }
    m_values = document.object();
}

bool PreferenceStore::save()
{
    if (!m_persistent)
        return false;
    const QFileInfo info(m_filePath);
    const QString directory = info.absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory)) {
        warn(QStringLiteral("cannot create the folder %1; the change is kept for this run only").arg(directory));
        return false;
    }
    const QByteArray bytes = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    // The temporary sits in the store's own folder, so the rename stays on one file system and
    // replaces the file in one step; mkstemp replaces the six X's with a unique suffix.
    QByteArray temporary = QFile::encodeName(m_filePath) + ".XXXXXX";
    // mkstemp creates the file with mode 0600.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        warn(QStringLiteral("cannot write %1 (%2); the change is kept for this run only")
                 .arg(m_filePath, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // fsync comes before the rename so the store's name never points at data still only in the
    // page cache.
    bool written = writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    const int writeError = errno;
    written = (::close(descriptor) == 0) && written;
    if (!written || ::rename(temporary.constData(), QFile::encodeName(m_filePath).constData()) != 0) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.constData());
        warn(QStringLiteral("cannot write %1 (%2); the change is kept for this run only")
                 .arg(m_filePath, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    // The new name is durable only once the folder itself is on disk.
    const int folder = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder sync failure only warns: the rename has already happened, so save still returns
    // true.
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    const int syncError = errno;
    if (folder >= 0)
        ::close(folder);
    if (!synced) {
        warn(QStringLiteral("cannot sync the folder %1 (%2); the change may not survive a power loss")
                 .arg(directory, QString::fromLocal8Bit(std::strerror(syncError))));
    }
    return true;
}

void PreferenceStore::warn(const QString& message) const
{
    const QByteArray line = QStringLiteral("Sonvela preferences: %1\n").arg(message).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace sonvela
