/*
 * Reads typed members out of JSON objects for the account records: each reader returns false when
 * the member is missing or of the wrong type, and leaves its output untouched when it does.
 * Numbers go through wholeNumber, which accepts only integral values that fit in int64_t.
 * readOptionalInt64 treats a missing or null member as an empty value rather than an error.
 */
#include "core/account/AccountJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>
#include <cmath>

namespace sonvela::AccountJson {

namespace {

std::optional<int64_t> wholeNumber(const QJsonValue& value)
{
    // A string holding digits is not a number here, so "5" fails.
    if (!value.isDouble())
        return std::nullopt;
    // Integer literals that fit keep all 64 bits; anything else arrives as a double.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // 2^63 is exactly representable; the valid range is [-2^63, 2^63).
    constexpr double limit = 9223372036854775808.0;
    // Example: 1.5 fails the trunc test; 1e19 is above the limit; -2^63 itself passes and converts
    // exactly.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
        return std::nullopt;
    return static_cast<int64_t>(number);
}

} // namespace

std::optional<QJsonObject> parseObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A well-formed array at the top level is rejected as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool readString(const QJsonObject& object, QStringView key, QString& value)
{
    const QJsonValue member = object.value(key);
    if (!member.isString())
        return false;
    value = member.toString();
    return true;
}

bool readBool(const QJsonObject& object, QStringView key, bool& value)
{
    const QJsonValue member = object.value(key);
    if (!member.isBool())
        return false;
    value = member.toBool();
    return true;
}

bool readObject(const QJsonObject& object, QStringView key, QJsonObject& value)
{
    const QJsonValue member = object.value(key);
    if (!member.isObject())
        return false;
    value = member.toObject();
    return true;
}

bool readInt64(const QJsonObject& object, QStringView key, int64_t& value)
{
    const std::optional<int64_t> number = wholeNumber(object.value(key));
    if (!number)
        return false;
    value = *number;
    return true;
}

bool readOptionalInt64(const QJsonObject& object, QStringView key, std::optional<int64_t>& value)
{
    const QJsonValue member = object.value(key);
    // Missing and null both clear the value and succeed; a present non-number fails and leaves it
    // unchanged.
    if (member.isUndefined() || member.isNull()) {
        value.reset();
        return true;
    }
    const std::optional<int64_t> number = wholeNumber(member);
    if (!number)
        return false;
    value = number;
    return true;
}

} // namespace sonvela::AccountJson
