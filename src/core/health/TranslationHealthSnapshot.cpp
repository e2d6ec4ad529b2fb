/*
 * Converts a health snapshot to and from the JSON object of the health log. Three tables pair each
 * optional age, double and integer field with its key through a member pointer, so toJson and
 * fromJson walk the same keys and a new field needs one table row for both directions. toJson
 * leaves absent ages out and refuses non-finite numbers; fromJson accepts missing or null ages but
 * requires every other key with the right JSON type.
 */
#include "core/health/TranslationHealthSnapshot.h"

#include <QJsonValue>

#include <cmath>

namespace sonvela {

namespace {

// The optional ages in field order, with their keys.
struct AgeField {
    const char* key;
    // Applied as this->*member when writing and snapshot.*member when reading.
    std::optional<double> TranslationHealthSnapshot::*member;
};

const AgeField kAgeFields[] = {
    { "connection_age_seconds", &TranslationHealthSnapshot::connectionAgeSeconds },
    { "last_result_age_seconds", &TranslationHealthSnapshot::lastResultAgeSeconds },
    { "no_result_age_seconds", &TranslationHealthSnapshot::noResultAgeSeconds },
    { "last_upload_age_seconds", &TranslationHealthSnapshot::lastUploadAgeSeconds },
    { "last_relay_heartbeat_age_seconds", &TranslationHealthSnapshot::lastRelayHeartbeatAgeSeconds },
    { "last_relay_advance_age_seconds", &TranslationHealthSnapshot::lastRelayAdvanceAgeSeconds },
    { "last_speech_age_seconds", &TranslationHealthSnapshot::lastSpeechAgeSeconds },
    { "last_observation_age_seconds", &TranslationHealthSnapshot::lastObservationAgeSeconds },
};

struct DoubleField {
    const char* key;
    double TranslationHealthSnapshot::*member;
};

const DoubleField kDoubleFields[] = {
    { "pending_audio_ms", &TranslationHealthSnapshot::pendingAudioMs },
    { "observed_audio_seconds", &TranslationHealthSnapshot::observedAudioSeconds },
    { "observed_speech_seconds", &TranslationHealthSnapshot::observedSpeechSeconds },
    { "window_audio_seconds", &TranslationHealthSnapshot::windowAudioSeconds },
    { "window_speech_seconds", &TranslationHealthSnapshot::windowSpeechSeconds },
};

struct IntegerField {
    const char* key;
    int64_t TranslationHealthSnapshot::*member;
};

const IntegerField kIntegerFields[] = {
    { "sent_bytes", &TranslationHealthSnapshot::sentBytes },
    { "forwarded_audio_ms", &TranslationHealthSnapshot::forwardedAudioMs },
    { "translated_updates", &TranslationHealthSnapshot::translatedUpdates },
    { "observation_count", &TranslationHealthSnapshot::observationCount },
    { "window_observation_count", &TranslationHealthSnapshot::windowObservationCount },
};

// Keys of the four fixed fields, shared by both directions so they cannot drift apart.
constexpr const char* kState = "state";
constexpr const char* kReason = "reason";
constexpr const char* kDetectorAvailable = "detector_available";
constexpr const char* kRequiresServerProgress = "requires_server_progress";

// An integer-valued JSON number as a signed 64-bit integer.
std::optional<int64_t> integerValue(const QJsonValue& value)
{
    // Anything but a JSON number is rejected, including a numeric string.
    if (!value.isDouble())
        return std::nullopt;
    // toInteger answers its default when the number is not an integer that fits.
    const qint64 first = value.toInteger(0);
    // Two different defaults tell a real value from a fallback: 5.0 gives 5 both times, while 5.5
    // gives 0 and 1 and is rejected; a true 0 gives 0 twice and is kept.
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

} // namespace

std::optional<QJsonObject> TranslationHealthSnapshot::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1String(kState), rawValue(state));
    object.insert(QLatin1String(kReason), rawValue(reason));
    object.insert(QLatin1String(kDetectorAvailable), detectorAvailable);
    object.insert(QLatin1String(kRequiresServerProgress), requiresServerProgress);
    for (const AgeField& field : kAgeFields) {
        const std::optional<double>& age = this->*field.member;
        if (!age)
            continue;
        // One infinite or NaN age abandons the whole encoding rather than skipping that field.
        if (!std::isfinite(*age))
            return std::nullopt;
        object.insert(QLatin1String(field.key), *age);
    }
    for (const DoubleField& field : kDoubleFields) {
        const double value = this->*field.member;
        if (!std::isfinite(value))
            return std::nullopt;
        object.insert(QLatin1String(field.key), value);
    }
    // Integers need no finiteness check.
    for (const IntegerField& field : kIntegerFields)
        object.insert(QLatin1String(field.key), static_cast<qint64>(this->*field.member));
    return object;
}

std::optional<TranslationHealthSnapshot> TranslationHealthSnapshot::fromJson(const QJsonObject& object)
{
    TranslationHealthSnapshot snapshot;

    const std::optional<TranslationActivityState> state
        = fromRawValue<TranslationActivityState>(object.value(QLatin1String(kState)).toString());
    const std::optional<TranslationHealthReason> reason
        = fromRawValue<TranslationHealthReason>(object.value(QLatin1String(kReason)).toString());
    // Either name failing to match a case rejects the whole object.
    if (!state || !reason)
        return std::nullopt;
    snapshot.state = *state;
    snapshot.reason = *reason;

    const QJsonValue detector = object.value(QLatin1String(kDetectorAvailable));
    const QJsonValue serverProgress = object.value(QLatin1String(kRequiresServerProgress));
    // A 0 or 1 number is rejected here rather than read as a boolean.
    if (!detector.isBool() || !serverProgress.isBool())
        return std::nullopt;
    snapshot.detectorAvailable = detector.toBool();
    snapshot.requiresServerProgress = serverProgress.toBool();

    for (const AgeField& field : kAgeFields) {
        const QJsonValue value = object.value(QLatin1String(field.key));
        // Missing and explicit null both leave the age absent.
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isDouble())
            return std::nullopt;
        snapshot.*field.member = value.toDouble();
    }
    for (const DoubleField& field : kDoubleFields) {
        const QJsonValue value = object.value(QLatin1String(field.key));
        // Unlike ages, these are required: a missing key fails the whole read.
        if (!value.isDouble())
            return std::nullopt;
        snapshot.*field.member = value.toDouble();
    }
    for (const IntegerField& field : kIntegerFields) {
        // integerValue rejects fractions, so a sent_bytes of 2.5 fails the whole read.
        const std::optional<int64_t> value = integerValue(object.value(QLatin1String(field.key)));
        if (!value)
            return std::nullopt;
        snapshot.*field.member = *value;
    }
    return snapshot;
}

} // namespace sonvela
