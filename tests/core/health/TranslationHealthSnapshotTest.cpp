/*
 * Tests the string forms of the two enums used by TranslationHealthSnapshot and the snapshot's
 * JSON form in both directions. everyFieldSet builds one snapshot with every field filled, and
 * each JSON test starts from it and changes one field or key at a time. toJson returns an optional
 * object that is empty when a number cannot be written as JSON. fromJson returns an optional
 * snapshot that is empty for the broken inputs listed below, and decoding toJson's output must
 * give back the original snapshot.
 */
#include "core/health/TranslationHealthSnapshot.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <limits>

using sonvela::TranslationActivityState;
using sonvela::TranslationHealthReason;
using sonvela::TranslationHealthSnapshot;

namespace {

// Every value is distinct and every fraction is a sum of powers of two, so doubles hold them
// exactly and round-trip equality can use exact comparison.
TranslationHealthSnapshot everyFieldSet()
{
    TranslationHealthSnapshot s;
    s.state = TranslationActivityState::stalled;
    s.reason = TranslationHealthReason::resultStalled;
    s.detectorAvailable = true;
    s.requiresServerProgress = false;
    s.connectionAgeSeconds = 12.5;
    s.lastResultAgeSeconds = 0.25;
    s.noResultAgeSeconds = 10.75;
    s.lastUploadAgeSeconds = 0.125;
    s.lastRelayHeartbeatAgeSeconds = 1.5;
    s.lastRelayAdvanceAgeSeconds = 2.5;
    s.lastSpeechAgeSeconds = 0.375;
    s.lastObservationAgeSeconds = 0.0625;
    s.pendingAudioMs = 640.5;
    s.sentBytes = 9007199254740993; // 2^53 + 1: not a double
    s.forwardedAudioMs = 98765;
    s.translatedUpdates = 42;
    s.observationCount = 77;
    s.observedAudioSeconds = 9.625;
    s.observedSpeechSeconds = 4.5;
    s.windowObservationCount = 64;
    s.windowAudioSeconds = 8.0;
    s.windowSpeechSeconds = 3.25;
    return s;
}

} // namespace

TEST(TranslationHealthSnapshotTest, ActivityStates)
{
    // Rows are listed in the order allCases returns, so index i pairs each row with the i-th case.
    struct Row {
        TranslationActivityState state;
        const char* raw;
        const char* label;
        bool animates;
    };
    const Row rows[] = {
        { TranslationActivityState::idle, "idle", "未开始或已停止", false },
        { TranslationActivityState::connecting, "connecting", "正在连接或等待服务响应", true },
        { TranslationActivityState::waiting, "waiting", "等待字幕更新", true },
        { TranslationActivityState::receiving, "receiving", "字幕正在更新", false },
        { TranslationActivityState::paused, "paused", "静音暂停；有声音自动继续", false },
        { TranslationActivityState::stalled, "stalled", "有人声，但翻译结果暂未更新", false },
        { TranslationActivityState::restricted, "restricted", "当前片段受限；正在恢复", true },
        { TranslationActivityState::failed, "failed", "翻译已停止；请查看主窗口", false },
    };
    const auto& cases = sonvela::allCases<TranslationActivityState>();
    // ASSERT stops the test when the counts differ, so the loop below never indexes past either
    // array.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(cases[i], row.state);
        EXPECT_EQ(rawValue(row.state), QString::fromUtf8(row.raw));
        EXPECT_EQ(label(row.state), QString::fromUtf8(row.label));
        // Only connecting, waiting and restricted animate; the raw name is streamed on failure to
        // identify the row.
        EXPECT_EQ(animates(row.state), row.animates) << row.raw;
        EXPECT_EQ(sonvela::fromRawValue<TranslationActivityState>(QString::fromUtf8(row.raw)), row.state);
    }
    // Parsing is case-sensitive, and an empty string maps to no state rather than to idle.
    EXPECT_FALSE(sonvela::fromRawValue<TranslationActivityState>(QStringLiteral("Idle")).has_value());
    EXPECT_FALSE(sonvela::fromRawValue<TranslationActivityState>(QString()).has_value());
}

