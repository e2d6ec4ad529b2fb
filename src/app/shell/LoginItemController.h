#pragma once

#include "core/async/TaskSpawner.h"

#include <QObject>
#include <QString>
#include <optional>

namespace sonvela {

// Opens the application at login through an XDG autostart entry ("<id>.desktop" in the autostart
// folder) whose Exec is the installed executable. Publishes the entry's status, a busy flag while a
// change runs, and the failure message of the last change. Main thread only.
class LoginItemController : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool requested READ requested NOTIFY statusChanged)

public:
    // The login item's state as the system sees it.
    enum class Status {
        notRegistered = 0,
        enabled = 1,
        requiresApproval = 2,
        notFound = 3,
    };
    Q_ENUM(Status)

    static inline const QString failureMessage = QStringLiteral("未能更新开机启动，请检查自动启动文件夹的写入权限。");
    static inline const QString entryFileName = QStringLiteral("com.tovanel.Sonvela.desktop");

    struct Options {
        // $XDG_CONFIG_HOME/autostart.
        QString autostartDirectory;
        // The absolute path the entry starts.
        QString executable;
    };

    // The autostart folder and this process's own executable.
    static Options defaultOptions();

    explicit LoginItemController(Options options = defaultOptions(), QObject* parent = nullptr);

    Status status() const { return m_status; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // The user has asked for the login item (enabled, or waiting for approval).
    bool requested() const { return m_status == Status::enabled || m_status == Status::requiresApproval; }

    // Registers or unregisters the entry in a task; ignored while a change is running.
    void setEnabled(bool enabled);

    // The status the autostart folder shows now.
    Status currentStatus() const;
    // Reads the status again, for a change made outside the application.
    void refreshStatus();
    // The entry's text for this executable; none when the path cannot be written into an entry.
    static std::optional<QByteArray> entryContents(const QString& executable);

Q_SIGNALS:
    void statusChanged();
    void busyChanged();
    void errorMessageChanged();

private:
    QString entryPath() const;
    bool registerEntry() const;
    bool unregisterEntry() const;
    void setStatus(Status value);
    void setBusy(bool value);
    void setErrorMessage(const std::optional<QString>& value);

    Options m_options;
    Status m_status = Status::notRegistered;
    bool m_busy = false;
    std::optional<QString> m_errorMessage;
};

} // namespace sonvela
