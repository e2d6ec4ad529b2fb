#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace sonvela {

// The account as the service describes it; the client uses only the e-mail address.
struct AccountUser {
    QString id;
    QString email;

    static std::optional<AccountUser> decode(const QJsonObject& object);

    bool operator==(const AccountUser&) const = default;
};

} // namespace sonvela
