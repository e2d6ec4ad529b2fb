// Any configured server address: the relay endpoint derived from it is either refused or a ws/wss URL
// on the same host with the translate path and no query.

#include "core/providers/relay/RelayEndpoint.h"
#include "core/providers/relay/RelayWireProtocol.h"
#include "support/fuzz/FuzzInput.h"

#include <QString>
#include <QUrl>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QUrl::ParsingMode mode : { QUrl::TolerantMode, QUrl::StrictMode }) {
        const QUrl serverURL(text, mode);
        const RelayEndpoint endpoint = RelayEndpoint::derive(serverURL);
        if (endpoint.status != RelayEndpoint::Status::valid)
            continue;
        const QString scheme = endpoint.url.scheme();
        fuzz::require(scheme == u"wss" || (scheme == u"ws" && serverURL.scheme() == u"http"), "secure unless loopback");
        fuzz::require(serverURL.scheme() != u"http" || scheme == u"ws", "http becomes ws");
        fuzz::require(endpoint.url.host() == serverURL.host(), "the host is kept");
        fuzz::require(endpoint.url.path() == RelayWireProtocol::translatePath, "the translate path");
        fuzz::require(!endpoint.url.hasQuery(), "no query");
    }
    return 0;
}
