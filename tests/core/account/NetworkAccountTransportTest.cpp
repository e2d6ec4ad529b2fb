/*
 * Runs NetworkAccountTransport against a loopback server scripted per path. Any HTTP answer,
 * whatever its status, must come back as status plus body rather than a failure, and redirects
 * must not be followed. Time-outs, cancellation and refused connections must give a failed result,
 * and an answer over the size cap must be flagged oversized with an empty body. Requests are built
 * through AccountProtocol so they carry real headers, and exchange drives one coroutine to
 * completion by spinning the event loop.
 */
#include "support/account/AccountTestSupport.h"
#include "support/account/LoopbackAccountServer.h"

#include "core/account/AccountError.h"
#include "core/account/AccountMessages.h"
#include "core/account/AccountProtocol.h"
#include "core/account/NetworkAccountTransport.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Each test gets a fresh server and network manager. The manager is a shared pointer so the
// coroutine can keep it for as long as an exchange runs.
class NetworkAccountTransportTest : public ::testing::Test {
protected:
    LoopbackAccountServer server;
    std::shared_ptr<QNetworkAccessManager> manager = std::make_shared<QNetworkAccessManager>();

    // Built with a bearer token so authorized requests are exercised; the time-out can be
    // shortened for the slow-server test.
    AccountRequest request(const QString& path, double timeoutSeconds = 12.0)
    {
        AccountRequest built = AccountProtocol::makeRequest(server.origin(), path, QStringLiteral("tok"));
        built.timeoutSeconds = timeoutSeconds;
        return built;
    }

    // Runs one exchange to its end.
    AccountTransportResult exchange(AccountRequest request, CancellationToken token = {})
    {
        // A shared optional lets the coroutine report back after this call and keeps "not yet
        // finished" distinct from any result.
        auto result = std::make_shared<std::optional<AccountTransportResult>>();
        // The lambda captures nothing and takes everything as parameters, so nothing depends on
        // the temporary lambda object that is gone once this statement ends.
        [](std::shared_ptr<QNetworkAccessManager> manager, AccountRequest request, CancellationToken token,
            std::shared_ptr<std::optional<AccountTransportResult>> result) -> QCoro::Task<void> {
            const AccountTransportResult value = co_await NetworkAccountTransport::perform(manager, request, token);
            *result = value;
        }(manager, std::move(request), token, result);
        // Waits up to 30 s. If the exchange never finishes, the sentinel with status -1 and body
        // "never finished" makes any comparison fail visibly.
        runUntil([&] { return result->has_value(); }, 30000);
        return result->value_or(AccountTransportResult { false, -1, "never finished" });
    }
};

TEST_F(NetworkAccountTransportTest, DeliversStatusAndBodyOfEveryAnswer)
{
    server.script(QStringLiteral("/v1/me"), AccountServerAnswer::error(401, QStringLiteral("unauthorized")));
    EXPECT_EQ(exchange(request(QStringLiteral("/v1/me"))),
        AccountTransportResult::http(401, R"({"error":{"code":"unauthorized"}})"));
    // A challenge does not turn the refusal into a network error.
    AccountServerAnswer challenge = AccountServerAnswer::error(401, QStringLiteral("unauthorized"));
    // First a Bearer challenge, then a Basic one; both must still give the plain 401 status and
    // body.
    challenge.headers.append({ QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer realm=\"account\"") });
    server.script(QStringLiteral("/v1/me"), challenge);
    EXPECT_EQ(exchange(request(QStringLiteral("/v1/me"))),
        AccountTransportResult::http(401, R"({"error":{"code":"unauthorized"}})"));
    challenge.headers = { { QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Basic realm=\"account\"") } };
    server.script(QStringLiteral("/v1/me"), challenge);
    EXPECT_EQ(exchange(request(QStringLiteral("/v1/me"))),
        AccountTransportResult::http(401, R"({"error":{"code":"unauthorized"}})"));
    // A non-JSON body is passed through as is; interpreting it is AccountProtocol's job.
    server.script(QStringLiteral("/v1/me"), AccountServerAnswer::raw(503, "busy"));
    EXPECT_EQ(exchange(request(QStringLiteral("/v1/me"))), AccountTransportResult::http(503, "busy"));

    AccountRequest post = AccountProtocol::makeJSONPost(server.origin(), u"/v1/auth/request-code",
        QJsonObject { { QStringLiteral("email"), QStringLiteral("a@b.c") } }, std::nullopt);
    EXPECT_EQ(exchange(post), AccountTransportResult::http(200, R"({"sent":true})"));
    // The server records each request, so the last one shows what went over the wire. It carries
    // the JSON content type, no authorization header because no token was given, and the email in
    // the body.
    const AccountServerRequest received = server.requests().last();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(received.header("Authorization"), std::nullopt);
    EXPECT_EQ(received.json().value(u"email").toString(), QStringLiteral("a@b.c"));
}

