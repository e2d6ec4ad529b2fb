#pragma once

#include "core/base/RawValueEnum.h"
#include "core/health/TranslationActivityState.h"
#include "core/health/TranslationHealthSnapshot.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sonvela {

class DiagnosticsQueue;

// The application's private, always-on record of how translation sessions go: one JSON line per health
// sample, appended to daily numbered files in one folder of the user ("health-yyyyMMdd-NNNN.jsonl", UTC
// days) within a size limit per file, a limit on the total and an age limit.
//
// record() never waits for the disk: it builds the row and hands it to the log's worker, which writes rows
// one at a time in the order accepted. At most 64 rows wait or are being written; more are dropped. A row
// that cannot be written is lost; the first such failure of a log prints one line on standard error.
// Destroying the log writes what is still queued first.
class HealthDiagnosticLog {
public:
    // Why a row was written. Raw values are the case names.
    enum class Event { appStart, sample, stateChange, detectorAvailability, stopped, failed };
    // The session phase. Raw values are the case names.
    enum class Phase { idle, awaitingAudio, connected, connecting, silencePaused, contentRecovery, failed };
    // The relay tier chosen: the first or the second Qwen tier.
    enum class Tier { standard, advanced };

    struct Sample {
        Event event = Event::sample;
        Phase phase = Phase::idle;
        TranslationActivityState displayedState = TranslationActivityState::idle;
        Tier tier = Tier::standard;
        bool running = false;
        int64_t connectionIndex = 0;
        int64_t capturedPackets = 0;
        double capturedAudioMs = 0;
        std::optional<double> lastCaptureAgeSeconds;
        double captureRMS = 0;
        TranslationHealthSnapshot health;

        // The row form: snake-case keys, enumerations as raw values, an absent capture age left out.
        // Absent when a number is not finite, which JSON cannot hold.
        std::optional<QJsonObject> toJson() const;
        // Reads the row form back; absent when a key is missing, mistyped or names no case.
        static std::optional<Sample> fromJson(const QJsonObject& object);

        bool operator==(const Sample&) const = default;
    };

    struct Limits {
        // Largest size of one file after a row is appended.
        int64_t fileBytes = 0;
        // Largest sum of the sizes of all log files after a row is written.
        int64_t totalBytes = 0;
        // UTC days kept, today included.
        int64_t retentionDays = 0;

        // The application's log: 5 MiB per file, 15 MiB in all, 7 days.
        static Limits application() { return { 5'242'880, 15'728'640, 7 }; }

        bool operator==(const Limits&) const = default;
    };

    struct Options {
        // The application's version and build written into every row; "unknown" when absent.
        std::optional<QString> version;
        std::optional<QString> build;
        // The worker the file work runs on; a new one when empty.
        std::shared_ptr<DiagnosticsQueue> queue;

        // The running application's version and build.
        static Options application();
    };

    static constexpr int maximumQueuedRows = 64;
    static constexpr const char* failureMessage
        = "Quillory: local health diagnostics could not be saved; translation is unaffected.\n";

    // The application's log folder: "Sonvela/Diagnostics" in $XDG_DATA_HOME, or in ~/.local/share when
    // that is unset or not an absolute path.
    static QString applicationDirectory();

    // Touches no file: the folder is made by the first row.
    HealthDiagnosticLog(QString directory, Limits limits, Options options = Options::application());
    ~HealthDiagnosticLog();

    HealthDiagnosticLog(const HealthDiagnosticLog&) = delete;
    HealthDiagnosticLog& operator=(const HealthDiagnosticLog&) = delete;

    // Queues one row for the sample taken at the wall-clock date and the system uptime (seconds) that
    // its snapshot refers to. Returns at once; callable from any thread.
    void record(const Sample& sample, std::chrono::system_clock::time_point date, double uptimeSeconds);

    // Resumes once every row accepted before the call has been written or has failed. Main thread.
    QCoro::Task<void> flush();

    QString directory() const { return m_directory; }
    Limits limits() const { return m_limits; }
    QUuid launchID() const { return m_launchID; }
    // Rows accepted and not yet finished.
    int queuedRows() const;

    // The row of a sample as one line of JSON ending in a line feed: keys sorted, snake case, no spaces.
    // Absent when a number is not finite.
    static std::optional<QByteArray> encodeLine(const QString& version, const QString& build, const QUuid& launchID,
        int64_t epochMs, int64_t uptimeMs, const Sample& sample);

private:
    struct Row;

    void writeOnQueue(const Row& row);

    const QString m_directory;
    const Limits m_limits;
    const QString m_version;
    const QString m_build;
    const QUuid m_launchID;
    mutable std::mutex m_lock; // guards m_queuedRows
    int m_queuedRows = 0;
    bool m_reportedFailure = false; // touched only on the worker
    // Last: destroyed first, so queued rows are written while everything above still exists.
    std::shared_ptr<DiagnosticsQueue> m_queue;
};

QString rawValue(HealthDiagnosticLog::Event event);
QString rawValue(HealthDiagnosticLog::Phase phase);
QString rawValue(HealthDiagnosticLog::Tier tier);

template <>
std::optional<HealthDiagnosticLog::Event> fromRawValue<HealthDiagnosticLog::Event>(const QString& rawValue);
template <>
const std::vector<HealthDiagnosticLog::Event>& allCases<HealthDiagnosticLog::Event>();
template <>
std::optional<HealthDiagnosticLog::Phase> fromRawValue<HealthDiagnosticLog::Phase>(const QString& rawValue);
template <>
const std::vector<HealthDiagnosticLog::Phase>& allCases<HealthDiagnosticLog::Phase>();
template <>
std::optional<HealthDiagnosticLog::Tier> fromRawValue<HealthDiagnosticLog::Tier>(const QString& rawValue);
template <>
const std::vector<HealthDiagnosticLog::Tier>& allCases<HealthDiagnosticLog::Tier>();

} // namespace sonvela