TEST(TranslationHealthSnapshotTest, HealthReasons)
{
    // The names must be in the same order as allCases<TranslationHealthReason>(), since the loop
    // compares them by index in both directions.
    const QStringList names = { "modeOverride", "recentTranslation", "uploadBacklog", "relayHeartbeatMissing",
        "uploadNotRecent", "detectorUnavailable", "relayNotAdvancing", "noSpeechReference", "timeoutNotReached",
        "speechNotRecent", "insufficientSpeech", "resultStalled" };
    const auto& cases = sonvela::allCases<TranslationHealthReason>();
    ASSERT_EQ(cases.size(), static_cast<size_t>(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        EXPECT_EQ(rawValue(cases[static_cast<size_t>(i)]), names[i]);
        EXPECT_EQ(sonvela::fromRawValue<TranslationHealthReason>(names[i]), cases[static_cast<size_t>(i)]);
    }
    // "stalled" is the raw value of a state, not of a reason, so reason parsing must not accept
    // it.
    EXPECT_FALSE(sonvela::fromRawValue<TranslationHealthReason>(QStringLiteral("stalled")).has_value());
}

TEST(TranslationHealthSnapshotTest, JsonFormFieldByField)
{
    // This snapshot holds only finite numbers, so toJson must produce an object.
    const std::optional<QJsonObject> json = everyFieldSet().toJson();
    ASSERT_TRUE(json.has_value());
    struct Field {
        const char* key;
        QJsonValue value;
    };
    // Keys are snake_case; counters are expected as qint64 values and measurements as doubles, and
    // the loop checks the JSON type as well as the value, so a counter written as a double fails.
    const Field fields[] = {
        { "state", QStringLiteral("stalled") },
        { "reason", QStringLiteral("resultStalled") },
        { "detector_available", true },
        { "requires_server_progress", false },
        { "connection_age_seconds", 12.5 },
        { "last_result_age_seconds", 0.25 },
        { "no_result_age_seconds", 10.75 },
        { "last_upload_age_seconds", 0.125 },
        { "last_relay_heartbeat_age_seconds", 1.5 },
        { "last_relay_advance_age_seconds", 2.5 },
        { "last_speech_age_seconds", 0.375 },
        { "last_observation_age_seconds", 0.0625 },
        { "pending_audio_ms", 640.5 },
        { "sent_bytes", qint64(9007199254740993) },
        { "forwarded_audio_ms", qint64(98765) },
        { "translated_updates", qint64(42) },
        { "observation_count", qint64(77) },
        { "observed_audio_seconds", 9.625 },
        { "observed_speech_seconds", 4.5 },
        { "window_observation_count", qint64(64) },
        { "window_audio_seconds", 8.0 },
        { "window_speech_seconds", 3.25 },
    };
    // The size check catches extra keys that the per-field loop would not notice.
    EXPECT_EQ(json->size(), static_cast<qsizetype>(std::size(fields)));
    for (const Field& field : fields) {
        const QJsonValue actual = json->value(QLatin1String(field.key));
        EXPECT_EQ(actual.type(), field.value.type()) << field.key;
        EXPECT_EQ(actual, field.value) << field.key;
    }

    // Integers stay exact in the written bytes, and integral doubles are plain numbers.
    const QByteArray bytes = QJsonDocument(*json).toJson(QJsonDocument::Compact);
    // Through a double, 9007199254740993 would print as 9007199254740992, so this substring shows
    // the counter stays a 64-bit integer.
    EXPECT_TRUE(bytes.contains("\"sent_bytes\":9007199254740993")) << bytes.constData();
    // window_audio_seconds holds the double 8.0 and must be written as 8 with no fractional part.
    EXPECT_TRUE(bytes.contains("\"window_audio_seconds\":8")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\"pending_audio_ms\":640.5")) << bytes.constData();
}

