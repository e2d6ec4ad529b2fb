#pragma once

#include "core/account/AccountTransport.h"

#include <memory>

class QNetworkAccessManager;

namespace sonvela {

// The production transport: one QNetworkAccessManager on the main thread (it does its network work on
// its own threads). Redirects are never followed, so a bearer token never reaches another host; the
// request's time-out bounds the whole exchange.
class NetworkAccountTransport {
public:
    // The largest answer accepted; a larger one comes back as oversized, read as a malformed answer.
    static constexpr qint64 maximumAnswerBytes = 1024 * 1024;

    // A transport owning a fresh manager; copies share it.
    static AccountTransport make();

    static QCoro::Task<AccountTransportResult> perform(std::shared_ptr<QNetworkAccessManager> manager,
        AccountRequest request, CancellationToken token);
};

} // namespace sonvela
