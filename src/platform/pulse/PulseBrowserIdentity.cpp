/*
 * Decides whether a process or sound-server client is the browser by comparing names with the
 * identity's lists, and finds a running browser by walking the per-process directories under a
 * proc tree. isRunning keeps the numeric entries whose real user id, read from each status file,
 * is the given user. It takes the basename of the executable link, or the kernel command name when
 * the link gives nothing, and passes it to matchesProcessName. That function also accepts a
 * 15-byte command name that is the cut-off start of a listed executable.
 */
#include "platform/pulse/PulseBrowserIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <optional>
#include <unistd.h>

namespace sonvela {

namespace {

// The kernel keeps at most 15 bytes of a command name.
constexpr qsizetype commandNameLength = 15;

// Returns the first number on the status file's "Uid:" line, the real user id. It returns nullopt
// when the file cannot be opened, has no such line or that field is not a number; the caller's
// comparison with a uid_t then skips the process.
std::optional<uid_t> realUserOf(const QString& processDirectory)
{
    QFile status(processDirectory + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Files under /proc report a size of 0: read to the end rather than asking for it.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("Uid:")) {
            // For "Uid:\t1000\t1000\t1000\t1000", simplified() turns the tabs into single spaces,
            // giving "1000 1000 1000 1000", so field 0 is 1000.
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint value = fields.value(0).toUInt(&ok);
            if (!ok)
                return std::nullopt;
            return static_cast<uid_t>(value);
        }
    }
    return std::nullopt;
}

QString executableNameOf(const QString& processDirectory)
{
    // readlink itself: Qt's link resolution gives nothing for the kernel's /proc links.
    const QByteArray link = QFile::encodeName(processDirectory + QStringLiteral("/exe"));
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    // readlink neither terminates nor reports truncation. A result that fills the buffer may be a
    // cut path, so only a shorter one is used; a failure (-1) or an empty link gives an empty
    // name.
    if (length > 0 && static_cast<size_t>(length) < sizeof buffer) {
        QString target = QFile::decodeName(QByteArray(buffer, length));
        // An executable replaced by an update while running reads "/path/chrome (deleted)".
        const QString deleted = QStringLiteral(" (deleted)");
        if (target.endsWith(deleted))
            target.chop(deleted.size());
        // "/opt/browser/chrome (deleted)" becomes "/opt/browser/chrome" above and "chrome" here.
        return QFileInfo(target).fileName();
    }
    return {};
}

QString commandNameOf(const QString& processDirectory)
{
    QFile comm(processDirectory + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    // The comm file ends in a newline, removed by trimmed().
    return QString::fromUtf8(comm.readAll()).trimmed();
}

} // namespace

PulseBrowserIdentity PulseBrowserIdentity::chrome()
{
    PulseBrowserIdentity identity;
    identity.identifier = QStringLiteral("com.google.Chrome");
    identity.executableNames = { QStringLiteral("chrome"), QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-stable"), QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"), QStringLiteral("chromium"), QStringLiteral("chromium-browser") };
    identity.applicationNames = { QStringLiteral("Google Chrome"), QStringLiteral("Chromium") };
    return identity;
}

bool PulseBrowserIdentity::matchesClient(const QString& processBinary, const QString& applicationName) const
{
    // A reported executable decides alone: a client whose binary is not listed is rejected even
    // when its application name is listed.
    if (!processBinary.isEmpty())
        return executableNames.contains(processBinary);
    return !applicationName.isEmpty() && applicationNames.contains(applicationName);
}

bool PulseBrowserIdentity::matchesProcessName(const QString& name) const
{
    if (name.isEmpty())
        return false;
    if (executableNames.contains(name))
        return true;
    // A 15-byte name may be a command name cut by the kernel, so it is compared with the first 15
    // UTF-8 bytes of each executable: "google-chrome-stable" shows up as "google-chrome-s".
    // Shorter names must match whole.
    if (name.toUtf8().size() == commandNameLength) {
        for (const QString& executable : executableNames) {
            if (executable.toUtf8().left(commandNameLength) == name.toUtf8())
                return true;
        }
    }
    return false;
}

bool PulseBrowserIdentity::isRunning(uid_t user, const QString& procRoot) const
{
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        // Non-numeric entries are not process directories and are skipped.
        entry.toUInt(&numeric);
        if (!numeric)
            continue;
        const QString directory = procRoot + QLatin1Char('/') + entry;
        if (realUserOf(directory) != user)
            continue;
        // The executable link is readable for the user's own processes; the command name for all.
        const QString executable = executableNameOf(directory);
        // An empty executable name (the link could not be read) falls back to the command name,
        // which can only match whole or by its 15-byte cut.
        if (executable.isEmpty() ? matchesProcessName(commandNameOf(directory)) : matchesProcessName(executable))
            return true;
    }
    return false;
}

} // namespace sonvela