TEST(TranslationHealthSnapshotTest, AbsentAgesAreLeftOut)
{
    TranslationHealthSnapshot snapshot = everyFieldSet();
    snapshot.connectionAgeSeconds.reset();
    snapshot.lastResultAgeSeconds.reset();
    snapshot.noResultAgeSeconds.reset();
    snapshot.lastUploadAgeSeconds.reset();
    snapshot.lastRelayHeartbeatAgeSeconds.reset();
    snapshot.lastRelayAdvanceAgeSeconds.reset();
    snapshot.lastSpeechAgeSeconds.reset();
    snapshot.lastObservationAgeSeconds.reset();
    const std::optional<QJsonObject> json = snapshot.toJson();
    ASSERT_TRUE(json.has_value());
    // The eight optional ages are left out as keys rather than written as null;
    // QJsonObject::keys() returns keys sorted, so the 14 remaining names are listed
    // alphabetically.
    EXPECT_EQ(json->keys(),
        (QStringList { "detector_available", "forwarded_audio_ms", "observation_count", "observed_audio_seconds",
            "observed_speech_seconds", "pending_audio_ms", "reason", "requires_server_progress", "sent_bytes", "state",
            "translated_updates", "window_audio_seconds", "window_observation_count", "window_speech_seconds" }));
    EXPECT_FALSE(QJsonDocument(*json).toJson(QJsonDocument::Compact).contains("null"));

    // Only the connection age missing: every counter is still written.
    TranslationHealthSnapshot partly = everyFieldSet();
    partly.connectionAgeSeconds.reset();
    // 22 fields minus the one missing age leaves 21 keys.
    EXPECT_EQ(partly.toJson()->size(), 21);
    EXPECT_FALSE(partly.toJson()->contains(QStringLiteral("connection_age_seconds")));
}

TEST(TranslationHealthSnapshotTest, NumbersJsonCannotHoldGiveNoForm)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    TranslationHealthSnapshot pending = everyFieldSet();
    // A NaN in a required double, an infinite optional age and a negative infinite window total
    // each make toJson return no object, since JSON has no form for these values.
    pending.pendingAudioMs = nan;
    EXPECT_FALSE(pending.toJson().has_value());
    TranslationHealthSnapshot age = everyFieldSet();
    age.lastSpeechAgeSeconds = infinity;
    EXPECT_FALSE(age.toJson().has_value());
    TranslationHealthSnapshot window = everyFieldSet();
    window.windowSpeechSeconds = -infinity;
    EXPECT_FALSE(window.toJson().has_value());
}

TEST(TranslationHealthSnapshotTest, DecodingReadsTheSameKeys)
{
    const TranslationHealthSnapshot full = everyFieldSet();
    // The full snapshot must survive toJson then fromJson unchanged, which relies on every double
    // in everyFieldSet being exact.
    EXPECT_EQ(TranslationHealthSnapshot::fromJson(*full.toJson()), full);

    // Only three fields are set on a default snapshot; ages left unset must stay unset after
    // decoding.
    TranslationHealthSnapshot sparse;
    sparse.state = TranslationActivityState::waiting;
    sparse.reason = TranslationHealthReason::noSpeechReference;
    sparse.lastUploadAgeSeconds = 1.0;
    EXPECT_EQ(TranslationHealthSnapshot::fromJson(*sparse.toJson()), sparse);

    QJsonObject withNull = *sparse.toJson();
    // A null age decodes the same as a missing key, so the result still equals sparse with that
    // age unset.
    withNull.insert(QStringLiteral("last_speech_age_seconds"), QJsonValue::Null);
    EXPECT_EQ(TranslationHealthSnapshot::fromJson(withNull), sparse);

    struct Broken {
        const char* what;
        const char* key;
        QJsonValue value; // Undefined removes the key
    };
    // Each entry breaks one key of an otherwise valid object: an unknown enum name, a missing
    // counter or double, a fractional or text counter, a numeric flag or a text age; fromJson must
    // fail for each.
    const Broken broken[] = {
        { "unknown state", "state", QStringLiteral("sleeping") },
        { "unknown reason", "reason", QStringLiteral("because") },
        { "missing counter", "sent_bytes", QJsonValue(QJsonValue::Undefined) },
        { "fractional counter", "observation_count", 1.5 },
        { "counter as text", "translated_updates", QStringLiteral("3") },
        { "flag as number", "detector_available", 1 },
        { "missing double", "pending_audio_ms", QJsonValue(QJsonValue::Undefined) },
        { "age as text", "last_upload_age_seconds", QStringLiteral("1") },
    };
    // Each case starts from a fresh copy of the full object so exactly one key is wrong at a time.
    for (const Broken& b : broken) {
        QJsonObject object = *full.toJson();
        if (b.value.isUndefined())
            object.remove(QLatin1String(b.key));
        else
            object.insert(QLatin1String(b.key), b.value);
        EXPECT_FALSE(TranslationHealthSnapshot::fromJson(object).has_value()) << b.what;
    }
}
