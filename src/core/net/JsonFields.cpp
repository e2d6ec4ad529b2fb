#include "core/net/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace sonvela {

namespace {

// The member converted by `read` when it has the given type, else nothing.
template <typename Read>
auto memberOfType(const QJsonObject& object, QLatin1StringView key, QJsonValue::Type type, Read read)
    -> std::optional<decltype(read(QJsonValue()))>
{
    const QJsonValue value = object.value(key);
    if (value.type() != type)
        return std::nullopt;
    return read(value);
}

} // namespace

std::optional<QJsonValue> parseJsonValue(const QByteArray& utf8)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());

    // A scalar at the top level: parse it as the only element of an array. Anything that is not exactly
    // one value (such as "1,2") fails here as well.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]", &error);
    if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

std::optional<int64_t> integralValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9.2233720368547758e18
        || number >= 9.2233720368547758e18)
        return std::nullopt;
    // toInteger keeps integers beyond 2^53 exact where the parser stored them as integers.
    return value.toInteger(static_cast<qint64>(number));
}

std::optional<QString> stringMember(const QJsonObject& object, QLatin1StringView key)
{
    return memberOfType(object, key, QJsonValue::String, [](const QJsonValue& value) { return value.toString(); });
}

std::optional<bool> boolMember(const QJsonObject& object, QLatin1StringView key)
{
    return memberOfType(object, key, QJsonValue::Bool, [](const QJsonValue& value) { return value.toBool(); });
}

std::optional<int64_t> integralMember(const QJsonObject& object, QLatin1StringView key)
{
    return integralValue(object.value(key));
}

std::optional<double> numberMember(const QJsonObject& object, QLatin1StringView key)
{
    return memberOfType(object, key, QJsonValue::Double, [](const QJsonValue& value) { return value.toDouble(); });
}

std::optional<QJsonObject> objectMember(const QJsonObject& object, QLatin1StringView key)
{
    return memberOfType(object, key, QJsonValue::Object, [](const QJsonValue& value) { return value.toObject(); });
}

} // namespace sonvela
