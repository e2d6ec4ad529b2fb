/*
 * Turns the account service's base URL into the relay WebSocket URL. The new scheme follows from
 * the old one and from whether the host is one of the three loopback names. The returned status
 * tells a refused URL apart from one that could not be rebuilt.
 */
#include "core/providers/relay/RelayEndpoint.h"

#include "core/providers/relay/RelayWireProtocol.h"

namespace sonvela {

namespace {

bool isLoopbackHost(const QString& host)
{
    // Exact strings only; no other loopback address counts.
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

} // namespace

RelayEndpoint RelayEndpoint::derive(const QUrl& serverURL)
{
    // A relative or hostless URL, such as "/path", is rejected before its scheme is looked at.
    if (!serverURL.isValid() || serverURL.isRelative() || serverURL.host().isEmpty())
        return { Status::rejected, {} };

    // QUrl keeps schemes and hosts in lower case, so the comparisons below see the canonical forms.
    const QString scheme = serverURL.scheme();
    QString socketScheme;
    if (scheme == u"https")
        socketScheme = QStringLiteral("wss");
    else if (scheme == u"http" && isLoopbackHost(serverURL.host()))
        socketScheme = QStringLiteral("ws");
    else
        return { Status::rejected, {} };

    QUrl endpoint = serverURL;
    endpoint.setScheme(socketScheme);
    endpoint.setPath(RelayWireProtocol::translatePath.toString());
    endpoint.setQuery(QString());
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        return { Status::invalid, {} };
    return { Status::valid, endpoint };
}

} // namespace sonvela
