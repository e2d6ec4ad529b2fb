/*
 * Checks the account protocol layer without a network. A fake transport hands back one canned
 * result, and performOutcome reduces perform's outcome to the body, "cancelled" or the error text.
 * The tests cover how statuses and error codes map to user sentences and which origins makeRequest
 * accepts. They also cover the exact shape of GET and JSON POST requests, email and code
 * validation, and field-by-field decoding of the me, tokens, code and logout answers. Coroutines
 * are driven by spinning the event loop with runUntil until a shared done flag is set.
 */
#include "support/account/AccountTestSupport.h"

#include "core/account/AccountBalance.h"
#include "core/account/AccountMe.h"
#include "core/account/AccountProtocol.h"
#include "core/account/AccountTokens.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// A transport that answers every request with one fixed result.
AccountTransport answering(AccountTransportResult result, int* calls = nullptr)
{
    // The lambda copies the result and the counter pointer. The transport therefore ignores its
    // request and token and returns the same value on each call; a null counter means calls go
    // uncounted.
    return [result, calls](AccountRequest, CancellationToken) -> QCoro::Task<AccountTransportResult> {
        if (calls)
            ++*calls;
        // The coroutine never suspends, so perform sees an answer that is already complete.
        co_return result;
    };
}

// Runs perform and describes its outcome: the 2xx body, "cancelled", or the error's description.
QString performOutcome(AccountTransport transport, CancellationToken token = {})
{
    // Only the URL is set, because the transport ignores the request; its other fields play no
    // part here.
    AccountRequest request;
    request.url = QUrl(QStringLiteral("https://api.example.com/v1/me"));
    // The outcome and flag are shared pointers copied into the coroutine's frame. The result
    // therefore reaches this function without the coroutine holding references to its locals.
    auto outcome = std::make_shared<QString>();
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing and takes everything as parameters. A coroutine lambda's
    // captures live in the lambda object, and that object is a temporary destroyed at the end of
    // this statement while the coroutine may still be suspended.
    [](AccountTransport transport, AccountRequest request, CancellationToken token, std::shared_ptr<QString> outcome,
        std::shared_ptr<bool> done) -> QCoro::Task<void> {
        // Cancellation becomes the literal "cancelled" and any AccountError becomes its
        // description, so each case reduces to one string to compare.
        try {
            *outcome = QString::fromUtf8(co_await AccountProtocol::perform(transport, request, token));
        } catch (const AccountCancellation&) {
            *outcome = QStringLiteral("cancelled");
        } catch (const AccountError& error) {
            *outcome = error.description();
        }
        *done = true;
    }(std::move(transport), request, token, outcome, done);
    // Spins the event loop until the coroutine marks itself done, since perform may suspend on the
    // transport.
    runUntil([&] { return *done; });
    return *outcome;
}

} // namespace

// what() is expected to carry the same sentence as description(), as UTF-8 bytes for EXPECT_STREQ.
// message() passes its text through unchanged.
TEST(AccountProtocolTest, ErrorDescriptionsAreTheUserFacingSentences)
{
    EXPECT_EQ(AccountError::sessionExpired().description(), QStringLiteral("登录已过期，请重新登录"));
    EXPECT_EQ(AccountError::connectionUnavailable().description(), QStringLiteral("无法连接 Quillory 服务，请检查网络后重试"));
    EXPECT_EQ(AccountError::serviceUnavailable().description(), QStringLiteral("Quillory 服务暂时不可用，请稍后重新连接"));
    EXPECT_EQ(AccountError::message(QStringLiteral("任意")).description(), QStringLiteral("任意"));
    EXPECT_STREQ(AccountError::sessionExpired().what(), "登录已过期，请重新登录");
}

