/*
 * Tests how HealthDiagnosticLog turns a health sample into one JSON line. A Log is built on a
 * folder with application limits and optional version and build; record() takes a sample, a
 * wall-clock time and uptime seconds, and flushNow waits for the write before logLines reads every
 * health-*.jsonl file back. Further cases cover millisecond rounding, optional fields left out,
 * the sample's JSON round trip and raw enum names, and rows lost to numbers JSON cannot hold. The
 * last case covers where the application folder lies for each data-home setting.
 */
#include "core/diagnostics/DiagnosticMilliseconds.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/diagnostics/HealthLogWriter.h"

#include "DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <limits>

using namespace sonvela;
using namespace std::chrono;
using Log = HealthDiagnosticLog;

namespace {

// sys_days from year/month/day is midnight UTC of that day, so `within` is an offset into that day
// with no time zone involved.
system_clock::time_point utcDate(int year, unsigned month, unsigned day, nanoseconds within = {})
{
    return sys_days { std::chrono::year { year } / month / day } + within;
}

// Sets every field, using binary-exact fractions such as 0.125 and 0.25 so the expected text has
// no stray rounding digits.
Log::Sample restrictedSample()
{
    Log::Sample sample;
    sample.event = Log::Event::stateChange;
    sample.phase = Log::Phase::contentRecovery;
    sample.displayedState = TranslationActivityState::restricted;
    sample.tier = Log::Tier::advanced;
    sample.running = true;
    sample.connectionIndex = 2;
    sample.capturedPackets = 150;
    sample.capturedAudioMs = 3000;
    sample.lastCaptureAgeSeconds = 0.25;
    sample.captureRMS = 0.125;
    TranslationHealthSnapshot& health = sample.health;
    health.state = TranslationActivityState::restricted;
    health.reason = TranslationHealthReason::modeOverride;
    health.detectorAvailable = true;
    health.requiresServerProgress = true;
    health.lastResultAgeSeconds = 1.5;
    health.pendingAudioMs = 64;
    health.sentBytes = 96000;
    health.forwardedAudioMs = 2800;
    health.translatedUpdates = 3;
    health.observationCount = 10;
    health.observedAudioSeconds = 1.25;
    health.observedSpeechSeconds = 0.5;
    health.windowObservationCount = 4;
    health.windowAudioSeconds = 0.5;
    health.windowSpeechSeconds = 0.25;
    return sample;
}

// Only version and build are set; a nullopt shows as unknown in the written rows.
Log::Options bundle(std::optional<QString> version, std::optional<QString> build)
{
    Log::Options options;
    options.version = std::move(version);
    options.build = std::move(build);
    return options;
}

// Every line of every log file in the folder, in name order.
QList<QByteArray> logLines(const QString& folder)
{
    QList<QByteArray> lines;
    const QStringList names = QDir(folder).entryList({ QStringLiteral("health-*.jsonl") }, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        // Empty pieces are skipped and each kept line gets its newline back, so a trailing newline
        // adds no empty entry; a file that cannot be opened is skipped.
        for (const QByteArray& line : content.split('\n')) {
            if (!line.isEmpty())
                lines.append(line + '\n');
        }
    }
    return lines;
}

} // namespace

