/*
 * Tests a fixture that plays an account service for validation runs. Its transport answers
 * refresh, account query, sign-in and sign-out requests according to a mode string and counts
 * every refresh. It rotates tokens through a sequence number that appears in each issued token,
 * and it can hold refreshes or queries until a flag releases them. Requests reach it either
 * through a real AccountClient that the fixture builds, or straight through its transport via send
 * and exchange. Those helpers store the coroutine's result in a shared Answer that the test polls
 * while the event loop runs. Token expiry uses the fixture's own clock, so tests move time by
 * setting fixture->now.
 */
#include "validation/account/AccountFixtureService.h"

#include "support/account/AccountTestSupport.h"
#include "support/core/EventLoop.h"

#include "core/account/AccountClient.h"
#include "core/account/AccountProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

using AccountSessionValidation::Fixture;

// What the fixture answered to one request sent straight to its transport.
struct Answer {
    // Set only after result has been assigned, so a poll that sees finished also sees the full
    // result.
    bool finished = false;
    AccountTransportResult result;
};

// The coroutine shares ownership of the Answer, so the result has somewhere to go even if the
// caller drops its copy first.
QCoro::Task<void> keep(QCoro::Task<AccountTransportResult> task, std::shared_ptr<Answer> answer)
{
    answer->result = co_await std::move(task);
    answer->finished = true;
}

// Starts the request; the event loop drives it.
std::shared_ptr<Answer> send(Fixture& fixture, AccountRequest request, CancellationToken token = {})
{
    // The caller keeps the other reference and polls answer->finished while the event loop drives
    // the request.
    auto answer = std::make_shared<Answer>();
    keep(fixture.transport(std::move(request), std::move(token)), answer);
    return answer;
}

// Runs the event loop until the request finishes. If the wait fails, a test failure is recorded
// and the default-constructed result comes back.
AccountTransportResult exchange(Fixture& fixture, AccountRequest request)
{
    const std::shared_ptr<Answer> answer = send(fixture, std::move(request));
    EXPECT_TRUE(runUntil([&] { return answer->finished; }));
    return answer->result;
}

AccountRequest refreshRequest(const QString& refreshToken)
{
    // Presents the refresh token in the JSON body and sends no access token.
    return AccountProtocol::makeJSONPost(AccountClient::publicOrigin(), AccountProtocol::refreshPath,
        QJsonObject { { QStringLiteral("refresh_token"), refreshToken } }, std::nullopt);
}

AccountRequest meRequest(const QString& accessToken)
{
    // Presents the access token. The fixture accepts only the one carrying the current sequence
    // number.
    return AccountProtocol::makeRequest(AccountClient::publicOrigin(), AccountProtocol::mePath, accessToken);
}

AccountRequest verifyRequest()
{
    // A sign-in. The fixture counts it in sequence, which changes the tokens, but not in
    // refreshCalls.
    return AccountProtocol::makeJSONPost(AccountClient::publicOrigin(), AccountProtocol::verifyCodePath,
        QJsonObject { { QStringLiteral("email"), Fixture::email }, { QStringLiteral("code"), QStringLiteral("404172") } },
        std::nullopt);
}

QJsonObject json(const AccountTransportResult& result)
{
    // A body that is not a JSON object yields an empty QJsonObject, so value lookups then return
    // undefined values.
    return QJsonDocument::fromJson(result.body).object();
}

bool isRefused(const AccountTransportResult& result)
{
    // Matches the exact body, so a 401 with any other error code does not count as refused.
    return result.statusCode == 401 && result.body == R"({"error":{"code":"unauthorized"}})";
}

TEST(AccountFixtureServiceTest, ARealClientRestoresFromTheStoredTokenAndRotatesIt)
{
    const auto fixture = std::make_shared<Fixture>();
    const std::unique_ptr<AccountClient> client = fixture->client();
    EXPECT_EQ(client->baseURL(), AccountClient::publicOrigin());

    // Restoring performs one refresh. That moves the sequence from 0 to 1, so both tokens end in 1
    // and the store keeps the rotated refresh token.
    const OperationResult restored = finish(client->restore());
    ASSERT_TRUE(restored.succeeded()) << (restored.error ? restored.error->description().toStdString() : "");
    EXPECT_EQ(fixture->refreshCalls, 1);
    EXPECT_EQ(fixture->sequence, 1);
    EXPECT_EQ(client->accessToken(), u"sample-gateway-1");
    EXPECT_EQ(client->refreshToken(), u"sample-rotators-1");
    EXPECT_EQ(fixture->store->token(), u"sample-rotators-1");
    EXPECT_EQ(client->email(), Fixture::email);
    ASSERT_TRUE(client->balance().has_value());
    EXPECT_EQ(client->balance()->availableMs, 3000000);
    EXPECT_EQ(client->balance()->usedMs, 600000);
    // The expiry runs on the fixture's clock, which only the scenario moves.
    EXPECT_EQ(client->accessExpiry(), fixture->now.addSecs(900));
    EXPECT_EQ(fixture->store->deletes(), 0);
}

