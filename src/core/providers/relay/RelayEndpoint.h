#pragma once

#include <QUrl>

namespace sonvela {

// The relay's WebSocket address, derived from the account service's base URL: "https" becomes "wss"
// for any host; "http" becomes "ws" only for the loopback hosts "127.0.0.1", "localhost" and "::1";
// the path becomes "/v1/translate" and the query is dropped. Nothing else of the URL changes.
struct RelayEndpoint {
    enum class Status {
        // url holds the endpoint.
        valid,
        // No scheme or host, or a scheme/host pair the relay may not be reached with.
        rejected,
        // No URL could be formed from the changed components.
        invalid,
    };

    Status status = Status::invalid;
    QUrl url;

    static RelayEndpoint derive(const QUrl& serverURL);

    bool operator==(const RelayEndpoint&) const = default;
};

} // namespace sonvela
