#pragma once

#include "support/websocket/LoopbackAction.h"
#include "support/websocket/LoopbackWebSocketServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace sonvela::test {

// One thing the loopback Tencent server does on a connection.
struct TencentAction : LoopbackActions<TencentAction> {
    // {"code":0,"message":"success",...} without a result: the handshake answer.
    static TencentAction success();
    // A code-0 message carrying a result; empty texts are left out.
    static TencentAction result(const QString& sentenceID, qint64 startMs, qint64 endMs, const QString& sourceText,
        const QString& targetText, bool sentenceEnd, bool final = false);
    static TencentAction error(qint64 code, const QString& message);
    // The last message: code 0 and "final": 1.
    static TencentAction last();
};

// What one client connection did, as the server saw it.
struct TencentConnectionRecord {
    QString path;
    // The query exactly as it arrived (percent-encoded).
    QString rawQuery;
    // The query's pairs in arrival order, decoded.
    QList<QPair<QString, QString>> parameters;
    // The signature and the parameters checked as the service checks them.
    bool signatureValid = false;
    QStringList textMessages;
    bool endReceived = false;
    QList<qsizetype> frameSizes;
    // Server-side monotonic arrival time of every binary frame, seconds: when the server thread had it whole.
    QList<double> frameArrivals;
    QByteArray audio;
    // Everything the client did that the protocol does not allow, one line each.
    QStringList violations;
    bool disconnected = false;
    // The client's close frame, when it sent one.
    std::optional<int> closeCode;

    std::optional<QString> parameter(const QString& key) const;
    // The most audio, in seconds, that arrived within any one second (the service ends a session that
    // sends more than 3 s).
    double mostAudioWithinOneSecond() const;
    // How much more than a second the quickest run of frames that carries more than `limitSeconds` of audio
    // took to arrive, seconds: negative where more than that arrived within one second, infinite where the
    // whole connection carried no more.
    double spareBeyondOneSecond(double limitSeconds) const;
};

// A Tencent speech-translation service on 127.0.0.1 (or a given address), in a thread of its own. It
// checks the signed address as the service does (path with the app id, sorted parameters, expiry,
// HMAC-SHA1 signature with the registered secret key), answers an address it cannot verify with error
// 4002, and otherwise answers as scripted: by default a success message on opening and the last message
// after the client's end request. Tests read what it saw through connection()/check().
class LoopbackTencentServer {
public:
    struct Options {
        // Serve TLS (wss) with a certificate signed by the fixtures' test CA.
        bool secure = false;
        // Answer every opening request with this HTTP status instead of upgrading.
        std::optional<int> refuseUpgradeStatus;
        QString appID = QStringLiteral("1300000001");
        QString secretID = QStringLiteral("AKIDloopback");
        QString secretKey = QStringLiteral("loopback-secret-key");
        // A small receive window, so that an upload into a stalled server backs up quickly.
        bool smallReceiveWindow = false;
        // The server thread asks for a real-time priority (LoopbackWebSocketServer::Options), so that the
        // arrival times it notes are not held back by a loaded machine.
        bool realTimePriority = false;
        // Where it listens, and when secure the certificate it presents (by default the fixtures' one
        // for 127.0.0.1, signed by the test CA); a server elsewhere brings one for its address.
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        std::optional<LoopbackWebSocketServer::Tls> tls;
    };

    LoopbackTencentServer();
    explicit LoopbackTencentServer(Options options);
    ~LoopbackTencentServer();
    LoopbackTencentServer(const LoopbackTencentServer&) = delete;
    LoopbackTencentServer& operator=(const LoopbackTencentServer&) = delete;

    quint16 port() const { return m_port; }
    // The server thread's kernel id (which notes the frames' arrival times), and whether it got the real-time
    // priority it was asked for.
    qint64 threadId() const;
    bool realTime() const;
    const Options& options() const { return m_options; }
    // The fixtures' test CA, for a client's extra trusted certificates.
    static QList<QSslCertificate> testCA();

    // What to do once a connection is open (after the address was verified), and when "end" arrives;
    // an empty list is silence.
    void setOpenReply(QList<TencentAction> actions);
    void setEndReply(QList<TencentAction> actions);
    // Performs actions now, in order, on the newest connection.
    void perform(QList<TencentAction> actions);
    void perform(TencentAction action) { perform(QList<TencentAction> { std::move(action) }); }

    // The slow reader: the server stops reading and writing until resumeReading(); returns once it has.
    void stallReading();
    void resumeReading();

    int connectionCount() const;
    TencentConnectionRecord connection(int index = -1) const;
    bool check(const std::function<bool(const TencentConnectionRecord&)>& predicate, int index = -1) const;

    struct Shared;
    class Service;

private:
    Options m_options;
    std::shared_ptr<Shared> m_shared;
    // Owned by m_server.
    Service* m_service = nullptr;
    std::unique_ptr<LoopbackWebSocketServer> m_server;
    quint16 m_port = 0;
};

} // namespace sonvela::test
