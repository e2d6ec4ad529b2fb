#pragma once

#include "core/account/AccountRequest.h"
#include "core/async/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <functional>
#include <optional>

namespace sonvela {

// What the transport brought back from one exchange.
struct AccountTransportResult {
    // The exchange failed before an answer arrived (no connection, time-out, cancellation, ...).
    bool failed = false;
    // The HTTP status; absent when the answer was not an HTTP response.
    std::optional<int> statusCode;
    QByteArray body;
    // The answer was larger than the transport accepts; its body was dropped.
    bool oversized = false;

    static AccountTransportResult failure() { return { true, std::nullopt, {} }; }
    static AccountTransportResult oversizedAnswer(std::optional<int> statusCode)
    {
        return { false, statusCode, {}, true };
    }
    static AccountTransportResult http(int statusCode, QByteArray body) { return { false, statusCode, std::move(body) }; }

    bool operator==(const AccountTransportResult&) const = default;
};

// Performs one exchange; cancelling the token abandons it. Runs on the main thread and never throws.
using AccountTransport = std::function<QCoro::Task<AccountTransportResult>(AccountRequest, CancellationToken)>;

} // namespace sonvela
