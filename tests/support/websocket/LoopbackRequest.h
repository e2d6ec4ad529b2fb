#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class QWebSocket;

namespace sonvela::test {

// The opening request of a connection, as a loopback service saw it.
struct LoopbackRequest {
    QString path;
    QString query;
    QList<QPair<QByteArray, QByteArray>> headers;

    // Read from an accepted socket.
    static LoopbackRequest of(const QWebSocket& socket);

    // The value of a request header (names compare case-insensitively).
    std::optional<QByteArray> header(const QByteArray& name) const;
};

} // namespace sonvela::test