TEST(AccountFixtureServiceTest, TheTokenAnswerIsCompactJsonInTheServicesOrder)
{
    Fixture fixture;
    fixture.sequence = 7;
    fixture.acceptedRefresh = QStringLiteral("sample-\"quoted\"");
    // With sequence 7 the access token ends in 7. The refresh token is acceptedRefresh verbatim,
    // its quotes escaped in the JSON.
    const AccountTransportResult reply = fixture.tokenReply();
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(reply.body,
        R"({"access_token":"sample-gateway-7","refresh_token":"sample-\"quoted\"","expires_in":900,)"
        R"("user":{"id":"fixture-user","email":"renewal@fixture.invalid"}})");
}

TEST(AccountFixtureServiceTest, RefreshAnswersFollowTheModeAndCountEveryRequest)
{
    auto fixture = std::make_shared<Fixture>();
    // A 1 ms delay keeps each exchange short while it still passes through the fixture's delayed
    // path.
    fixture->delay = 0.001;

    // A token other than the accepted one is refused and changes nothing but the count.
    EXPECT_TRUE(isRefused(exchange(*fixture, refreshRequest(QStringLiteral("sample-rotators-9")))));
    EXPECT_TRUE(isRefused(exchange(*fixture, AccountProtocol::makeJSONPost(AccountClient::publicOrigin(),
        AccountProtocol::refreshPath, QJsonObject {}, std::nullopt))));
    EXPECT_EQ(fixture->sequence, 0);
    EXPECT_EQ(fixture->refreshCalls, 2);
    EXPECT_TRUE(fixture->enteredRefresh);

    fixture->mode = Fixture::offline;
    // Offline gives a transport failure rather than an HTTP status.
    EXPECT_TRUE(exchange(*fixture, refreshRequest(fixture->acceptedRefresh)).failed);
    fixture->mode = Fixture::serverError;
    const AccountTransportResult unavailable = exchange(*fixture, refreshRequest(fixture->acceptedRefresh));
    EXPECT_EQ(unavailable.statusCode, 503);
    EXPECT_EQ(unavailable.body, R"({"error":{"code":"unavailable"}})");

    // "expired": refused without rotation; the stored token is left alone.
    fixture->mode = Fixture::expired;
    EXPECT_TRUE(isRefused(exchange(*fixture, refreshRequest(fixture->acceptedRefresh))));
    EXPECT_EQ(fixture->sequence, 0);
    EXPECT_EQ(fixture->store->token(), u"sample-rotators-0");

    // "churn" twice: refused both times, rotated both times, and the store follows the rotation.
    fixture->mode = Fixture::churn;
    EXPECT_TRUE(isRefused(exchange(*fixture, refreshRequest(fixture->acceptedRefresh))));
    EXPECT_TRUE(isRefused(exchange(*fixture, refreshRequest(fixture->acceptedRefresh))));
    EXPECT_EQ(fixture->sequence, 2);
    EXPECT_EQ(fixture->acceptedRefresh, u"sample-rotators-2");
    EXPECT_EQ(fixture->store->token(), fixture->acceptedRefresh);

    // An unknown mode behaves like "online".
    fixture->mode = QStringLiteral("whatever");
    const AccountTransportResult renewed = exchange(*fixture, refreshRequest(QStringLiteral("sample-rotators-2")));
    EXPECT_EQ(renewed.statusCode, 200);
    EXPECT_EQ(json(renewed).value(QStringLiteral("refresh_token")).toString(), u"sample-rotators-3");
    // Eight refreshes in all: two refused tokens, then offline, server error, expired, two churns
    // and the renewal.
    EXPECT_EQ(fixture->refreshCalls, 8);
    EXPECT_EQ(fixture->store->deletes(), 0);
}

TEST(AccountFixtureServiceTest, AccountQueriesTakeOnlyTheNewestAccessToken)
{
    auto fixture = std::make_shared<Fixture>();
    exchange(*fixture, verifyRequest());
    exchange(*fixture, verifyRequest());
    // Each sign-in rotates, so after two only tokens ending in 2 are current.
    ASSERT_EQ(fixture->sequence, 2);
    EXPECT_EQ(fixture->refreshCalls, 0); // sign-ins are not refreshes

    EXPECT_TRUE(isRefused(exchange(*fixture, meRequest(QStringLiteral("sample-gateway-1")))));
    const AccountTransportResult accepted = exchange(*fixture, meRequest(QStringLiteral("sample-gateway-2")));
    EXPECT_EQ(accepted.statusCode, 200);
    EXPECT_EQ(json(accepted).value(QStringLiteral("balance")).toObject().value(QStringLiteral("available_ms")).toInt(),
        3000000);

    // The flag refuses a single query and then clears itself, so the next query with the same
    // token succeeds.
    fixture->rejectMeOnce = true;
    EXPECT_TRUE(isRefused(exchange(*fixture, meRequest(QStringLiteral("sample-gateway-2")))));
    EXPECT_FALSE(fixture->rejectMeOnce);
    EXPECT_EQ(exchange(*fixture, meRequest(QStringLiteral("sample-gateway-2"))).statusCode, 200);

    const AccountTransportResult signedOut = exchange(*fixture, AccountProtocol::makeJSONPost(
        AccountClient::publicOrigin(), AccountProtocol::logoutPath, QJsonObject {}, QStringLiteral("sample-gateway-2")));
    EXPECT_EQ(signedOut.statusCode, 200);
    EXPECT_EQ(signedOut.body, R"({"signed_out":true})");
}