// The table encodes the expected mapping. A 2xx status returns the body (empty for 204), and
// 500–599 gives the service-unavailable sentence. Any other status is read through the error
// body's code. A failed transport gives the connection sentence, and a result with no status that
// isn't failed gives the malformed-response sentence.
TEST(AccountProtocolTest, AnswersMapToResultsAndErrors)
{
    // An error body whose code maps to the expired-session sentence, reused below with several
    // statuses.
    const QByteArray unauthorized = R"({"error":{"code":"unauthorized"}})";
    struct Case {
        AccountTransportResult result;
        QString expected;
    };
    // Worked case: 600 lies outside 500–599, so it is read as an error answer, and its empty body
    // has no code, giving the "unknown" fallback. A numeric code, or an error that is a string
    // instead of an object, also reads as unknown.
    const Case cases[] = {
        { AccountTransportResult::http(200, "{\"sent\":true}"), QStringLiteral("{\"sent\":true}") },
        { AccountTransportResult::http(204, ""), QString() },
        { AccountTransportResult::http(401, unauthorized), QStringLiteral("登录已过期，请重新登录") },
        // The status plays no part: only the code decides.
        { AccountTransportResult::http(400, unauthorized), QStringLiteral("登录已过期，请重新登录") },
        { AccountTransportResult::http(302, unauthorized), QStringLiteral("登录已过期，请重新登录") },
        { AccountTransportResult::http(401, ""), QStringLiteral("服务暂时不可用（unknown）") },
        { AccountTransportResult::http(401, "<html>no</html>"), QStringLiteral("服务暂时不可用（unknown）") },
        { AccountTransportResult::http(400, R"({"error":{"code":42}})"), QStringLiteral("服务暂时不可用（unknown）") },
        { AccountTransportResult::http(400, R"({"error":"invalid_code"})"), QStringLiteral("服务暂时不可用（unknown）") },
        { AccountTransportResult::http(400, R"({"error":{"code":"quota_gone"}})"), QStringLiteral("服务暂时不可用（quota_gone）") },
        { AccountTransportResult::http(301, ""), QStringLiteral("服务暂时不可用（unknown）") },
        { AccountTransportResult::http(100, ""), QStringLiteral("服务暂时不可用（unknown）") },
        { AccountTransportResult::http(503, unauthorized), QStringLiteral("Quillory 服务暂时不可用，请稍后重新连接") },
        { AccountTransportResult::http(500, ""), QStringLiteral("Quillory 服务暂时不可用，请稍后重新连接") },
        { AccountTransportResult::http(599, ""), QStringLiteral("Quillory 服务暂时不可用，请稍后重新连接") },
        { AccountTransportResult::http(600, ""), QStringLiteral("服务暂时不可用（unknown）") },
        { AccountTransportResult { false, std::nullopt, "{}" }, QStringLiteral("服务响应异常") },
        { AccountTransportResult::failure(), QStringLiteral("无法连接 Quillory 服务，请检查网络后重试") },
    };
    // The streamed body names the failing case, since several cases share a status.
    for (const Case& entry : cases)
        EXPECT_EQ(performOutcome(answering(entry.result)), entry.expected) << entry.result.body.toStdString();

    // Known codes map to fixed sentences. The lookup is case-sensitive, so "Unauthorized" gets the
    // fallback sentence that quotes the code, as does "unknown" itself.
    const struct {
        const char* code;
        const char* message;
    } codes[] = {
        { "invite_required", "此邮箱尚未获邀参加测试" },
        { "invalid_email", "邮箱地址无效" },
        { "code_cooldown", "验证码发送太频繁，请稍后再试" },
        { "rate_limited", "请求过于频繁，请稍后再试" },
        { "mail_unavailable", "邮件暂时无法发送，请稍后再试" },
        { "invalid_code", "验证码错误或已过期" },
        { "account_disabled", "此账号暂时不可用" },
        { "unknown", "服务暂时不可用（unknown）" },
        { "Unauthorized", "服务暂时不可用（Unauthorized）" },
    };
    for (const auto& entry : codes) {
        // Each code sits in an object with an extra sibling key, showing that unrelated fields
        // don't disturb the lookup.
        const QByteArray body = QByteArray(R"({"error":{"code":")") + entry.code + R"("},"extra":1})";
        EXPECT_EQ(performOutcome(answering(AccountTransportResult::http(400, body))), QString::fromUtf8(entry.message));
    }
}

// Under a cancelled token, a transport failure is reported as AccountCancellation rather than as
// the connection error.
TEST(AccountProtocolTest, ATransportFailureOfACancelledCallerIsCancellation)
{
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(performOutcome(answering(AccountTransportResult::failure()), cancelled), QStringLiteral("cancelled"));
    // An answer that arrived is still interpreted; the caller's own checks drop it later.
    EXPECT_EQ(performOutcome(answering(AccountTransportResult::http(503, "")), cancelled),
        QStringLiteral("Quillory 服务暂时不可用，请稍后重新连接"));
}

TEST(AccountProtocolTest, RequestsFollowTheOriginRule)
{
    const char* accepted[] = {
        "https://api.example.com",
        "https://api.example.com:8443",
        "http://127.0.0.1:8080",
        "http://localhost",
        "http://localhost:9",
        "http://[::1]:4000",
    };
    for (const char* origin : accepted) {
        const AccountRequest request = AccountProtocol::makeRequest(QUrl(QString::fromUtf8(origin)), u"/v1/me", std::nullopt);
        EXPECT_EQ(request.url.toString(), QString::fromUtf8(origin) + QStringLiteral("/v1/me")) << origin;
    }
    const char* refused[] = {
        "http://api.example.com",
        "http://127.0.0.2",
        "http://[::2]",
        "http://0.0.0.0",
        "ftp://localhost",
        "wss://api.example.com",
        "https://",
        "file:///etc/passwd",
        "api.example.com",
        "",
    };
    // describeFailure yields "ok" when nothing is thrown, as the code test relies on. Each refused
    // origin must therefore throw the secure-connection error rather than return a request.
    for (const char* origin : refused) {
        EXPECT_EQ(describeFailure([&] { AccountProtocol::makeRequest(QUrl(QString::fromUtf8(origin)), u"/v1/me", std::nullopt); }),
            QStringLiteral("服务地址需要安全连接"))
            << origin;
    }
}

// A GET with a token has exactly one header (the bearer authorization), no body and a 12-second
// time-out. A POST without a token carries only the JSON content type.
TEST(AccountProtocolTest, RequestsCarryExactlyTheirHeadersBodyAndTimeOut)
{
    const QUrl origin(QStringLiteral("https://api.example.com"));
    const AccountRequest get = AccountProtocol::makeRequest(origin, u"/v1/me", QStringLiteral("tok"));
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.timeoutSeconds, 12.0);
    EXPECT_TRUE(get.body.isEmpty());
    ASSERT_EQ(get.headers.size(), 1);
    EXPECT_EQ(get.headers.first(), qMakePair(QByteArray("Authorization"), QByteArray("Bearer tok")));

    const AccountRequest post = AccountProtocol::makeJSONPost(origin, u"/v1/auth/verify-code",
        QJsonObject { { QStringLiteral("email"), QStringLiteral("a@b.c") }, { QStringLiteral("code"), QStringLiteral("１２３４５６") } },
        std::nullopt);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.url.toString(), QStringLiteral("https://api.example.com/v1/auth/verify-code"));
    EXPECT_EQ(post.headers, (QList<QPair<QByteArray, QByteArray>> { { "Content-Type", "application/json" } }));
    // With no token, looking up the authorization header, here spelled in lower case, must find
    // nothing.
    EXPECT_EQ(post.header("authorization"), std::nullopt);
    // The body must be compact JSON, with no newlines from indented formatting.
    EXPECT_FALSE(post.body.contains('\n'));
    const QJsonObject body = QJsonDocument::fromJson(post.body).object();
    EXPECT_EQ(body.size(), 2);
    // Full-width digits travel unchanged; the request builder does not normalise the code.
    EXPECT_EQ(body.value(u"code").toString(), QStringLiteral("１２３４５６"));
}

