#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>

namespace sonvela {

// Parses any JSON text, a bare scalar at the top level included (QJsonDocument alone takes only objects
// and arrays). Nothing when the text is not exactly one valid JSON value.
std::optional<QJsonValue> parseJsonValue(const QByteArray& utf8);

// A JSON number with a whole value that fits a signed 64-bit integer.
std::optional<int64_t> integralValue(const QJsonValue& value);

// Typed reads of one member of an object: nothing when the member is absent or of another type.
std::optional<QString> stringMember(const QJsonObject& object, QLatin1StringView key);
std::optional<bool> boolMember(const QJsonObject& object, QLatin1StringView key);
std::optional<int64_t> integralMember(const QJsonObject& object, QLatin1StringView key);
std::optional<double> numberMember(const QJsonObject& object, QLatin1StringView key);
std::optional<QJsonObject> objectMember(const QJsonObject& object, QLatin1StringView key);

} // namespace sonvela
