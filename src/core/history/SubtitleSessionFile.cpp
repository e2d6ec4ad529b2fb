/*
 * Converts saved sessions to and from their JSON bytes. encode builds the text by hand, appending
 * keys in sorted order through appendString and appendTime, so the same session always yields the
 * same bytes. decode parses with QJsonDocument, checks each required member's type before building
 * anything, and rejects the whole file if any part is malformed. Sessions hold times in seconds,
 * while files hold milliseconds; appendTime and timeValue convert in each direction.
 */
#include "core/history/SubtitleSessionFile.h"

#include "core/history/SubtitleArchiveError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <charconv>
#include <cerrno>
#include <cmath>

namespace sonvela {

namespace {

// Works on UTF-8 bytes; every byte of a multi-byte character is 0x80 or above and passes through
// unchanged.
void appendString(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char byte : utf8) {
        const auto code = static_cast<unsigned char>(byte);
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (code < 0x20) {
                static const char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[code >> 4];
                out += digits[code & 0xF];
            } else {
                out += byte;
            }
        }
    }
    out += '"';
}

// Milliseconds since 1970 for a time in seconds: whole values as integers, others in the shortest
// form that reads back as the same double.
void appendTime(QByteArray& out, double seconds)
{
    // Example: 1700000000.25 seconds gives 1700000000250 milliseconds, which is whole and so is
    // written as an integer.
    const double milliseconds = seconds * 1000.0;
    // NaN, infinity or an overflowing product has no JSON form, so encoding stops with an error.
    if (!std::isfinite(milliseconds))
        throw SubtitleArchiveError::system(EINVAL, QStringLiteral("encode session time"));
    char buffer[64];
    std::to_chars_result result;
    // Whole values below 2^53 convert to long long exactly and print without a decimal point;
    // others use the shortest round-trip double text, such as 250.5.
    if (milliseconds == std::trunc(milliseconds) && std::fabs(milliseconds) < 9007199254740992.0)
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(milliseconds));
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, milliseconds);
    out.append(buffer, result.ptr - buffer);
}

std::optional<double> timeValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Reverses appendTime: 1700000000250 milliseconds reads back as 1700000000.25 seconds.
    const double seconds = value.toDouble() / 1000.0;
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

std::optional<SavedSubtitleEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue isFinal = object.value(QLatin1String("isFinal"));
    const QJsonValue text = object.value(QLatin1String("text"));
    const std::optional<double> receivedAt = timeValue(object.value(QLatin1String("receivedAt")));
    // Each of the four members must be present with exactly this type; extra keys are ignored.
    if (!id.isString() || !isFinal.isBool() || !text.isString() || !receivedAt)
        return std::nullopt;
    return SavedSubtitleEntry { id.toString(), text.toString(), *receivedAt, isFinal.toBool() };
}

} // namespace

