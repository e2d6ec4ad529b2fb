#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <optional>

namespace sonvela {

// One request to the account service, as the client builds it and hands it to the transport.
struct AccountRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    // Exactly the headers the client sets, in the order it set them.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The longest the whole exchange may take.
    double timeoutSeconds = 12.0;

    // The value of a header (names compare case-insensitively).
    std::optional<QByteArray> header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }

    bool operator==(const AccountRequest&) const = default;
};

} // namespace sonvela
