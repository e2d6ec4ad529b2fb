/*
 * Stands in for the account server in validation runs: a Fixture answers AccountClient requests by
 * the end of their path (refresh, verify-code, logout, anything else as the account query) from
 * fields that test code sets and reads, such as mode, delay, release flags, call counts and the
 * token sequence. client() builds an AccountClient whose clock and transport capture a shared
 * pointer to the fixture, so the fixture outlives every request; shared_from_this requires the
 * fixture itself to be owned by a shared pointer. A successful code check or refresh rotates the
 * tokens, so each refresh token is accepted once.
 */
#include "validation/account/AccountFixtureService.h"

#include "core/account/AccountClient.h"
#include "core/async/AsyncWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace sonvela::AccountSessionValidation {

namespace {

const QString refusedBody = QStringLiteral(R"({"error":{"code":"unauthorized"}})");
const QString unavailableBody = QStringLiteral(R"({"error":{"code":"unavailable"}})");
const QString signedOutBody = QStringLiteral(R"({"signed_out":true})");

// A JSON string literal (quotes included) for the text.
QString quoted(const QString& text)
{
    // For a"b the compact document is ["a\"b"]; dropping the first and last bytes leaves "a\"b",
    // quotes and escape included.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    // "[" + literal + "]"
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// One poll of a held request. It never takes a cancellation: a cancelled sleep would come back at once
// and the hold would spin without ever letting the event loop run.
QCoro::Task<void> holdStep()
{
    const CancellationToken never;
    co_await sleepFor(Fixture::holdPollSeconds, never, WaitClock::uptime);
}

bool pathEndsWith(const AccountRequest& request, QStringView suffix)
{
    return request.url.path().endsWith(suffix);
}

} // namespace

Fixture::Fixture()
    : now(QDateTime::fromSecsSinceEpoch(startSeconds, QTimeZone::utc()))
{
}

std::unique_ptr<AccountClient> Fixture::client()
{
    const std::shared_ptr<Fixture> self = shared_from_this();
    // The client reads the fixture's now on each call, so tests control what it sees as the
    // current time.
    AccountClient::Clock clock = [self] { return self->now; };
    AccountTransport transport = [self](AccountRequest request, CancellationToken token) {
        return answer(self, std::move(request), std::move(token));
    };
    return std::make_unique<AccountClient>(store, std::move(clock), std::move(transport));
}

QCoro::Task<AccountTransportResult> Fixture::transport(AccountRequest request, CancellationToken token)
{
    return answer(shared_from_this(), std::move(request), std::move(token));
}

QCoro::Task<AccountTransportResult> Fixture::answer(std::shared_ptr<Fixture> self, AccountRequest request,
    CancellationToken token)
{
    // Paths are tested in this order; anything that matches none of them is answered as the
    // account query.
    if (pathEndsWith(request, u"/refresh")) {
        const AccountTransportResult result = co_await answerRefresh(self, std::move(request), std::move(token));
        co_return result;
    }
    if (pathEndsWith(request, u"/verify-code")) {
        // A code check always succeeds and issues the next token pair.
        self->rotate();
        co_return self->tokenReply();
    }
    if (pathEndsWith(request, u"/logout"))
        co_return reply(200, signedOutBody);
    const AccountTransportResult result = co_await answerMe(self, std::move(request));
    co_return result;
}

QCoro::Task<AccountTransportResult> Fixture::answerRefresh(std::shared_ptr<Fixture> self, AccountRequest request,
    CancellationToken token)
{
    // Counted and flagged before any wait, so a test can see that a refresh arrived while it is
    // still held.
    ++self->refreshCalls;
    self->enteredRefresh = true;
    if (self->mode == blocked) {
        // A blocked refresh ignores the caller's token: only releaseRefresh ends the hold.
        while (!self->releaseRefresh)
            co_await holdStep();
    } else {
        const WaitOutcome slept = co_await sleepFor(self->delay, token, WaitClock::uptime);
        // The caller was cancelled: the exchange fails, which the client reads as its cancellation.
        if (slept == WaitOutcome::cancelled)
            co_return AccountTransportResult::failure();
    }

    // Checked after the wait, so a cancelled request fails as cancelled before the mode is
    // considered.
    if (self->mode == offline)
        co_return AccountTransportResult::failure(); // the connection was lost
    if (self->mode == serverError)
        co_return reply(503, unavailableBody);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        co_return AccountTransportResult::failure(); // the body did not parse

    if (self->mode == churn) {
        // Another copy of the program has just renewed the sign-in and stored its token.
        self->rotate();
        self->store->setToken(self->acceptedRefresh);
        co_return reply(401, refusedBody);
    }
    if (self->mode == expired)
        co_return reply(401, refusedBody);

    const QJsonValue presented = document.object().value(QStringLiteral("refresh_token"));
    // Only the current refresh token is accepted, and success rotates it, so presenting the same
    // token again is refused.
    if (presented.isString() && presented.toString() == self->acceptedRefresh) {
        self->rotate();
        co_return self->tokenReply();
    }
    co_return reply(401, refusedBody);
}

QCoro::Task<AccountTransportResult> Fixture::answerMe(std::shared_ptr<Fixture> self, AccountRequest request)
{
    if (self->pauseMe) {
        self->enteredMe = true;
        while (!self->releaseMe)
            co_await holdStep();
    }
    const QByteArray expected = QByteArrayLiteral("Bearer ") + self->currentAccessToken().toUtf8();
    if (!self->rejectMeOnce && request.header(QByteArrayLiteral("Authorization")) == expected) {
        const QString body = QStringLiteral(R"({"user":{"id":"fixture-user","email":%1},)"
                                            R"("balance":{"granted_ms":3600000,"used_ms":600000,)"
                                            R"("remaining_ms":3000000,"available_ms":3000000}})")
                                 .arg(quoted(email));
        co_return reply(200, body);
    }
    self->rejectMeOnce = false;
    co_return reply(401, refusedBody);
}

void Fixture::rotate()
{
    // With sequence at 3 the accepted refresh token becomes refreshTokenPrefix followed by 4.
    ++sequence;
    acceptedRefresh = refreshTokenPrefix + QString::number(sequence);
}

AccountTransportResult Fixture::tokenReply() const
{
    // Access and refresh tokens in one reply carry the same sequence number.
    const QString body = QStringLiteral(R"({"access_token":")") + accessTokenPrefix + QString::number(sequence)
        + QStringLiteral(R"(","refresh_token":)") + quoted(acceptedRefresh)
        + QStringLiteral(R"(,"expires_in":900,"user":{"id":"fixture-user","email":)") + quoted(email)
        + QStringLiteral("}}");
    return reply(200, body);
}

AccountTransportResult Fixture::reply(int status, const QString& body)
{
    // The body is sent as UTF-8 bytes with the given HTTP status.
    return AccountTransportResult::http(status, body.toUtf8());
}

} // namespace sonvela::AccountSessionValidation
