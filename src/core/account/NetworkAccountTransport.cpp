/*
 * Carries out account requests with Qt networking: make captures one shared manager in the
 * returned function, and perform turns the request into a QNetworkRequest, starts it, waits for
 * completion, cancellation or time-out, and condenses the reply into a transport result.
 */
#include "core/account/NetworkAccountTransport.h"

#include "core/async/MainThread.h"
#include "core/net/ReplyWait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace sonvela {

AccountTransport NetworkAccountTransport::make()
{
    auto manager = std::make_shared<QNetworkAccessManager>();
    return [manager](AccountRequest request, CancellationToken token) {
        return perform(manager, std::move(request), std::move(token));
    };
}

QCoro::Task<AccountTransportResult> NetworkAccountTransport::perform(std::shared_ptr<QNetworkAccessManager> manager,
    AccountRequest request, CancellationToken token)
{
    assertMainThread();
    // An already cancelled token sends nothing.
    if (token.isCancelled())
        co_return AccountTransportResult::failure();
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // A 3xx comes back as its own status, which interpret then maps to an error.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // E.g. 12.0 seconds becomes 12000 ms; Qt aborts the transfer after that long without data, and
    // awaitReply is given the same seconds.
    networkRequest.setTransferTimeout(static_cast<int>(request.timeoutSeconds * 1000.0));

    QNetworkReply* reply = nullptr;
    if (request.method == "GET")
        reply = manager->get(networkRequest);
    else
        reply = manager->sendCustomRequest(networkRequest, request.method, request.body);
    // An answer larger than the cap is cut off as soon as it is announced or received.
    auto oversized = std::make_shared<bool>(false);
    // total is -1 when the length is not announced, so the test then rests on received alone.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, oversized](qint64 received, qint64 total) {
        if (received > maximumAnswerBytes || total > maximumAnswerBytes) {
            *oversized = true;
            reply->abort();
        }
    });
    const WaitOutcome outcome = co_await awaitReply(reply, token, request.timeoutSeconds);

    AccountTransportResult result = AccountTransportResult::failure();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any other outcome, such as a time-out, a cancellation or a reply without an HTTP status,
    // leaves the failure result.
    if (*oversized || (outcome == WaitOutcome::completed && reply->bytesAvailable() > maximumAnswerBytes))
        result = AccountTransportResult::oversizedAnswer(status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt);
    else if (outcome == WaitOutcome::completed && status.isValid())
        result = AccountTransportResult::http(status.toInt(), reply->readAll());
    // readAll has already taken the body, so the reply can go once control returns to the event
    // loop.
    reply->deleteLater();
    co_return result;
}

} // namespace sonvela