TEST(HealthDiagnosticLogRowTest, WritesOneCompactLineWithSortedSnakeCaseKeys)
{
    QTemporaryDir home;
    const QString folder = home.path() + QStringLiteral("/Diagnostics");
    Log log(folder, Log::Limits::application(), bundle(QStringLiteral("1.2.3"), QStringLiteral("42")));
    // The time is 8 hours and 62.5 ms past midnight, and the uptime is 0.0625 s; both round half
    // away from zero to 63 ms.
    const system_clock::time_point date = utcDate(2025, 12, 14, hours(8) + microseconds(62'500));
    log.record(restrictedSample(), date, 0.0625);
    ASSERT_TRUE(test::flushNow(log));

    const QList<QByteArray> lines = logLines(folder);
    ASSERT_EQ(lines.size(), 1);
    // The epoch is the whole-hour time in milliseconds plus the rounded 63, and launch_id is the
    // log's UUID in upper case without braces; sample fields nest under sample with their own
    // sorted snake_case keys, while enum values keep their camelCase raw names.
    const QByteArray expected = "{\"app_build\":\"42\",\"app_version\":\"1.2.3\",\"epoch_ms\":"
        + QByteArray::number(epochMilliseconds(utcDate(2025, 12, 14, hours(8)))+ 63)
        + ",\"launch_id\":\"" + log.launchID().toString(QUuid::WithoutBraces).toUpper().toLatin1()
        + "\",\"sample\":{\"capture_rms\":0.125,\"captured_audio_ms\":3000,\"captured_packets\":150,"
          "\"connection_index\":2,\"displayed_state\":\"restricted\",\"event\":\"stateChange\",\"health\":{"
          "\"detector_available\":true,\"forwarded_audio_ms\":2800,\"last_result_age_seconds\":1.5,"
          "\"observation_count\":10,\"observed_audio_seconds\":1.25,\"observed_speech_seconds\":0.5,"
          "\"pending_audio_ms\":64,\"reason\":\"modeOverride\",\"requires_server_progress\":true,"
          "\"sent_bytes\":96000,\"state\":\"restricted\",\"translated_updates\":3,\"window_audio_seconds\":0.5,"
          "\"window_observation_count\":4,\"window_speech_seconds\":0.25},\"last_capture_age_seconds\":0.25,"
          "\"phase\":\"contentRecovery\",\"running\":true,\"tier\":\"advanced\"},\"schema_version\":1,"
          "\"uptime_ms\":63}\n";
    EXPECT_EQ(lines.front(), expected);
    // The file is named by the sample's UTC day with a 0000 suffix even though the row is from
    // 08:00.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/health-20251214-0000.jsonl")));
}

TEST(HealthDiagnosticLogRowTest, RoundsMillisecondsHalfAwayFromZero)
{
    const struct {
        double seconds;
        int64_t milliseconds;
    } uptimes[] = { { 0.0625, 63 }, { 0.0624, 62 }, { 0.0, 0 }, { -0.0625, -63 }, { 12345.6785, 12345679 },
        { 1e300, std::numeric_limits<int64_t>::max() } };
    // 12345.6785 s becomes 12345679 ms, and 1e300 saturates to the int64 maximum instead of
    // overflowing; NaN gives nullopt.
    for (const auto& row : uptimes)
        EXPECT_EQ(roundedMilliseconds(row.seconds), row.milliseconds) << row.seconds;
    EXPECT_EQ(roundedMilliseconds(std::nan("")), std::nullopt);

    const struct {
        nanoseconds sinceEpoch;
        int64_t milliseconds;
    } dates[] = { { microseconds(62'500), 63 }, { microseconds(62'499), 62 }, { -microseconds(62'500), -63 },
        { -microseconds(62'499), -62 }, { seconds(1'765'700'000), 1'765'700'000'000 } };
    for (const auto& row : dates)
        EXPECT_EQ(epochMilliseconds(system_clock::time_point(duration_cast<system_clock::duration>(row.sinceEpoch))),
            row.milliseconds)
            << row.sinceEpoch.count();
}

TEST(HealthDiagnosticLogRowTest, KeepsTheLaunchAndVersionOfItsLogAndLeavesEmptyOptionalsOut)
{
    QTemporaryDir home;
    const QString first = home.path() + QStringLiteral("/first");
    const QString second = home.path() + QStringLiteral("/second");
    const system_clock::time_point date = utcDate(2025, 12, 14, hours(9));
    Log::Sample noPacket = restrictedSample();
    // Clearing the capture age makes its key vanish from the row instead of appearing as null.
    noPacket.lastCaptureAgeSeconds.reset();
    noPacket.event = Log::Event::detectorAvailability;
    {
        Log log(first, Log::Limits::application(), bundle(QStringLiteral("1.2.3"), std::nullopt));
        log.record(restrictedSample(), date, 10);
        log.record(noPacket, date, 11);
        ASSERT_TRUE(test::flushNow(log));
        Log other(second, Log::Limits::application(), bundle(std::nullopt, std::nullopt));
        other.record(restrictedSample(), date, 12);
        ASSERT_TRUE(test::flushNow(other));
    }
    const QList<QByteArray> firstLines = logLines(first);
    const QList<QByteArray> secondLines = logLines(second);
    ASSERT_EQ(firstLines.size(), 2);
    ASSERT_EQ(secondLines.size(), 1);

    const QJsonObject a = QJsonDocument::fromJson(firstLines[0]).object();
    const QJsonObject b = QJsonDocument::fromJson(firstLines[1]).object();
    const QJsonObject c = QJsonDocument::fromJson(secondLines[0]).object();
    EXPECT_EQ(a["launch_id"], b["launch_id"]);
    // launch_id belongs to each log object: both rows of one log share it, the other log has its
    // own, and its text is 36 characters long.
    EXPECT_NE(a["launch_id"], c["launch_id"]);
    EXPECT_EQ(a["launch_id"].toString().size(), 36);
    EXPECT_EQ(a["app_version"].toString(), "1.2.3");
    // Only the build was omitted, so only app_build reads unknown.
    EXPECT_EQ(a["app_build"].toString(), "unknown");
    EXPECT_EQ(c["app_version"].toString(), "unknown");

    const QJsonObject sample = b["sample"].toObject();
    EXPECT_FALSE(sample.contains("last_capture_age_seconds"));
    EXPECT_EQ(sample["event"].toString(), "detectorAvailability");
    const QJsonObject health = sample["health"].toObject();
    // connection_age_seconds, never set on the sample, is absent while each listed counter is
    // present, and no null appears anywhere in the line.
    EXPECT_FALSE(health.contains("connection_age_seconds"));
    for (const char* key : { "pending_audio_ms", "observed_audio_seconds", "observed_speech_seconds",
             "window_audio_seconds", "window_speech_seconds", "sent_bytes", "forwarded_audio_ms",
             "translated_updates", "observation_count", "window_observation_count" })
        EXPECT_TRUE(health.contains(key)) << key;
    EXPECT_FALSE(firstLines[1].contains("null"));
}

TEST(HealthDiagnosticLogRowTest, SampleReadsBackWhatItWrites)
{
    for (const bool withPacket : { true, false }) {
        Log::Sample sample = restrictedSample();
        if (!withPacket)
            sample.lastCaptureAgeSeconds.reset();
        // toJson answers an optional; every value here is finite, so an object is expected, and
        // fromJson must rebuild an equal sample with and without the capture age.
        const std::optional<QJsonObject> json = sample.toJson();
        ASSERT_TRUE(json);
        EXPECT_EQ(Log::Sample::fromJson(*json), sample);
    }
    QJsonObject wrongCase = *restrictedSample().toJson();
    // Raw names match exactly, so a capitalized phase fails the whole sample, not just the one
    // field.
    wrongCase["phase"] = "ContentRecovery";
    EXPECT_EQ(Log::Sample::fromJson(wrongCase), std::nullopt);
    QJsonObject missing = *restrictedSample().toJson();
    // Dropping a required counter also fails parsing, unlike the optional capture age.
    missing.remove("captured_packets");
    EXPECT_EQ(Log::Sample::fromJson(missing), std::nullopt);

    EXPECT_EQ(rawValue(Log::Event::detectorAvailability), "detectorAvailability");
    EXPECT_EQ(rawValue(Log::Phase::awaitingAudio), "awaitingAudio");
    EXPECT_EQ(rawValue(Log::Tier::advanced), "advanced");
    // allCases lists all seven phases.
    EXPECT_EQ(allCases<Log::Phase>().size(), 7u);
    EXPECT_EQ(fromRawValue<Log::Event>("appStart"), Log::Event::appStart);
}

TEST(HealthDiagnosticLogRowTest, NumbersJSONCannotHoldLoseTheRowAndReportOnce)
{
    QTemporaryDir home;
    const QString folder = home.path() + QStringLiteral("/Diagnostics");
    test::StandardErrorCapture standardError;
    Log log(folder, Log::Limits::application());
    const system_clock::time_point date = utcDate(2025, 12, 14, hours(10));
    Log::Sample infinite = restrictedSample();
    // Infinity in a health field, NaN in the capture age and a NaN uptime each lose their whole
    // row, leaving only the row with uptime 3 s, written as 3000 ms; three failures print
    // failureMessage once.
    infinite.health.pendingAudioMs = std::numeric_limits<double>::infinity();
    Log::Sample notANumber = restrictedSample();
    notANumber.lastCaptureAgeSeconds = std::nan("");
    log.record(infinite, date, 1);
    log.record(notANumber, date, 2);
    log.record(restrictedSample(), date, std::nan(""));
    log.record(restrictedSample(), date, 3);
    ASSERT_TRUE(test::flushNow(log));

    const QList<QByteArray> lines = logLines(folder);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(lines.front()).object()["uptime_ms"].toInteger(), 3000);
    EXPECT_EQ(standardError.text(), QByteArray(Log::failureMessage));
}

TEST(HealthDiagnosticLogRowTest, ApplicationFolderFollowsTheDataHome)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored like an unset one, falling back to .local/share
    // under the home folder.
    const QString fallback = QDir::homePath() + QStringLiteral("/.local/share/Sonvela/Diagnostics");
    const struct {
        std::optional<QByteArray> value;
        QString folder;
    } cases[] = {
        { QByteArray("/data/home"), QStringLiteral("/data/home/Sonvela/Diagnostics") },
        { QByteArray("relative/data"), fallback },
        { QByteArray(""), fallback },
        { std::nullopt, fallback },
    };
    for (const auto& test : cases) {
        if (test.value)
            qputenv("XDG_DATA_HOME", *test.value);
        else
            qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(Log::applicationDirectory(), test.folder) << test.value.value_or("(unset)").constData();
    }
    // Puts the variable back as it was, unset if it had been unset, so later tests see the
    // original environment.
    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
}