// checkedEmail trims white space at both ends, including the ideographic space, and lower-cases
// non-ASCII letters too. It asks only for an @ and no inner space, so a bare "@" passes. A missing
// @, inner spaces, or an empty or blank string give the invalid-email error.
TEST(AccountProtocolTest, TheEmailAddressIsTrimmedAndLowerCased)
{
    EXPECT_EQ(AccountProtocol::checkedEmail(QStringLiteral(" \n\tAlice@Example.COM \r\n")), QStringLiteral("alice@example.com"));
    EXPECT_EQ(AccountProtocol::checkedEmail(QStringLiteral("\u3000ÄBC@例子.中国\u3000")), QStringLiteral("äbc@例子.中国"));
    EXPECT_EQ(AccountProtocol::checkedEmail(QStringLiteral("@")), QStringLiteral("@"));
    const char* refused[] = { "alice example.com", "alice@ex ample.com", "", "   ", "alice.example.com" };
    for (const char* email : refused) {
        EXPECT_EQ(describeFailure([&] { AccountProtocol::checkedEmail(QString::fromUtf8(email)); }), QStringLiteral("请输入有效的邮箱地址"))
            << email;
    }
    // The code exchange only normalises the address.
    EXPECT_EQ(AccountProtocol::normalizedEmail(QStringLiteral(" No At Sign ")), QStringLiteral("no at sign"));
}

