#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <atomic>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

namespace sonvela {

class DiagnosticsQueue;

// The developer's opt-in trace: with "SONVELA_DIAGNOSTIC_TRACE_FILE" naming an absolute path, every named
// event is appended to that file as one compact JSON object per line (keys sorted), stamped with
// wall-clock and uptime milliseconds. Rows are written on the trace's own worker in the order queued; a row
// that cannot be written is lost and only the first failure prints one line on standard error. At most
// maximumQueuedRows rows wait; a row beyond is dropped under the same first-failure rule. The file stays
// open between rows and is opened anew when its path no longer names it (moved or deleted) or a write
// failed. Destroying the trace writes what is still queued.
class DiagnosticTrace {
public:
    struct Stamp {
        int64_t epochMs = 0;
        int64_t uptimeMs = 0;

        // The wall clock and the system uptime of the call. Callable from any thread.
        static Stamp now();

        bool operator==(const Stamp&) const = default;
    };

    struct Options {
        // The executable whose digest the "app_start" row carries.
        QString executablePath = QStringLiteral("/proc/self/exe");
        // Rows that may wait for the worker.
        int maximumQueuedRows = 4096;
    };

    static constexpr const char* environmentVariable = "SONVELA_DIAGNOSTIC_TRACE_FILE";
    static constexpr const char* timeBase = "epoch_ms=UTC wall clock; uptime_ms=system monotonic uptime";

    // A trace for the absolute path in the environment variable; none when it is missing or empty, and
    // none after one line on standard error when it does not begin with "/". Touches no file.
    static std::unique_ptr<DiagnosticTrace> fromEnvironment();
    static std::unique_ptr<DiagnosticTrace> fromEnvironment(Options options);

    ~DiagnosticTrace();
    DiagnosticTrace(const DiagnosticTrace&) = delete;
    DiagnosticTrace& operator=(const DiagnosticTrace&) = delete;

    // Queues one row: the caller's fields (strings, numbers, Booleans, lists and maps of them) plus
    // "schema_version", "event", "epoch_ms" and "uptime_ms", which replace caller fields of those names.
    void record(const QString& event, const QVariantMap& fields, const Stamp& stamp);
    // Queues the "app_start" row, stamped now, with the executable's SHA-256 computed on the worker.
    void recordAppStart(const QString& version, const QString& build);
    // Resumes once every row queued before the call has been written or has failed. Main thread.
    QCoro::Task<void> flush();

    QString filePath() const { return m_filePath; }

    // The SHA-256 of a file as 64 lower-case hexadecimal digits, read in 1 MiB pieces; empty when the
    // file cannot be read.
    static QByteArray fileSHA256(const QString& path);

private:
    DiagnosticTrace(QString filePath, Options options);

    void writeRow(const QString& event, QVariantMap fields, const Stamp& stamp);
    void reportWriteError(const QByteArray& message);
    // The open file for the next row, opened anew when needed; -1 after a failure it reported.
    int openFile();
    int openNewFile(const QByteArray& path);
    void closeFile();

    const QString m_filePath;
    const Options m_options;
    bool m_reportedWriteError = false; // touched only on the worker
    int m_fd = -1; // touched only on the worker
    std::atomic<int> m_queuedRows = 0;
    std::atomic<int> m_droppedRows = 0;
    // Last: destroyed first, so queued rows are written while everything above still exists.
    std::unique_ptr<DiagnosticsQueue> m_queue;
};

} // namespace sonvela
