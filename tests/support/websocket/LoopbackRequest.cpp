/*
 * Copies a socket's opening request (path, query, each raw header in order) into a plain record a
 * test can keep; lookups scan that copy.
 */
#include "support/websocket/LoopbackRequest.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace sonvela::test {

LoopbackRequest LoopbackRequest::of(const QWebSocket& socket)
{
    LoopbackRequest seen;
    const QNetworkRequest request = socket.request();
    seen.path = request.url().path();
    seen.query = request.url().query();
    for (const QByteArray& name : request.rawHeaderList())
        seen.headers.append({ name, request.rawHeader(name) });
    return seen;
}

std::optional<QByteArray> LoopbackRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        // A name sent twice yields its first value.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace sonvela::test
