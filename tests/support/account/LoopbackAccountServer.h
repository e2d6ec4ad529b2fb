#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <deque>
#include <optional>

class QTcpSocket;

namespace sonvela::test {

// One answer of the loopback account service.
struct AccountServerAnswer {
    // Absent: the service's own answer (the account model below) is sent.
    std::optional<int> status;
    QByteArray body;
    // Headers besides Content-Type and Content-Length (e.g. "Location" of a redirect).
    QList<QPair<QByteArray, QByteArray>> headers;
    // Answer after this many milliseconds.
    int delayMs = 0;
    // Keep the answer until releaseHeld().
    bool hold = false;
    // Never answer (the connection stays open).
    bool silent = false;

    static AccountServerAnswer model() { return {}; }
    static AccountServerAnswer held();
    static AccountServerAnswer raw(int status, QByteArray body);
    static AccountServerAnswer json(int status, const QJsonObject& body);
    // {"error": {"code": code}}
    static AccountServerAnswer error(int status, const QString& code);
    static AccountServerAnswer redirect(int status, const QByteArray& location);
    static AccountServerAnswer silence();
};

// A request as the service received it.
struct AccountServerRequest {
    QByteArray method;
    QString path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of a header (names compare case-insensitively).
    std::optional<QByteArray> header(const QByteArray& name) const;
    QJsonObject json() const;
};

// The maker's account service on 127.0.0.1, on the main thread, speaking its HTTP/JSON protocol: it mails
// (records) codes, exchanges the valid code for tokens, renews tokens with rotation (the old refresh token
// stops working), revokes on sign-out and answers the profile query for a valid access token. Answers can
// be scripted per path, one at a time in order: status and body, delays, held answers, silence.
class LoopbackAccountServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    LoopbackAccountServer();
    ~LoopbackAccountServer() override;

    // http://127.0.0.1:<port>
    QUrl origin() const;

    // The code the service accepts.
    QString validCode = QStringLiteral("123456");
    // The "expires_in" of new tokens.
    int64_t accessValiditySeconds = 900;
    // The balance of every account.
    QJsonObject balance;

    // A sign-in made elsewhere (as by the code exchange); returns its refresh token.
    QString signIn(const QString& email);
    // Another copy of the program renews the token: the old one stops working; returns the new one.
    QString rotate(const QString& refreshToken);
    // Access tokens issued so far stop working (refresh tokens keep working).
    void revokeAccessTokens();
    bool isRefreshTokenActive(const QString& refreshToken) const { return m_refreshTokens.contains(refreshToken); }

    // Queues a scripted answer for the next request to the path.
    void script(const QString& path, AccountServerAnswer answer);
    // Sends every held answer now.
    void releaseHeld();
    int heldCount() const { return static_cast<int>(m_held.size()); }

    QList<AccountServerRequest> requests() const { return m_requests; }
    QList<AccountServerRequest> requests(const QString& path) const;
    int count(const QString& path) const { return static_cast<int>(requests(path).size()); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        int status;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    // The account model's answer: status and body.
    QPair<int, QJsonObject> modelAnswer(const AccountServerRequest& request);
    QJsonObject issueTokens(const QString& email);
    std::optional<QString> bearerAccount(const AccountServerRequest& request) const;
    static void write(QTcpSocket* socket, int status, const QByteArray& body,
        const QList<QPair<QByteArray, QByteArray>>& headers);

    quint16 m_port = 0;
    int m_nextToken = 1;
    QHash<QString, QString> m_refreshTokens; // refresh token -> e-mail address
    QHash<QString, QString> m_accessTokens; // access token -> e-mail address
    QHash<QString, std::deque<AccountServerAnswer>> m_scripts;
    std::deque<Held> m_held;
    QList<AccountServerRequest> m_requests;
};

} // namespace sonvela::test