QString SubtitleSessionFile::uuidText(const QUuid& id)
{
    // QUuid writes lower-case digits; the upper-cased form is used both in file names and inside
    // files.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString SubtitleSessionFile::fileName(const QUuid& id)
{
    return uuidText(id) + QStringLiteral(".json");
}

std::optional<QUuid> SubtitleSessionFile::parseUUID(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t c = text[index].unicode();
        // Positions 8, 13, 18 and 23 hold the hyphens of 8-4-4-4-12 text; every other position
        // must be a hex digit.
        const bool hyphenPlace = index == 8 || index == 13 || index == 18 || index == 23;
        if (hyphenPlace) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

QByteArray SubtitleSessionFile::encode(const SavedSubtitleSession& session)
{
    QByteArray out;
    // Allows up to three UTF-8 bytes per UTF-16 unit plus room for keys; this only limits
    // regrowth, and longer output still grows.
    qsizetype estimate = 320 + session.title.size() * 3;
    for (const SavedSubtitleEntry& entry : session.entries)
        estimate += 64 + (entry.id.size() + entry.text.size()) * 3;
    out.reserve(estimate);

    out += '{';
    // endedAt sorts first among the keys and is left out when unset, which decode reads as no end.
    if (session.endedAt) {
        out += "\"endedAt\":";
        appendTime(out, *session.endedAt);
        out += ',';
    }
    out += "\"entries\":[";
    // Entry keys also follow sorted order: id, isFinal, receivedAt, text.
    for (qsizetype index = 0; index < session.entries.size(); ++index) {
        const SavedSubtitleEntry& entry = session.entries[index];
        if (index > 0)
            out += ',';
        out += "{\"id\":";
        appendString(out, entry.id);
        out += entry.isFinal ? ",\"isFinal\":true" : ",\"isFinal\":false";
        out += ",\"receivedAt\":";
        appendTime(out, entry.receivedAt);
        out += ",\"text\":";
        appendString(out, entry.text);
        out += '}';
    }
    out += "],\"id\":";
    appendString(out, uuidText(session.id));
    out += ",\"outcome\":";
    appendString(out, rawValue(session.outcome));
    out += ",\"schemaVersion\":";
    out += QByteArray::number(static_cast<qlonglong>(session.schemaVersion));
    out += ",\"sourceLanguage\":";
    appendString(out, session.sourceLanguage);
    out += ",\"startedAt\":";
    appendTime(out, session.startedAt);
    out += ",\"targetLanguage\":";
    appendString(out, session.targetLanguage);
    out += ",\"title\":";
    appendString(out, session.title);
    out += ",\"updatedAt\":";
    appendTime(out, session.updatedAt);
    out += '}';
    return out;
}

std::optional<SavedSubtitleSession> SubtitleSessionFile::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Anything but a single top-level object, including empty bytes, fails here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue entries = object.value(QLatin1String("entries"));
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue outcome = object.value(QLatin1String("outcome"));
    const QJsonValue schemaVersion = object.value(QLatin1String("schemaVersion"));
    const QJsonValue sourceLanguage = object.value(QLatin1String("sourceLanguage"));
    const QJsonValue targetLanguage = object.value(QLatin1String("targetLanguage"));
    const QJsonValue title = object.value(QLatin1String("title"));
    const QJsonValue endedAt = object.value(QLatin1String("endedAt"));
    const std::optional<double> startedAt = timeValue(object.value(QLatin1String("startedAt")));
    const std::optional<double> updatedAt = timeValue(object.value(QLatin1String("updatedAt")));
    // Every member except endedAt is required with its type; extra keys are ignored.
    if (!entries.isArray() || !id.isString() || !outcome.isString() || !schemaVersion.isDouble()
        || !sourceLanguage.isString() || !targetLanguage.isString() || !title.isString() || !startedAt
        || !updatedAt)
        return std::nullopt;

    const double version = schemaVersion.toDouble();
    // A fractional version, or one outside roughly the int64 range, is refused before the cast to
    // int64_t below.
    if (version != std::trunc(version) || !(version >= -9.2e18 && version <= 9.2e18))
        return std::nullopt;
    const std::optional<SavedSubtitleSession::Outcome> parsedOutcome
        = fromRawValue<SavedSubtitleSession::Outcome>(outcome.toString());
    const std::optional<QUuid> parsedID = parseUUID(id.toString());
    if (!parsedOutcome || !parsedID)
        return std::nullopt;

    SavedSubtitleSession session;
    // A missing or null endedAt means no end; any other value must be a valid time.
    if (!endedAt.isUndefined() && !endedAt.isNull()) {
        session.endedAt = timeValue(endedAt);
        if (!session.endedAt)
            return std::nullopt;
    }
    const QJsonArray lines = entries.toArray();
    session.entries.reserve(lines.size());
    for (const QJsonValue& line : lines) {
        std::optional<SavedSubtitleEntry> entry = decodeEntry(line);
        // One malformed line rejects the whole session instead of being dropped.
        if (!entry)
            return std::nullopt;
        session.entries.append(std::move(*entry));
    }
    // Fields are filled only after every check passes; decode does not compare the version with
    // the current one, which load does.
    session.schemaVersion = static_cast<int64_t>(version);
    session.id = *parsedID;
    session.title = title.toString();
    session.startedAt = *startedAt;
    session.updatedAt = *updatedAt;
    session.sourceLanguage = sourceLanguage.toString();
    session.targetLanguage = targetLanguage.toString();
    session.outcome = *parsedOutcome;
    return session;
}

} // namespace sonvela
