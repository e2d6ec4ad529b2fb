#pragma once

#include "support/websocket/LoopbackAction.h"
#include "support/websocket/LoopbackRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace sonvela::test {

class LoopbackWebSocketServer;

// One thing the loopback relay does on a connection.
struct RelayAction : LoopbackActions<RelayAction> {
    static RelayAction ready();
    // A caption; optional members are left out when absent.
    static RelayAction caption(const QString& sentenceID, const QString& text, bool isFinal,
        std::optional<QString> sourceText = std::nullopt, std::optional<int> speakerID = std::nullopt);
    static RelayAction progress(qint64 forwardedAudioMs);
    static RelayAction stopped();
    static RelayAction quotaExhausted();
    static RelayAction error(const QString& code);
    // An "error" message without a "code" member.
    static RelayAction errorWithoutCode();
};

// What one client connection did, as the loopback relay saw it.
// The opening request, then what followed.
struct RelayConnectionRecord : LoopbackRequest {
    // Client text messages in arrival order, as received.
    QStringList textMessages;
    // The parsed "start" message, once it arrived.
    std::optional<QJsonObject> start;
    bool stopReceived = false;
    // Binary frames in arrival order: their lengths and their bytes joined.
    QList<qsizetype> frameSizes;
    QByteArray audio;
    // Everything the client did that the relay protocol does not allow, one line each.
    QStringList violations;
    // Text frames the relay sent on this connection, in order.
    QStringList sentTexts;

    bool disconnected = false;
    // The client's close frame, when the connection ended with one from the client.
    std::optional<int> closeCode;
    QString closeReason;
};

// A relay on 127.0.0.1 that speaks the client's WebSocket protocol, in a thread of its own so that it
// can stop reading like a slow peer. It checks what the client sends (handshake, "start", binary frames
// in order, "stop") and answers as scripted: by default "ready" after "start" and "stopped" after
// "stop". Tests read what it saw through connection()/check().
class LoopbackRelayServer {
public:
    struct Options {
        // Serve TLS (wss) with the self-signed loopback certificate of the fixtures.
        bool secure = false;
        // A small receive window, so that an upload into a stalled server backs up quickly.
        bool smallReceiveWindow = false;
    };

    LoopbackRelayServer();
    explicit LoopbackRelayServer(Options options);
    ~LoopbackRelayServer();
    LoopbackRelayServer(const LoopbackRelayServer&) = delete;
    LoopbackRelayServer& operator=(const LoopbackRelayServer&) = delete;

    // The base address to configure the client with: http://127.0.0.1:<port> (https when secure).
    QUrl serverURL() const;
    quint16 port() const { return m_port; }

    // What to do when "start" (and "stop") arrives; an empty list is silence.
    void setStartReply(QList<RelayAction> actions);
    void setStopReply(QList<RelayAction> actions);
    // Performs actions now, in order, on the newest connection.
    void perform(QList<RelayAction> actions);
    void perform(RelayAction action) { perform(QList<RelayAction> { std::move(action) }); }

    // The slow reader: the server stops reading and writing until resumeReading(); returns once it has.
    void stallReading();
    // Lets the server go on; firstActions run before it reads anything more.
    void resumeReading(QList<RelayAction> firstActions = {});

    int connectionCount() const;
    // A copy of the record of connection index (negative: the newest); an empty record if none.
    RelayConnectionRecord connection(int index = -1) const;
    // Runs predicate on a record under the server's lock, without copying it; false if none.
    bool check(const std::function<bool(const RelayConnectionRecord&)>& predicate, int index = -1) const;

    struct Shared;
    class Service;

private:
    std::shared_ptr<Shared> m_shared;
    // Owned by m_server.
    Service* m_service = nullptr;
    std::unique_ptr<LoopbackWebSocketServer> m_server;
    quint16 m_port = 0;
    bool m_secure = false;
};

} // namespace sonvela::test
