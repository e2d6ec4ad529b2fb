/*
 * Serialises the Qwen credential record to compact JSON and parses it back. Parsing accepts only
 * an object whose three fields are all strings.
 */
#include "app/model/QwenCredentials.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace sonvela {

QByteArray QwenCredentials::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("apiKey"), apiKey);
    object.insert(QStringLiteral("workspaceID"), workspaceID);
    object.insert(QStringLiteral("region"), region);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QwenCredentials> QwenCredentials::fromJson(const QByteArray& json)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Both a parse error and a non-object document, such as an array, give nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue apiKey = object.value(QStringLiteral("apiKey"));
    const QJsonValue workspaceID = object.value(QStringLiteral("workspaceID"));
    const QJsonValue region = object.value(QStringLiteral("region"));
    // A missing key reads as an undefined value and fails isString, so {"apiKey":"k","region":"r"}
    // is rejected while an empty workspaceID string is accepted.
    if (!apiKey.isString() || !workspaceID.isString() || !region.isString())
        return std::nullopt;
    return QwenCredentials { apiKey.toString(), workspaceID.toString(), region.toString() };
}

} // namespace sonvela
