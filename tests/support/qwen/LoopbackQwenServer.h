#pragma once

#include "core/providers/qwen/QwenWireProtocol.h"
#include "support/websocket/LoopbackAction.h"
#include "support/websocket/LoopbackRequest.h"
#include "support/websocket/LoopbackWebSocketServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace sonvela::test {

// One thing the loopback service does on a connection.
struct QwenAction : LoopbackActions<QwenAction> {
    // Instead of the frame: the applied session (see echoSession()).
    bool echoesSession = false;

    static QwenAction sessionCreated();
    // "session.updated" whose session is the client's last session update as the service applies it:
    // its settings echoed, the model named, 16 kHz input confirmed for the 3.8 tier's format.
    static QwenAction echoSession();
    static QwenAction sessionFinished();
    static QwenAction error(const QString& code);
};

// What one client connection did, as the loopback service saw it.
// The opening request, then what followed.
struct QwenConnectionRecord : LoopbackRequest {
    // Client text messages in arrival order, as received.
    QStringList textMessages;
    // The parsed session updates.
    QList<QJsonObject> sessionUpdates;
    // Decoded audio of the appends: their lengths and their bytes joined.
    QList<qsizetype> chunkSizes;
    QByteArray audio;
    int finishCount = 0;
    // Everything the client did that the protocol does not allow, one line each.
    QStringList violations;

    bool disconnected = false;
    // The client's close frame, when the connection ended with one from the client.
    std::optional<int> closeCode;
};

// A DashScope realtime service on 127.0.0.1 (or a given address) over TLS with the loopback certificate of the fixtures,
// in a thread of its own so that it can stop reading like a slow peer. It checks what the client
// sends (a session update before audio, appends of base64 PCM, one finish, nothing after it) and
// answers as scripted: by default "session.created" on opening, the applied session after a session
// update, and "session.finished" after the finish.
class LoopbackQwenServer {
public:
    struct Options {
        // A small receive window, so that an upload into a stalled server backs up quickly.
        bool smallReceiveWindow = false;
        // Where it listens, and with which certificate (by default the fixtures' one for 127.0.0.1, which
        // certificate() returns); a server elsewhere brings a certificate for its address.
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        std::optional<LoopbackWebSocketServer::Tls> tls;
    };

    LoopbackQwenServer();
    explicit LoopbackQwenServer(Options options);
    ~LoopbackQwenServer();
    LoopbackQwenServer(const LoopbackQwenServer&) = delete;
    LoopbackQwenServer& operator=(const LoopbackQwenServer&) = delete;

    // Hosts that point the provider at this server (every region and workspace-less address).
    QwenHosts hosts() const;
    // The certificate the client must trust to reach a server with the default certificate.
    static QSslCertificate certificate();
    quint16 port() const { return m_port; }

    // What to do when a connection opens, a session update, an append or the finish arrives; an
    // empty list is silence.
    void setOpenReply(QList<QwenAction> actions);
    void setSessionUpdateReply(QList<QwenAction> actions);
    void setAppendReply(QList<QwenAction> actions);
    void setFinishReply(QList<QwenAction> actions);
    // Performs actions now, in order, on the newest connection.
    void perform(QList<QwenAction> actions);
    void perform(QwenAction action) { perform(QList<QwenAction> { std::move(action) }); }

    // The slow reader: the server stops reading and writing until resumeReading(); returns once it has.
    void stallReading();
    void resumeReading();

    int connectionCount() const;
    // A copy of the record of connection index (negative: the newest); an empty record if none.
    QwenConnectionRecord connection(int index = -1) const;
    // Runs predicate on a record under the server's lock, without copying it; false if none.
    bool check(const std::function<bool(const QwenConnectionRecord&)>& predicate, int index = -1) const;

    struct Shared;
    class Service;

private:
    std::shared_ptr<Shared> m_shared;
    // Owned by m_server.
    Service* m_service = nullptr;
    std::unique_ptr<LoopbackWebSocketServer> m_server;
    QHostAddress m_address;
    quint16 m_port = 0;
};

} // namespace sonvela::test
