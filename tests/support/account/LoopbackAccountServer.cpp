/*
 * An HTTP service on the loopback interface that plays the account API for tests. handleRequest
 * records each request and takes the next answer scripted for its path. Without one, it falls back
 * to modelAnswer, whose two token tables (refresh and access token to e-mail) are filled by
 * issueTokens. The chosen status and body are written at once, after a timer, later through
 * releaseHeld, or never. write builds each response by hand as raw HTTP/1.1 text.
 */
#include "support/account/LoopbackAccountServer.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

namespace sonvela::test {

namespace {

QJsonObject errorBody(const QString& code)
{
    return QJsonObject { { QStringLiteral("error"), QJsonObject { { QStringLiteral("code"), code } } } };
}

// A status not listed here still gets a status line, with the generic phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Any other method becomes "OTHER", which no model route matches, so it gets 404 not_found.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    default:
        return "OTHER";
    }
}

} // namespace

AccountServerAnswer AccountServerAnswer::held()
{
    AccountServerAnswer answer;
    // No status is set, so the model answer is worked out when the request arrives; only the
    // sending waits for releaseHeld.
    answer.hold = true;
    return answer;
}

AccountServerAnswer AccountServerAnswer::raw(int status, QByteArray body)
{
    AccountServerAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

AccountServerAnswer AccountServerAnswer::json(int status, const QJsonObject& body)
{
    return raw(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

AccountServerAnswer AccountServerAnswer::error(int status, const QString& code)
{
    return json(status, errorBody(code));
}

AccountServerAnswer AccountServerAnswer::redirect(int status, const QByteArray& location)
{
    AccountServerAnswer answer = raw(status, QByteArray());
    answer.headers.append({ QByteArrayLiteral("Location"), location });
    return answer;
}

AccountServerAnswer AccountServerAnswer::silence()
{
    AccountServerAnswer answer;
    answer.silent = true;
    return answer;
}

std::optional<QByteArray> AccountServerRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QJsonObject AccountServerRequest::json() const
{
    // A body that is not a JSON object yields an empty object, so model lookups then read empty
    // strings.
    return QJsonDocument::fromJson(body).object();
}

LoopbackAccountServer::LoopbackAccountServer()
{
    // A granted_ms of 3600000 less a used_ms of 600000 gives the 3000000 in remaining_ms and
    // available_ms.
    balance = QJsonObject {
        { QStringLiteral("granted_ms"), 3600000 },
        { QStringLiteral("used_ms"), 600000 },
        { QStringLiteral("remaining_ms"), 3000000 },
        { QStringLiteral("available_ms"), 3000000 },
    };
    // Port 0 lets the system pick a free port; origin() builds its URL from the port listen
    // returned.
    m_port = listen(QHostAddress(QHostAddress::LocalHost), 0);
}

LoopbackAccountServer::~LoopbackAccountServer() = default;

QUrl LoopbackAccountServer::origin() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QString LoopbackAccountServer::signIn(const QString& email)
{
    return issueTokens(email).value(u"refresh_token").toString();
}

QString LoopbackAccountServer::rotate(const QString& refreshToken)
{
    // take drops the old token first. An unknown token yields an empty address, and tokens are
    // still issued for it.
    const QString email = m_refreshTokens.take(refreshToken);
    return issueTokens(email).value(u"refresh_token").toString();
}

void LoopbackAccountServer::revokeAccessTokens()
{
    m_accessTokens.clear();
}

void LoopbackAccountServer::script(const QString& path, AccountServerAnswer answer)
{
    // Answers for one path are used first in, first out, one per request.
    m_scripts[path].push_back(std::move(answer));
}

void LoopbackAccountServer::releaseHeld()
{
    // The deque is moved out and cleared before the writes. Sockets that closed while their answer
    // was held are skipped through the QPointer.
    std::deque<Held> held = std::move(m_held);
    m_held.clear();
    for (const Held& answer : held) {
        if (answer.socket)
            write(answer.socket, answer.status, answer.body, answer.headers);
    }
}

QList<AccountServerRequest> LoopbackAccountServer::requests(const QString& path) const
{
    QList<AccountServerRequest> matching;
    for (const AccountServerRequest& request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

bool LoopbackAccountServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    AccountServerRequest received { methodName(request.method()), request.url().path(), request.headers(),
        request.body() };
    // Every request is recorded, including those answered late or not at all.
    m_requests.append(received);

    AccountServerAnswer answer;
    auto scripted = m_scripts.find(received.path);
    // With no scripted answer left, the default answer stands: it has no status, no hold and no
    // delay, so the model replies at once.
    if (scripted != m_scripts.end() && !scripted->empty()) {
        answer = std::move(scripted->front());
        scripted->pop_front();
    }
    // Returning without writing leaves the client waiting on an open connection.
    if (answer.silent)
        return true;
    int status = 0;
    QByteArray body;
    if (answer.status) {
        status = *answer.status;
        body = answer.body;
    } else {
        const auto [modelStatus, modelBody] = modelAnswer(received);
        status = modelStatus;
        body = QJsonDocument(modelBody).toJson(QJsonDocument::Compact);
    }
    // hold wins over delayMs when both are set.
    if (answer.hold) {
        m_held.push_back({ socket, status, body, answer.headers });
    } else if (answer.delayMs > 0) {
        // The timer uses the server as its context and the socket is guarded, so a destroyed
        // server or a closed socket gets no late write. Body and headers are copied into the
        // lambda.
        QPointer<QTcpSocket> guarded(socket);
        const QList<QPair<QByteArray, QByteArray>> headers = answer.headers;
        QTimer::singleShot(answer.delayMs, this, [guarded, status, body, headers] {
            if (guarded)
                write(guarded, status, body, headers);
        });
    } else {
        write(socket, status, body, answer.headers);
    }
    return true;
}

void LoopbackAccountServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    write(socket, 404, QJsonDocument(errorBody(QStringLiteral("not_found"))).toJson(QJsonDocument::Compact), {});
}

QPair<int, QJsonObject> LoopbackAccountServer::modelAnswer(const AccountServerRequest& request)
{
    const QJsonObject body = request.json();
    // An address passes if it merely contains '@': "a@b" gets 200, "ab" gets 400 invalid_email.
    if (request.method == "POST" && request.path == u"/v1/auth/request-code") {
        if (!body.value(u"email").toString().contains(u'@'))
            return { 400, errorBody(QStringLiteral("invalid_email")) };
        return { 200, QJsonObject { { QStringLiteral("sent"), true } } };
    }
    if (request.method == "POST" && request.path == u"/v1/auth/verify-code") {
        // Only the code is checked; the tokens go to whatever e-mail the body names.
        if (body.value(u"code").toString() != validCode)
            return { 400, errorBody(QStringLiteral("invalid_code")) };
        return { 200, issueTokens(body.value(u"email").toString()) };
    }
    if (request.method == "POST" && request.path == u"/v1/auth/refresh") {
        const QString token = body.value(u"refresh_token").toString();
        if (!m_refreshTokens.contains(token))
            return { 401, errorBody(QStringLiteral("unauthorized")) };
        // take drops the presented refresh token before the new pair is issued, so a second use of
        // it gets 401. Access tokens from the earlier pair stay valid.
        return { 200, issueTokens(m_refreshTokens.take(token)) };
    }
    if (request.method == "POST" && request.path == u"/v1/auth/logout") {
        // Sign-out needs a valid access token. It then drops the refresh token named in the body,
        // whoever it belongs to, and the access token itself stays valid.
        if (!bearerAccount(request))
            return { 401, errorBody(QStringLiteral("unauthorized")) };
        m_refreshTokens.remove(body.value(u"refresh_token").toString());
        return { 200, QJsonObject { { QStringLiteral("signed_out"), true } } };
    }
    if (request.method == "GET" && request.path == u"/v1/me") {
        const std::optional<QString> email = bearerAccount(request);
        if (!email)
            return { 401, errorBody(QStringLiteral("unauthorized")) };
        const QJsonObject user { { QStringLiteral("id"), QStringLiteral("user-") + *email }, { QStringLiteral("email"), *email } };
        return { 200, QJsonObject { { QStringLiteral("user"), user }, { QStringLiteral("balance"), balance } } };
    }
    return { 404, errorBody(QStringLiteral("not_found")) };
}

QJsonObject LoopbackAccountServer::issueTokens(const QString& email)
{
    // Both tokens share one serial: the first call issues access-1 and refresh-1, the next
    // access-2 and refresh-2. The model only reports expires_in and never checks it; access tokens
    // stop working only through revokeAccessTokens.
    const int serial = m_nextToken++;
    const QString access = QStringLiteral("access-%1").arg(serial);
    const QString refresh = QStringLiteral("refresh-%1").arg(serial);
    m_accessTokens.insert(access, email);
    m_refreshTokens.insert(refresh, email);
    const QJsonObject user { { QStringLiteral("id"), QStringLiteral("user-") + email }, { QStringLiteral("email"), email } };
    return QJsonObject {
        { QStringLiteral("access_token"), access },
        { QStringLiteral("refresh_token"), refresh },
        { QStringLiteral("expires_in"), static_cast<qint64>(accessValiditySeconds) },
        { QStringLiteral("user"), user },
    };
}

std::optional<QString> LoopbackAccountServer::bearerAccount(const AccountServerRequest& request) const
{
    const std::optional<QByteArray> authorization = request.header("Authorization");
    // The prefix check is case-sensitive, and mid(7) skips the seven characters of "Bearer ".
    if (!authorization || !authorization->startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(authorization->mid(7));
    const auto found = m_accessTokens.constFind(token);
    if (found == m_accessTokens.constEnd())
        return std::nullopt;
    return *found;
}

void LoopbackAccountServer::write(QTcpSocket* socket, int status, const QByteArray& body,
    const QList<QPair<QByteArray, QByteArray>>& headers)
{
    // For a 401 the status line reads "HTTP/1.1 401 Unauthorized".
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    answer += "Content-Type: application/json\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Scripted headers follow the two fixed ones, so they add to Content-Type and Content-Length
    // rather than replace them.
    for (const auto& [name, value] : headers)
        answer += name + ": " + value + "\r\n";
    answer += "\r\n" + body;
    socket->write(answer);
}

} // namespace sonvela::test
