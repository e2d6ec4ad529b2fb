#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

// Strict readers for the account service's JSON records: a required member must be present with the
// right JSON type; an optional member may be missing or null, and any other type is an error. Each
// reader returns false when the record cannot be decoded.
namespace sonvela::AccountJson {

// The body as one JSON object; nothing when it is not valid JSON or not an object.
std::optional<QJsonObject> parseObject(const QByteArray& body);

bool readString(const QJsonObject& object, QStringView key, QString& value);
bool readBool(const QJsonObject& object, QStringView key, bool& value);
bool readObject(const QJsonObject& object, QStringView key, QJsonObject& value);
// A number that is a whole value within the signed 64-bit range (written 5, 5.0 or 5e0).
bool readInt64(const QJsonObject& object, QStringView key, int64_t& value);
bool readOptionalInt64(const QJsonObject& object, QStringView key, std::optional<int64_t>& value);

} // namespace sonvela::AccountJson