// A code passes when it has exactly six characters that are all numeric, with a digit plus its
// combining mark counting as one. Five or seven characters, letters, leading, trailing or inner
// spaces, and line endings are refused.
TEST(AccountProtocolTest, TheCodeIsSixNumericCharacters)
{
    const QString accepted[] = {
        QStringLiteral("123456"),
        QStringLiteral("０１２３４５"), // full-width digits
        QStringLiteral("١٢٣٤٥٦"), // Arabic-Indic digits
        QStringLiteral("一二三四五六"), // numeric ideographs
        QStringLiteral("½①Ⅻ123"),
        QStringLiteral("1\u03012\u03013\u0301456"), // digits with combining marks are one character each
    };
    // describeFailure yields "ok" when checkCode throws nothing.
    for (const QString& code : accepted)
        EXPECT_EQ(describeFailure([&] { AccountProtocol::checkCode(code); }), QStringLiteral("ok")) << code.toStdString();
    const QString refused[] = {
        QStringLiteral("12345"),
        QStringLiteral("1234567"),
        QStringLiteral("12345a"),
        QStringLiteral(" 123456"),
        QStringLiteral("123456 "),
        QStringLiteral("12 456"),
        QStringLiteral(""),
        QStringLiteral("1234\r\n"),
        QStringLiteral("abcdef"),
    };
    for (const QString& code : refused)
        EXPECT_EQ(describeFailure([&] { AccountProtocol::checkCode(code); }), QStringLiteral("请输入 6 位验证码")) << code.toStdString();
}

