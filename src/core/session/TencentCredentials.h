#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace sonvela {

// The user's Tencent Cloud credentials. JSON form: an object with exactly the string members "appID",
// "secretID" and "secretKey", all required when reading.
struct TencentCredentials {
    QString appID;
    QString secretID;
    QString secretKey;

    // Compact JSON.
    QByteArray toJson() const;
    // None when the bytes are not such an object.
    static std::optional<TencentCredentials> fromJson(const QByteArray& json);

    bool operator==(const TencentCredentials&) const = default;
};

} // namespace sonvela
