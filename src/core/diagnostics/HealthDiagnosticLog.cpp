/*
 * Turns health samples into JSON lines and hands them to a serial worker that appends them to
 * disk. Enumerations map to and from their text names through small index-based tables, and Sample
 * converts to and from the row object. record() builds a Row on the caller's thread, counts it
 * against the queue cap under the mutex and queues a closure. The worker encodes the row, passes
 * it to HealthLogWriter and lowers the count. The destructor waits for the worker, since each
 * queued closure holds a pointer to the log.
 */
#include "core/diagnostics/HealthDiagnosticLog.h"

#include "core/base/Version.h"
#include "core/diagnostics/DiagnosticMilliseconds.h"
#include "core/diagnostics/DiagnosticsQueue.h"
#include "core/diagnostics/HealthLogWriter.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <cstdio>

namespace sonvela {

namespace {

// Maps an enumeration whose cases are numbered 0 to N−1 onto a fixed array of names, so a case's
// name is the entry at its index; a table is only correct while its name order follows the enum's
// declaration order.
template <typename E, size_t N>
struct RawValueTable {
    std::array<const char*, N> names;

    // at() checks the index, so a value outside 0..N−1 throws std::out_of_range instead of reading
    // past the array.
    QString rawValue(E value) const { return QString::fromLatin1(names.at(static_cast<size_t>(value))); }
    // Linear, case-sensitive exact match; text equal to no name gives an empty result, never a
    // default case.
    std::optional<E> parse(const QString& text) const
    {
        for (size_t i = 0; i < N; ++i) {
            if (text == QLatin1String(names[i]))
                return static_cast<E>(i);
        }
        return std::nullopt;
    }
    std::vector<E> cases() const
    {
        std::vector<E> all;
        for (size_t i = 0; i < N; ++i)
            all.push_back(static_cast<E>(i));
        return all;
    }
};

// In declaration order.
const RawValueTable<HealthDiagnosticLog::Event, 6> kEvents { {
    "appStart", "sample", "stateChange", "detectorAvailability", "stopped", "failed" } };
// Adding or reordering a case in the header needs the same change here, or rawValue and parse name
// the wrong case.
const RawValueTable<HealthDiagnosticLog::Phase, 7> kPhases { {
    "idle", "awaitingAudio", "connected", "connecting", "silencePaused", "contentRecovery", "failed" } };
const RawValueTable<HealthDiagnosticLog::Tier, 2> kTiers { { "standard", "advanced" } };

// Written as the version and build when Options leaves them empty.
const QString kUnknown = QStringLiteral("unknown");

std::optional<int64_t> integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger answers its default when the number is not an integer that fits.
    const qint64 first = value.toInteger(0);
    // Two different defaults tell a real value from the fallback: 3.5 gives 0 and then 1, which
    // differ, so it is refused, while a stored 0 gives 0 both times and is kept.
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

std::optional<double> finiteDouble(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

} // namespace

QString rawValue(HealthDiagnosticLog::Event event)
{
    return kEvents.rawValue(event);
}

QString rawValue(HealthDiagnosticLog::Phase phase)
{
    return kPhases.rawValue(phase);
}

QString rawValue(HealthDiagnosticLog::Tier tier)
{
    return kTiers.rawValue(tier);
}

template <>
std::optional<HealthDiagnosticLog::Event> fromRawValue<HealthDiagnosticLog::Event>(const QString& text)
{
    return kEvents.parse(text);
}

template <>
const std::vector<HealthDiagnosticLog::Event>& allCases<HealthDiagnosticLog::Event>()
{
    // Built once on first use and kept for the program's life, so the returned reference stays
    // valid; C++ runs this initialization only once even under concurrent first calls.
    static const std::vector<HealthDiagnosticLog::Event> all = kEvents.cases();
    return all;
}

template <>
std::optional<HealthDiagnosticLog::Phase> fromRawValue<HealthDiagnosticLog::Phase>(const QString& text)
{
    return kPhases.parse(text);
}

template <>
const std::vector<HealthDiagnosticLog::Phase>& allCases<HealthDiagnosticLog::Phase>()
{
    static const std::vector<HealthDiagnosticLog::Phase> all = kPhases.cases();
    return all;
}

template <>
std::optional<HealthDiagnosticLog::Tier> fromRawValue<HealthDiagnosticLog::Tier>(const QString& text)
{
    return kTiers.parse(text);
}

template <>
const std::vector<HealthDiagnosticLog::Tier>& allCases<HealthDiagnosticLog::Tier>()
{
    static const std::vector<HealthDiagnosticLog::Tier> all = kTiers.cases();
    return all;
}

std::optional<QJsonObject> HealthDiagnosticLog::Sample::toJson() const
{
    const std::optional<QJsonObject> snapshot = health.toJson();
    // The snapshot is converted first, so any failure inside it also makes the whole sample
    // absent.
    if (!snapshot || !std::isfinite(capturedAudioMs) || !std::isfinite(captureRMS))
        return std::nullopt;
    QJsonObject object;
    object.insert(QLatin1String("event"), rawValue(event));
    object.insert(QLatin1String("phase"), rawValue(phase));
    object.insert(QLatin1String("displayed_state"), sonvela::rawValue(displayedState));
    object.insert(QLatin1String("tier"), rawValue(tier));
    object.insert(QLatin1String("running"), running);
    object.insert(QLatin1String("connection_index"), static_cast<qint64>(connectionIndex));
    object.insert(QLatin1String("captured_packets"), static_cast<qint64>(capturedPackets));
    object.insert(QLatin1String("captured_audio_ms"), capturedAudioMs);
    // An absent age is left out rather than written as null; a present but non-finite one makes
    // the whole sample absent, discarding the keys already inserted.
    if (lastCaptureAgeSeconds) {
        if (!std::isfinite(*lastCaptureAgeSeconds))
            return std::nullopt;
        object.insert(QLatin1String("last_capture_age_seconds"), *lastCaptureAgeSeconds);
    }
    object.insert(QLatin1String("capture_rms"), captureRMS);
    object.insert(QLatin1String("health"), *snapshot);
    return object;
}

std::optional<HealthDiagnosticLog::Sample> HealthDiagnosticLog::Sample::fromJson(const QJsonObject& object)
{
    // Every field is read before any is checked; a missing key yields an undefined value, which
    // the combined test below refuses along with wrong types.
    const std::optional<Event> event = fromRawValue<Event>(object.value(QLatin1String("event")).toString());
    const std::optional<Phase> phase = fromRawValue<Phase>(object.value(QLatin1String("phase")).toString());
    const std::optional<TranslationActivityState> state
        = fromRawValue<TranslationActivityState>(object.value(QLatin1String("displayed_state")).toString());
    const std::optional<Tier> tier = fromRawValue<Tier>(object.value(QLatin1String("tier")).toString());
    const QJsonValue running = object.value(QLatin1String("running"));
    const std::optional<int64_t> connectionIndex = integerValue(object.value(QLatin1String("connection_index")));
    const std::optional<int64_t> capturedPackets = integerValue(object.value(QLatin1String("captured_packets")));
    const std::optional<double> capturedAudioMs = finiteDouble(object.value(QLatin1String("captured_audio_ms")));
    const std::optional<double> captureRMS = finiteDouble(object.value(QLatin1String("capture_rms")));
    const QJsonValue health = object.value(QLatin1String("health"));
    if (!event || !phase || !state || !tier || !running.isBool() || !connectionIndex || !capturedPackets
        || !capturedAudioMs || !captureRMS || !health.isObject())
        return std::nullopt;
    // The nested snapshot must decode too, or the whole sample is absent.
    const std::optional<TranslationHealthSnapshot> snapshot = TranslationHealthSnapshot::fromJson(health.toObject());
    if (!snapshot)
        return std::nullopt;

    Sample sample;
    sample.event = *event;
    sample.phase = *phase;
    sample.displayedState = *state;
    sample.tier = *tier;
    sample.running = running.toBool();
    sample.connectionIndex = *connectionIndex;
    sample.capturedPackets = *capturedPackets;
    sample.capturedAudioMs = *capturedAudioMs;
    // A missing key and an explicit null both mean no age; any other non-number fails the whole
    // sample instead of being ignored.
    const QJsonValue age = object.value(QLatin1String("last_capture_age_seconds"));
    if (!age.isUndefined() && !age.isNull()) {
        if (!age.isDouble())
            return std::nullopt;
        sample.lastCaptureAgeSeconds = age.toDouble();
    }
    sample.captureRMS = *captureRMS;
    sample.health = *snapshot;
    return sample;
}

HealthDiagnosticLog::Options HealthDiagnosticLog::Options::application()
{
    Options options;
    options.version = QString::fromLatin1(kVersion);
    options.build = QString::number(kBuildNumber);
    return options;
}

QString HealthDiagnosticLog::applicationDirectory()
{
    // An unset variable and a relative path both fail the slash test, so both fall back to
    // .local/share under the home folder.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.startsWith(QLatin1Char('/')))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/Sonvela/Diagnostics");
}

// One row, built on the caller's thread.
struct HealthDiagnosticLog::Row {
    // Milliseconds since the Unix epoch, from the same date the writer later uses to pick the
    // day's file.
    int64_t epochMs = 0;
    // Absent when the uptime given is not finite: the row cannot be encoded.
    std::optional<int64_t> uptimeMs;
    Sample sample;
    std::chrono::system_clock::time_point date;
};

// A fresh UUID per log instance marks every row it writes, so its rows can be grouped across
// files.
HealthDiagnosticLog::HealthDiagnosticLog(QString directory, Limits limits, Options options)
    : m_directory(std::move(directory))
    , m_limits(limits)
    , m_version(options.version.value_or(kUnknown))
    , m_build(options.build.value_or(kUnknown))
    , m_launchID(QUuid::createUuid())
    , m_queue(options.queue ? std::move(options.queue)
                            : std::make_shared<DiagnosticsQueue>(QStringLiteral("ai.quillory.health-log")))
{
}

// Blocks the destroying thread; on a shared queue it also waits for work other users queued before
// this point.
HealthDiagnosticLog::~HealthDiagnosticLog()
{
    // Queued rows refer to this log; a queue shared with others outlives it.
    m_queue->waitUntilIdle();
}

void HealthDiagnosticLog::record(const Sample& sample, std::chrono::system_clock::time_point date, double uptimeSeconds)
{
    // Built before taking the lock, so converting and copying the sample never holds the mutex.
    Row row { epochMilliseconds(date), roundedMilliseconds(uptimeSeconds), sample, date };
    {
        std::lock_guard lock(m_lock);
        // Checking and incrementing under one lock keeps the count at most 64 even with concurrent
        // callers: with 64 rows pending, the 65th call returns having queued nothing and its
        // sample is lost without notice.
        if (m_queuedRows >= maximumQueuedRows)
            return;
        ++m_queuedRows;
    }
    // Capturing this relies on the destructor waiting for the queue before any member is
    // destroyed.
    m_queue->async([this, row = std::move(row)] {
        writeOnQueue(row);
        // The count drops only after the write ends, successful or not, so queuedRows includes the
        // row in progress.
        std::lock_guard lock(m_lock);
        --m_queuedRows;
    });
}

QCoro::Task<void> HealthDiagnosticLog::flush()
{
    return m_queue->flush();
}

int HealthDiagnosticLog::queuedRows() const
{
    std::lock_guard lock(m_lock);
    return m_queuedRows;
}

std::optional<QByteArray> HealthDiagnosticLog::encodeLine(const QString& version, const QString& build,
    const QUuid& launchID, int64_t epochMs, int64_t uptimeMs, const Sample& sample)
{
    const std::optional<QJsonObject> sampleObject = sample.toJson();
    if (!sampleObject)
        return std::nullopt;
    QJsonObject row;
    row.insert(QLatin1String("schema_version"), 1);
    row.insert(QLatin1String("app_version"), version);
    row.insert(QLatin1String("app_build"), build);
    row.insert(QLatin1String("launch_id"), launchID.toString(QUuid::WithoutBraces).toUpper());
    row.insert(QLatin1String("epoch_ms"), static_cast<qint64>(epochMs));
    row.insert(QLatin1String("uptime_ms"), static_cast<qint64>(uptimeMs));
    row.insert(QLatin1String("sample"), *sampleObject);
    // QJsonObject keeps its keys sorted; compact output has no spaces and no raw line break.
    QByteArray line = QJsonDocument(row).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

void HealthDiagnosticLog::writeOnQueue(const Row& row)
{
    std::optional<QByteArray> line;
    // A non-finite uptime left no value in the Row, so the writer is skipped and the row counts as
    // an encoding failure.
    if (row.uptimeMs)
        line = encodeLine(m_version, m_build, m_launchID, row.epochMs, *row.uptimeMs, row.sample);
    const HealthLogWriter::Result result = line
        ? HealthLogWriter::write(m_directory, m_limits, *line, row.date)
        : HealthLogWriter::Result::encoding;
    // Only this log's first failure reaches standard error; later ones pass silently, and a
    // success never resets the flag.
    if (result == HealthLogWriter::Result::written || m_reportedFailure)
        return;
    m_reportedFailure = true;
    std::fputs(failureMessage, stderr);
    std::fflush(stderr);
}

} // namespace sonvela