// Integer fields must be JSON numbers with integral values inside int64. INT64_MAX, a negative,
// 3.0 and 1e3 decode, while 1.5, a string, or 2^63 are refused. The daily fields may be null or
// absent and then read as nullopt, and unknown keys such as "more" are ignored.
TEST(AccountProtocolTest, RecordsDecodeFieldByField)
{
    const QByteArray user = R"("user":{"id":"u1","email":"a@b.c"})";
    const QByteArray fullBalance
        = R"("balance":{"granted_ms":9223372036854775807,"used_ms":-5,"remaining_ms":3.0,"available_ms":1e3,"daily_limit_ms":7,"daily_used_ms":null})";
    const std::optional<AccountMe> me = AccountMe::fromAnswer("{" + user + "," + fullBalance + ",\"more\":[1]}");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->user.email, QStringLiteral("a@b.c"));
    EXPECT_EQ(me->balance.grantedMs, INT64_MAX);
    EXPECT_EQ(me->balance.usedMs, -5);
    EXPECT_EQ(me->balance.remainingMs, 3);
    EXPECT_EQ(me->balance.availableMs, 1000);
    EXPECT_EQ(me->balance.dailyLimitMs, 7);
    EXPECT_EQ(me->balance.dailyUsedMs, std::nullopt);

    const QByteArray withoutDaily = R"({"user":{"id":"u1","email":"a@b.c"},"balance":{"granted_ms":1,"used_ms":2,"remaining_ms":3,"available_ms":4}})";
    ASSERT_TRUE(AccountMe::fromAnswer(withoutDaily));
    EXPECT_EQ(AccountMe::fromAnswer(withoutDaily)->balance.dailyLimitMs, std::nullopt);

    // Each body below must yield nullopt. The reasons are a missing required balance field, a
    // wrong type, a non-integral or out-of-range number, a numeric or missing user id, a null
    // user, a non-object top level, an empty body, and bytes that aren't valid JSON.
    const QByteArray undecodable[] = {
        R"({"user":{"id":"u1","email":"a@b.c"},"balance":{"granted_ms":1,"used_ms":2,"remaining_ms":3}})",
        R"({"user":{"id":"u1","email":"a@b.c"},"balance":{"granted_ms":1,"used_ms":2,"remaining_ms":3,"available_ms":"4"}})",
        R"({"user":{"id":"u1","email":"a@b.c"},"balance":{"granted_ms":1.5,"used_ms":2,"remaining_ms":3,"available_ms":4}})",
        R"({"user":{"id":"u1","email":"a@b.c"},"balance":{"granted_ms":9223372036854775808,"used_ms":2,"remaining_ms":3,"available_ms":4}})",
        R"({"user":{"id":"u1","email":"a@b.c"},"balance":{"granted_ms":1,"used_ms":2,"remaining_ms":3,"available_ms":4,"daily_used_ms":"x"}})",
        R"({"user":{"id":1,"email":"a@b.c"},"balance":{"granted_ms":1,"used_ms":2,"remaining_ms":3,"available_ms":4}})",
        R"({"user":{"email":"a@b.c"},"balance":{"granted_ms":1,"used_ms":2,"remaining_ms":3,"available_ms":4}})",
        R"({"user":null,"balance":{"granted_ms":1,"used_ms":2,"remaining_ms":3,"available_ms":4}})",
        R"([])",
        "",
        "\xff\xfe{}",
    };
    for (const QByteArray& body : undecodable)
        EXPECT_FALSE(AccountMe::fromAnswer(body)) << body.toStdString();

    // Token decoding requires a numeric expires_in and a refresh_token. A string "900" or a
    // missing refresh token gives nullopt.
    const std::optional<AccountTokens> tokens = AccountTokens::fromAnswer(
        R"({"access_token":"a","refresh_token":"r","expires_in":900,"user":{"id":"u","email":"e@x"}})");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, (AccountTokens { QStringLiteral("a"), QStringLiteral("r"), 900, { QStringLiteral("u"), QStringLiteral("e@x") } }));
    EXPECT_FALSE(AccountTokens::fromAnswer(R"({"access_token":"a","refresh_token":"r","expires_in":"900","user":{"id":"u","email":"e@x"}})"));
    EXPECT_FALSE(AccountTokens::fromAnswer(R"({"access_token":"a","expires_in":900,"user":{"id":"u","email":"e@x"}})"));

    // isCodeResponse accepts "sent" only as a JSON boolean of either value, so false passes while
    // a string, a number or an absent key fail. A null signed_out is likewise refused by
    // isLogoutResponse.
    EXPECT_TRUE(AccountProtocol::isCodeResponse(R"({"sent":false})"));
    EXPECT_FALSE(AccountProtocol::isCodeResponse(R"({"sent":"true"})"));
    EXPECT_FALSE(AccountProtocol::isCodeResponse(R"({"sent":1})"));
    EXPECT_FALSE(AccountProtocol::isCodeResponse(R"({})"));
    EXPECT_TRUE(AccountProtocol::isLogoutResponse(R"({"signed_out":true})"));
    EXPECT_FALSE(AccountProtocol::isLogoutResponse(R"({"signed_out":null})"));
}