TEST_F(NetworkAccountTransportTest, RedirectsAreNotFollowed)
{
    // For each redirect status the result must carry that status and not be failed. The server
    // must see exactly one new request and none to the target; runFor(50) gives any follow-up
    // request time to arrive before counting.
    for (int status : { 301, 302, 307, 308 }) {
        const QByteArray elsewhere = server.origin().toString().toUtf8() + "/elsewhere";
        server.script(QStringLiteral("/v1/me"), AccountServerAnswer::redirect(status, elsewhere));
        const int before = static_cast<int>(server.requests().size());
        const AccountTransportResult result = exchange(request(QStringLiteral("/v1/me")));
        EXPECT_EQ(result.statusCode, status);
        EXPECT_FALSE(result.failed);
        runFor(50);
        EXPECT_EQ(server.requests().size(), before + 1) << status;
        EXPECT_EQ(server.count(QStringLiteral("/elsewhere")), 0);
    }
    // The client turns the answer into the fallback error; the bearer token went nowhere else.
    server.script(QStringLiteral("/v1/me"), AccountServerAnswer::redirect(302, "http://127.0.0.1:1/"));
    // The redirect target is never contacted. Its body has no error code, so errorForAnswer gives
    // the unknown fallback.
    const AccountTransportResult result = exchange(request(QStringLiteral("/v1/me")));
    EXPECT_EQ(AccountProtocol::errorForAnswer(result.body).description(), QStringLiteral("服务暂时不可用（unknown）"));
}

TEST_F(NetworkAccountTransportTest, ASlowOrSilentServerIsBoundedByTheTimeOut)
{
    // A silent server, and one answering 200 after 3 s, must both fail under a 0.3 s bound.
    server.script(QStringLiteral("/v1/me"), AccountServerAnswer::silence());
    EXPECT_TRUE(exchange(request(QStringLiteral("/v1/me"), 0.3)).failed);

    AccountServerAnswer slow = AccountServerAnswer::raw(200, "{}");
    slow.delayMs = 3000;
    server.script(QStringLiteral("/v1/me"), slow);
    EXPECT_TRUE(exchange(request(QStringLiteral("/v1/me"), 0.3)).failed);

    // An answer within the time-out arrives.
    AccountServerAnswer timely = AccountServerAnswer::raw(200, "{}");
    timely.delayMs = 50;
    server.script(QStringLiteral("/v1/me"), timely);
    // 50 ms of delay against a 10 s bound arrives as a normal 200.
    EXPECT_EQ(exchange(request(QStringLiteral("/v1/me"), 10.0)), AccountTransportResult::http(200, "{}"));
}

TEST_F(NetworkAccountTransportTest, CancellationAndRefusedConnectionsFail)
{
    // The server stays silent, so the exchange can end only through cancellation. Waiting until
    // the server has counted the request makes the cancel land mid-flight rather than before
    // sending.
    server.script(QStringLiteral("/v1/me"), AccountServerAnswer::silence());
    CancellationToken token;
    auto result = std::make_shared<std::optional<AccountTransportResult>>();
    [](std::shared_ptr<QNetworkAccessManager> manager, AccountRequest request, CancellationToken token,
        std::shared_ptr<std::optional<AccountTransportResult>> result) -> QCoro::Task<void> {
        const AccountTransportResult value = co_await NetworkAccountTransport::perform(manager, request, token);
        *result = value;
    }(manager, request(QStringLiteral("/v1/me")), token, result);
    ASSERT_TRUE(runUntil([&] { return server.count(QStringLiteral("/v1/me")) == 1; }));
    token.cancel();
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    EXPECT_TRUE((*result)->failed);

    // Listening and then closing leaves a loopback port with nothing behind it, so the connection
    // is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    AccountRequest refused = AccountProtocol::makeRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort())), u"/v1/me", std::nullopt);
    closed.close();
    EXPECT_TRUE(exchange(refused).failed);
}

TEST_F(NetworkAccountTransportTest, AnAnswerLargerThanTheCapIsReadAsMalformed)
{
    // The answer is 4096 bytes over the cap. A success and an error status alike must be flagged
    // oversized with the body dropped, and interpret must then throw the incompatible-response
    // error.
    const QByteArray large(NetworkAccountTransport::maximumAnswerBytes + 4096, 'x');
    for (int status : { 200, 401 }) {
        server.script(QStringLiteral("/v1/me"), AccountServerAnswer::raw(status, large));
        const AccountTransportResult result = exchange(request(QStringLiteral("/v1/me")));
        EXPECT_TRUE(result.oversized) << status;
        EXPECT_TRUE(result.body.isEmpty()) << status;
        try {
            AccountProtocol::interpret(result, CancellationToken());
            ADD_FAILURE() << "an oversized answer was accepted";
        } catch (const AccountError& error) {
            EXPECT_EQ(error.text(), AccountMessages::incompatibleResponse.toString()) << status;
        }
    }
    // An answer just under the cap still arrives whole.
    const QByteArray fits(NetworkAccountTransport::maximumAnswerBytes - 16, 'y');
    server.script(QStringLiteral("/v1/me"), AccountServerAnswer::raw(200, fits));
    EXPECT_EQ(exchange(request(QStringLiteral("/v1/me"))), AccountTransportResult::http(200, fits));
}

} // namespace
