#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace sonvela {

// Keeps one copy of the application running for the user. A second copy brings the first forward and
// ends: first a scan of the running processes for an older copy (same user, same executable), then an
// exclusive flock on "instance.lock" in the application's data folder, which holds the owner's process
// identifier. When the lock file cannot be made, opened or verified, one line on standard error names
// the folder and the system's error, and the failure alert is shown.
class SingleInstance {
public:
    static inline const QString alertMessage = QStringLiteral("Quillory 暂时无法启动");
    static inline const QString alertInformation = QStringLiteral("无法确认现有程序状态。请退出其他 Quillory 后重新打开。");
    static inline const QString alertButton = QStringLiteral("关闭");
    static inline const QString lockFileName = QStringLiteral("instance.lock");

    struct Options {
        // The folder of the lock file; made with its parents when missing.
        QString directory;
        // Where the running processes are listed.
        QString processRoot = QStringLiteral("/proc");
        // Asks the copy with this process identifier to come forward (the reopen request).
        std::function<void(qint64 pid)> activate;
        // Shows the failure alert and returns when the user has closed it.
        std::function<void()> alert;
        // Receives the one line that names the folder and the system's error when the lock file cannot
        // be made, opened or verified (before the alert); unset: the line goes to standard error.
        std::function<void(const QString& line)> report;
    };

    // $XDG_DATA_HOME/Sonvela.
    static QString defaultDirectory();

    explicit SingleInstance(Options options);
    // Closes the lock file, which releases the lock. The application keeps its guard until it ends.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process may go on as the single instance: the lock is then held until the guard
    // is destroyed or the process ends. Call once.
    bool acquireOrActivateExisting();

    // The lock file's contents as a process identifier: UTF-8 (invalid sequences replaced), trimmed,
    // then an optional sign and decimal digits within the signed 32-bit range.
    static std::optional<qint32> parseProcessIdentifier(const QByteArray& contents);

    // The descriptor of the held lock file, or -1.
    int lockDescriptor() const { return m_lockDescriptor; }

private:
    struct ProcessRecord {
        qint64 pid = 0;
        std::optional<quint64> startTime;
    };

    // Reports the folder with the system's error for `error` (an errno value), then shows the alert.
    bool fail(int error);
    bool isCopyOfThisApplication(qint64 pid) const;
    std::optional<ProcessRecord> olderCopy() const;
    std::optional<quint64> startTime(qint64 pid) const;

    Options m_options;
    QString m_ownExecutable;
    int m_lockDescriptor = -1;
};

} // namespace sonvela
