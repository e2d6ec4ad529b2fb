/*
 * Converts Tencent credentials to and from compact JSON holding the three members appID, secretID
 * and secretKey.
 */
#include "core/session/TencentCredentials.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace sonvela {

QByteArray TencentCredentials::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("appID"), appID);
    object.insert(QStringLiteral("secretID"), secretID);
    object.insert(QStringLiteral("secretKey"), secretKey);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<TencentCredentials> TencentCredentials::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Malformed bytes give none, and so does valid JSON that is not an object, such as an array or
    // a bare string.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue appID = object.value(QStringLiteral("appID"));
    const QJsonValue secretID = object.value(QStringLiteral("secretID"));
    const QJsonValue secretKey = object.value(QStringLiteral("secretKey"));
    // A missing member reads as undefined and fails isString, just as a number does. Empty strings
    // pass, and members beyond the three are ignored.
    if (!appID.isString() || !secretID.isString() || !secretKey.isString())
        return std::nullopt;
    return TencentCredentials { appID.toString(), secretID.toString(), secretKey.toString() };
}

} // namespace sonvela
