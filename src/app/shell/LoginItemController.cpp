/*
 * Manages the XDG autostart entry that starts the application at login. currentStatus reads the
 * entry file and maps what it finds to a Status. setEnabled runs a task that reads the status
 * again, writes or removes the file only when the request differs from it, then reads the status
 * once more. The busy flag turns away a second change until that task ends. Each setter emits its
 * signal even when the value is unchanged.
 */
#include "app/shell/LoginItemController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

namespace sonvela {

namespace {

// A desktop-entry argument without "%": quoted, with the characters the quoting reserves escaped, then the
// file format's escape of backslash.
QString quotedExecArgument(const QString& argument)
{
    // Each quote, backquote, dollar sign or backslash gets a backslash in front: /opt/a$b becomes
    // /opt/a\$b.
    QString quoted;
    for (const QChar character : argument) {
        if (character == QLatin1Char('"') || character == QLatin1Char('`') || character == QLatin1Char('$') || character == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += character;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Doubles every backslash, including those just added, so "/opt/a\$b" is written to the file
    // as "/opt/a\\$b".
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

} // namespace

LoginItemController::Options LoginItemController::defaultOptions()
{
    Options options;
    options.autostartDirectory = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    // The resolved path of the running executable; the string is empty when the link cannot be
    // read.
    options.executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return options;
}

LoginItemController::LoginItemController(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // The status is read once here. Later changes made outside the application show only after
    // refreshStatus or setEnabled.
    m_status = currentStatus();
}

QString LoginItemController::entryPath() const
{
    return m_options.autostartDirectory + QLatin1Char('/') + entryFileName;
}

LoginItemController::Status LoginItemController::currentStatus() const
{
    QFile file(entryPath());
    if (!file.exists())
        return Status::notRegistered;
    // The file exists but cannot be read, so its flags cannot be checked.
    if (!file.open(QIODevice::ReadOnly))
        return Status::notFound;
    // A desktop may switch an entry off without deleting it.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // Only exact lines match once surrounding whitespace is trimmed; "Hidden = true" with
        // spaces around the sign does not count as switched off.
        if (line.trimmed() == "Hidden=true" || line.trimmed() == "X-GNOME-Autostart-enabled=false")
            return Status::notRegistered;
    }
    return Status::enabled;
}

void LoginItemController::refreshStatus()
{
    setStatus(currentStatus());
}

std::optional<QByteArray> LoginItemController::entryContents(const QString& executable)
{
    // A relative path is refused before any character check.
    if (!QFileInfo(executable).isAbsolute())
        return std::nullopt;
    // A "%" would be written "%%", but GLib's entry loader (GNOME's login autostart) looks for the program
    // under the still-escaped path, finds none and ignores the whole entry.
    for (const QChar character : executable) {
        // Control characters and DEL are refused, since a newline or a similar character would
        // break the line-based entry.
        if (character.unicode() < 0x20 || character.unicode() == 0x7f || character == QLatin1Char('%'))
            return std::nullopt;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quillory\n"
                                        "Exec=%1\n"
                                        "Icon=com.tovanel.Sonvela\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quotedExecArgument(executable));
    return text.toUtf8();
}

bool LoginItemController::registerEntry() const
{
    const std::optional<QByteArray> contents = entryContents(m_options.executable);
    // mkpath also succeeds when the folder already exists.
    if (!contents || !QDir().mkpath(m_options.autostartDirectory))
        return false;
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old entry as it was.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(*contents);
    return file.commit();
}

bool LoginItemController::unregisterEntry() const
{
    QFile file(entryPath());
    // A missing entry counts as already removed.
    return !file.exists() || file.remove();
}

void LoginItemController::setEnabled(bool enabled)
{
    // A second call while a change runs is dropped without any signal.
    if (m_busy)
        return;
    setBusy(true);
    setErrorMessage(std::nullopt);
    QPointer<LoginItemController> self(this);
    spawnTask(this, [self, enabled](CancellationToken) -> QCoro::Task<void> {
        // The controller may have been destroyed before the task started.
        if (!self)
            co_return;
        // Reads the folder again, so the decision is based on the file as it is now and not on a
        // stale status.
        self->setStatus(self->currentStatus());
        // Writes nothing when the entry is already requested: with status enabled,
        // setEnabled(true) only refreshes the status and clears the error.
        if (enabled && !self->requested()) {
            if (!self->registerEntry())
                self->setErrorMessage(failureMessage);
        } else if (!enabled && self->requested()) {
            if (!self->unregisterEntry())
                self->setErrorMessage(failureMessage);
        }
        // Read back after the change, so a failed write still publishes the state the folder
        // really shows.
        self->setStatus(self->currentStatus());
        self->setBusy(false);
        co_return;
    });
}

void LoginItemController::setStatus(Status value)
{
    m_status = value;
    Q_EMIT statusChanged();
}

void LoginItemController::setBusy(bool value)
{
    m_busy = value;
    Q_EMIT busyChanged();
}

void LoginItemController::setErrorMessage(const std::optional<QString>& value)
{
    m_errorMessage = value;
    Q_EMIT errorMessageChanged();
}

} // namespace sonvela