TEST(AccountFixtureServiceTest, HeldRequestsWaitForTheirReleaseAndKeepTheEventLoopTurning)
{
    auto fixture = std::make_shared<Fixture>();

    // A held refresh whose caller is cancelled stays held, and its polls still let other work run.
    fixture->mode = Fixture::blocked;
    // The token is cancelled before sending, to show that a held refresh ignores cancellation.
    CancellationToken cancelled;
    cancelled.cancel();
    const std::shared_ptr<Answer> held = send(*fixture, refreshRequest(fixture->acceptedRefresh), cancelled);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(1);
    // A 1 ms ticker must reach ten ticks within 2000 ms, which proves the held request keeps the
    // event loop running.
    ASSERT_TRUE(runUntil([&] { return ticks >= 10; }, 2000)) << "the held request spins the event loop";
    EXPECT_TRUE(fixture->enteredRefresh);
    EXPECT_FALSE(held->finished);

    // A sign-in meanwhile supersedes the presented token: the released refresh is refused.
    exchange(*fixture, verifyRequest());
    fixture->releaseRefresh = true;
    ASSERT_TRUE(runUntil([&] { return held->finished; }));
    EXPECT_TRUE(isRefused(held->result));
    EXPECT_EQ(fixture->sequence, 1);

    // A held account query passes straight through once released beforehand, but is still seen.
    fixture->pauseMe = true;
    // With the release already set, the held query does not wait, yet enteredMe still records that
    // it arrived.
    fixture->releaseMe = true;
    EXPECT_EQ(exchange(*fixture, meRequest(fixture->currentAccessToken())).statusCode, 200);
    EXPECT_TRUE(fixture->enteredMe);

    // A query held across a rotation is refused when released.
    fixture->releaseMe = false;
    fixture->enteredMe = false;
    const std::shared_ptr<Answer> query = send(*fixture, meRequest(fixture->currentAccessToken()));
    ASSERT_TRUE(runUntil([&] { return fixture->enteredMe; }));
    // The sign-in rotates the access token while the query is held. Twenty more milliseconds show
    // that only releaseMe lets it finish.
    exchange(*fixture, verifyRequest());
    runFor(20);
    EXPECT_FALSE(query->finished);
    fixture->releaseMe = true;
    ASSERT_TRUE(runUntil([&] { return query->finished; }));
    EXPECT_TRUE(isRefused(query->result));
}

TEST(AccountFixtureServiceTest, ACancelledCallerEndsARefreshDuringItsDelay)
{
    auto fixture = std::make_shared<Fixture>();
    // A five-second delay leaves plenty of time to cancel. The one-second limit below then shows
    // the refresh ended on cancellation, not after its delay.
    fixture->delay = 5.0;
    CancellationToken token;
    const std::shared_ptr<Answer> answer = send(*fixture, refreshRequest(fixture->acceptedRefresh), token);
    runFor(10);
    token.cancel();
    ASSERT_TRUE(runUntil([&] { return answer->finished; }, 1000));
    EXPECT_TRUE(answer->result.failed);
    // The cancelled refresh is counted but never rotates.
    EXPECT_EQ(fixture->sequence, 0);
    EXPECT_EQ(fixture->refreshCalls, 1);
}

TEST(AccountFixtureServiceTest, MovingTheClockOnlyChangesWhenTheClientRenews)
{
    const auto fixture = std::make_shared<Fixture>();
    const std::unique_ptr<AccountClient> client = fixture->client();
    ASSERT_TRUE(finish(client->restore()).succeeded());
    // After 854 of the 900 seconds no renewal happens, but two more seconds bring one. The renewal
    // margin therefore lies between 44 and 46 seconds, and real time passing plays no part.
    fixture->now = fixture->now.addSecs(854); // 46 s left: outside the renewal margin
    EXPECT_EQ(finishValue(client->validAccessToken()).value, u"sample-gateway-1");
    EXPECT_EQ(fixture->refreshCalls, 1);
    fixture->now = fixture->now.addSecs(2); // 44 s left
    EXPECT_EQ(finishValue(client->validAccessToken()).value, u"sample-gateway-2");
    EXPECT_EQ(fixture->refreshCalls, 2);
}

} // namespace
} // namespace sonvela::test
