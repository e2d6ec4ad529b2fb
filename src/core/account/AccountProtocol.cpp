/*
 * Builds account-service requests, turns transport results into a body or a thrown error, and
 * checks the user's e-mail address and code before anything is sent. makeRequest checks the origin
 * and joins its path with the endpoint path; makeJSONPost adds the method, content type and a
 * compact JSON body on top. perform awaits the transport and hands its result to interpret, which
 * throws cancellation, connection, service or answer-specific errors, the last found through
 * errorForAnswer and errorForCode. The code check counts grapheme clusters and tests each for a
 * numeric Unicode type.
 */
#include "core/account/AccountProtocol.h"

#include "core/account/AccountCancellation.h"
#include "core/account/AccountJson.h"
#include "core/account/AccountMessages.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>

namespace sonvela::AccountProtocol {

namespace {

bool isLoopbackHost(const QString& host)
{
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

// Ideographs that carry a numeric value in the Unicode data (Numeric_Type Numeric) although their
// general category is not a number: 一, 二, 三, 四, 五, 六, 七, 八, 九, 十, 百, 千, 万, 亿, 零 and
// their financial and variant forms. Sorted.
constexpr std::array<char32_t, 81> kNumericIdeographs = {
    0x3405, 0x3483, 0x382A, 0x3B4D, 0x4E00, 0x4E03, 0x4E07, 0x4E09, 0x4E5D, 0x4E8C, 0x4E94, 0x4E96, 0x4EBF,
    0x4EC0, 0x4EDF, 0x4EE8, 0x4F0D, 0x4F70, 0x5104, 0x5146, 0x5169, 0x516B, 0x516D, 0x5341, 0x5343, 0x5344,
    0x5345, 0x534C, 0x53C1, 0x53C2, 0x53C3, 0x53C4, 0x56DB, 0x58F1, 0x58F9, 0x5E7A, 0x5EFE, 0x5EFF, 0x5F0C,
    0x5F0D, 0x5F0E, 0x5F10, 0x62FE, 0x634C, 0x67D2, 0x6F06, 0x7396, 0x767E, 0x8086, 0x842C, 0x8CAE, 0x8CB3,
    0x8D30, 0x9621, 0x9646, 0x964C, 0x9678, 0x96F6, 0xF96B, 0xF973, 0xF978, 0xF9B2, 0xF9D1, 0xF9D3, 0xF9FD,
    0x20001, 0x20064, 0x200E2, 0x20121, 0x2092A, 0x20983, 0x2098C, 0x2099C, 0x20AEA, 0x20AFD, 0x20B19,
    0x22390, 0x22998, 0x23B1B, 0x2626D, 0x2F890,
};

// Whether a character has a Unicode numeric type: the number categories (digits of every script,
// letter numbers such as Ⅻ, other numbers such as ½ and ①) and the numeric ideographs.
bool hasNumericType(char32_t scalar)
{
    // binary_search needs kNumericIdeographs sorted ascending; an entry out of order would make
    // lookups miss.
    return QChar::isNumber(scalar) || std::binary_search(kNumericIdeographs.begin(), kNumericIdeographs.end(), scalar);
}

} // namespace

AccountRequest makeRequest(const QUrl& origin, QStringView path, const std::optional<QString>& token)
{
    const QString host = origin.host();
    const QString scheme = origin.scheme();
    if (host.isEmpty() || !(scheme == u"https" || (scheme == u"http" && isLoopbackHost(host))))
        throw AccountError::message(AccountMessages::insecureOrigin);

    AccountRequest request;
    request.url = origin;
    QString base = origin.path();
    while (base.endsWith(u'/'))
        base.chop(1);
    request.url.setPath(base + path.toString());
    request.timeoutSeconds = timeoutSeconds;
    // Without a token no Authorization header is set at all.
    if (token)
        request.headers.append({ QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8() });
    return request;
}

AccountRequest makeJSONPost(const QUrl& origin, QStringView path, const QJsonObject& body,
    const std::optional<QString>& token)
{
    AccountRequest request = makeRequest(origin, path, token);
    request.method = QByteArrayLiteral("POST");
    request.headers.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") });
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

QCoro::Task<QByteArray> perform(AccountTransport transport, AccountRequest request, CancellationToken token)
{
    const AccountTransportResult result = co_await transport(std::move(request), token);
    // interpret runs after the transport returns, with the same token, so a cancellation during
    // the exchange becomes AccountCancellation.
    const QByteArray body = interpret(result, token);
    co_return body;
}

QByteArray interpret(const AccountTransportResult& result, const CancellationToken& token)
{
    // Cancellation is reported only for a failed exchange; a result that arrived despite a
    // cancelled token is still interpreted.
    if (result.failed) {
        // The transport's own error is not passed on.
        if (token.isCancelled())
            throw AccountCancellation();
        throw AccountError::connectionUnavailable();
    }
    // Checked before the status, so even an oversized 5xx answer reads as incompatible.
    if (result.oversized)
        throw AccountError::message(AccountMessages::incompatibleResponse);
    if (!result.statusCode)
        throw AccountError::message(AccountMessages::notHTTPResponse);
    const int status = *result.statusCode;
    if (status >= 500 && status <= 599)
        throw AccountError::serviceUnavailable();
    // Everything else, 1xx, 3xx and 4xx, goes to errorForAnswer; since redirects are not followed,
    // a 302 lands here too.
    if (status >= 200 && status <= 299)
        return result.body;
    throw errorForAnswer(result.body);
}

AccountError errorForAnswer(const QByteArray& body)
{
    // Stays "unknown" unless the body is an object with an "error" object holding a "code" string;
    // e.g. {"error":{"code":"rate_limited"}} gives the rate-limited message.
    QString code = QStringLiteral("unknown");
    if (const std::optional<QJsonObject> object = AccountJson::parseObject(body)) {
        QJsonObject detail;
        QString decoded;
        if (AccountJson::readObject(*object, u"error", detail) && AccountJson::readString(detail, u"code", decoded))
            code = decoded;
    }
    return errorForCode(code);
}

AccountError errorForCode(const QString& code)
{
    // Handled apart from the table because it maps to the session-expired error, not a plain
    // message.
    if (code == u"unauthorized")
        return AccountError::sessionExpired();
    struct Known {
        QStringView code;
        QStringView message;
    };
    static constexpr Known known[] = {
        { u"invite_required", AccountMessages::inviteRequired },
        { u"invalid_email", AccountMessages::invalidEmailCode },
        { u"code_cooldown", AccountMessages::codeCooldown },
        { u"rate_limited", AccountMessages::rateLimited },
        { u"mail_unavailable", AccountMessages::mailUnavailable },
        { u"invalid_code", AccountMessages::invalidCode },
        { u"account_disabled", AccountMessages::accountDisabled },
    };
    // Matching is exact and case-sensitive.
    for (const Known& entry : known) {
        if (code == entry.code)
            return AccountError::message(entry.message);
    }
    // An unrecognised code is shown inside the wrapper, e.g. "quota" becomes the prefix, "quota",
    // then the suffix.
    return AccountError::message(
        AccountMessages::unknownCodePrefix.toString() + code + AccountMessages::unknownCodeSuffix.toString());
}

bool isCodeResponse(const QByteArray& body)
{
    const std::optional<QJsonObject> object = AccountJson::parseObject(body);
    bool sent = false;
    // Only the presence of a boolean "sent" matters; a false value passes as well.
    return object && AccountJson::readBool(*object, u"sent", sent);
}

bool isLogoutResponse(const QByteArray& body)
{
    const std::optional<QJsonObject> object = AccountJson::parseObject(body);
    bool signedOut = false;
    return object && AccountJson::readBool(*object, u"signed_out", signedOut);
}

void throwIncompatible()
{
    throw AccountError::message(AccountMessages::incompatibleResponse);
}

QString normalizedEmail(const QString& email)
{
    // trimmed only removes white space at the ends; interior spaces stay for checkedEmail to
    // refuse.
    return email.trimmed().toLower();
}

QString checkedEmail(const QString& email)
{
    const QString normalized = normalizedEmail(email);
    // A loose test: "a@b" passes and "a b@c" fails; only a plain space is refused, so an interior
    // tab is not.
    if (!normalized.contains(u'@') || normalized.contains(u' '))
        throw AccountError::message(AccountMessages::enterValidEmail);
    return normalized;
}

void checkCode(const QString& code)
{
    // Grapheme clusters, so a digit followed by a combining mark counts as one character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, code);
    int characters = 0;
    qsizetype start = 0;
    bool numeric = true;
    // The loop ends at the text's end (-1) or if the finder stops advancing; an empty code makes
    // no pass and is refused with zero characters.
    for (qsizetype end = finder.toNextBoundary(); end != -1 && end > start; end = finder.toNextBoundary()) {
        ++characters;
        // A character counts by its first scalar (a digit with a combining mark is still a digit).
        const char32_t first = QStringView(code).mid(start, end - start).toUcs4().value(0);
        numeric = numeric && hasNumericType(first);
        start = end;
    }
    // E.g. "１２３４５６" in fullwidth digits and "١٢٣٤٥٦" pass, while "12345" and "12345a" throw.
    if (characters != 6 || !numeric)
        throw AccountError::message(AccountMessages::enterSixDigitCode);
}

} // namespace sonvela::AccountProtocol
